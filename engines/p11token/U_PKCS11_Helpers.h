// Texts of the PKCS#11 slot, token and session records for the token engine's log, and the value
// buffers of the attributes its templates fill per call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkcs11_abi.h"

namespace p11token {

// The field's characters converted from the system code page, blanks and control characters removed at
// both ends.
std::string FixedFieldToText(const p11::CK_UTF8CHAR* field, std::size_t width);
// Names of the masks set in Flags, in table order, joined by ", "; "none" when no name was taken (also
// when the two tables differ in length).
std::string FlagsToText(p11::CK_FLAGS Flags, const std::vector<p11::CK_FLAGS>& Masks,
                        const std::vector<std::string_view>& Names);
std::string VersionToText(const p11::CK_VERSION& Version);
bool IsTokenPresent(const p11::CK_SLOT_INFO& Info);
std::string SlotInfoToText(const p11::CK_SLOT_INFO& Info);
std::string TokenSerialToText(const p11::CK_TOKEN_INFO& Info);
std::string TokenInfoToText(const p11::CK_TOKEN_INFO& Info);
std::string SessionStateToText(p11::CK_STATE State);
std::string SlotFlagsToText(p11::CK_FLAGS Flags);
std::string TokenFlagsToText(p11::CK_FLAGS Flags);

// Attribute value buffers: the setters free a buffer the attribute holds first; an empty value gives
// no buffer and length 0.
void SetAttrValueFromAnsi(p11::CK_ATTRIBUTE& Attr, std::string_view Value);
void SetAttrValueFromBytes(p11::CK_ATTRIBUTE& Attr, const std::vector<uint8_t>& Value);
void FreeAttrValue(p11::CK_ATTRIBUTE& Attr);

// Frees the filled attributes of a template when the call is over, also when an exception passes.
class TFilledAttrs {
 public:
  TFilledAttrs() = default;
  ~TFilledAttrs() {
    for (p11::CK_ATTRIBUTE* attr : FAttrs) FreeAttrValue(*attr);
  }
  TFilledAttrs(const TFilledAttrs&) = delete;
  TFilledAttrs& operator=(const TFilledAttrs&) = delete;
  void Ansi(p11::CK_ATTRIBUTE& Attr, std::string_view Value) {
    FAttrs.push_back(&Attr);
    SetAttrValueFromAnsi(Attr, Value);
  }
  void Bytes(p11::CK_ATTRIBUTE& Attr, const std::vector<uint8_t>& Value) {
    FAttrs.push_back(&Attr);
    SetAttrValueFromBytes(Attr, Value);
  }

 private:
  std::vector<p11::CK_ATTRIBUTE*> FAttrs;
};

}  // namespace p11token
