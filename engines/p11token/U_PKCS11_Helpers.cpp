/*
 * Builds the log texts of PKCS#11 slot, token and session records, and manages the malloc'ed value
 * buffers of template attributes. Fixed-width padded fields are trimmed and converted from the
 * system code page to UTF-8. Flag words are named through index-paired mask and name tables.
 * Record texts join labelled lines with CR LF and no trailing break. Each setter frees the
 * attribute's previous buffer first, so an attribute must start with a null pValue or with a
 * buffer from malloc.
 */
#include "U_PKCS11_Helpers.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace p11token {

namespace {

// Widening to unsigned long long gives to_string one overload whatever width CK_ULONG has.
std::string Number(p11::CK_ULONG value) { return std::to_string(static_cast<unsigned long long>(value)); }

// Every byte at or below the space counts as padding, so blank-, tab- or zero-padded fields all
// trim. Bytes from 0x80 up are kept, because the parameter is unsigned.
bool Trimmed(unsigned char c) { return c <= ' '; }

// Masks and names pair by index. If the two vectors ever differ in length, FlagsToText names
// nothing and prints "none".
const std::vector<p11::CK_FLAGS> kSlotMasks = {0x1, 0x2, 0x4};
const std::vector<std::string_view> kSlotNames = {"CKF_TOKEN_PRESENT", "CKF_REMOVABLE_DEVICE", "CKF_HW_SLOT"};
// 18 masks, each paired by position with the name in kTokenNames. A set bit missing from the
// table, such as 0x10, adds no name.
const std::vector<p11::CK_FLAGS> kTokenMasks = {0x1,     0x2,     0x4,      0x8,      0x20,     0x40,
                                                0x100,   0x200,   0x400,    0x800,    0x10000,  0x20000,
                                                0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x800000};
const std::vector<std::string_view> kTokenNames = {
    "CKF_RNG",
    "CKF_WRITE_PROTECTED",
    "CKF_LOGIN_REQUIRED",
    "CKF_USER_PIN_INITIALIZED",
    "CKF_RESTORE_KEY_NOT_NEEDED",
    "CKF_CLOCK_ON_TOKEN",
    "CKF_PROTECTED_AUTHENTICATION_PATH",
    "CKF_DUAL_CRYPTO_OPERATIONS",
    "CKF_TOKEN_INITIALIZED",
    "CKF_SECONDARY_AUTHENTICATION",
    "CKF_USER_PIN_COUNT_LOW",
    "CKF_USER_PIN_FINAL_TRY",
    "CKF_USER_PIN_LOCKED",
    "CKF_USER_PIN_TO_BE_CHANGED",
    "CKF_SO_PIN_COUNT_LOW",
    "CKF_SO_PIN_FINAL_TRY",
    "CKF_SO_PIN_LOCKED",
    "CKF_SO_PIN_TO_BE_CHANGED",
};

}  // namespace

std::string FixedFieldToText(const p11::CK_UTF8CHAR* field, std::size_t width) {
  // The two ends move toward each other. A field made only of padding ends with begin equal to end
  // and gives an empty text.
  std::size_t begin = 0, end = width;
  while (begin < end && Trimmed(field[begin])) ++begin;
  while (end > begin && Trimmed(field[end - 1])) --end;
  // Only the bytes between the trimmed ends are converted, so the padding never reaches the
  // code-page conversion.
  const std::string ansi(reinterpret_cast<const char*>(field) + begin, end - begin);
  // Log text is UTF-8: the field is in the system code page.
  return plat::Utf16ToUtf8(plat::AnsiToUtf16(ansi));
}

std::string FlagsToText(p11::CK_FLAGS Flags, const std::vector<p11::CK_FLAGS>& Masks,
                        const std::vector<std::string_view>& Names) {
  std::string text;
  // With the slot tables, Flags 0x5 gives "CKF_TOKEN_PRESENT, CKF_HW_SLOT", and Flags 0 gives
  // "none".
  if (Masks.size() == Names.size())
    for (std::size_t i = 0; i < Masks.size(); ++i)
      if ((Flags & Masks[i]) != 0) {
        if (!text.empty()) text += ", ";
        text += Names[i];
      }
  return text.empty() ? "none" : text;
}

std::string SlotFlagsToText(p11::CK_FLAGS Flags) { return FlagsToText(Flags, kSlotMasks, kSlotNames); }
std::string TokenFlagsToText(p11::CK_FLAGS Flags) { return FlagsToText(Flags, kTokenMasks, kTokenNames); }

// major and minor are promoted to int by to_string, so they print as numbers: {1, 0} gives "1.0".
std::string VersionToText(const p11::CK_VERSION& Version) {
  return std::to_string(Version.major) + "." + std::to_string(Version.minor);
}

