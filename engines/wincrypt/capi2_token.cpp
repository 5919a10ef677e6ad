// TCryptoAPI20_DLL: the ID of the token that holds the signing key, from the key device name or, for an
// eToken under another provider, from the token's serial number through the vendor's PKCS#11 library.
// That library receives nothing secret but runs in the process, so it is loaded from the system folder
// only, never through the search path.
#include <algorithm>

#include "DbugIntf.h"
#include "capi2_util.h"
#include "etpkcs11_api.h"
#include "platform.h"

namespace capi {

namespace {

// Widens the ANSI texts of token fields, device names and IDs for the debug log.
std::u16string U16(std::string_view s) { return plat::AnsiToUtf16(s); }

// A blank-padded fixed-width field, trimmed.
std::string FieldText(const etpkcs11::CK_BYTE* field, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  // With the count 2, both blank and NUL count as padding, so "1234  " gives end 3 and keeps
  // "1234". A field that is all padding gives npos and an empty text.
  const std::size_t end = text.find_last_not_of(" \0", std::string::npos, 2);
  text.resize(end == std::string::npos ? 0 : end + 1);
  // Only blanks are trimmed at the front; NULs are cut only from the end.
  const std::size_t begin = text.find_first_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin);
}

// These are the entry points read from the library. GetTokenSerialBySlot uses them only after
// checking that all five are bound.
struct TPkcs11 {
  etpkcs11::TC_Initialize Initialize = nullptr;
  etpkcs11::TC_Finalize Finalize = nullptr;
  etpkcs11::TC_GetTokenInfo GetTokenInfo = nullptr;
  etpkcs11::TC_GetSlotList GetSlotList = nullptr;
  etpkcs11::TC_GetSlotInfo GetSlotInfo = nullptr;
};

// Returns 0 with the trimmed serial, or the token-info call's own code with Serial left as it was.
// On failure the slot info is read only to explain the failure in the log.
int32_t GetSerialBySlot(const TPkcs11& P, uint32_t SlotID, std::string& Serial) {
  etpkcs11::CK_TOKEN_INFO info{};
  const auto rv = static_cast<int32_t>(P.GetTokenInfo(SlotID, &info));
  if (rv == 0) {
    Serial = FieldText(info.serialNumber, sizeof info.serialNumber);
    // Leading zeros are removed: "00A1B2" becomes "A1B2". For "0000", find_first_not_of gives
    // npos, and min with the size erases everything, leaving "".
    Serial.erase(0, std::min(Serial.find_first_not_of('0'), Serial.size()));
    return 0;
  }
  Log(u"GetSerialBySlot - C_GetTokenInfo(" + DecimalText(SlotID) + u") Error=" + DecimalText(rv));
  etpkcs11::CK_SLOT_INFO slot{};
  const auto srv = static_cast<int32_t>(P.GetSlotInfo(SlotID, &slot));
  if (srv != 0)
    Log(u"GetSerialBySlot - C_GetSlotInfo(" + DecimalText(SlotID) + u") Error=" + DecimalText(srv));
  else
    Log(u"GetSerialBySlot - C_GetSlotInfo(" + DecimalText(SlotID) + u"): Slot description: " +
        U16(FieldText(slot.slotDescription, sizeof slot.slotDescription)) + u" Manufacturer: " +
        U16(FieldText(slot.manufacturerID, sizeof slot.manufacturerID)) + u" TokenPresent:" +
        ((slot.flags & etpkcs11::CKF_TOKEN_PRESENT) ? u"True" : u"False"));
  return rv;
}

}  // namespace

// Serial is cleared first, so every failure leaves it empty. Returns -1 when the library or any
// entry point is missing, Initialize's nonzero code when that fails, and otherwise
// GetSerialBySlot's code.
int32_t GetTokenSerialBySlot(uint32_t SlotID, std::string& Serial) {
  Serial.clear();
  plat::ModuleHandle lib = plat::LoadSystemModule(u"eTPKCS11.dll");
  TPkcs11 p;
  if (lib) {
    p.Initialize = plat::FindFunction<etpkcs11::TC_Initialize>(lib, "C_Initialize");
    p.Finalize = plat::FindFunction<etpkcs11::TC_Finalize>(lib, "C_Finalize");
    p.GetTokenInfo = plat::FindFunction<etpkcs11::TC_GetTokenInfo>(lib, "C_GetTokenInfo");
    p.GetSlotList = plat::FindFunction<etpkcs11::TC_GetSlotList>(lib, "C_GetSlotList");
    p.GetSlotInfo = plat::FindFunction<etpkcs11::TC_GetSlotInfo>(lib, "C_GetSlotInfo");
  }
  if (!lib || !p.Initialize || !p.Finalize || !p.GetTokenInfo || !p.GetSlotList || !p.GetSlotInfo) {
    Log(u"GetTokenSerialBySlot - Can not load eTPKCS11.dll");
    if (lib) plat::UnloadModule(lib);
    return -1;
  }
  // No Finalize is called when initialization itself failed.
  if (const auto rv = static_cast<int32_t>(p.Initialize(nullptr))) {
    plat::UnloadModule(lib);
    return rv;
  }
  const int32_t rc = GetSerialBySlot(p, SlotID, Serial);
  // Finalize and unload run after the read, whatever it returned.
  p.Finalize(nullptr);
  plat::UnloadModule(lib);
  Log(u"GetTokenSerialBySlot - Code=" + DecimalText(rc) + u", SlotNumber=" + DecimalText(SlotID) + u", sID=" +
      U16(Serial));
  return rc;
}

