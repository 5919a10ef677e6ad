// The wrapper's certificate and request reports, UIDs, public keys, key match, the CCERT values, digests,
// PEM texts and subjects under Wine, over Wine's providers and the stand-in provider (types 25 and 421).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "KtGenUtil.h"
#include "MIMECODE.h"
#include "capi2_h.h"
#include "capi_codec.h"
#include "capi_codes.h"
#include "capi_reports.h"
#include "capi_test_der.h"
#include "ce_capi2.h"
#include "kittest.h"
#include "wine_standin_once.h"
#include "wine_support.h"

namespace {

using namespace capi;
using capitest::Lines;
using capitest::TAttr;

// Every test that calls Wrapper(kAes) or builds a TContainer goes through this provider name with
// type PROV_RSA_AES.
constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

// The four names in attribute order (C, OU, CN, OU). The reports below print CN first, then C and
// both OU lines in their original order, which shows the report reorders CN rather than echoing
// the DER order.
std::vector<TAttr> Subject() {
  return {{"2.5.4.6", der::kPrintableString, "RU"},
          {"2.5.4.11", der::kUtf8String, "Отдел 1"},
          {"2.5.4.3", der::kUtf8String, "Пользователь"},
          {"2.5.4.11", der::kUtf8String, "Отдел 2"}};
}

// Builds the DER of a BMPString from big-endian UTF-16 text. It serves as the extension value
// under 1.3.6.1.4.1.12656.8, which the second provider's report shows as the BKarty line.
capitest::TBytes BmpValue(std::u16string_view text) {
  der::TWriter w;
  w.Add(der::kBmpString, der::TBytesView(capitest::Utf16Be(text)));
  return w.Take();
}

// The key-period extension value with both bounds set. The second provider's report prints them as
// CNotBefore and CNotAfter in day-month-year order, so 2025-06-07 08:09:10 becomes "07-06-25
// 08:09:10 (GMT)".
capitest::TBytes KeyPeriod() {
  TKeyAttributesValue v;
  v.HasPeriod = true;
  v.NotBefore = der::ToFileTime({2024, 1, 2, 3, 4, 5});
  v.NotAfter = der::ToFileTime({2025, 6, 7, 8, 9, 10});
  return EncodeKeyAttributes(v);
}

// One policy with a single CPS qualifier, nested as SEQUENCE { SEQUENCE { OID, SEQUENCE { SEQUENCE
// { OID, IA5String } } } }. Each End must close the most recent Begin, so the four End calls run
// in the reverse order of their Begin calls.
capitest::TBytes Policy() {
  der::TWriter w;
  const std::size_t seq = w.Begin(der::kSequence);
  const std::size_t p = w.Begin(der::kSequence);
  w.AddOid("1.2.3.4");
  const std::size_t qs = w.Begin(der::kSequence);
  const std::size_t q = w.Begin(der::kSequence);
  w.AddOid("1.3.6.1.5.5.7.2.1");
  w.Add(der::kIA5String, std::string_view("http://ca/cps"));
  w.End(q);
  w.End(qs);
  w.End(p);
  w.End(seq);
  return w.Take();
}

// The key defaults to capitest::RsaKey(). Tests that later need the provider to import the key, or
// match it against a container, pass a container's exported key instead.
capitest::TBytes TestCert(capitest::TBytes key = capitest::RsaKey()) {
  capitest::TCertFields fields;
  fields.Subject = Subject();
  fields.Issuer = {{"2.5.4.3", der::kUtf8String, "Test CA"}};
  fields.Key = std::move(key);
  fields.Extensions = {{"2.5.29.32", Policy()},
                       {"1.3.6.1.4.1.12656.8", BmpValue(u"Карта")},
                       {"1.3.6.1.4.1.12656.5.4", KeyPeriod()}};
  return capitest::Certificate(fields);
}

// Computes the thumbprint independently through CryptHashCertificate (SHA-1, 20 bytes) and turns
// it into hex text for comparison with the report's Thmb line.
std::string Sha1Hex(const capitest::TBytes& der) {
  BYTE digest[20];
  DWORD size = sizeof digest;
  EXPECT_TRUE(
      CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), digest, &size));
  return fnd::BinToHex(digest, 20, 255, 255);
}

