// TCryptoAPI20Engine: the own key's deletion and the device kinds the host is to check.
#include <climits>
#include <cstring>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_keycache.h"
#include "capi_params.h"
#include "ce_capi2.h"

namespace capi {

// Clears the wrapper's cached objects. It returns quietly when no UID location is set or no
// wrapper can be obtained.
void TCryptoAPI20Engine::ResetAllKeys() {
  try {
    fnd::DebugLog(u"################# Ms Capi - Clear Cash Start");
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return;
    TCryptoAPI20_DLL* wrapper = nullptr;
    // The wrapper of the key operations (obtained with validity checking) holds the cached key.
    if (GetCryptoAPI(true, wrapper) != 0 || !wrapper) return;
    fnd::DebugLog(u"################# Ms Capi StoreMultiUseSynchronizer - Enter");
    wrapper->StartKeyOperation();
    // The destructor runs EndKeyOperation, so the StartKeyOperation above is closed on every way
    // out, including when ClearGlobalObjects throws.
    struct TEnd {
      TCryptoAPI20_DLL* W;
      ~TEnd() { W->EndKeyOperation(); }
    } end{wrapper};
    wrapper->ClearGlobalObjects();
    fnd::DebugLog(u"################# Ms Capi StoreMultiUseSynchronizer - Leave");
  } catch (...) {
    // Failure records the exception; its code is dropped because this method returns nothing.
    Failure(u"ResetAllKeys");
  }
}

// Deletes the own key. The first argument is ignored; aData, aDataSize and FDelKeyRequestFunc go
// to the wrapper unchanged.
int32_t TCryptoAPI20Engine::DeleteSelfKey(int32_t, const void* aData, int32_t aDataSize) {
  try {
    TCurrentKey key;
    if (int32_t rc = OpenCurrentKeyLocationFirst(key)) return rc;
    return key.Wrapper->DeleteSelfKey(key.Ids, FDelKeyRequestFunc, aData, aDataSize, key.LastOperation,
                                      key.KeyRequest);
  } catch (...) {
    return Failure(u"DeleteSelfKey");
  }
}

int32_t TCryptoAPI20Engine::GetTokenID(std::string& sID) {
  try {
    // sID is cleared first, so it stays empty when opening the key fails.
    sID.clear();
    TCurrentKey key;
    if (int32_t rc = OpenCurrentKeyTimeOutsFirst(key)) return rc;
    int32_t tokenError = LastTokenError();
    // The token error makes a round trip: it is read before the call and stored back afterwards,
    // whether rc succeeds or fails.
    const int32_t rc = key.Wrapper->GetTokenID(key.Ids, key.LastOperation, key.KeyRequest, tokenError, sID);
    SetLastTokenError(tokenError);
    return rc;
  } catch (...) {
    return Failure(u"GetTokenID");
  }
}

// Lists the container names the wrapper finds for the certificate in aParamData as UTF-16 text.
// Each name ends with CR LF, and a terminator follows the whole list.
int32_t TCryptoAPI20Engine::ExportContainerNamesList(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                     int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    std::vector<std::u16string> names;
    if (int32_t rc = wrapper->GetContainerNamesListByCert(names, aParamData, aParamDataSize,
                                                          static_cast<DWORD>(aFlags)))
      return rc;
    std::u16string text;
    for (const std::u16string& n : names) text.append(n).append(u"\r\n");
    // The names "A" and "BC" give "A\r\nBC\r\n", which is 7 units, so need is 16 bytes; a need
    // above INT32_MAX returns 23.
    const int64_t need = 2 * (static_cast<int64_t>(text.size()) + 1);
    if (need > INT32_MAX) return 23;
    // A size query still runs the full listing before answering.
    if (!aData) {
      aDataSize = static_cast<int32_t>(need);
      return 0;
    }
    if (aDataSize < need) {
      aDataSize = static_cast<int32_t>(need);
      return 2;
    }
    std::memcpy(aData, text.c_str(), static_cast<std::size_t>(need));
    // On success aDataSize excludes the terminator: 14 for the example above.
    aDataSize = static_cast<int32_t>(2 * text.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportContainerNamesList");
  }
}

int32_t TCryptoAPI20Engine::ExportKeyName(int32_t, const void* aParamData, int32_t aParamDataSize, int32_t,
                                          void* aData, int32_t& aDataSize) {
  try {
    // A size query is answered with a fixed 1024 rather than the real length.
    if (!aData) {
      aDataSize = 1024;
      return 0;
    }
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(false, wrapper, true)) return rc;
    std::u16string name;
    if (int32_t rc = wrapper->ExportKeyName(aParamData, aParamDataSize, name)) return rc;
    const auto need = static_cast<int32_t>(2 * (name.size() + 1));
    const int32_t room = aDataSize;
    // aDataSize takes the need before the room check; a room that is too small returns 23.
    aDataSize = need;
    if (room < need) return 23;
    std::memcpy(aData, name.c_str(), static_cast<std::size_t>(need));
    return 0;
  } catch (...) {
    return Failure(u"ExportKeyName");
  }
}

int32_t TCryptoAPI20Engine::ExportProvVersion(int32_t, const void*, int32_t, int32_t, void* aData,
                                              int32_t& aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    // Unlike the other exports here, the third argument is false.
    if (int32_t rc = GetCryptoAPI(false, wrapper, false)) return rc;
    return wrapper->GetProvVersion(aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportProvVersion");
  }
}

int32_t TCryptoAPI20Engine::ExportCheckDeviceList(int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    // onlyPlain is true only when aFlags is nonzero and the trimmed provider name is not a token
    // provider; zero flags always give false.
    const bool onlyPlain =
        aFlags != 0 && !IsTokenCSPName(Trim(GetParamValueByIndex(Pos(kPrmCryptoProvider))));
    return ExportCheckDeviceListText(onlyPlain, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportCheckDeviceList");
  }
}

}  // namespace capi
