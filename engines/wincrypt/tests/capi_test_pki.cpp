// The test PKI, made through CryptoAPI with RSA keys of the system's AES provider.
#include "capi_test_pki.h"

#include <cstdio>
#include <cstring>

namespace capitest {

namespace {

// One day is 24 × 3600 × 10^7 = 864000000000 units of 100 ns.
constexpr ULONGLONG kDay = 864000000000ULL;  // in FILETIME units

// A FILETIME the given number of whole days from now. Negative counts are subtracted as a positive
// amount so the unsigned arithmetic never wraps; Days(-35) is 35 × kDay before now.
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

// Encodes an X.500 string as a DER Name using the query-then-fill size protocol. It returns empty
// on any failure, which callers treat as an error. The second call may report a smaller size,
// hence the resize.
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

// A fresh container with a 1024-bit RSA exchange key.
HCRYPTPROV NewKey(const std::wstring& container) {
  // Any container left by an earlier run is deleted first, so each run gets a fresh key; that
  // call's result is not needed, and its handle is reset.
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  prov = 0;
  if (!CryptAcquireContextW(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
    return 0;
  HCRYPTKEY key = 0;
  // The key length goes in the upper 16 bits of the flags. CRYPT_EXPORTABLE lets CopyKeyToProvider
  // and the disk-key writer export the private key later.
  if (!CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key)) {
    CryptReleaseContext(prov, 0);
    return 0;
  }
  CryptDestroyKey(key);
  return prov;
}

// The buffer holds a CERT_PUBLIC_KEY_INFO followed by the data its pointers refer to, so the
// struct is valid only while this vector lives.
std::vector<BYTE> PublicKeyInfo(HCRYPTPROV prov) {
  DWORD size = 0;
  if (!CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size)) return {};
  std::vector<BYTE> out(size);
  if (!CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(out.data()), &size))
    return {};
  return out;
}

// Signs a to-be-signed structure (certificate or CRL) with SHA-256/RSA using the signer's exchange
// key. It uses the size-query-then-fill pattern and returns empty on failure.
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

// The file is always closed. The result is true only when every byte was written and the close
// succeeded; an empty vector yields an empty file and true.
bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// All work happens in the constructor; Ready and Error report the outcome afterwards.
TTestPki::TTestPki(const std::wstring& folder) : Folder(folder) { FReady = Make(); }

// Records the step and the last error as eight hex digits, then returns false. That lets a chain
// end with "|| Fail(...)" and still evaluate to false.
bool TTestPki::Fail(const wchar_t* step) {
  wchar_t code[32];
  std::swprintf(code, 32, L" (0x%08lX)", static_cast<unsigned long>(GetLastError()));
  FError = std::wstring(step) + code;
  return false;
}

bool TTestPki::Make() {
  // Creation results are not checked, because an existing folder is expected on reruns; the file
  // writes at the end report real failures.
  for (const wchar_t* sub : {L"", L"CA", L"ABONENTS", L"CRL"})
    CreateDirectoryW((Folder + sub).c_str(), nullptr);
  const std::vector<BYTE> caName = EncodeName(L"CN=Kit Test CA, O=Kit Test, C=RU");
  Ca.CommonName = L"Kit Test CA";
  Ca.Container = L"kit-test-ca";
  HCRYPTPROV caProv = NewKey(Ca.Container);
  if (caName.empty() || !caProv) return Fail(L"CA key");
  BYTE serialSeed = 1;

  // One certificate: subject CN, the key's container, validity in days from now, CA or not.
  const std::vector<BYTE> otherName = EncodeName(L"CN=Kit Other CA, O=Kit Test, C=RU");
  // The second CA key is made up front, because the lambda switches signer and issuer to it for
  // BadSignature, OtherCa and Stranger.
  HCRYPTPROV otherProv = NewKey(L"kit-test-other-ca");
  if (otherName.empty() || !otherProv) return Fail(L"other CA key");
  const std::vector<BYTE>* issuerName = &caName;
  HCRYPTPROV signerProv = caProv;
  // Non-null only while Forged is issued.
  const BYTE* forcedSerial = nullptr;  // the 8 serial bytes to use instead of the next one
  auto issue = [&](TTestCert& cert, const std::wstring& cn, const std::wstring& container, int from, int to,
                   bool isCa) -> bool {
    cert.CommonName = cn;
    cert.Container = container;
    // A certificate is self-signed when it is a CA and the current signer owns the current issuer
    // name. This holds for Ca (caProv, caName) and OtherCa (otherProv, otherName). It does not
    // hold for BadSignature, which is not a CA. In the self case the signer's open key is reused
    // rather than calling NewKey, which would delete that container.
    const bool self = isCa && signerProv == (issuerName == &caName ? caProv : otherProv);
    HCRYPTPROV prov = self ? signerProv : NewKey(container);
    if (!prov) return Fail(L"key");
    const std::vector<BYTE> pub = PublicKeyInfo(prov);
    // Only keys opened here are released; a self-signed certificate's provider belongs to Make and
    // is released at the end.
    if (!self) CryptReleaseContext(prov, 0);
    const std::vector<BYTE> subject = self ? *issuerName : EncodeName(L"CN=" + cn + L", O=Kit Test, C=RU");
    if (pub.empty() || subject.empty()) return Fail(L"public key or subject");

    // CryptoAPI stores serials least significant byte first. The last byte 0x01 is the most
    // significant, so the number stays positive. The seed advances even when forcedSerial
    // overrides it.
    BYTE serial[8] = {serialSeed++, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01};  // little-endian, positive
    if (forcedSerial) std::memcpy(serial, forcedSerial, sizeof serial);
    CERT_BASIC_CONSTRAINTS2_INFO basic{};
    basic.fCA = isCa ? TRUE : FALSE;
    BYTE basicDer[16];
    DWORD basicSize = sizeof basicDer;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, &basic, basicDer, &basicSize))
      return Fail(L"basic constraints");
    // CAs sign certificates and revocation lists.
    BYTE usageBits = CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE;
    // One byte of bits, with one unused bit at its end.
    CRYPT_BIT_BLOB usage{1, &usageBits, 1};
    BYTE usageDer[16];
    DWORD usageSize = sizeof usageDer;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_KEY_USAGE, &usage, usageDer, &usageSize))
      return Fail(L"key usage");
    CERT_EXTENSION ext[2] = {{const_cast<LPSTR>(szOID_BASIC_CONSTRAINTS2), TRUE, {basicSize, basicDer}},
                             {const_cast<LPSTR>(szOID_KEY_USAGE), TRUE, {usageSize, usageDer}}};

    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof serial, serial};
    info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
    info.Issuer = {static_cast<DWORD>(issuerName->size()), const_cast<BYTE*>(issuerName->data())};
    info.NotBefore = Days(from);
    info.NotAfter = Days(to);
    info.Subject = {static_cast<DWORD>(subject.size()), const_cast<BYTE*>(subject.data())};
    info.SubjectPublicKeyInfo = *reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(pub.data());
    // Non-CA certificates carry only the first extension, basic constraints with fCA false; key
    // usage goes only into CA certificates.
    info.cExtension = isCa ? 2 : 1;
    info.rgExtension = ext;
    cert.Der = SignAndEncode(signerProv, X509_CERT_TO_BE_SIGNED, &info);
    if (cert.Der.empty()) return Fail(L"certificate");
    char hex[3];
    cert.Serial.clear();
    // Builds the text most significant byte first. For the CA (seed 1) the bytes 01 5A 11 22 33 44
    // 55 01 give "0155443322115A01".
    for (int i = sizeof serial - 1; i >= 0; --i) {
      std::snprintf(hex, sizeof hex, "%02X", serial[i]);
      cert.Serial += hex;
    }
    return true;
  };

  // The order fixes the serial seeds: Ca 1, User 2, Abonent 3, Expired 4, Revoked 5. Expired's
  // validity ended 35 days ago.
  bool ok = issue(Ca, Ca.CommonName, Ca.Container, -10, 3650, true) &&
            issue(User, L"Kit Test User", L"kit-test-user", -1, 365, false) &&
            issue(Abonent, L"Kit Test Abonent", L"kit-test-abonent", -1, 365, false) &&
            issue(Expired, L"Kit Test Expired", L"kit-test-expired", -400, -35, false) &&
            issue(Revoked, L"Kit Test Revoked", L"kit-test-revoked", -1, 365, false);
  if (ok) {
    BYTE abonentSerial[8];
    for (int i = 0; i < 8; ++i)
      abonentSerial[7 - i] = static_cast<BYTE>(std::stoul(Abonent.Serial.substr(2 * i, 2), nullptr, 16));
    forcedSerial = abonentSerial;
    ok = issue(Forged, L"Kit Test Forged", L"kit-test-forged", -1, 365, false);
    forcedSerial = nullptr;
    // From here the CA's name stays as issuer but the other key signs, so BadSignature's signature
    // does not verify under the CA.
    signerProv = otherProv;
    ok = ok && issue(BadSignature, L"Kit Test Bad Signature", L"kit-test-badsig", -1, 365, false);
    // Switching the issuer name as well makes OtherCa self-signed under otherProv and Stranger
    // issued by it. Both are reset afterwards.
    issuerName = &otherName;
    ok = ok && issue(OtherCa, L"Kit Other CA", L"kit-test-other-ca", -10, 3650, true) &&
         issue(Stranger, L"Kit Test Stranger", L"kit-test-stranger", -1, 365, false);
    issuerName = &caName;
    signerProv = caProv;
  }
  if (ok) {
    // The revocation list names Revoked by its serial (little-endian in the structure).
    std::vector<BYTE> serial;
    // Walks the text from its end, two characters at a time, so the least significant byte is
    // pushed first. For 16 characters, i takes 16, 14, …, 2, giving 8 bytes.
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
    int number = 5;
    BYTE numberDer[16];
    DWORD numberSize = sizeof numberDer;
    // X509_INTEGER takes a pointer to an int; the CRL number 5 is written into numberDer.
    CryptEncodeObject(X509_ASN_ENCODING, X509_INTEGER, &number, numberDer, &numberSize);
    CERT_EXTENSION numberExt{const_cast<LPSTR>(szOID_CRL_NUMBER), FALSE, {numberSize, numberDer}};
    crl.cExtension = 1;
    crl.rgExtension = &numberExt;
    Crl = SignAndEncode(caProv, X509_CERT_CRL_TO_BE_SIGNED, &crl);
    // The newer list: farDate dates and a reason code on its entry.
    SYSTEMTIME st{2101, 3, 0, 5, 14, 7, 9, 0};
    FILETIME farDate{};
    SystemTimeToFileTime(&st, &farDate);
    int reason = 1;
    BYTE reasonDer[16];
    DWORD reasonSize = sizeof reasonDer;
    CryptEncodeObject(X509_ASN_ENCODING, X509_ENUMERATED, &reason, reasonDer, &reasonSize);
    CERT_EXTENSION reasonExt{const_cast<LPSTR>(szOID_CRL_REASON_CODE), FALSE, {reasonSize, reasonDer}};
    // The entry and list are copied, so the second list differs from the first only in the fields
    // set below.
    CRL_ENTRY entry2 = entry;
    entry2.RevocationDate = farDate;
    entry2.cExtension = 1;
    entry2.rgExtension = &reasonExt;
    CRL_INFO crl2 = crl;
    crl2.ThisUpdate = Days(0);
    crl2.NextUpdate = farDate;
    crl2.rgCRLEntry = &entry2;
    // numberExt is shared by crl and crl2 through the copied pointer. Rewriting it is harmless
    // only because Crl was already signed above.
    number = 6;
    numberSize = sizeof numberDer;
    CryptEncodeObject(X509_ASN_ENCODING, X509_INTEGER, &number, numberDer, &numberSize);
    numberExt.Value.cbData = numberSize;
    Crl2101 = SignAndEncode(caProv, X509_CERT_CRL_TO_BE_SIGNED, &crl2);
    // A copy of the first list's dates, with the other CA as issuer and no entries or extensions,
    // signed by the other CA's key.
    CRL_INFO crl3 = crl;
    crl3.Issuer = {static_cast<DWORD>(otherName.size()), const_cast<BYTE*>(otherName.data())};
    crl3.cCRLEntry = 0;
    crl3.cExtension = 0;
    OtherCrl = SignAndEncode(otherProv, X509_CERT_CRL_TO_BE_SIGNED, &crl3);
    ok = (!Crl.empty() && !Crl2101.empty() && !OtherCrl.empty()) || Fail(L"CRL");
  }
  // Both CA keys stay open through all issuing and CRL signing, and are released only here on
  // every path.
  CryptReleaseContext(caProv, 0);
  CryptReleaseContext(otherProv, 0);
  if (!ok) return false;

  // The current user's Root store. Replacing an existing copy keeps reruns from failing on a
  // certificate already there.
  HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
  if (!root) return Fail(L"ROOT store");
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, Ca.Der.data(),
                                                      static_cast<DWORD>(Ca.Der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  if (!added) return Fail(L"CA into ROOT");

  // Only the CA, User, Abonent, Expired, Revoked and the first CRL go to disk; the other
  // certificates and lists stay in memory.
  return (WriteFileBytes(Folder + L"CA\\ca.cer", Ca.Der) && WriteFileBytes(Folder + L"self.cer", User.Der) &&
          WriteFileBytes(Folder + L"ABONENTS\\abonent.cer", Abonent.Der) &&
          WriteFileBytes(Folder + L"ABONENTS\\expired.cer", Expired.Der) &&
          WriteFileBytes(Folder + L"ABONENTS\\revoked.cer", Revoked.Der) &&
          WriteFileBytes(Folder + L"CRL\\ca.crl", Crl)) ||
         Fail(L"files");
}