bool Has(const std::vector<std::u16string>& lines, std::u16string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class TContainer {
 public:
  // Any container of the same name left by an earlier run is deleted first, and that call's result
  // is ignored. Ok is true only when both the new keyset and its first key were created.
  TContainer(const wchar_t* name, DWORD keyKind) : Name(name) {
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, name, reinterpret_cast<const wchar_t*>(kAes), PROV_RSA_AES,
                         CRYPT_DELETEKEYSET);
    Ok = CryptAcquireContextW(&Prov, name, reinterpret_cast<const wchar_t*>(kAes), PROV_RSA_AES,
                              CRYPT_NEWKEYSET) &&
         NewKey(keyKind);
  }
  // The container is deleted again on destruction, so the next run starts with no keys under that
  // name.
  ~TContainer() {
    if (Prov) CryptReleaseContext(Prov, 0);
    HCRYPTPROV old = 0;
    CryptAcquireContextW(&old, Name, reinterpret_cast<const wchar_t*>(kAes), PROV_RSA_AES,
                         CRYPT_DELETEKEYSET);
  }
  bool NewKey(DWORD keyKind) {
    HCRYPTKEY key = 0;
    // CryptGenKey takes the key length in the upper 16 bits of its flags, so 1024 << 16 asks for a
    // 1024-bit key. The handle is destroyed at once because the key stays in the container.
    if (!CryptGenKey(Prov, keyKind, 1024 << 16, &key)) return false;
    CryptDestroyKey(key);
    return true;
  }
  // The first call only asks for the size. The key bytes are copied out before returning because
  // pbData points inside block, which is freed when the method ends. A failed export gives an
  // empty result.
  capitest::TBytes PublicKey(DWORD keyKind) {
    DWORD size = 0;
    CryptExportPublicKeyInfo(Prov, keyKind, X509_ASN_ENCODING, nullptr, &size);
    std::vector<BYTE> block(size);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(block.data());
    if (!CryptExportPublicKeyInfo(Prov, keyKind, X509_ASN_ENCODING, info, &size)) return {};
    return capitest::TBytes(info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
  }
  const wchar_t* Name;
  HCRYPTPROV Prov = 0;
  bool Ok = false;
};

class CapiCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(capitest::EnsureStandinProvider()); }
  // Each engine is kept in engines until the test ends instead of being freed on return, and the
  // wrapper pointer it handed out is used for the rest of the test.
  TCryptoAPI20_DLL* Wrapper(const char16_t* provider) {
    auto engine = std::make_unique<TCryptoAPI20Engine>();
    EXPECT_EQ(engine->SetCryptoParamValue(kPrmCryptoProvider, provider), 0);
    TCryptoAPI20_DLL* w = nullptr;
    EXPECT_EQ(engine->GetCryptoAPI(false, w), 0);
    engines.push_back(std::move(engine));
    return w;
  }
  std::vector<std::unique_ptr<TCryptoAPI20Engine>> engines;
};

