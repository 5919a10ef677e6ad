/*
 * Turns toolkit path strings into either a plain disk path or an object inside an emulated token
 * folder, and remembers which tokens have had their PIN accepted in this process. Resolve parses
 * the path with ParseTokenName and fills the TokenFolder that Login and TokenInfo read from, so it
 * must run first. Login asks the registered password callback, compares the answer with the first
 * line of the token's pin file, and records DEVICE plus slot in a mutex-guarded set that Logout
 * clears.
 */
#include "ccom_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "ccom_core.h"
#include "platform.h"

namespace ccs {

namespace {

std::mutex gLoginLock;
// Entries are keys such as "ETOKEN2", read and changed only under gLoginLock.
std::set<std::string> gLoggedIn;  // DEVICE + slot

constexpr int kSlots = 10;
constexpr int32_t kPinBufferSize = 256;

// Empty when the setting is unset, which makes Resolve answer not-found for every token path; the
// trailing delimiter lets TokenFolder append directly.
std::u16string TokensRoot() {
  const std::string root = Setting("CCOM_STANDIN_TOKENS");
  if (root.empty()) return {};
  return plat::IncludeTrailingDelimiter(plat::Utf8ToUtf16(root));
}

// Root "/t/", device "ETOKEN" and slot 2 give "/t/ETOKEN2/".
std::u16string TokenFolder(const std::u16string& root, const std::string& device, int slot) {
  return root + plat::AnsiToUtf16(device + std::to_string(slot)) + plat::kPathDelimiter;
}

std::string FirstLine(const std::vector<uint8_t>& data) {
  std::string text(data.begin(), data.end());
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

// Letters are uppercased, so "etoken2:\AAAA" gives ETOKEN, slot 2 and rest "AAAA"; without digits
// slot is -1. The digit loop stops once slot reaches 1000, so "ETOKEN12345" stops at '5' and is
// rejected, while "ETOKEN1234" passes with slot 1234 for Resolve to reject. Slot is written before
// the tail check, device only on success.
bool ParseTokenName(const char* path, std::string& device, int& slot, std::string* rest) {
  if (!path) return false;
  std::size_t i = 0;
  std::string name;
  while (path[i] && std::isalpha(static_cast<unsigned char>(path[i])))
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i++])));
  if (name != "ETOKEN" && name != "RUTOKEN") return false;
  slot = -1;
  if (std::isdigit(static_cast<unsigned char>(path[i]))) {
    slot = 0;
    while (std::isdigit(static_cast<unsigned char>(path[i])) && slot < 1000)
      slot = slot * 10 + (path[i++] - '0');
  }
  std::string tail;
  if (path[i] == ':') {
    ++i;
    if (path[i] != '/' && path[i] != '\\' && path[i] != '\0') return false;
    if (path[i]) ++i;
    tail = path + i;
  } else if (path[i] != '\0') {
    return false;
  }
  device = name;
  if (rest) *rest = tail;
  return true;
}

uint32_t Resolve(const char* path, Location& location) {
  location = Location{};
  if (!path || !*path) return kErrParameter;
  std::string rest;
  if (!ParseTokenName(path, location.Device, location.Slot, &rest)) {
    location.Native = plat::AnsiToUtf16(path);
    return 0;
  }
  location.Token = true;
  if (location.Slot >= kSlots) return kErrParameter;
  // The object: elements between "/" or "\", never leaving the token.
  std::string object;
  std::size_t pos = 0;
  // The "<=" lets the element after the last separator count: rest "a//b/" yields "a", "", "b", ""
  // and object "a/b".
  while (pos <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", pos);
    if (end == std::string::npos) end = rest.size();
    const std::string element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty()) continue;
    if (element == "." || element == "..") return kErrParameter;
    if (!object.empty()) object += '/';
    object += element;
  }
  location.Object = object;
  const std::u16string root = TokensRoot();
  if (root.empty()) return kErrNotFound;
  if (location.Slot < 0) {
    for (int i = 0; i < kSlots && location.Slot < 0; ++i)
      if (plat::DirectoryExists(TokenFolder(root, location.Device, i))) location.Slot = i;
    if (location.Slot < 0) return kErrNotFound;
  }
  location.TokenFolder = TokenFolder(root, location.Device, location.Slot);
  if (!plat::DirectoryExists(location.TokenFolder)) return kErrNotFound;
  std::string relative = object;
  for (char& c : relative)
    if (c == '/') c = static_cast<char>(plat::kPathDelimiter);
  // For example "/t/ETOKEN2/objects/AAAA"; an empty object gives the objects folder itself, with
  // no trailing delimiter.
  location.Native = location.TokenFolder + u"objects";
  if (!relative.empty()) location.Native += plat::kPathDelimiter + plat::AnsiToUtf16(relative);
  return 0;
}

