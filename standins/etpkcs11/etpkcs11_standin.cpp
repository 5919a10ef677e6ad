// Stand-in of the eToken vendor's PKCS#11 library eTPKCS11.dll: the five entries the CryptoAPI engine reads
// a token's serial number with. The slots, their serial numbers and their failures come from the
// environment (see README.md); nothing else of PKCS#11 is modelled.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "etpkcs11_api.h"

using namespace etpkcs11;

namespace {

// Every exported entry takes this lock, because each one reads or changes gInitialized.
std::mutex gLock;
// Only a successful C_Initialize sets this, and any C_Finalize clears it. While it is false, the
// other entries answer CKR_CRYPTOKI_NOT_INITIALIZED without logging.
bool gInitialized = false;

// The result is empty both for an unset variable and for a value of 2048 characters or more. In
// the second case GetEnvironmentVariableA returns the size it would need, which is not below the
// buffer's.
std::string Env(const char* name) {
  char buffer[2048];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// The log path is read on every call, and the file is opened for append and closed for each line,
// so a change to KIT_ETPKCS11_LOG takes effect at once. An empty or unset path turns logging off.
void Log(const std::string& line) {
  const std::string file = Env("KIT_ETPKCS11_LOG");
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal, so "5" and "0x05" give the same
// code. Text without a leading number gives 0, which is CKR_OK.
CK_RV Code(const std::string& text) { return static_cast<CK_RV>(std::strtoul(text.c_str(), nullptr, 0)); }

struct TSlot {
  // Stays false for a slot id that no entry names.
  bool Exists = false;
  bool Present = false;  // a token is inserted
  std::string Serial;
  CK_RV Failure = CKR_OK;  // the code C_GetTokenInfo answers instead of the token
};

// KIT_ETPKCS11_SLOTS: entries "<slot>=<serial>" (a token), "<slot>=" (an empty reader) or "<slot>=!<code>"
// (C_GetTokenInfo fails with the code) separated by ";".
TSlot FindSlot(CK_SLOT_ID id) {
  const std::string all = Env("KIT_ETPKCS11_SLOTS");
  std::size_t from = 0;
  // The <= test lets the text after the last ';' (or a whole string with no ';') be read as an
  // entry. An empty entry has no '=' and is skipped.
  while (from <= all.size()) {
    std::size_t end = all.find(';', from);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(from, end - from);
    const std::size_t eq = entry.find('=');
    // The id is the decimal number at the entry's start, and there must be text before '='. The
    // first matching entry wins, so a later duplicate is ignored. Example: for id 3 in
    // "0=AB;3=!0xE0", the second entry matches with the value "!0xE0".
    if (eq != std::string::npos && std::strtoul(entry.c_str(), nullptr, 10) == id && eq > 0) {
      TSlot slot;
      slot.Exists = true;
      const std::string value = entry.substr(eq + 1);
      // A failure entry counts as a present token, so C_GetSlotList with tokenPresent still lists
      // it; only C_GetTokenInfo reports the code.
      if (!value.empty() && value[0] == '!') {
        slot.Present = true;
        slot.Failure = Code(value.substr(1));
      } else {
        slot.Present = !value.empty();
        slot.Serial = value;
      }
      return slot;
    }
    from = end + 1;
  }
  return {};
}

// Fills a fixed-width PKCS#11 text field with blanks, then copies at most width bytes over its
// start. Longer text is truncated and no terminator is written.
void Pad(CK_BYTE* field, std::size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

}  // namespace

extern "C" __declspec(dllexport) CK_RV C_Initialize(void*) {
  std::lock_guard<std::mutex> guard(gLock);
  const std::string forced = Env("KIT_ETPKCS11_INIT");
  // A forced code is answered before the already-initialized check. It leaves gInitialized
  // unchanged unless it parses to CKR_OK.
  CK_RV rv = forced.empty() ? CKR_OK : Code(forced);
  if (rv == CKR_OK && gInitialized) rv = CKR_CRYPTOKI_ALREADY_INITIALIZED;
  if (rv == CKR_OK) gInitialized = true;
  Log("C_Initialize -> " + std::to_string(rv));
  return rv;
}

extern "C" __declspec(dllexport) CK_RV C_Finalize(void*) {
  std::lock_guard<std::mutex> guard(gLock);
  // The flag is cleared even when it was already false, so a second C_Finalize answers
  // CKR_CRYPTOKI_NOT_INITIALIZED.
  const CK_RV rv = gInitialized ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
  gInitialized = false;
  Log("C_Finalize -> " + std::to_string(rv));
  return rv;
}

extern "C" __declspec(dllexport) CK_RV
    C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* pSlotList, CK_ULONG* pulCount) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  if (!pulCount) return CKR_GENERAL_ERROR;
  CK_ULONG n = 0;
  // Only ids 0 to 15 are probed, so entries with higher ids are never listed, though C_GetSlotInfo
  // and C_GetTokenInfo still answer for them.
  for (CK_SLOT_ID id = 0; id < 16; ++id) {
    const TSlot slot = FindSlot(id);
    if (!slot.Exists || (tokenPresent && !slot.Present)) continue;
    // A null list makes this a size query. Otherwise, ids beyond *pulCount are counted but not
    // written.
    if (pSlotList && n < *pulCount) pSlotList[n] = id;
    ++n;
  }
  // The full count is stored even with CKR_BUFFER_TOO_SMALL, so the caller can resize and retry.
  // Example: three slots and *pulCount 2 write two ids and report 3.
  const CK_RV rv = pSlotList && n > *pulCount ? CKR_BUFFER_TOO_SMALL : CKR_OK;
  *pulCount = n;
  return rv;
}

extern "C" __declspec(dllexport) CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO* pInfo) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const TSlot slot = FindSlot(slotID);
  // A null pInfo for a known slot answers CKR_GENERAL_ERROR. The slot's failure code plays no part
  // here.
  CK_RV rv = !slot.Exists ? CKR_SLOT_ID_INVALID : !pInfo ? CKR_GENERAL_ERROR : CKR_OK;
  if (rv == CKR_OK) {
    Pad(pInfo->slotDescription, sizeof pInfo->slotDescription, "Stand-in reader " + std::to_string(slotID));
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Kit stand-in");
    pInfo->flags = CKF_REMOVABLE_DEVICE | (slot.Present ? CKF_TOKEN_PRESENT : 0);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
  }
  Log("C_GetSlotInfo " + std::to_string(slotID) + " -> " + std::to_string(rv));
  return rv;
}