bool CopyKeyToProvider(const TTestCert& Who, const wchar_t* Provider, DWORD Type,
                       const std::wstring& Target) {
  HCRYPTPROV src = 0, dst = 0;
  HCRYPTKEY key = 0, copy = 0;
  std::vector<BYTE> blob;
  DWORD size = 0;
  // The key is exported as a plaintext PRIVATEKEYBLOB, which works because NewKey made it
  // exportable.
  bool ok = CryptAcquireContextW(&src, Who.Container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0) &&
            CryptGetUserKey(src, AT_KEYEXCHANGE, &key) &&
            CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size);
  if (ok) {
    blob.resize(size);
    ok = CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size);
  }
  if (ok) {
    // An existing target container is reused; a new one is made only when opening fails.
    if (!CryptAcquireContextW(&dst, Target.c_str(), Provider, Type, 0))
      ok = CryptAcquireContextW(&dst, Target.c_str(), Provider, Type, CRYPT_NEWKEYSET);
    ok = ok && CryptImportKey(dst, blob.data(), size, 0, 0, &copy);
  }
  // The plaintext key is wiped before cleanup on every path; handles are released in reverse order
  // of acquisition.
  SecureZeroMemory(blob.data(), blob.size());
  if (copy) CryptDestroyKey(copy);
  if (key) CryptDestroyKey(key);
  if (dst) CryptReleaseContext(dst, 0);
  if (src) CryptReleaseContext(src, 0);
  return ok;
}