TEST_F(CapiCertificates, CertificateReportLineByLine) {
  TCryptoAPI20_DLL* w = Wrapper(kAes);
  ASSERT_NE(w, nullptr);
  const capitest::TBytes der = TestCert();
  std::u16string header, body;
  ASSERT_EQ(
      w->GetPublicKeyReportHeaderByCertBuffer({}, der.data(), static_cast<uint32_t>(der.size()), header), 0);
  bool isCert = false;
  ASSERT_EQ(w->GetPublicKeyReportByCertBuffer(der.data(), static_cast<uint32_t>(der.size()), isCert, body),
            0);
  EXPECT_TRUE(isCert);
  const std::vector<std::u16string> lines = Lines(header);
  // At least six lines are required before the fixed positions are indexed. The order checked is
  // CN, C, both OU, SN, then the issuer CN.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], u"CN=Пользователь");
  EXPECT_EQ(lines[1], u"C=RU");
  EXPECT_EQ(lines[2], u"OU=Отдел 1");
  EXPECT_EQ(lines[3], u"OU=Отдел 2");
  EXPECT_EQ(lines[4], u"SN=012345");
  EXPECT_EQ(lines[5], u"ICN=Test CA");
  EXPECT_TRUE(Has(lines, u"CertVer=3"));
  // Under this provider the report has no E= line and no empty CPolicies= line, even though the
  // certificate carries a policy extension.
  for (const std::u16string& l : lines) {
    EXPECT_NE(l.substr(0, 2), u"E=");
    EXPECT_NE(l, u"CPolicies=");
  }
  // The thumbprint is CryptoAPI's SHA-1 of the DER; the chain check follows (its issuer is unknown).
  const std::vector<std::u16string> bodyLines = Lines(body);
  // The last three body lines are the thumbprint, the chain-check code and its message, in that
  // order. 65 is the code expected for a certificate whose issuer is unknown here.
  ASSERT_GE(bodyLines.size(), 3u);
  const std::string thumb = Sha1Hex(der);
  EXPECT_EQ(bodyLines[bodyLines.size() - 3], u"Thmb=" + std::u16string(thumb.begin(), thumb.end()));
  EXPECT_EQ(bodyLines[bodyLines.size() - 2], u"CheckRes=65");
  EXPECT_EQ(bodyLines.back(), u"CheckMsg=" + CheckMessageText(65));

  // The same certificate as PEM text; text that is no certificate gives 15.
  const std::string pem = PEMText(der, "CERTIFICATE");
  std::u16string fromPem;
  ASSERT_EQ(
      w->GetPublicKeyReportHeaderByCertBuffer({}, pem.data(), static_cast<uint32_t>(pem.size()), fromPem), 0);
  EXPECT_EQ(fromPem, header);
  // sizeof junk - 1 leaves out the closing zero. A refused buffer must leave the output string as
  // it was.
  const char junk[] = "%%%% no certificate";
  std::u16string untouched = u"keep";
  EXPECT_EQ(w->GetPublicKeyReportHeaderByCertBuffer({}, junk, sizeof junk - 1, untouched), 15);
  EXPECT_EQ(untouched, u"keep");
}

TEST_F(CapiCertificates, ProviderTypeLinesWithTheStandin) {
  // A real RSA key, so that the provider can import it and read its parameter.
  TContainer keys(L"kit-report-key", AT_KEYEXCHANGE);
  ASSERT_TRUE(keys.Ok);
  const capitest::TBytes der = TestCert(keys.PublicKey(AT_KEYEXCHANGE));
  std::u16string report;
  TCryptoAPI20_DLL* tumar = Wrapper(u"Tumar CSP");
  ASSERT_NE(tumar, nullptr);
  ASSERT_EQ(
      tumar->GetPublicKeyReportHeaderByCertBuffer({}, der.data(), static_cast<uint32_t>(der.size()), report),
      0);
  std::vector<std::u16string> lines = Lines(report);
  // The policy details sit on the line right after the "CPolicies=" line, each detail as key=value
  // text.
  const auto at = std::find(lines.begin(), lines.end(), u"CPolicies=");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(at[1], u" PID=1.2.3.4 QualifierID=1.3.6.1.5.5.7.2.1 QualifierCSP=http://ca/cps");

  TCryptoAPI20_DLL* avest = Wrapper(u"Avest CSP Base");
  ASSERT_NE(avest, nullptr);
  ASSERT_EQ(
      avest->GetPublicKeyReportHeaderByCertBuffer({}, der.data(), static_cast<uint32_t>(der.size()), report),
      0);
  lines = Lines(report);
  ASSERT_GE(lines.size(), 4u);
  // Under the second provider the report opens with the key period (NotAfter before NotBefore) and
  // the key parameter OID, and only then the subject. BKarty carries the BMP extension text, and
  // no policy line appears.
  EXPECT_EQ(lines[0], u"CNotAfter=07-06-25 08:09:10 (GMT)");
  EXPECT_EQ(lines[1], u"CNotBefore=02-01-24 03:04:05 (GMT)");
  EXPECT_EQ(lines[2], u"PkeyParam=1.2.643.2.2.35.1");
  EXPECT_EQ(lines[3], u"CN=Пользователь");
  EXPECT_TRUE(Has(lines, u"BKarty=Карта"));
  EXPECT_FALSE(Has(lines, u"CPolicies="));
}

