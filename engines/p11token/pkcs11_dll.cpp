/*
 * Keeps one TDllPKCS11 per library file in a process-wide list guarded by a mutex.
 * LoadDLLForDevice maps a device name to its file, creates and loads that file's object on the
 * first request, and hands out a raw pointer while the list keeps ownership. LoadDLL loads the
 * module through the engine loader and BindAll fills the function fields. Initialize calls
 * C_Initialize once under a recursive lock, and CheckExec can clear that state so a later
 * Initialize calls it again. The destructor calls C_Finalize only when this object's own
 * C_Initialize returned CKR_OK, then gives back the module; UnloadDLL and FinalizeBindingUnit run
 * those destructors.
 */
#include "pkcs11_dll.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DbugIntf.h"
#include "engine_loader.h"

namespace p11token {

namespace {

std::string U8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

// The comparison ignores case (the device-name tests depend on it) but nothing else, so spaces
// must match exactly.
bool SameName(std::u16string_view a, std::u16string_view b) { return plat::CompareText(a, b, true) == 0; }

std::string HandleText(plat::ModuleHandle handle) {
  // Printed as a signed integer, so a null handle logs as 0.
  return std::to_string(static_cast<intptr_t>(reinterpret_cast<uintptr_t>(handle)));
}

void Log(const std::string& line) {
  // Callers still build the text; only the write is skipped while no debug callback is set.
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8(line);
}

// The module the object loaded, kept beside the object's fields so that UnloadDLL gives back exactly
// the reference the load took.
struct TListItem {
  std::u16string FileName;
  std::unique_ptr<TDllPKCS11> Dll;
};

struct TDllList {
  std::mutex DllLoadCritSect;
  std::vector<TListItem> Items;
  // The objects are taken out under the lock and freed after it: unloading a library may finalise this
  // library in turn (a process ending while a library it loaded still refers to it), which clears the
  // list again and must find it empty rather than wait for itself.
  void Clear() {
    std::vector<TListItem> taken;
    {
      std::lock_guard<std::mutex> lock(DllLoadCritSect);
      taken.swap(Items);
    }
    for (TListItem& item : taken) item.Dll.reset();
  }
};

// Freed by the unit's end only (FinalizeBindingUnit): a process's exit handlers would finalise the
// libraries after they have torn themselves down.
TDllList*& DllListPointer() {
  static TDllList* list = new TDllList;
  return list;
}

TDllList& DllList() { return *DllListPointer(); }

}  // namespace

TDllPKCS11::TDllPKCS11() = default;

// C_Finalize must run while the module is still mapped, so it comes before UnloadEngineLibrary.
// FDoFinalize is true only after this object's C_Initialize returned CKR_OK and CheckExec has not
// cleared it since.
TDllPKCS11::~TDllPKCS11() {
  const std::string name = U8(DllName);
  Log("TDllPKCS11.Destroy: Start unload \"" + name + "\" handle " + HandleText(DllHandle));
  if (DllHandle && FDoFinalize && C_Finalize) {
    Log("TDllPKCS11.Destroy: Before call C_Finalize \"" + name + "\" handle " + HandleText(DllHandle));
    int32_t code = 0;
    CheckExec(u"TDllPKCS11.Destroy", code, C_Finalize(nullptr), u"C_Finalize");
    Log("TDllPKCS11.Destroy: After call C_Finalize \"" + name + "\" handle " + HandleText(DllHandle));
  }
  if (DllHandle) {
    // The loader receives the same ReferenceTaken flag the load reported.
    eng::TLoadedLibrary loaded{DllHandle, FReferenceTaken};
    eng::UnloadEngineLibrary(loaded);
  }
  DllHandle = nullptr;
  AllFunctionInited = false;
  LibraryLoaded = false;
  Log("TDllPKCS11.Destroy: Finish unload \"" + name + "\"");
}

bool TDllPKCS11::IsRutoken() const { return SameName(DllName, p11::kRutokenLibrary); }
bool TDllPKCS11::IsJaCarta2() const { return SameName(DllName, p11::kJaCarta2Library); }

bool TDllPKCS11::Initialized() const {
  std::lock_guard<std::recursive_mutex> lock(FInitCritSect);
  return FInitialized;
}

void TDllPKCS11::LoadDLL(std::u16string_view Dll_Name) {
  // A loaded object is never loaded again. A failed load leaves LibraryLoaded false, and
  // LoadDLLForDevice calls this only once per object, so the failure is kept.
  if (LibraryLoaded) return;
  DllName = std::u16string(Dll_Name);
  FLoadErrorCode = 0;
  Log("LoadDLL - Start " + U8(DllName));
  AllFunctionInited = false;

  eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(DllName);
  if (!loaded.Handle) {
    const uint32_t code = plat::LastError();
    // A failure with no system error still reports 126, so a failed load never leaves
    // FLoadErrorCode at 0. The value is also set back as the last error.
    FLoadErrorCode = static_cast<int32_t>(code == 0 ? 126 : code);
    plat::SetLastError(static_cast<uint32_t>(FLoadErrorCode));
    Log("LoadDLL - " + U8(eng::SystemErrorText()));
    return;
  }
  DllHandle = loaded.Handle;
  FReferenceTaken = loaded.ReferenceTaken;
  Log("LoadDLL - LoadLibrary " + U8(DllName) + " OK");
  // Set before binding, so a library that lacks an entry point stays loaded and is unloaded by the
  // destructor, while AllFunctionInited stays false.
  LibraryLoaded = true;

  if (!BindAll()) return;
  AllFunctionInited = true;
  Log("LoadDLL - AllFunctionInited OK " + U8(DllName));
}

bool TDllPKCS11::BindAll() {
  const std::string name = U8(DllName);
  auto bind = [&](auto& field, const char* symbol) {
    // Each symbol is looked up with the field's own pointer type. A miss logs the symbol name, and
    // the binding stops at the first miss, leaving the fields after it null.
    field = plat::FindFunction<std::remove_reference_t<decltype(field)>>(DllHandle, symbol);
    if (!field) Log(std::string("Can not load \"") + symbol + "\" from \"" + name + "\"");
    return field != nullptr;
  };
#define P11_BIND(fn) \
  if (!bind(fn, #fn)) return false;
  // Expands P11_BIND once per standard entry point; the first one missing returns false.
  P11_STANDARD_FUNCTIONS(P11_BIND)
#undef P11_BIND
  if (IsRutoken()) {
    // The kRutokenLibrary file exports its extensions under C_EX_ names and binds no pkcs7Verify
    // or useHardwareHash, so those two fields are cleared. Every other file must export all five
    // extensions under their short names.
    C_pkcs7Verify = nullptr;
    C_useHardwareHash = nullptr;
    return bind(C_EX_CreateCSR, "C_EX_CreateCSR") && bind(C_EX_FreeBuffer, "C_EX_FreeBuffer") &&
           bind(C_EX_PKCS7Sign, "C_EX_PKCS7Sign");
  }
  return bind(C_EX_CreateCSR, "createCSR") && bind(C_EX_FreeBuffer, "freeBuffer") &&
         bind(C_EX_PKCS7Sign, "pkcs7Sign") && bind(C_pkcs7Verify, "pkcs7Verify") &&
         bind(C_useHardwareHash, "useHardwareHash");
}

int32_t TDllPKCS11::Initialize() {
  {
    std::lock_guard<std::recursive_mutex> lock(FInitCritSect);
    // A quick check answers 0 without touching the library once it is initialised.
    if (FInitialized) return 0;
  }
  // Nothing to call on a library that is not bound; the wrapper reports that before it gets here.
  if (!C_Initialize) return static_cast<int32_t>(p11::CKR_FUNCTION_FAILED);
  // The check is repeated under a lock held across C_Initialize, so concurrent first callers make
  // only one call.
  std::lock_guard<std::recursive_mutex> lock(FInitCritSect);
  if (FInitialized) return 0;
  const p11::CK_RV result = C_Initialize(nullptr);
  int32_t code = 0;
  // CheckExec may take FInitCritSect again, which is why the lock is recursive.
  CheckExec(u"TDllPKCS11.Initialize", code, result, u"C_Initialize");
  // CKR_OK means this object owes C_Finalize. CKR_CRYPTOKI_ALREADY_INITIALIZED counts as
  // initialised without owing it. Any other result returns its code and leaves FInitialized false,
  // so the next call tries again.
  if (result == p11::CKR_OK) {
    FDoFinalize = true;
  } else if (result == p11::CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    FDoFinalize = false;
  } else {
    return code;
  }
  FInitialized = true;
  return 0;
}

bool TDllPKCS11::CheckExec(std::u16string_view Proc, int32_t& ErrorCode, p11::CK_RV AFuncResult,
                           std::u16string_view AFuncName) {
  ErrorCode = static_cast<int32_t>(AFuncResult);
  if (fnd::IsDebugCallbackSet())
    Log("[" + U8(Proc) + "][" + U8(AFuncName) + "] Result=" + (AFuncResult == 0 ? "True" : "False") +
        ", Error=" + std::to_string(ErrorCode));
  // A not-initialised answer while FInitialized is set clears both flags: no C_Finalize is owed,
  // and the next Initialize calls C_Initialize again.
  if (AFuncResult == p11::CKR_CRYPTOKI_NOT_INITIALIZED) {
    std::lock_guard<std::recursive_mutex> lock(FInitCritSect);
    if (FInitialized) {
      Log("[" + U8(Proc) + "][" + U8(AFuncName) + "] Library " + U8(DllName) + " not initialized");
      FDoFinalize = false;
      FInitialized = false;
    }
  }
  return AFuncResult == p11::CKR_OK;
}

std::u16string DllNameForDevice(std::u16string_view DeviceName) {
  // Only exact names pass (case aside); "JaCarta-2 GOST " with a trailing space falls through to
  // kRutokenLibrary.
  if (DeviceName.empty() || SameName(DeviceName, u"eToken GOST / JaCarta GOST")) return p11::kJaCartaLibrary;
  if (SameName(DeviceName, u"JaCarta-2 GOST")) return p11::kJaCarta2Library;
  return p11::kRutokenLibrary;
}

void LoadDLLForDevice(std::u16string_view DeviceName, TDllPKCS11*& Dll, int32_t& LoadErrorCode) {
  Log("LoadDLLForDevice - Start " + U8(DeviceName));
  LoadErrorCode = 0;
  const std::u16string file = DllNameForDevice(DeviceName);
  TDllList& list = DllList();
  {
    // The lock is held across LoadDLL, so concurrent first requests for one file create and load a
    // single object; requests for other files wait meanwhile.
    std::lock_guard<std::mutex> lock(list.DllLoadCritSect);
    Log("LoadDLLForDevice - DllLoadCritSect.Enter " + U8(file));
    TDllPKCS11* found = nullptr;
    for (const TListItem& item : list.Items)
      if (SameName(item.FileName, file)) found = item.Dll.get();
    if (!found) {
      Log("LoadDLLForDevice - New " + U8(file));
      // The item is added before LoadDLL runs, so an object whose load failed stays listed, and
      // later requests get its stored error with no retry.
      list.Items.push_back({file, std::make_unique<TDllPKCS11>()});
      found = list.Items.back().Dll.get();
      found->LoadDLL(file);
    } else {
      Log("LoadDLLForDevice - Exists " + U8(file));
    }
    Dll = found;
    LoadErrorCode = found->LoadErrorCode();
    Log("LoadDLLForDevice - LoadCritSect.Leave " + U8(file));
  }
  Log("LoadDLLForDevice - Finish " + U8(DeviceName));
}

// Each destructor finalises and unloads its library, so every pointer handed out by
// LoadDLLForDevice is invalid afterwards.
void UnloadDLL() { DllList().Clear(); }

void FinalizeBindingUnit() {
  TDllList*& list = DllListPointer();
  // A second call finds the pointer null and does nothing.
  if (!list) return;
  list->Clear();
  delete list;
  list = nullptr;
}

namespace {

struct TVersion {
  int32_t Major = 0, Minor = 0, Release = 0, Build = 0;
};

// Negative, 0 or positive as A is below, equal to or above B, Major first.
int CompareVersions(const TVersion& A, const TVersion& B) {
  const int32_t a[] = {A.Major, A.Minor, A.Release, A.Build};
  const int32_t b[] = {B.Major, B.Minor, B.Release, B.Build};
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace

int32_t CheckVendorVersion(const TDllPKCS11& Dll, int32_t KeyAlg) {
  const std::u16string file = eng::GetModuleFileNameTrimmed(Dll.DllHandle);
  TVersion version;
  // A null handle, or a file with no version numbers, passes with 0.
  if (!Dll.DllHandle ||
      !eng::GetFileVersionNumbers(file, version.Major, version.Minor, version.Release, version.Build))
    return 0;
  Log("KeyAlg=" + std::to_string(KeyAlg) + ", Version " + std::to_string(version.Major) + "." +
      std::to_string(version.Minor) + "." + std::to_string(version.Release) + "." +
      std::to_string(version.Build) + ": " + U8(file));
  // KeyAlg 0 passes whatever the version.
  if (KeyAlg == 0) return 0;
  if (Dll.IsRutoken()) {
    const TVersion gate{1, 5, 1, 0};
    const int order = CompareVersions(version, gate);
    const bool fails = KeyAlg == 1 ? order < 0 : order <= 0;
    return fails ? kErrVendorVersion : 0;
  }
  // A kJaCartaLibrary file that carries version numbers fails every nonzero KeyAlg; any other file
  // passes.
  if (SameName(Dll.DllName, p11::kJaCartaLibrary)) return kErrVendorVersion;
  return 0;
}

}  // namespace p11token
