// The token folders the PKCS#11 stand-in serves, and the writer tests and the example use to lay them
// out. One sub-folder per token under the folder named by P11_STANDIN_TOKENS:
//   slot      slot identifier (decimal; default: 1 + the folder's place in name order)
//   reader    slot description, e.g. "SAFETECH SAFETOUCH 0" (default "Stand-in reader <slot>")
//   serial    serial number, up to 16 characters
//   label     token label (default "Token")
//   pin       the user PIN
//   retries   PIN tries left (default 10; 0 = locked)
//   drop      mechanism numbers (one per line, decimal or 0x hex) this slot does not offer
//   objects/  one file per object (owner-only), named by its handle (decimal), created in handle order; each
//   line
//             "<attribute type in hex> u <decimal>" (a number of the library's CK_ULONG size),
//             "<type> b 0|1" (a Boolean) or "<type> x <hex bytes>".
// Only the first line of each plain file counts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pkcs11_abi.h"

namespace p11standin {

using TBytes = std::vector<uint8_t>;

// One attribute value as the library hands it out (numbers already in CK_ULONG size).
struct TObject {
  p11::CK_OBJECT_HANDLE Handle = 0;
  std::map<p11::CK_ATTRIBUTE_TYPE, TBytes> Attributes;

  bool Has(p11::CK_ATTRIBUTE_TYPE type) const { return Attributes.count(type) != 0; }
  const TBytes* Find(p11::CK_ATTRIBUTE_TYPE type) const;
  // The attribute as a number (0 when absent or not a number).
  p11::CK_ULONG Number(p11::CK_ATTRIBUTE_TYPE type) const;
  void SetNumber(p11::CK_ATTRIBUTE_TYPE type, p11::CK_ULONG value);
  void SetBool(p11::CK_ATTRIBUTE_TYPE type, bool value);
  void SetBytes(p11::CK_ATTRIBUTE_TYPE type, const TBytes& value) { Attributes[type] = value; }
};

struct TToken {
  std::string Folder;  // full path of the token's folder (UTF-8)
  std::string Name;    // the folder's own name
  p11::CK_SLOT_ID Slot = 0;
  std::string Reader;
  std::string Serial;
  std::string Label;
  std::string Pin;
  int Retries = 10;
  std::vector<p11::CK_MECHANISM_TYPE> Dropped;
};

inline constexpr int kMaxRetries = 10;

// The tokens under the folder, in slot order; empty when the folder is missing or unset.
std::vector<TToken> ReadTokens(const std::string& root);
// The token's objects in handle (creation) order.
std::vector<TObject> ReadObjects(const TToken& token);
bool WriteObject(const TToken& token, const TObject& object);
bool DeleteObject(const TToken& token, p11::CK_OBJECT_HANDLE handle);
// The next free handle of the token (1 for an empty token).
p11::CK_OBJECT_HANDLE NextHandle(const TToken& token);
bool WriteRetries(const TToken& token, int retries);

// Writer of a token folder for tests and the example: the files above.
struct TTokenLayout {
  std::string Name;          // folder name
  p11::CK_SLOT_ID Slot = 0;  // 0: default
  std::string Reader;
  std::string Serial;
  std::string Label;
  std::string Pin;
  int Retries = kMaxRetries;
  std::vector<p11::CK_MECHANISM_TYPE> Dropped;
};
bool CreateToken(const std::string& root, const TTokenLayout& layout);

std::string ReadFirstLine(const std::string& path);
bool WriteText(const std::string& path, const std::string& text, bool ownerOnly = false);

}  // namespace p11standin