extern "C" __declspec(dllexport) CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO* pInfo) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
  const TSlot slot = FindSlot(slotID);
  // The checks run in this order, so an empty reader answers CKR_TOKEN_NOT_PRESENT and a failure
  // entry answers its own code before pInfo is examined. A failure code of 0 counts as none and
  // yields a token with a blank serial.
  CK_RV rv = !slot.Exists    ? CKR_SLOT_ID_INVALID
             : !slot.Present ? CKR_TOKEN_NOT_PRESENT
             : slot.Failure  ? slot.Failure
             : !pInfo        ? CKR_GENERAL_ERROR
                             : CKR_OK;
  if (rv == CKR_OK) {
    // Zeroing first leaves every flag, counter and limit at 0; only the text fields and versions
    // are set below.
    std::memset(pInfo, 0, sizeof *pInfo);
    Pad(pInfo->label, sizeof pInfo->label, "Stand-in token " + std::to_string(slotID));
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Kit stand-in");
    Pad(pInfo->model, sizeof pInfo->model, "eToken stand-in");
    // A serial longer than the 16-byte field is cut to its width; a shorter one is padded with
    // blanks.
    Pad(pInfo->serialNumber, sizeof pInfo->serialNumber, slot.Serial);
    Pad(pInfo->utcTime, sizeof pInfo->utcTime, "");
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
  }
  Log("C_GetTokenInfo " + std::to_string(slotID) + " -> " + std::to_string(rv));
  return rv;
}