TEST_F(CapiCertificates, RequestReportsFromDerBase64AndCmc) {
  TCryptoAPI20_DLL* w = Wrapper(kAes);
  ASSERT_NE(w, nullptr);
  const capitest::TBytes req = capitest::Request(Subject(), {{"2.5.29.15", EncodeKeyUsageBits(0x80)}});
  std::string base64;
  ASSERT_TRUE(fnd::SafeEncodeBuffer(req.data(), static_cast<int32_t>(req.size()), base64));
  const capitest::TBytes b64(base64.begin(), base64.end());
  const capitest::TBytes cmc = capitest::Cmc(req);
  // The same request is given as raw DER, as Base64 text and wrapped in CMC. Each form must give
  // the same four subject lines and the same first body lines.
  for (const capitest::TBytes* input : {&req, &b64, &cmc}) {
    const auto size = static_cast<uint32_t>(input->size());
    std::u16string header, body;
    ASSERT_EQ(w->GetPublicKeyReportHeaderByRequestBuffer(input->data(), size, header), 0);
    EXPECT_EQ(Lines(header),
              (std::vector<std::u16string>{u"CN=Пользователь", u"C=RU", u"OU=Отдел 1", u"OU=Отдел 2"}));
    bool isReq = false;
    ASSERT_EQ(w->GetPublicKeyReportByRequestBuffer(input->data(), size, isReq, body), 0);
    EXPECT_TRUE(isReq);
    // Key usage bits 0x80 are reported by name with their hex value in parentheses.
    EXPECT_EQ(Lines(body)[0], u"SKU=DigitalSignature(80)");
    EXPECT_EQ(Lines(body)[1].substr(0, 8), u"PKeyAlg=");
  }
  std::u16string uid;
  ASSERT_EQ(w->GetUIDFromReqBuffer(req.data(), static_cast<uint32_t>(req.size()), u"SN", uid), 0);
  EXPECT_EQ(uid, u"Certificate Serial Number");
  ASSERT_EQ(w->GetUIDFromReqBuffer(cmc.data(), static_cast<uint32_t>(cmc.size()), u"2.5.4.3", uid), 0);
  EXPECT_EQ(uid, u"Пользователь");
}