std::vector<BYTE> SignDetached(const TTestCert& Signer, const std::string& Data, bool WithCertificate) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(
      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, Signer.Der.data(), static_cast<DWORD>(Signer.Der.size()));
  if (!cert) return {};
  // Mutable copies are needed because CRYPT_KEY_PROV_INFO takes non-const strings.
  std::wstring container = Signer.Container;
  std::wstring provider = MS_ENH_RSA_AES_PROV_W;
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = container.data();
  info.pwszProvName = provider.data();
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = AT_KEYEXCHANGE;
  // The key-provider property tells CryptSignMessage which container and key spec to sign with.
  CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = cert;
  para.HashAlgorithm.pszObjId = const_cast<char*>(szOID_OIWSEC_sha1);
  if (WithCertificate) {
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
  }
  const BYTE* parts[1] = {reinterpret_cast<const BYTE*>(Data.data())};
  DWORD sizes[1] = {static_cast<DWORD>(Data.size())};
  DWORD size = 0;
  std::vector<BYTE> out;
  // TRUE asks for a detached signature. The size query comes first; a failing second call leaves
  // the result empty.
  if (CryptSignMessage(&para, TRUE, 1, parts, sizes, nullptr, &size)) {
    out.resize(size);
    if (!CryptSignMessage(&para, TRUE, 1, parts, sizes, out.data(), &size)) out.clear();
    out.resize(out.empty() ? 0 : size);
  }
  CertFreeCertificateContext(cert);
  return out;
}

}  // namespace capitest
