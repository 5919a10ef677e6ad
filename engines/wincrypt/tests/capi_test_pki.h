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
  // Abonent's issuer and serial number with another key and subject; a certificate naming the CA as
  // issuer but signed by another key; one of an unknown CA; that CA (self-signed, in no Root store).
  TTestCert Forged, BadSignature, Stranger, OtherCa;
  std::vector<BYTE> Crl;       // the CA's revocation list naming Revoked, number 5
  std::vector<BYTE> Crl2101;   // a newer list of the CA: next update, revocation date 2101, reason 1
  std::vector<BYTE> OtherCrl;  // the unknown CA's list
  std::wstring Folder;         // <folder>: CA\ca.cer, ABONENTS\*.cer, self.cer, CRL\ca.crl

 private:
  bool Make();
  bool Fail(const wchar_t* step);
  bool FReady = false;
  std::wstring FError;
};

// Writes bytes into a file (made or overwritten): true when all were written.
bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);

// Copies the key of a test certificate (in its PROV_RSA_AES container) into the container Target of
// Provider (provider type Type), making that container when it is missing: true when done.
bool CopyKeyToProvider(const TTestCert& Who, const wchar_t* Provider, DWORD Type, const std::wstring& Target);

// A detached signature of Data by a test certificate's key (SHA-1), made with the system's message functions
// alone: no device information, the certificate carried when asked. Empty when signing fails.
std::vector<BYTE> SignDetached(const TTestCert& Signer, const std::string& Data, bool WithCertificate);

}  // namespace capitest
