// TCryptoAPI20_DLL: opening the key container of a certificate and reading what the provider tells about
// the container's device (its unique name, the key device with its reader and slot).
#include <algorithm>

#include "DbugIntf.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "platform.h"

namespace capi {

namespace {

// Provider parameter numbers read with FCryptGetProvParam, by GetKeyDeviceName and
// GetUniqueContainerName respectively.
constexpr DWORD kPPKeyDeviceName = 111;
constexpr DWORD kPPUniqueContainer = 36;

}  // namespace

int32_t TCryptoAPI20_DLL::AcquireContextForSign(PCCERT_CONTEXT Cert, bool KeysOnDisk,
                                                std::u16string& ContainerName, HCRYPTPROV& hProv,
                                                DWORD& KeySpec, bool Exportable) {
  hProv = 0;
  KeySpec = 0;
  // The full container list is read only when a debug callback is set. Its result is ignored and
  // it only feeds the log.
  if (fnd::IsDebugCallbackSet()) {
    std::vector<std::u16string> names;
    GetContainerNamesList(names, nullptr, 0);
    std::u16string text = u"AcquireContextForSign - ContainersList:\r\n";
    for (const std::u16string& n : names) text.append(n).append(u"\r\n");
    fnd::DebugLog(text);
  }
  // Disk keys skip the lookup by name and by system reference. ContainerName goes in both as input
  // and output.
  if (KeysOnDisk) return CheckAndAcquireContextDisk(Cert, ContainerName, hProv, KeySpec, Exportable, ContainerName);
  int32_t rc = CheckAndAcquireContext(Cert, ContainerName, hProv, KeySpec);
  if (rc == 0) {
    Log(u"AcquireContextForSign - Acquired default ContainerName: " + ContainerName);
    return 0;
  }
  std::u16string sysName;
  // When no system name is found, or it equals the name already tried, the first attempt's error
  // is returned.
  if (GetContainerNameFromSysRef(Cert, sysName) != 0 || sysName == ContainerName) return rc;
  Log(u"AcquireContextForSign - try Acquire SysContainerName: " + sysName);
  rc = CheckAndAcquireContext(Cert, sysName, hProv, KeySpec);
  if (rc == 0) {
    // ContainerName changes only when the system name worked. On failure the caller keeps its
    // original name and gets the second error.
    ContainerName = sysName;
    Log(u"AcquireContextForSign - Acquired SysContainerName: " + ContainerName);
  }
  return rc;
}

// On success hProv is an open context whose key matches Cert and KeySpec holds the matching key
// spec. On any failure hProv stays 0 and no context is left open.
int32_t TCryptoAPI20_DLL::CheckAndAcquireContext(PCCERT_CONTEXT Cert, const std::u16string& ContainerName,
                                                 HCRYPTPROV& hProv, DWORD& KeySpec) {
  hProv = 0;
  Log(u"CheckAndAcquireContext - try FCryptAcquireContext " + ContainerName + u" " + ProviderName());
  HCRYPTPROV prov = 0;
  if (!F.FCryptAcquireContext(&prov, W(ContainerName), W(ProviderName()), ProviderType(), 0))
    return GetLastErrorOr(u"CheckAndAcquireContext - CryptAcquireContext", kCapiZeroLastError);
  // A container that opens but holds another key is released here, not handed back.
  if (int32_t rc = CertMatchKey(prov, Cert, KeySpec)) {
    F.FCryptReleaseContext(prov, 0);
    return rc;
  }
  hProv = prov;
  return 0;
}

int32_t TCryptoAPI20_DLL::DeleteSelfKey(const TPubKeyIdentifiers& Ids,
                                        eng::TDelKeyRequestFunc AskDelKeyRequest, const void* aData,
                                        int32_t aSize, int32_t InLastReq, int32_t InLastLoad) {
  Log(u"DeleteSelfKey - start");
  std::u16string certName, container;
  // The key is opened first, so only its owner (password, PIN) can delete it.
  if (int32_t rc = GetCurrentCertNameEx(Ids, certName, container, InLastReq, InLastLoad, true)) return rc;
  Log(u"DeleteSelfKey - Delete key " + certName + u" from " + container);
  // A null AskDelKeyRequest deletes without asking. Any answer other than 1 cancels and still
  // returns 0.
  if (AskDelKeyRequest && AskDelKeyRequest(container.c_str(), aData, aSize) != 1) {
    Log(u"DeleteSelfKey - delete key " + container + u" not confirmed");
    return 0;
  }
  // A disk key is held only in a verification context, which the provider stores nowhere: there is no
  // container to delete, and one of the folder's name belongs to someone else.
  if (StartsWithNoCase(Ids.aContainerNameLocation, u"DISK:")) {
    Log(u"DeleteSelfKey - key " + certName + u" of " + container + u" is held in no container");
    return 0;
  }
  HCRYPTPROV gone = 0;
  // With CRYPT_DELETEKEYSET the returned handle is not a usable context, so it is not released.
  if (!F.FCryptAcquireContext(&gone, W(container), W(ProviderName()), ProviderType(), CRYPT_DELETEKEYSET))
    return GetLastErrorOr(u"DeleteSelfKey - CryptAcquireContext CRYPT_DELETEKEYSET", kCapiZeroLastError);
  Log(u"DeleteSelfKey - key " + certName + u" deleted from " + container);
  return 0;
}

std::string TCryptoAPI20_DLL::GetUniqueContainerName(HCRYPTPROV hProv) {
  DWORD size = 0;
  // First call asks only for the size. An unavailable parameter or a zero size gives an empty
  // string.
  if (!F.FCryptGetProvParam(hProv, kPPUniqueContainer, nullptr, &size, 0) || size == 0) return {};
  std::string value(size, '\0');
  if (!F.FCryptGetProvParam(hProv, kPPUniqueContainer, reinterpret_cast<BYTE*>(value.data()), &size, 0))
    return {};
  // The second call may report fewer bytes than the first. The buffer is cut to that count.
  value.resize(std::min<std::size_t>(size, value.size()));
  // The name up to its zero (at most 255 characters), followed by one zero that belongs to the text.
  std::string name(value.c_str(), std::min<std::size_t>(std::char_traits<char>::length(value.c_str()), 255));
  name.push_back('\0');
  return name;
}

// Error is optional. When given, it is set to 0 on success or to the failing call's code, and the
// size query and the read log under different texts.
std::string TCryptoAPI20_DLL::GetKeyDeviceName(HCRYPTPROV hProv, std::u16string_view LenWhere,
                                               std::u16string_view Where, int32_t* Error) {
  DWORD size = 0;
  if (!F.FCryptGetProvParam(hProv, kPPKeyDeviceName, nullptr, &size, 0)) {
    const int32_t rc = GetLastErrorOr(LenWhere, kCapiZeroLastError);
    if (Error) *Error = rc;
    return {};
  }
  // One byte beyond the reported size stays zero, so c_str() is terminated even if the provider
  // writes no terminator.
  std::string value(size + 1, '\0');
  if (!F.FCryptGetProvParam(hProv, kPPKeyDeviceName, reinterpret_cast<BYTE*>(value.data()), &size, 0)) {
    const int32_t rc = GetLastErrorOr(Where, kCapiZeroLastError);
    if (Error) *Error = rc;
    return {};
  }
  if (Error) *Error = 0;
  // Only the text up to the first zero is returned.
  return std::string(value.c_str());
}

std::string TCryptoAPI20_DLL::GetKeyDeviceReaderName(HCRYPTPROV hProv) {
  return ReaderNameFromKeyDevice(GetKeyDeviceName(hProv, u"GetKeyDeviceReaderName - FCryptGetProvParam len",
                                                  u"GetKeyDeviceReaderName - FCryptGetProvParam"));
}

int32_t TCryptoAPI20_DLL::GetSignerSecretKeyReaderSlot(HCRYPTPROV hProv) {
  int32_t error = 0;
  const std::string device = GetKeyDeviceName(hProv, u"TCryptoAPI20_DLL.GetSignerSecretKeyReaderSlot (len)",
                                              u"TCryptoAPI20_DLL.GetSignerSecretKeyReaderSlot", &error);
  // An unreadable device name gives -1. Otherwise the slot is whatever ReaderSlotFromKeyDevice
  // derives from the name.
  if (error) return -1;
  Log(u"TCryptoAPI20_DLL.GetSignerSecretKeyReaderSlot KeyDeviceName=" + plat::AnsiToUtf16(device));
  const int32_t slot = ReaderSlotFromKeyDevice(device);
  Log(u"TCryptoAPI20_DLL.GetSignerSecretKeyReaderSlot Result=" + DecimalText(slot));
  return slot;
}

// Returns 0 or 75 only. Tumar CSP passes without a check, a provider that is not a token CSP
// fails, and otherwise the key device name must pass IsSafeTouchKeyDevice. An unreadable name
// fails too.
int32_t TCryptoAPI20_DLL::CheckSignerKeyReader(HCRYPTPROV hProv) {
  if (ProviderName() == u"Tumar CSP") return 0;
  if (!IsTokenCSPName(ProviderName())) return 75;
  int32_t error = 0;
  const std::string device = GetKeyDeviceName(hProv, u"CheckSignerKeyReader - FCryptGetProvParam len",
                                              u"CheckSignerKeyReader - FCryptGetProvParam", &error);
  if (error) return 75;
  Log(u"CheckSignerKeyReader - ReaderName=" + plat::AnsiToUtf16(device));
  return IsSafeTouchKeyDevice(device) ? 0 : 75;
}

}  // namespace capi