// A device name under the named eToken provider yields the ID directly. An eToken device under
// another provider is asked through PKCS#11 for the serial of the reader slot that holds the
// signing key, with the device name as the fallback. TokenErrorCode keeps the PKCS#11 code even
// when that fallback succeeds.
int32_t TCryptoAPI20_DLL::IGetTokenID(HCRYPTPROV hProv, std::u16string_view ProvName,
                                      std::string_view DeviceName, int32_t& TokenErrorCode,
                                      std::string& sID) {
  sID.clear();
  TokenErrorCode = 0;
  if (ProvName == u"GOST R 34.10-2001 eToken CSP") {
    sID = TokenIDFromDeviceName(DeviceName, kETokenDevicePrefix);
    return 0;
  }
  if (DeviceHasPrefix(DeviceName, kETokenDevicePrefix)) {
    const int32_t slot = GetSignerSecretKeyReaderSlot(hProv);
    TokenErrorCode = GetTokenSerialBySlot(static_cast<uint32_t>(slot), sID);
    Log(u"TCryptoAPI20_DLL.IGetTokenID - GetTokenSerialBySlot Code=" + DecimalText(TokenErrorCode) +
        u", ID=" + U16(sID));
    if (TokenErrorCode != 0) {
      sID = TokenIDFromDeviceName(DeviceName, kETokenDevicePrefix);
      // 84 is returned only when both the serial read and the device name give nothing.
      if (sID.empty()) return 84;
    }
    return 0;
  }
  // Every other device is read with the RuToken prefix, and the return is 0 whatever sID holds.
  sID = TokenIDFromDeviceName(DeviceName, kRuTokenDevicePrefix);
  return 0;
}

// The certificate holder frees the found context on every return after it. The sign parameters are
// released once the ID has been read, with whether that read succeeded.
int32_t TCryptoAPI20_DLL::GetTokenID(const TPubKeyIdentifiers& Ids, int32_t InLastReq, int32_t InLastLoad,
                                     int32_t& TokenErrorCode, std::string& sID) {
  sID.clear();
  TokenErrorCode = 0;
  PCCERT_CONTEXT raw = nullptr;
  if (int32_t rc = FindOwnCertificate(Ids, raw)) return rc;
  TCertHolder cert(raw, TCertFree{this});
  TSignCertParam param;
  param.aSignCert = raw;
  bool loaded = false;
  if (int32_t rc = InitSignParam(Ids, InLastReq, InLastLoad, param, loaded, false, 0)) return rc;
  std::string device;
  {
    fnd::TReadLock lock(CapiKeySynchronizer());
    device = FSignDeviceName;
  }
  // Cuts the copy at its first NUL, so "ABC\0\0" of size 5 becomes the 3 characters "ABC".
  device.resize(std::char_traits<char>::length(device.c_str()));
  const int32_t rc = IGetTokenID(param.aSignProv, ProviderName(), device, TokenErrorCode, sID);
  ReleaseSignParam(param, loaded, rc == 0);
  return rc;
}

// When Check is false and no ID is expected, nothing is read. An empty TokenID is filled with the
// ID read. A given one must match it, or 101 is returned.
int32_t TCryptoAPI20_DLL::CheckSecretKeyDeviceID(HCRYPTPROV Context, std::u16string_view ProvName,
                                                 std::string DeviceName, std::string& TokenID,
                                                 int32_t& TokenErrorCode, bool Check) {
  TokenErrorCode = 0;
  if (!Check && TokenID.empty()) return 0;
  if (DeviceName.empty()) {
    DeviceName = GetUniqueContainerName(Context);
    DeviceName.resize(std::char_traits<char>::length(DeviceName.c_str()));
  }
  Log(u"CheckSecretKeyDeviceID - ProvName=" + std::u16string(ProvName) + u", DeviceName=" + U16(DeviceName) +
      u", TokenID=" + U16(TokenID));
  std::string sID;
  if (int32_t rc = IGetTokenID(Context, ProvName, DeviceName, TokenErrorCode, sID)) return rc;
  Log(u"CheckSecretKeyDeviceID - Read TokenID=" + U16(sID));
  if (TokenID.empty()) {
    TokenID = sID;
    return 0;
  }
  if (SameTokenID(TokenID, sID)) return 0;
  Log(u"CheckSecretKeyDeviceID - Read TokenID=" + U16(sID) + u" is not equals to " + U16(TokenID));
  return 101;
}

}  // namespace capi
