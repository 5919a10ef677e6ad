/*
 * Loads the toolkit library and, when its version is below 3.3 or unreadable, the I/O library
 * beside it, and keeps one such loader per process behind a mutex. The constructor either goes
 * through the shared engine loader or loads both files by path from a given folder. The destructor
 * releases the I/O library first, then calls the close entry and releases the main library.
 * ProcessLoader creates the shared instance on first call; FreeProcessLoader moves it out under
 * the lock and destroys it once the lock is released.
 */
#include "ccom_loader.h"

#include <memory>

namespace comcrypt {

namespace {
std::mutex LoaderLock;
std::unique_ptr<TCCom3xDll_loader> gLoader;
}  // namespace

TCCom3xDll_loader::TCCom3xDll_loader(std::u16string_view Folder) {
  FOwnLoads = !Folder.empty();
  auto load = [&](std::u16string_view name, eng::TLoadedLibrary& record) -> plat::ModuleHandle {
    if (!FOwnLoads) {
      record = eng::LoadEngineLibraryEx(name);
      return record.Handle;
    }
    return plat::LoadModule(plat::IncludeTrailingDelimiter(Folder) + plat::MapLibraryName(name));
  };
  auto release = [&](plat::ModuleHandle& handle, eng::TLoadedLibrary& record) {
    if (!handle) return;
    if (FOwnLoads)
      plat::UnloadModule(handle);
    else
      eng::UnloadEngineLibrary(record);
    handle = nullptr;
  };
  CCom3x_DllHandle = load(ccom::kLibraryName, FCCom);
  if (CCom3x_DllHandle) {
    FCADB_init = plat::FindFunction<ccom::TCADB_init>(CCom3x_DllHandle, "CADB_init");
    FCADB_close = plat::FindFunction<ccom::TCADB_close>(CCom3x_DllHandle, "CADB_close");
    if (FCADB_init) {
      FCADB_init();
    } else {
      // Without its set-up entry the toolkit counts as absent; its close entry is then never called.
      FCADB_close = nullptr;
      release(CCom3x_DllHandle, FCCom);
    }
  }
  // This also runs when the main library failed to load or was released, because NeedCComIO
  // answers true for a null handle.
  if (NeedCComIO(CCom3x_DllHandle)) CComIO_DllHandle = load(ccom::kIoLibraryName, FCComIO);
}

TCCom3xDll_loader::~TCCom3xDll_loader() {
  if (CComIO_DllHandle) {
    if (FOwnLoads)
      plat::UnloadModule(CComIO_DllHandle);
    else
      eng::UnloadEngineLibrary(FCComIO);
    CComIO_DllHandle = nullptr;
  }
  if (CCom3x_DllHandle) {
    if (FCADB_close) FCADB_close();
    if (FOwnLoads)
      plat::UnloadModule(CCom3x_DllHandle);
    else
      eng::UnloadEngineLibrary(FCCom);
    CCom3x_DllHandle = nullptr;
  }
}

bool NeedCComIO(plat::ModuleHandle Handle) {
  if (!Handle) return true;
  int32_t major = 0, minor = 0, release = 0, build = 0;
  if (!eng::GetFileVersionNumbers(eng::GetModuleFileNameTrimmed(Handle), major, minor, release, build))
    return true;
  // Example: 3.2 gives true, while 3.3 and 4.1 give false.
  return major < 3 || (major == 3 && minor < 3);
}

TCCom3xDll_loader* ProcessLoader() {
  std::lock_guard<std::mutex> hold(LoaderLock);
  if (!gLoader) gLoader = std::make_unique<TCCom3xDll_loader>();
  return gLoader.get();
}

void FreeProcessLoader() {
  std::unique_ptr<TCCom3xDll_loader> loader;
  {
    std::lock_guard<std::mutex> hold(LoaderLock);
    loader = std::move(gLoader);
  }
}

}  // namespace comcrypt
