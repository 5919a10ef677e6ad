/*
 * Lifetime, status and cache resets of the wrapper: the constructor attaches the shared library
 * and starts both key clocks, the destructor empties every cache and wipes the session key, and
 * two helpers turn library error codes into text. ResetCash empties the key cache and then the
 * certificate caches, each under its own lock, holding only one lock at a time.
 */
#include "openssl_dll.h"

#include <cstdio>

#include "cert_codec.h"
#include "platform.h"

namespace opentls {

int64_t TimeOfDayMs() {
  plat::DateTime now = plat::LocalNow();
  // Milliseconds since local midnight, so the value restarts every midnight; for example
  // 01:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004.
  return ((int64_t{now.hour} * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond;
}

TOpenSSL_DLL::TOpenSSL_DLL(TOpenSSLLibrary& library) : FLibrary(library) {
  LastKeyRequestTime = LastLoadKeyTime = TimeOfDayMs();
  TOpenSSLLibrary::TState state = FLibrary.Attach();
  FIsLibraryLoaded = state.Loaded;
  FIsAllFunctionInited = state.AllFunctionsInited;
}

TOpenSSL_DLL::~TOpenSSL_DLL() {
  ResetCash();
  std::lock_guard<std::mutex> lock(FSessionKeySection);
  // The key bytes are wiped before their storage is released.
  if (FSessionKey) SecureWipe(FSessionKey->data(), FSessionKey->size());
  FSessionKey.reset();
}

int32_t TOpenSSL_DLL::Status() const {
  if (!IsLibraryLoaded()) return kErrLibraryNotLoaded;
  if (!IsAllFunctionInited()) return kErrFunctionsMissing;
  return 0;
}

std::u16string TOpenSSL_DLL::MakeCryptoMessage(uint32_t code) const {
  char text[256] = {};
  if (IsLibraryLoaded() && F().FERR_error_string)
    F().FERR_error_string(code, text);
  else
    std::snprintf(text, sizeof(text), "error:%08X", static_cast<unsigned>(code));
  // Terminates the text whichever branch filled it.
  text[sizeof(text) - 1] = 0;
  return u"OpenSSL internal error: " + plat::AnsiToUtf16(text);
}

uint32_t TOpenSSL_DLL::LastLibraryError() const {
  return IsLibraryLoaded() ? static_cast<uint32_t>(TakeLibraryError(F())) : 0;
}

void TOpenSSL_DLL::DropKeyCache() {
  FDerPrivateKey.Clear();
  FPrivateKey.reset();
  FSKDir.clear();
}

void TOpenSSL_DLL::ClearCertCaches() {
  FDerAbonentsCert.clear();
  FAbonentsDirName.clear();
  FCACerts.clear();
  FCADirName.clear();
  FCRLs.clear();
  FCRLDirName.clear();
  DropChainStore();
}

void TOpenSSL_DLL::ResetCash() {
  {
    std::lock_guard<std::recursive_mutex> lock(FSKSection);
    DropKeyCache();
  }
  std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
  ClearCertCaches();
  FSelfCertFilename.clear();
  FSelfCertificate.reset();
}

}  // namespace opentls
