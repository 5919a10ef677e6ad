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

bool WriteBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The user's key copied into a container of the enhanced provider under the same name.
bool KeyIntoProvider(const std::wstring& container) {
  HCRYPTPROV src = 0, dst = 0;
  HCRYPTKEY key = 0, copy = 0;
  std::vector<BYTE> blob;
  DWORD size = 0;
  bool ok = CryptAcquireContextW(&src, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0) &&
            CryptGetUserKey(src, AT_KEYEXCHANGE, &key) &&
            CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
  if (ok) {
    blob.resize(size);
    ok = CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size);
  }
  if (ok) {
    if (!CryptAcquireContextW(&dst, container.c_str(), kProvider, PROV_RSA_FULL, 0))
      ok = CryptAcquireContextW(&dst, container.c_str(), kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET);
    ok = ok && CryptImportKey(dst, blob.data(), size, 0, 0, &copy);
  }
  SecureZeroMemory(blob.data(), blob.size());
  if (copy) CryptDestroyKey(copy);
  if (key) CryptDestroyKey(key);
  if (dst) CryptReleaseContext(dst, 0);
  if (src) CryptReleaseContext(src, 0);
  return ok;
}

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
  if (!KeyIntoProvider(pki.User.Container) || !WriteBytes(folder + L"ABONENTS\\self.cer", pki.User.Der)) {
    std::fprintf(stderr, "the user's key or certificate could not be placed\n");
    return 1;
  }
  std::printf("installation: user \"%ls\", container \"%ls\"\n", pki.User.CommonName.c_str(),
              pki.User.Container.c_str());
  return 0;
}