TEST_F(CapiCertificates, SubjectDecodesBackThroughCryptoApi) {
  TSubjectNames n;
  n.CN = u"Иванов";
  n.E = u"user@bank.ru";
  n.C = u"RU";
  n.O = u"Банк";
  n.OGRN = u"1027700132195";
  n.UnstructuredName = u"0";
  capitest::TBytes name;
  ASSERT_EQ(EncodeSubjectFromNames(n, name), 0);
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_UNICODE_NAME, name.data(),
                                static_cast<DWORD>(name.size()), 0, nullptr, &size));
  std::vector<BYTE> block(size);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_UNICODE_NAME, name.data(),
                                static_cast<DWORD>(name.size()), 0, block.data(), &size));
  const auto* info = reinterpret_cast<const CERT_NAME_INFO*>(block.data());
  // The encoder writes one RDN each for E, C, O, OGRN and CN, in this order and with these string
  // types. Five RDNs are expected, so UnstructuredName does not appear as an RDN of its own.
  const std::pair<const char*, DWORD> expected[] = {{"1.2.840.113549.1.9.1", CERT_RDN_IA5_STRING},
                                                    {"2.5.4.6", CERT_RDN_PRINTABLE_STRING},
                                                    {"2.5.4.10", CERT_RDN_UTF8_STRING},
                                                    {"1.2.643.100.1", CERT_RDN_NUMERIC_STRING},
                                                    {"2.5.4.3", CERT_RDN_UTF8_STRING}};
  ASSERT_EQ(info->cRDN, 5u);
  for (DWORD i = 0; i < info->cRDN; ++i) {
    ASSERT_EQ(info->rgRDN[i].cRDNAttr, 1u);
    EXPECT_STREQ(info->rgRDN[i].rgRDNAttr[0].pszObjId, expected[i].first);
    EXPECT_EQ(info->rgRDN[i].rgRDNAttr[0].dwValueType, expected[i].second);
  }
  // X509_UNICODE_NAME decodes the value to zero-terminated UTF-16, so rgRDN[2], the O attribute,
  // reads back directly as text.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->rgRDN[2].rgRDNAttr[0].Value.pbData)),
            u"Банк");
  // An address the ANSI code page (1251 here) cannot carry.
  n.E = u"用户@bank.ru";
  // Encoding must fail with 80 once E holds characters the ANSI code page cannot represent.
  EXPECT_EQ(EncodeSubjectFromNames(n, name), 80);
}

TEST_F(CapiCertificates, PublicKeysAndKeyMatch) {
  TCryptoAPI20_DLL* w = Wrapper(kAes);
  ASSERT_NE(w, nullptr);
  // A container with a signature key only: found on the second attempt.
  TContainer signOnly(L"kit-sign-only", AT_SIGNATURE);
  ASSERT_TRUE(signOnly.Ok);
  DWORD keyKind = 0;
  std::string algOid;
  std::u16string params;
  int32_t size = 0;
  // A null buffer asks only for the size and the key kind. The key kind comes back as AT_SIGNATURE
  // because the container holds no exchange key.
  ASSERT_EQ(w->GetPublicKeyFromPrivateKey(signOnly.Prov, "", keyKind, algOid, params, size, nullptr), 0);
  EXPECT_EQ(keyKind, static_cast<DWORD>(AT_SIGNATURE));
  EXPECT_EQ(algOid, "1.2.840.113549.1.1.1");
  std::vector<BYTE> key(static_cast<std::size_t>(size));
  // One byte short must give kCapiTooSmall. The exact size then yields the same bytes as
  // CryptExportPublicKeyInfo.
  int32_t shortSize = size - 1;
  EXPECT_EQ(w->GetPublicKeyFromPrivateKey(signOnly.Prov, "", keyKind, algOid, params, shortSize, key.data()),
            kCapiTooSmall);
  ASSERT_EQ(w->GetPublicKeyFromPrivateKey(signOnly.Prov, "", keyKind, algOid, params, size, key.data()), 0);
  EXPECT_EQ(capitest::TBytes(key.begin(), key.end()), signOnly.PublicKey(AT_SIGNATURE));

  // The key of a certificate made for the container's exchange key matches until the key is replaced.
  TContainer exchange(L"kit-exchange", AT_KEYEXCHANGE);
  ASSERT_TRUE(exchange.Ok);
  const capitest::TBytes der = TestCert(exchange.PublicKey(AT_KEYEXCHANGE));
  PCCERT_CONTEXT cert = nullptr;
  ASSERT_EQ(w->FCreateCertContextByBuffer(der.data(), static_cast<uint32_t>(der.size()), cert), 0);
  keyKind = 0;
  // A match returns 0 and reports the matching key kind. After NewKey replaces the exchange key,
  // the same certificate gives 87.
  EXPECT_EQ(w->CertMatchKey(exchange.Prov, cert, keyKind), 0);
  EXPECT_EQ(keyKind, static_cast<DWORD>(AT_KEYEXCHANGE));
  ASSERT_TRUE(exchange.NewKey(AT_KEYEXCHANGE));
  EXPECT_EQ(w->CertMatchKey(exchange.Prov, cert, keyKind), 87);
  CertFreeCertificateContext(cert);
}

