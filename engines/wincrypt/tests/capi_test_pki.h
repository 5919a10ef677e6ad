// Test PKI for the CryptoAPI engine's Wine tests, made with CryptoAPI itself: a CA with its key in a
// container, users and correspondents signed by it (one expired, one revoked), a revocation list, and the
// CA placed into the current user's "ROOT" store (before the process's first chain check: Wine's default
// chain engine keeps the Root it saw first). Certificates and the CRL are also written as DER files.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace capitest {

struct TTestCert {
  std::wstring CommonName;
  std::wstring Container;  // the key's container (provider PROV_RSA_AES, the key in AT_KEYEXCHANGE)
  std::string Serial;      // upper-case hexadecimal, most significant byte first
  std::vector<BYTE> Der;
};

class TTestPki {
 public:
  // Makes everything in folder (created; with a trailing "\"). Ready() tells whether it worked.
  explicit TTestPki(const std::wstring& folder);
  bool Ready() const { return FReady; }
  const std::wstring& Error() const { return FError; }

  TTestCert Ca, User, Abonent, Expired, Revoked;
  std::vector<BYTE> Crl;  // the CA's revocation list naming Revoked
  std::wstring Folder;    // <folder>: CA\ca.cer, ABONENTS\*.cer, self.cer, CRL\ca.crl

 private:
  bool Make();
  bool Fail(const wchar_t* step);
  bool FReady = false;
  std::wstring FError;
};

}  // namespace capitest
