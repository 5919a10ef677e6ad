// TCryptoAPI20Engine: the disk key operations the host reaches through ExportObject: the password change
// of the own disk key (kind 49) and the import of a PFX/PKCS#12 file into disk key files (kind 46).
#include <climits>
#include <cstring>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "ce_capi2.h"

namespace capi {

// All arguments are ignored. After the own key is located, the wrapper changes its password using
// the key's identifiers and timeouts.
int32_t TCryptoAPI20Engine::SetKeyNewPassword(int32_t, const void*, int32_t, int32_t, void*, int32_t&) {
  try {
    TCurrentKey key;
    if (int32_t rc = OpenCurrentKeyLocationFirst(key)) return rc;
    return key.Wrapper->SetKeyNewPassword(key.Ids, key.LastOperation, key.KeyRequest);
  } catch (...) {
    return Failure(u"SetKeyNewPassword");
  }
}

// Imports the PFX blob in aParamData into disk key files at the configured key location. The
// provider name comes back in aData as UTF-16 with a terminator.
int32_t TCryptoAPI20Engine::ExportFromPFX(int32_t, const void* aParamData, int32_t aParamDataSize, int32_t,
                                          void* aData, int32_t& aDataSize) {
  try {
    if (!aData) {
      // A null aData is answered with 1024 before any path or blob check.
      aDataSize = 1024;
      return 0;
    }
    std::u16string keyPath = GetParamValueByIndex(Pos(kPrmContainerNameLocation));
    const std::u16string certPath = GetParamValueByIndex(Pos(kPrmUserCertFile));
    const std::u16string chainPath = GetParamValueByIndex(Pos(kPrmCADir));
    fnd::DebugLog(u"Export from PFX/PKCS12\r\n\tPath to user key: " + keyPath + u"\r\n\tPath to user certificate: " +
                  certPath + u"\r\n\tPath to certificates chain: " + chainPath);
    auto refuse = [](std::u16string_view text) {
      fnd::DebugLog(u"TCryptoAPI20Engine.ExportFromPFX: " + std::u16string(text));
      return kCapiBadParams;
    };
    if (keyPath.empty() || certPath.empty()) return refuse(u"Empty paths!");
    // The key location must start with "DISK:" in any letter case. Those five characters are cut
    // off, and root macros are expanded anywhere in the rest.
    if (!StartsWithNoCase(keyPath, u"DISK:")) return refuse(u"Wrong path!");
    keyPath = ExpandRootMacroAnywhere(std::u16string_view(keyPath).substr(5));
    if (!aParamData || aParamDataSize <= 0) return refuse(u"Empty blob!");
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    // The blob points straight into the caller's memory; the cast removes const only to fit the
    // structure's field type.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(aParamDataSize),
                         static_cast<BYTE*>(const_cast<void*>(aParamData))};
    std::u16string provName;
    if (int32_t rc = wrapper->ExportFromPFX(blob, keyPath, certPath, chainPath, provName)) return rc;
    // Two bytes per UTF-16 unit plus the terminator: a 10-character provider name needs 22 bytes.
    const int64_t need = 2 * (static_cast<int64_t>(provName.size()) + 1);
    if (need > INT32_MAX) return kCapiNilPointer;
    const int32_t room = aDataSize;
    // aDataSize is set to the need before the room check, so a buffer that is too small still
    // reports the size required.
    aDataSize = static_cast<int32_t>(need);
    if (room < need) return kCapiNilPointer;
    std::memcpy(aData, provName.c_str(), static_cast<std::size_t>(need));
    return 0;
  } catch (...) {
    return Failure(u"ExportFromPFX");
  }
}

}  // namespace capi