bool IsTokenPresent(const p11::CK_SLOT_INFO& Info) { return (Info.flags & p11::CKF_TOKEN_PRESENT) != 0; }

std::string SlotInfoToText(const p11::CK_SLOT_INFO& Info) {
  return "Slot description: " + FixedFieldToText(Info.slotDescription, sizeof Info.slotDescription) +
         "\r\nManufacturer: " + FixedFieldToText(Info.manufacturerID, sizeof Info.manufacturerID) +
         "\r\nFlags: " + SlotFlagsToText(Info.flags) +
         "\r\nHardware Version: " + VersionToText(Info.hardwareVersion) +
         "\r\nFirmware Version: " + VersionToText(Info.firmwareVersion);
}

std::string TokenSerialToText(const p11::CK_TOKEN_INFO& Info) {
  return FixedFieldToText(Info.serialNumber, sizeof Info.serialNumber);
}

std::string TokenInfoToText(const p11::CK_TOKEN_INFO& Info) {
  std::string text =
      "Token label: " + FixedFieldToText(Info.label, sizeof Info.label) +
      "\r\nManufacturer: " + FixedFieldToText(Info.manufacturerID, sizeof Info.manufacturerID) +
      "\r\nToken model: " + FixedFieldToText(Info.model, sizeof Info.model) +
      "\r\nToken #: " + TokenSerialToText(Info) + "\r\nFlags: " + TokenFlagsToText(Info.flags) +
      "\r\nMax session count: " + Number(Info.ulMaxSessionCount) +
      "\r\nCurrent session count: " + Number(Info.ulSessionCount) +
      "\r\nMax RW session count: " + Number(Info.ulMaxRwSessionCount) +
      "\r\nCurrent RW session count: " + Number(Info.ulRwSessionCount) +
      "\r\nMax PIN length: " + Number(Info.ulMaxPinLen) + "\r\nMin PIN length: " + Number(Info.ulMinPinLen) +
      "\r\nTotal public memory: " + Number(Info.ulTotalPublicMemory) +
      "\r\nFree public memory: " + Number(Info.ulFreePublicMemory) +
      "\r\nTotal private memory: " + Number(Info.ulTotalPrivateMemory) +
      "\r\nFree private memory: " + Number(Info.ulFreePrivateMemory) +
      "\r\nHardware Version: " + VersionToText(Info.hardwareVersion) +
      "\r\nFirmware Version: " + VersionToText(Info.firmwareVersion);
  // The PKCS#11 standard gives utcTime a meaning only when the token has a clock, so the line is
  // added only then.
  if ((Info.flags & p11::CKF_CLOCK_ON_TOKEN) != 0)
    text += "\r\nTimer #: " + FixedFieldToText(Info.utcTime, sizeof Info.utcTime);
  return text;
}

// The cases 0 to 4 are the PKCS#11 CKS_ values. Any other state prints with its number, e.g.
// "CKS_UNKNOWN (9)".
std::string SessionStateToText(p11::CK_STATE State) {
  switch (State) {
    case 0:
      return "CKS_RO_PUBLIC_SESSION";
    case 1:
      return "CKS_RO_USER_FUNCTIONS";
    case 2:
      return "CKS_RW_PUBLIC_SESSION";
    case 3:
      return "CKS_RW_USER_FUNCTIONS";
    case 4:
      return "CKS_RW_SO_FUNCTIONS";
    default:
      return "CKS_UNKNOWN (" + Number(State) + ")";
  }
}

// free of a null pointer does nothing. Resetting the pointer and length makes a second free or a
// later set harmless.
void FreeAttrValue(p11::CK_ATTRIBUTE& Attr) {
  std::free(Attr.pValue);
  Attr.pValue = nullptr;
  Attr.ulValueLen = 0;
}

namespace {
// The old buffer is freed before allocating. So when size is 0, or when malloc fails and bad_alloc
// is thrown, the attribute is left with a null pointer and length 0.
void SetValue(p11::CK_ATTRIBUTE& Attr, const void* data, std::size_t size) {
  FreeAttrValue(Attr);
  if (size == 0) return;
  Attr.pValue = std::malloc(size);
  if (!Attr.pValue) throw std::bad_alloc();
  std::memcpy(Attr.pValue, data, size);
  Attr.ulValueLen = static_cast<p11::CK_ULONG>(size);
}
}  // namespace

// The bytes are copied without a terminating zero; ulValueLen is exactly Value.size().
void SetAttrValueFromAnsi(p11::CK_ATTRIBUTE& Attr, std::string_view Value) {
  SetValue(Attr, Value.data(), Value.size());
}

void SetAttrValueFromBytes(p11::CK_ATTRIBUTE& Attr, const std::vector<uint8_t>& Value) {
  SetValue(Attr, Value.data(), Value.size());
}

}  // namespace p11token
