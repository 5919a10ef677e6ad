// Where the toolkit's paths lead: folders on disk, or objects on emulated tokens. A token is a folder
// <tokens>/<DEVICE><slot>/ (tokens = CCOM_STANDIN_TOKENS, DEVICE = ETOKEN or RUTOKEN, slot 0 to 9)
// holding "id" (the identifier), "label", "pin" and "objects/", under which every object is a file and
// every object folder a folder. Token paths are DEVICE [slot] ":/" object ("/" or "\" between
// elements, device names in any case); without a slot the lowest slot holding a token of that device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ccs {

struct Location {
  bool Token = false;
  std::string Device;  // ETOKEN or RUTOKEN
  int Slot = -1;
  std::u16string TokenFolder;  // with a trailing delimiter
  std::string Object;          // "/"-separated, empty for the token's root
  std::u16string Native;       // the file or folder on disk
};

// 0 or a toolkit code: 1 for a malformed path ("." or ".." elements, slot out of range), 25 for a
// token path without a token.
uint32_t Resolve(const char* path, Location& location);

// Whether a text names a token: DEVICE [slot] with or without ":/" or ":\"; fills device and slot.
bool ParseTokenName(const char* path, std::string& device, int& slot, std::string* rest);

// The token's PIN given once per process until its logout: asks the registered password callback with
// the path as user data. 0, 22 (no callback or refused) or 28 (wrong PIN).
uint32_t Login(const Location& location, const char* path, bool write);
void Logout(const std::string& device, int slot);

// A token's "id" or "label" text; false when absent.
bool TokenInfo(const Location& location, const char* item, std::string& value);

// Whole-file helpers. WriteFileReplacing writes beside the target and renames it over, owner-only.
bool ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& data, std::size_t limit);
bool WriteFileReplacing(const std::u16string& path, const void* data, std::size_t size);

}  // namespace ccs