TEST_F(CapiCertificates, SignedPublicKeyOfCcertKeysUsesTheLongLengthForm) {
  TCryptoAPI20_DLL* w = Wrapper(u"Tumar CSP");
  ASSERT_NE(w, nullptr);
  HCRYPTPROV prov = 0;
  const wchar_t* provider = L"Tumar CSP";
  // Removes a container left by an earlier run, then creates it fresh under provider type 25 with
  // only a signature key.
  CryptAcquireContextW(&prov, L"kit-ccert", provider, 25, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&prov, L"kit-ccert", provider, 25, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 1024 << 16, &key));
  // Type 25 asks for the signature key first, except for the one exchange algorithm.
  DWORD keyKind = 0;
  std::string algOid;
  std::u16string params;
  int32_t keySize = 0;
  ASSERT_EQ(w->GetPublicKeyFromPrivateKey(prov, "", keyKind, algOid, params, keySize, nullptr), 0);
  EXPECT_EQ(keyKind, static_cast<DWORD>(AT_SIGNATURE));
  // DebugLines collects the debug output written while it is in scope. The prefix shows that for
  // this OID the exchange key (dwKeySpec=1) is tried first, yet the result is still AT_SIGNATURE,
  // the only key present.
  capitest::DebugLines log;
  ASSERT_EQ(w->GetPublicKeyFromPrivateKey(prov, "1.3.6.1.4.1.6801.1.8.8", keyKind, algOid, params, keySize,
                                          nullptr),
            0);
  EXPECT_EQ(keyKind, static_cast<DWORD>(AT_SIGNATURE));
  EXPECT_TRUE(
      log.HasPrefix(u"GetPublicKeyFromPrivateKeyEx - FCryptExportPublicKeyInfo calc size (dwKeySpec=1, "));
  int32_t size = 0;
  ASSERT_EQ(w->SignPublicKeyForCCERT(prov, prov, AT_SIGNATURE, nullptr, size), 0);
  // 131 bytes are 1 OCTET STRING tag, 2 length bytes (0x81 0x80, since 128 exceeds 127) and 128
  // signature bytes from the 1024-bit key.
  ASSERT_EQ(size, 131);  // a 1024-bit signature: the length takes the two-byte form
  std::vector<BYTE> out(static_cast<std::size_t>(size));
  int32_t small = size - 1;
  EXPECT_EQ(w->SignPublicKeyForCCERT(prov, prov, AT_SIGNATURE, out.data(), small), kCapiTooSmall);
  ASSERT_EQ(w->SignPublicKeyForCCERT(prov, prov, AT_SIGNATURE, out.data(), size), 0);
  EXPECT_EQ(out[0], 0x04);
  EXPECT_EQ(out[1], 0x81);
  EXPECT_EQ(out[2], 0x80);
  // The reversed bytes are the provider's signature of the GOST digest of the DER public key.
  int32_t derSize = 0;
  ASSERT_EQ(w->GetDerPublicKeyForCCERTSign(prov, AT_SIGNATURE, derSize, nullptr), 0);
  std::vector<BYTE> derKey(static_cast<std::size_t>(derSize));
  ASSERT_EQ(w->GetDerPublicKeyForCCERTSign(prov, AT_SIGNATURE, derSize, derKey.data()), 0);
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, 0x801E, 0, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, derKey.data(), static_cast<DWORD>(derKey.size()), 0));
  // Reading out backwards and stopping 3 bytes before rend drops the tag and length header and
  // reverses the signature bytes for CryptVerifySignatureW.
  std::vector<BYTE> signature(out.rbegin(), out.rend() - 3);
  EXPECT_TRUE(
      CryptVerifySignatureW(hash, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0));
  CryptDestroyHash(hash);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&prov, L"kit-ccert", provider, 25, CRYPT_DELETEKEYSET);
}

