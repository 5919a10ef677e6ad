// The engine's shared wrappers: one TCryptoAPI20_DLL per criteria text, kept in a process-wide list until
// the library is unloaded, and the engine operations that need nothing but the wrapper.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DbugIntf.h"
#include "capi2_h.h"
#include "capi_codes.h"
#include "capi_oidlists.h"
#include "ce_capi2.h"

namespace capi {

namespace {

// The wrapper list and its lock. Destroyed with the library: every wrapper is freed then.
class TWrapperList {
 public:
  // The wrappers' teardown takes the key lock and the unit's section: made first, they are destroyed after
  // the list.
  TWrapperList() {
    CapiCriticalSection();
    CapiKeySynchronizer();
  }
  ~TWrapperList() {
    // The wrappers are freed outside the list's lock: their teardown waits for the key lock.
    decltype(Entries) gone;
    {
      std::lock_guard<std::mutex> guard(Lock);
      gone.swap(Entries);
    }
    fnd::DebugLog(u"CAPI(CA) Destroy start!");
    while (!gone.empty()) gone.erase(gone.begin());
    fnd::DebugLog(u"CAPI(CA) Destroy end!");
    fnd::DebugLog(u"CAPI finish");
  }

  std::mutex Lock;
  // Each entry pairs a criteria text with the wrapper it owns. Wrappers live until the list is
  // destroyed, so the raw pointers GetCryptoAPI hands out stay valid until then.
  std::vector<std::pair<std::u16string, std::unique_ptr<TCryptoAPI20_DLL>>> Entries;

  // The first key matching under plat::CompareText with its third argument true wins. Callers hold
  // Lock.
  TCryptoAPI20_DLL* Find(const std::u16string& criteria) const {
    for (const auto& [key, wrapper] : Entries)
      if (plat::CompareText(key, criteria, true) == 0) return wrapper.get();
    return nullptr;
  }
};

TWrapperList& Wrappers() {
  // A function-local static is built on first use, with thread-safe initialisation, and is
  // destroyed at exit in reverse order of construction.
  static TWrapperList list;
  return list;
}

}  // namespace

int32_t SharedWrapperCount() {
  TWrapperList& list = Wrappers();
  std::lock_guard<std::mutex> guard(list.Lock);
  return static_cast<int32_t>(list.Entries.size());
}

int32_t TCryptoAPI20Engine::GetCryptoAPI(bool CheckValidity, TCryptoAPI20_DLL*& Wrapper, bool Fake) {
  Wrapper = nullptr;
  try {
    // Calls whose validity and Fake flags give the same criteria text share one wrapper.
    const std::u16string criteria = CriteriaText(CheckValidity, Fake);
    TWrapperList& list = Wrappers();
    std::lock_guard<std::mutex> guard(list.Lock);
    fnd::DebugLog(u"GetCryptoAPI - Search TCryptoAPI20_DLL by Criteria=" + criteria);
    TCryptoAPI20_DLL* found = list.Find(criteria);
    if (!found) {
      fnd::DebugLog(u"GetCryptoAPI - Create new TCryptoAPI20_DLL by Criteria=" + criteria);
      // A new wrapper is checked in a fixed order, and the first failed check names the error. A
      // failed wrapper is freed when created goes out of scope, so nothing is cached and the next
      // call tries again.
      auto created = std::make_unique<TCryptoAPI20_DLL>(Trim(GetParamValueByIndex(Pos(kPrmCryptoProvider))));
      if (!created->IsLibraryLoaded()) return kCapiNoAdvapi;
      if (!created->IsAddLibraryLoaded()) return kCapiNoCrypt32;
      if (!created->IsAllFunctionInited()) return kCapiMissingEntries;
      if (!created->IsProviderLoaded() || created->GetProviderType() == 0) return kCapiNoProvider;
      found = created.get();
      list.Entries.emplace_back(criteria, std::move(created));
    }
    // The callbacks are set on every call, cached or new, so a shared wrapper uses those of the
    // engine that asked last.
    found->SetPasswordCallbacks(OnPasswordRequest(), OnPasswordRequestEx());
    Wrapper = found;
    return kCapiOk;
  } catch (...) {
    const int32_t code = Failure(u"GetCryptoAPI");
    // Failure's code is kept only when Wrapper was already set; otherwise kCapiNoLibrary is
    // returned.
    return Wrapper ? code : kCapiNoLibrary;
  }
}

int32_t TCryptoAPI20Engine::ExportRandomBuffer(void* aData, int32_t aDataSize) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    const int32_t result = GetCryptoAPI(false, wrapper);
    if (result != kCapiOk) return result;
    return wrapper->GetRandomFromMsDRV(aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportRandomBuffer");
  }
}

