// Lays out the example host's installation for the CryptoAPI engine in the running Wine prefix: the test
// CA in the current user's Root store, the user's key in a container of the system's enhanced RSA
// provider, and in the given folder self.cer, CA\ca.cer and ABONENTS\ (the correspondents, the user's
// own certificate among them so that the host can encrypt for itself).
//
//   wincrypt_example_setup FOLDER
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capi_test_pki.h"

namespace {

constexpr const wchar_t* kProvider = L"Microsoft Enhanced Cryptographic Provider v1.0";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wincrypt_example_setup FOLDER\\\n");
    return 2;
  }
  std::wstring folder = argv[1];
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  capitest::TTestPki pki(folder);
  if (!pki.Ready()) {
    std::fprintf(stderr, "the installation could not be made: %ls\n", pki.Error().c_str());
    return 1;
  }
  if (!capitest::CopyKeyToProvider(pki.User, kProvider, PROV_RSA_FULL, pki.User.Container) ||
      !capitest::WriteFileBytes(folder + L"ABONENTS\\self.cer", pki.User.Der)) {
    std::fprintf(stderr, "the user's key or certificate could not be placed\n");
    return 1;
  }
  std::printf("installation: user \"%ls\", container \"%ls\"\n", pki.User.CommonName.c_str(),
              pki.User.Container.c_str());
  return 0;
}