uint32_t Login(const Location& location, const char* path, bool write) {
  if (!location.Token) return 0;
  const std::string key = location.Device + std::to_string(location.Slot);
  {
    std::lock_guard<std::mutex> hold(gLoginLock);
    // The lock is not held while the callback runs; inserting a key that is already present leaves
    // one entry.
    if (gLoggedIn.count(key)) return 0;
  }
  const TETOKEN_passwd_callback callback = PasswordCallback();
  if (!callback) return kErrInterrupted;
  char buffer[kPinBufferSize] = {};
  const int32_t n = callback(buffer, kPinBufferSize, write ? 1 : 0, const_cast<char*>(path));
  if (n <= 0) {
    Wipe(buffer, sizeof(buffer));
    return kErrInterrupted;
  }
  // Length stops at the first NUL within n, capped at 255: a callback that writes "1234" and
  // answers 4 gives 4.
  const std::size_t length =
      strnlen(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kPinBufferSize - 1));
  std::vector<uint8_t> stored;
  const bool ok = ReadWholeFile(location.TokenFolder + u"pin", stored, 1024) &&
                  FirstLine(stored) == std::string(buffer, length);
  Wipe(buffer, sizeof(buffer));
  Wipe(stored.data(), stored.size());
  // A wrong PIN is not remembered, so the next call asks again.
  if (!ok) return kErrAccess;
  std::lock_guard<std::mutex> hold(gLoginLock);
  gLoggedIn.insert(key);
  return 0;
}

void Logout(const std::string& device, int slot) {
  std::lock_guard<std::mutex> hold(gLoginLock);
  gLoggedIn.erase(device + std::to_string(slot));
}

bool TokenInfo(const Location& location, const char* item, std::string& value) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(location.TokenFolder + plat::AnsiToUtf16(item), data, 4096)) return false;
  value = FirstLine(data);
  return true;
}

// Reads at most limit bytes and drops the rest; a short read shrinks data; an empty file answers
// true with no data.
bool ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& data, std::size_t limit) {
  data.clear();
  const int64_t size = plat::FileSize(path);
  if (size < 0 || !plat::FileExists(path)) return false;
  std::FILE* f = plat::OpenFile(path, "rb");
  if (!f) return false;
  data.resize(static_cast<std::size_t>(std::min<int64_t>(size, static_cast<int64_t>(limit))));
  const std::size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  data.resize(got);
  return true;
}

bool WriteFileReplacing(const std::u16string& path, const void* data, std::size_t size) {
  const std::u16string temporary = path + u".new";
  std::FILE* f = plat::OpenOwnerOnlyFile(temporary);
  if (!f) return false;
  // Size 0 skips fwrite; fclose is checked because buffered data is written out there.
  const bool written = (size == 0 || std::fwrite(data, 1, size, f) == size);
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || !plat::RenameFile(temporary, path)) {
    plat::RemoveFile(temporary);
    return false;
  }
  return true;
}

}  // namespace ccs