int32_t TCryptoAPI20Engine::ImportNeedThreadFlag(bool value) {
  try {
    TCryptoAPI20_DLL* wrapper = nullptr;
    const int32_t result = GetCryptoAPI(true, wrapper);
    if (result != kCapiOk) return result;
    return wrapper->ImportNeedThreadFlag(value);
  } catch (...) {
    return Failure(u"ImportNeedThreadFlag");
  }
}

int32_t TCryptoAPI20Engine::SetShowInfoCallBackFunction(int32_t aFlags, eng::TShowInfoFunc aData) {
  eng::TCryptoEngine::SetShowInfoCallBackFunction(aFlags, aData);
  // The callback is also set on the wrapper class itself, so it reaches every wrapper, not only
  // this engine's.
  TCryptoAPI20_DLL::SetShowInfoCallback(aData);
  return 0;
}

// ---- The provider side of the process-wide name lists: a temporary wrapper of the default provider.

bool LoadOIDInfoList(uint32_t group, fnd::TStringPairList& list) {
  try {
    // A temporary wrapper of the default provider, freed on return. The answer is true only for a
    // successful, non-empty fill, and every other path clears the list.
    TCryptoAPI20_DLL wrapper(u"");
    if (wrapper.IsLibraryLoaded() && wrapper.IsAddLibraryLoaded() && wrapper.IsAllFunctionInited() &&
        wrapper.IsProviderLoaded() && wrapper.FillOIDInfoList(group, list) == 0)
      return list.Count() > 0;
  } catch (...) {
  }
  list.Clear();
  return false;
}

bool LoadProviderNames(std::vector<std::u16string>& names) {
  names.clear();
  try {
    TCryptoAPI20_DLL wrapper(u"");
    // Unlike LoadOIDInfoList, this requires neither the second library nor a loaded provider.
    if (!wrapper.IsLibraryLoaded() || !wrapper.IsAllFunctionInited()) return false;
    TProviderList list;
    if (wrapper.FillProviderList(list) != 0) return false;
    for (auto& entry : list) names.push_back(std::move(entry.first));
    return !names.empty();
  } catch (...) {
    names.clear();
    return false;
  }
}

int32_t TCryptoAPI20Engine::OpenCurrentKeyTimeOutsFirst(TCurrentKey& Key) {
  // The first failing step's code is returned, so the order decides which error the caller sees.
  // Key.Ids is filled only when every step passed.
  if (int32_t rc = GetKeyTimeOuts(Key.LastOperation, Key.KeyRequest)) return rc;
  if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
  if (int32_t rc = GetCryptoAPI(true, Key.Wrapper)) return rc;
  FillPubKeyIdentifiers(Key.Ids);
  return kCapiOk;
}

int32_t TCryptoAPI20Engine::OpenCurrentKeyLocationFirst(TCurrentKey& Key) {
  // This is the same set of steps as OpenCurrentKeyTimeOutsFirst, with the UID location and
  // wrapper checked before the timeouts.
  if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
  if (int32_t rc = GetCryptoAPI(true, Key.Wrapper)) return rc;
  if (int32_t rc = GetKeyTimeOuts(Key.LastOperation, Key.KeyRequest)) return rc;
  FillPubKeyIdentifiers(Key.Ids);
  return kCapiOk;
}

}  // namespace capi
