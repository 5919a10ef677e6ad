// The test PKI, made through CryptoAPI with RSA keys of the system's AES provider.
#include "capi_test_pki.h"

#include <cstdio>

namespace capitest {

namespace {

constexpr ULONGLONG kDay = 864000000000ULL;  // in FILETIME units

FILETIME Days(int days) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart = days >= 0 ? t.QuadPart + kDay * static_cast<ULONGLONG>(days)
                         : t.QuadPart - kDay * static_cast<ULONGLONG>(-days);
  return FILETIME{t.LowPart, t.HighPart};
}

std::vector<BYTE> EncodeName(const std::wstring& x500) {
  DWORD size = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
    return {};
  std::vector<BYTE> out(size);
  if (!CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, out.data(), &size,
                      nullptr))
    return {};
  out.resize(size);
  return out;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A fresh container with a 1024-bit RSA exchange key.
HCRYPTPROV NewKey(const std::wstring& container) {
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  prov = 0;
  if (!CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
    return 0;
  HCRYPTKEY key = 0;
  if (!CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key)) {
    CryptReleaseContext(prov, 0);
    return 0;
  }
  CryptDestroyKey(key);
  return prov;
}

std::vector<BYTE> PublicKeyInfo(HCRYPTPROV prov) {
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size)) return {};
  std::vector<BYTE> out(size);
  if (!CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(out.data()), &size))
    return {};
  return out;
}

std::vector<BYTE> SignAndEncode(HCRYPTPROV signer, LPCSTR structType, const void* info) {
  CRYPT_ALGORITHM_IDENTIFIER alg{};
  alg.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
  DWORD size = 0;
  if (!CryptSignAndEncodeCertificate(signer, AT_KEYEXCHANGE, X509_ASN_ENCODING, structType, info, &alg,
                                     nullptr, nullptr, &size))
    return {};
  std::vector<BYTE> out(size);
  if (!CryptSignAndEncodeCertificate(signer, AT_KEYEXCHANGE, X509_ASN_ENCODING, structType, info, &alg,
                                     nullptr, out.data(), &size))
    return {};
  out.resize(size);
  return out;
}

}  // namespace

TTestPki::TTestPki(const std::wstring& folder) : Folder(folder) { FReady = Make(); }

bool TTestPki::Fail(const wchar_t* step) {
  wchar_t code[32];
  std::swprintf(code, 32, L" (0x%08lX)", static_cast<unsigned long>(GetLastError()));
  FError = std::wstring(step) + code;
  return false;
}

bool TTestPki::Make() {
  for (const wchar_t* sub : {L"", L"CA", L"ABONENTS", L"CRL"})
    CreateDirectoryW((Folder + sub).c_str(), nullptr);
  const std::vector<BYTE> caName = EncodeName(L"CN=Kit Test CA, O=Kit Test, C=RU");
  Ca.CommonName = L"Kit Test CA";
  Ca.Container = L"kit-test-ca";
  HCRYPTPROV caProv = NewKey(Ca.Container);
  if (caName.empty() || !caProv) return Fail(L"CA key");
  BYTE serialSeed = 1;

  // One certificate: subject CN, the key's container, validity in days from now, CA or not.
  auto issue = [&](TTestCert& cert, const std::wstring& cn, const std::wstring& container, int from, int to,
                   bool isCa) -> bool {
    cert.CommonName = cn;
    cert.Container = container;
    HCRYPTPROV prov = isCa ? caProv : NewKey(container);
    if (!prov) return Fail(L"key");
    const std::vector<BYTE> pub = PublicKeyInfo(prov);
    if (!isCa) CryptReleaseContext(prov, 0);
    const std::vector<BYTE> subject = isCa ? caName : EncodeName(L"CN=" + cn + L", O=Kit Test, C=RU");
    if (pub.empty() || subject.empty()) return Fail(L"public key or subject");

    BYTE serial[8] = {serialSeed++, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01};  // little-endian, positive
    CERT_BASIC_CONSTRAINTS2_INFO basic{};
    basic.fCA = isCa ? TRUE : FALSE;
    BYTE basicDer[16];
    DWORD basicSize = sizeof basicDer;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, &basic, basicDer, &basicSize))
      return Fail(L"basic constraints");
    CERT_EXTENSION ext{const_cast<LPSTR>(szOID_BASIC_CONSTRAINTS2), TRUE, {basicSize, basicDer}};

    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof serial, serial};
    info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
    info.Issuer = {static_cast<DWORD>(caName.size()), const_cast<BYTE*>(caName.data())};
    info.NotBefore = Days(from);
    info.NotAfter = Days(to);
    info.Subject = {static_cast<DWORD>(subject.size()), const_cast<BYTE*>(subject.data())};
    info.SubjectPublicKeyInfo = *reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(pub.data());
    info.cExtension = 1;
    info.rgExtension = &ext;
    cert.Der = SignAndEncode(caProv, X509_CERT_TO_BE_SIGNED, &info);
    if (cert.Der.empty()) return Fail(L"certificate");
    char hex[3];
    cert.Serial.clear();
    for (int i = sizeof serial - 1; i >= 0; --i) {
      std::snprintf(hex, sizeof hex, "%02X", serial[i]);
      cert.Serial += hex;
    }
    return true;
  };

  bool ok = issue(Ca, Ca.CommonName, Ca.Container, -10, 3650, true) &&
            issue(User, L"Kit Test User", L"kit-test-user", -1, 365, false) &&
            issue(Abonent, L"Kit Test Abonent", L"kit-test-abonent", -1, 365, false) &&
            issue(Expired, L"Kit Test Expired", L"kit-test-expired", -400, -35, false) &&
            issue(Revoked, L"Kit Test Revoked", L"kit-test-revoked", -1, 365, false);
  if (ok) {
    // The revocation list names Revoked by its serial (little-endian in the structure).
    std::vector<BYTE> serial;
    for (std::size_t i = Revoked.Serial.size(); i >= 2; i -= 2)
      serial.push_back(static_cast<BYTE>(std::stoul(Revoked.Serial.substr(i - 2, 2), nullptr, 16)));
    CRL_ENTRY entry{};
    entry.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
    entry.RevocationDate = Days(-1);
    CRL_INFO crl{};
    crl.dwVersion = CRL_V2;
    crl.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
    crl.Issuer = {static_cast<DWORD>(caName.size()), const_cast<BYTE*>(caName.data())};
    crl.ThisUpdate = Days(-1);
    crl.NextUpdate = Days(30);
    crl.cCRLEntry = 1;
    crl.rgCRLEntry = &entry;
    Crl = SignAndEncode(caProv, X509_CERT_CRL_TO_BE_SIGNED, &crl);
    ok = !Crl.empty() || Fail(L"CRL");
  }
  CryptReleaseContext(caProv, 0);
  if (!ok) return false;

  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  if (!root) return Fail(L"ROOT store");
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, Ca.Der.data(),
                                                      static_cast<DWORD>(Ca.Der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  if (!added) return Fail(L"CA into ROOT");

  return (WriteFileBytes(Folder + L"CA\\ca.cer", Ca.Der) && WriteFileBytes(Folder + L"self.cer", User.Der) &&
          WriteFileBytes(Folder + L"ABONENTS\\abonent.cer", Abonent.Der) &&
          WriteFileBytes(Folder + L"ABONENTS\\expired.cer", Expired.Der) &&
          WriteFileBytes(Folder + L"ABONENTS\\revoked.cer", Revoked.Der) &&
          WriteFileBytes(Folder + L"CRL\\ca.crl", Crl)) ||
         Fail(L"files");
}

}  // namespace capitest