TEST_F(CapiCertificates, DigestsRandomNamesAndPem) {
  TCryptoAPI20_DLL* w = Wrapper(kAes);
  ASSERT_NE(w, nullptr);
  const char abc[] = "abc";
  char out[64];
  int32_t size = sizeof out;
  // Format 2 gives uppercase hex text, so the 20-byte digest fills 40 characters.
  ASSERT_EQ(w->HashData(abc, 3, "1.3.14.3.2.26", 2, out, size), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(size)), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // Format 0 with no buffer reports the raw 20 digest bytes. Format 1 refuses 27 and asks for 28,
  // which equals ceil(20/3)*4.
  size = 0;
  EXPECT_EQ(w->HashData(abc, 3, "1.3.14.3.2.26", 0, nullptr, size), 0);
  EXPECT_EQ(size, 20);
  size = 27;
  EXPECT_EQ(w->HashData(abc, 3, "1.3.14.3.2.26", 1, out, size), kCapiTooSmall);
  EXPECT_EQ(size, 28);
  // An empty OID gives 10, and null data gives kCapiNilPointer.
  EXPECT_EQ(w->HashData(abc, 3, "", 2, out, size), 10);
  EXPECT_EQ(w->HashData(nullptr, 3, "1.3.14.3.2.26", 2, out, size), kCapiNilPointer);

  std::u16string name;
  ASSERT_EQ(w->GetRandom16ContainerName(name), 0);
  ASSERT_EQ(name.size(), 16u);
  // Sixteen characters, each a digit or an uppercase Latin letter.
  for (char16_t c : name) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'));

  // The PEM text of 57 DER bytes: one Base64 line, the closing zero counted.
  BYTE der57[57];
  for (int i = 0; i < 57; ++i) der57[i] = static_cast<BYTE>(i);
  // Only the encoded bytes of this context are filled in, and the PEM text is built from those
  // bytes alone.
  CERT_CONTEXT fake = {};
  fake.pbCertEncoded = der57;
  fake.cbCertEncoded = sizeof der57;
  std::string pem;
  TCryptoAPI20_DLL::CertToPEMText(&fake, pem);
  // 29 for the BEGIN line with CRLF, 76 Base64 characters for 57 bytes (57/3*4), 2 for CRLF, 25
  // for the END line and 1 for the trailing zero counted in the string: 133 in all.
  ASSERT_EQ(pem.size(), 29u + 76 + 2 + 25 + 1);
  EXPECT_EQ(pem.back(), '\0');
  EXPECT_EQ(pem.substr(pem.size() - 26, 25), "-----END CERTIFICATE-----");
  CRL_CONTEXT crl = {};
  crl.pbCrlEncoded = der57;
  crl.cbCrlEncoded = sizeof der57;
  TCryptoAPI20_DLL::CRLToPEMText(&crl, pem);
  EXPECT_EQ(pem.substr(0, 26), "-----BEGIN X509 CRL-----\r\n");
  EXPECT_EQ(pem.substr(pem.size() - 23), std::string("-----END X509 CRL-----") + '\0');

  // Without CertNameToStrW the names answer 64.
  const auto saved = w->F.FCertNameToStr;
  w->F.FCertNameToStr = nullptr;
  int32_t chars = 0;
  EXPECT_EQ(w->GetCertName(CERT_X500_NAME_STR, der57, sizeof der57, nullptr, chars), kCapiMissingEntries);
  w->F.FCertNameToStr = saved;
}

