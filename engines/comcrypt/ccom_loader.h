// Loading of the Crypto-COM toolkit: ccom.dll, and ccomio.dll beside it for toolkits up to 3.2. One
// loader per process, created by the first provider wrapper and kept until the engine library unloads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "ccom_abi.h"
#include "engine_loader.h"
#include "platform.h"

namespace comcrypt {

class TCCom3xDll_loader {
 public:
  // Folder empty: the shared loader's search. A folder: the two files from there (tests of variants).
  explicit TCCom3xDll_loader(std::u16string_view Folder = {});
  ~TCCom3xDll_loader();
  TCCom3xDll_loader(const TCCom3xDll_loader&) = delete;
  TCCom3xDll_loader& operator=(const TCCom3xDll_loader&) = delete;

  ccom::TCADB_init FCADB_init = nullptr;
  ccom::TCADB_close FCADB_close = nullptr;
  plat::ModuleHandle CCom3x_DllHandle = nullptr;
  plat::ModuleHandle CComIO_DllHandle = nullptr;

 private:
  eng::TLoadedLibrary FCCom, FCComIO;
  bool FOwnLoads = false;  // loaded by path (FCCom/FCComIO unused)
};

// Whether ccomio.dll must be loaded beside this ccom.dll: no handle, no readable version, or below 3.3.
bool NeedCComIO(plat::ModuleHandle Handle);

// The process-wide loader, created on first use under LoaderLock (never nil afterwards).
TCCom3xDll_loader* ProcessLoader();
// Destroys the process-wide loader (engine library unload).
void FreeProcessLoader();

}  // namespace comcrypt