TEST_F(CapiCertificates, CertificateBuffersNamesAndKeyInfoChecks) {
  TCryptoAPI20_DLL* w = Wrapper(kAes);
  ASSERT_NE(w, nullptr);
  const capitest::TBytes der = TestCert();
  const std::string pem = PEMText(der, "CERTIFICATE");
  int32_t size = 0;
  // A PEM buffer converts back to the original DER. A size one short gives 5, and the exact size
  // gives the same bytes.
  ASSERT_EQ(w->GetDerCertificateByBuffer(pem.data(), static_cast<uint32_t>(pem.size()), size, nullptr), 0);
  ASSERT_EQ(size, static_cast<int32_t>(der.size()));
  std::vector<BYTE> out(der.size());
  int32_t small = size - 1;
  EXPECT_EQ(w->GetDerCertificateByBuffer(pem.data(), static_cast<uint32_t>(pem.size()), small, out.data()),
            5);
  ASSERT_EQ(w->GetDerCertificateByBuffer(pem.data(), static_cast<uint32_t>(pem.size()), size, out.data()), 0);
  EXPECT_EQ(capitest::TBytes(out.begin(), out.end()), der);
  std::string oid;
  ASSERT_EQ(w->GetPKeyAlgOIDByCert(der.data(), static_cast<uint32_t>(der.size()), oid), 0);
  EXPECT_EQ(oid, "1.2.840.113549.1.1.1");

  PCCERT_CONTEXT cert = nullptr;
  ASSERT_EQ(w->FCreateCertContextByBuffer(der.data(), static_cast<uint32_t>(der.size()), cert), 0);
  EXPECT_EQ(w->GetCertNameBySubject(CERT_X500_NAME_STR, cert->pCertInfo->Subject),
            u"C=RU, OU=Отдел 1, CN=Пользователь, OU=Отдел 2");
  EXPECT_EQ(w->GetUIDFromCertContext(cert, u"SN"), u"012345");
  // The authority key identifier decodes with CryptoAPI's own structure.
  ASSERT_EQ(w->EncodeAuthorityKeyId(cert, nullptr, size), 0);
  std::vector<BYTE> aki(static_cast<std::size_t>(size));
  ASSERT_EQ(w->EncodeAuthorityKeyId(cert, aki.data(), size), 0);
  DWORD decoded = 0;
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_AUTHORITY_KEY_ID2, aki.data(),
                                static_cast<DWORD>(size), 0, nullptr, &decoded));
  std::vector<BYTE> block(decoded);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_AUTHORITY_KEY_ID2, aki.data(),
                                static_cast<DWORD>(size), 0, block.data(), &decoded));
  const auto* info = reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(block.data());
  EXPECT_EQ(info->KeyId.cbData, 0u);
  ASSERT_EQ(info->AuthorityCertIssuer.cAltEntry, 1u);
  EXPECT_EQ(info->AuthorityCertIssuer.rgAltEntry[0].dwAltNameChoice,
            static_cast<DWORD>(CERT_ALT_NAME_DIRECTORY_NAME));
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Issuer,
                                         &info->AuthorityCertIssuer.rgAltEntry[0].DirectoryName));
  EXPECT_TRUE(CertCompareIntegerBlob(&cert->pCertInfo->SerialNumber,
                                     const_cast<CRYPT_INTEGER_BLOB*>(&info->AuthorityCertSerialNumber)));
  CertFreeCertificateContext(cert);

  // Key information whose parameters lie outside its block is refused with two debug lines.
  capitest::DebugLines log;
  // params lies outside the memory of keyInfo, so Parameters.pbData points past the checked block
  // of sizeof keyInfo bytes. With cbData 0 nothing points outside and the check passes.
  BYTE params[4] = {0x05, 0x00};
  CERT_PUBLIC_KEY_INFO keyInfo = {};
  keyInfo.Algorithm.pszObjId = const_cast<char*>("1.2.840.113549.1.1.1");
  keyInfo.Algorithm.Parameters.cbData = 2;
  keyInfo.Algorithm.Parameters.pbData = params;
  EXPECT_FALSE(TCryptoAPI20_DLL::CheckPubKeyInfo(&keyInfo, sizeof keyInfo));
  EXPECT_TRUE(log.HasPrefix(u"CheckPubKeyInfo - Real min size 47, mem size total"));
  EXPECT_TRUE(log.HasPrefix(u"CheckPubKeyInfo - ERROR. Start address "));
  keyInfo.Algorithm.Parameters.cbData = 0;
  EXPECT_TRUE(TCryptoAPI20_DLL::CheckPubKeyInfo(&keyInfo, sizeof keyInfo));
}

}  // namespace
