// Differential tests (win32 only): the fixtures decoded by the platform's certificate API and by the
// portable DER code must agree wherever the platform can decode them.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "certinfo_fixtures.h"
#include "crtinfo.h"
#include "crtinfo_impl.h"
#include "platform.h"

namespace {

using certtest::Fixture;

// Both encoding types together, so the same constant serves the certificate, name and extension
// decoders and the message decoder below.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

crt::TBytes Blob(const BYTE* data, DWORD size) { return crt::TBytes(data, data + size); }
// Copies a platform blob into a byte vector so that platform data compares with the portable views
// through operator==.
crt::TBytes Blob(const CRYPT_DATA_BLOB& b) { return Blob(b.pbData, b.cbData); }
crt::TBytes View(crt::TBytesView v) { return crt::TBytes(v.begin(), v.end()); }
// The platform returns serial numbers and signatures with their bytes in reverse order to the DER
// encoding, so the portable bytes are reversed before they are compared.
crt::TBytes Reversed(crt::TBytesView v) { return crt::TBytes(v.rbegin(), v.rend()); }
// Joins the two 32-bit halves into one 64-bit count, the form of the portable NotBefore and
// NotAfter; high 1 and low 2 give 0x100000002.
uint64_t FileTime(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

// CryptDecodeObject into a fresh block; empty when the platform cannot decode it.
std::vector<uint8_t> Decode(LPCSTR type, crt::TBytesView data, DWORD flags = 0) {
  // The first call, with no buffer, only reports the size the decoded structure needs; the second
  // fills a block of that size. A failure of either gives an empty block, which callers read as
  // "the platform cannot decode this".
  DWORD size = 0;
  if (!CryptDecodeObject(kEncoding, type, data.data(), static_cast<DWORD>(data.size()), flags, nullptr,
                         &size))
    return {};
  std::vector<uint8_t> out(size);
  if (!CryptDecodeObject(kEncoding, type, data.data(), static_cast<DWORD>(data.size()), flags, out.data(),
                         &size))
    return {};
  return out;
}

// Decodes a name twice: into the platform's CERT_NAME_INFO of UTF-16 values and into the portable
// flat attribute list. The running index k walks every attribute of every RDN in order, so the
// portable list must keep the same order and count. An ASSERT failure ends only this helper, not
// the calling test.
void CompareNames(crt::TBytesView encoded) {
  const auto block = Decode(X509_UNICODE_NAME, encoded);
  ASSERT_FALSE(block.empty());
  const auto* name = reinterpret_cast<const CERT_NAME_INFO*>(block.data());
  std::vector<crt::TNameAttribute> mine;
  ASSERT_EQ(crt::DecodeName(encoded, mine), 0u);
  std::size_t k = 0;
  for (DWORD i = 0; i < name->cRDN; ++i) {
    for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j, ++k) {
      const CERT_RDN_ATTR& a = name->rgRDN[i].rgRDNAttr[j];
      // Stops the helper before mine[k] is read when the portable list is shorter than the
      // platform's.
      ASSERT_LT(k, mine.size());
      EXPECT_EQ(mine[k].OID, a.pszObjId);
      std::u16string text;
      ASSERT_TRUE(der::DecodeString(mine[k].Tag, mine[k].Value, text)) << a.pszObjId;
      // cbData counts bytes, so half of it is the number of UTF-16 code units.
      std::u16string platform(reinterpret_cast<const char16_t*>(a.Value.pbData), a.Value.cbData / 2);
      while (!platform.empty() && platform.back() == u'\0') platform.pop_back();  // some versions count it
      EXPECT_EQ(text, platform) << a.pszObjId;
    }
  }
  // After the loop k is the platform's attribute count; equality means the portable list has no
  // extra entries.
  EXPECT_EQ(k, mine.size());
}

TEST(CapiDiff, CertificatesDecodeAlike) {
  // Each fixture runs under its own SCOPED_TRACE, so a failing check names the file it came from.
  for (const char* file : {"user.der", "late2099.der", "v1_2100.der", "utc2049.der", "ca.der"}) {
    SCOPED_TRACE(file);
    auto data = Fixture(file);
    PCCERT_CONTEXT ctx =
        CertCreateCertificateContext(kEncoding, data.data(), static_cast<DWORD>(data.size()));
    ASSERT_NE(ctx, nullptr);
    const CERT_INFO& ci = *ctx->pCertInfo;
    crt::TCertContext mine;
    ASSERT_EQ(crt::CreateCertContext(data, mine), 0u);
    const crt::TCertFields& f = mine.Info;
    EXPECT_EQ(static_cast<DWORD>(f.Version), ci.dwVersion);
    EXPECT_EQ(Reversed(f.Serial), Blob(ci.SerialNumber));
    EXPECT_EQ(View(f.Issuer), Blob(ci.Issuer));
    EXPECT_EQ(View(f.Subject), Blob(ci.Subject));
    EXPECT_EQ(f.NotBefore, FileTime(ci.NotBefore));
    EXPECT_EQ(f.NotAfter, FileTime(ci.NotAfter));
    EXPECT_EQ(f.SignatureAlgorithm.OID, ci.SignatureAlgorithm.pszObjId);
    EXPECT_EQ(View(f.SignatureAlgorithm.Parameters), Blob(ci.SignatureAlgorithm.Parameters));
    EXPECT_EQ(f.PublicKey.Algorithm.OID, ci.SubjectPublicKeyInfo.Algorithm.pszObjId);
    EXPECT_EQ(View(f.PublicKey.Bits),
              Blob(ci.SubjectPublicKeyInfo.PublicKey.pbData, ci.SubjectPublicKeyInfo.PublicKey.cbData));
    // An ASSERT rather than an EXPECT, because the loop below indexes the portable extensions by
    // the platform's count.
    ASSERT_EQ(f.Extensions.size(), ci.cExtension);
    for (DWORD i = 0; i < ci.cExtension; ++i) {
      EXPECT_EQ(f.Extensions[i].OID, ci.rgExtension[i].pszObjId);
      EXPECT_EQ(f.Extensions[i].Critical, ci.rgExtension[i].fCritical != FALSE);
      EXPECT_EQ(View(f.Extensions[i].Value), Blob(ci.rgExtension[i].Value));
    }
    CompareNames(f.Subject);
    CompareNames(f.Issuer);

    // The signature in the order the platform's decoder returns it.
    const auto signedBlock = Decode(X509_CERT, data);
    ASSERT_FALSE(signedBlock.empty());
    const auto* sc = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(signedBlock.data());
    // The signature is compared reversed, as the serial number is.
    EXPECT_EQ(Reversed(mine.Signed.Signature), Blob(sc->Signature.pbData, sc->Signature.cbData));

    // Thumbprint through the platform against the report's value.
    BYTE sha1[20];
    // In/out: the room in sha1, which the call may use to report the size.
    DWORD sha1Size = sizeof(sha1);
    ASSERT_TRUE(CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, sha1, &sha1Size));
    char hex[40];
    int32_t hexSize = sizeof(hex);
    // The hash is chosen by the same OID the platform's SHA-1 property uses, and form 2 asks for
    // hex text, as the Thumbprints test shows; hexSize is in/out. The thumbprint writes no
    // terminator, so 40 characters fill hex exactly.
    ASSERT_EQ(crt::IntelProvider().GetCertThumbprint(data.data(), static_cast<int32_t>(data.size()),
                                                     "1.3.14.3.2.26", 2, hex, hexSize),
              0);
    char expected[41];
    // Each snprintf call may write three bytes, two upper-case hex digits and a terminator; the
    // last terminator lands in the 41st byte, which the comparison leaves out.
    for (int i = 0; i < 20; ++i) std::snprintf(expected + 2 * i, 3, "%02X", sha1[i]);
    EXPECT_EQ(std::string(hex, 40), std::string(expected, 40));
    CertFreeCertificateContext(ctx);
  }
}

// Only the extensions this test knows are decoded on both sides; any other OID in the fixture is
// passed over.
TEST(CapiDiff, ExtensionsDecodeAlike) {
  auto data = Fixture("user.der");
  crt::TCertContext mine;
  ASSERT_EQ(crt::CreateCertContext(data, mine), 0u);
  for (const crt::TExtension& x : mine.Info.Extensions) {
    SCOPED_TRACE(x.OID);
    if (x.OID == "2.5.29.35") {
      const auto block = Decode(X509_AUTHORITY_KEY_ID2, x.Value);
      // The authority key identifier is skipped when the platform cannot decode it; of the issuer
      // names only their number is compared.
      if (block.empty()) continue;
      const auto* aki = reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(block.data());
      crt::TAuthorityKeyId a;
      ASSERT_EQ(crt::DecodeAuthorityKeyId(x.Value, a), 0u);
      EXPECT_EQ(View(a.KeyId), Blob(aki->KeyId));
      EXPECT_EQ(Reversed(a.Serial), Blob(aki->AuthorityCertSerialNumber));
      EXPECT_EQ(a.Issuer.size(), aki->AuthorityCertIssuer.cAltEntry);
    } else if (x.OID == "2.5.29.17" || x.OID == "2.5.29.18") {
      const auto block = Decode(X509_ALTERNATE_NAME, x.Value);
      if (block.empty()) continue;  // other names the platform cannot decode
      const auto* alt = reinterpret_cast<const CERT_ALT_NAME_INFO*>(block.data());
      std::vector<crt::TAltName> names;
      ASSERT_EQ(crt::DecodeGeneralNames(x.Value, names), 0u);
      ASSERT_EQ(names.size(), alt->cAltEntry);
      for (DWORD i = 0; i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = alt->rgAltEntry[i];
        // The portable Kind counts from zero and the platform's choice constants from one, so Kind
        // 0 must meet CERT_ALT_NAME_OTHER_NAME (1).
        EXPECT_EQ(static_cast<DWORD>(names[i].Kind) + 1, e.dwAltNameChoice);
        if (e.dwAltNameChoice == CERT_ALT_NAME_RFC822_NAME || e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME ||
            e.dwAltNameChoice == CERT_ALT_NAME_URL) {
          // The e-mail, DNS and URL choices share one wide-string member of the platform's union,
          // so pwszURL reads all three.
          EXPECT_EQ(names[i].Text, reinterpret_cast<const char16_t*>(e.pwszURL));
        } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
          EXPECT_EQ(View(names[i].Value), Blob(e.IPAddress));
        } else if (e.dwAltNameChoice == CERT_ALT_NAME_OTHER_NAME) {
          EXPECT_EQ(View(names[i].Value), Blob(e.pOtherName->Value));
        }
      }
    } else if (x.OID == "2.5.29.37") {
      const auto block = Decode(X509_ENHANCED_KEY_USAGE, x.Value);
      // Unlike the identifiers and alternative names above, enhanced and plain key usage must
      // decode on the platform.
      ASSERT_FALSE(block.empty());
      const auto* eku = reinterpret_cast<const CERT_ENHKEY_USAGE*>(block.data());
      std::vector<std::string> oids;
      ASSERT_EQ(crt::DecodeEnhancedKeyUsage(x.Value, oids), 0u);
      ASSERT_EQ(oids.size(), eku->cUsageIdentifier);
      for (DWORD i = 0; i < eku->cUsageIdentifier; ++i) EXPECT_EQ(oids[i], eku->rgpszUsageIdentifier[i]);
    } else if (x.OID == "2.5.29.15") {
      const auto block = Decode(X509_KEY_USAGE, x.Value);
      ASSERT_FALSE(block.empty());
      const auto* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(block.data());
      std::u16string mineText, platformText;
      ASSERT_EQ(crt::IntelProvider().GetCertSKU(mine.Info, mineText), 0);
      // Only the first byte of the key usage bits goes to KeyUsageToText, so any bit beyond the
      // first byte is not compared.
      crt::TIntelProvider::KeyUsageToText(bits->pbData[0], platformText);
      EXPECT_EQ(mineText, platformText);
    }
  }
}

// Builds the same oidnames.inc table through a local struct laid out like the portable one, then
// checks each entry against the platform's own display name and against both portable lookups. The
// platform's names match the table only on a system whose language is the one the table was taken
// from.
TEST(CapiDiff, OidNamesMatchThePlatform) {
  struct TEntry {
    std::string_view OID;
    std::u16string_view Name;
  };
  static constexpr TEntry kTable[] = {
#include "../oidnames.inc"
  };
  for (const TEntry& e : kTable) {
    const std::string oid(e.OID);
    // The copy into std::string gives the terminated text the platform call needs; the const_cast
    // is there because the key parameter is declared non-const.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(oid.c_str()), 0);
    ASSERT_NE(info, nullptr) << oid;
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->pwszName)), e.Name) << oid;
    // BuiltInOIDName and FindOIDName must both give the table's name.
    EXPECT_EQ(crt::BuiltInOIDName(e.OID), e.Name);
    EXPECT_EQ(crt::FindOIDName(e.OID), e.Name);
  }
}

TEST(CapiDiff, SignedMessagesDecodeAlike) {
  for (const char* file : {"sig_cert.p7s", "sig_nocert.p7s", "sig_ber.p7s", "cmc.der"}) {
    SCOPED_TRACE(file);
    auto data = Fixture(file);
    // The whole message goes in through one update call with the final flag set, so the signer
    // parameters can be read straight after.
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(CryptMsgUpdate(msg, data.data(), static_cast<DWORD>(data.size()), TRUE));
    DWORD size = 0;
    // Signer index 0 only; the portable side is checked against its first SignerInfo to match.
    ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size));
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, block.data(), &size));
    const auto* ci = reinterpret_cast<const CERT_INFO*>(block.data());
    crt::TCertInfo info;
    ASSERT_EQ(crt::IntelGetSignInfo(data.data(), static_cast<int32_t>(data.size()), info), 0);
    // derSerial is compared without reversal, unlike the certificate serial above, so it holds the
    // platform's byte order.
    EXPECT_EQ(info.derSerial, Blob(ci->SerialNumber));
    crt::TSignedData sd;
    crt::TSignerInfo signer;
    ASSERT_EQ(crt::DecodeSignedData(data, sd), 0u);
    ASSERT_EQ(crt::DecodeSignerInfo(sd.SignerInfos[0], signer), 0u);
    EXPECT_EQ(View(signer.Issuer), Blob(ci->Issuer));

    DWORD certSize = 0;
    crt::TBytes cert;
    const int32_t rc = crt::IntelProvider().GetSignCert(data.data(), static_cast<int32_t>(data.size()), cert);
    // When the platform finds a certificate at index 0, the portable GetSignCert must succeed with
    // the same bytes; when it finds none, the portable call must fail.
    if (CryptMsgGetParam(msg, CMSG_CERT_PARAM, 0, nullptr, &certSize)) {
      std::vector<uint8_t> platformCert(certSize);
      ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_CERT_PARAM, 0, platformCert.data(), &certSize));
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(cert, platformCert);
    } else {
      EXPECT_NE(rc, 0);
    }
    CryptMsgClose(msg);
  }
}

// The attribute is added with the usual two calls: the first, with no output buffer, reports the
// size of the new message; the second writes it. The result is then read back through the
// platform.
TEST(CapiDiff, AddedAttributeReadsBackThroughThePlatform) {
  auto data = Fixture("sig_cert.p7s");
  const std::string value = "Reader 1";
  int32_t size = 0;
  ASSERT_EQ(crt::IntelAddSignerUnauthAttr("1.2.643.2.2.99", data.data(), static_cast<int32_t>(data.size()),
                                          value, nullptr, size),
            0);
  crt::TBytes out(static_cast<std::size_t>(size));
  ASSERT_EQ(crt::IntelAddSignerUnauthAttr("1.2.643.2.2.99", data.data(), static_cast<int32_t>(data.size()),
                                          value, out.data(), size),
            0);
  HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
  ASSERT_NE(msg, nullptr);
  ASSERT_TRUE(CryptMsgUpdate(msg, out.data(), static_cast<DWORD>(out.size()), TRUE));
  DWORD attrSize = 0;
  // The value checks run only when the platform returns the unauthenticated attributes parameter
  // for signer 0.
  if (CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &attrSize)) {
    std::vector<uint8_t> block(attrSize);
    ASSERT_TRUE(CryptMsgGetParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, block.data(), &attrSize));
    const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(block.data());
    // Exactly one attribute: the added one, with the OID it was given.
    ASSERT_EQ(attrs->cAttr, 1u);
    EXPECT_STREQ(attrs->rgAttr[0].pszObjId, "1.2.643.2.2.99");
    ASSERT_EQ(attrs->rgAttr[0].cValue, 1u);
    // The platform holds the attribute value in its DER form; decoding it as an OCTET STRING gives
    // back the raw text that was added.
    const auto octets = Decode(X509_OCTET_STRING, crt::TBytesView(attrs->rgAttr[0].rgValue[0].pbData,
                                                                  attrs->rgAttr[0].rgValue[0].cbData));
    ASSERT_FALSE(octets.empty());
    const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(octets.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->pbData), blob->cbData), value);
  }
  CryptMsgClose(msg);
}

TEST(CapiDiff, ProviderBindsThePlatform) {
  crt::TIntelProvider& p = crt::IntelProvider();
  // The shared provider must have loaded its library and bound every function it looks for.
  EXPECT_TRUE(p.IsLibraryLoaded());
  EXPECT_TRUE(p.IsAllFunctionInited());
  EXPECT_TRUE(p.Initialized());
}

// The system libraries were in the process before any provider existed: providers that come and go
// must not release them.
TEST(CapiDiff, ProvidersLeaveTheSystemLibrariesLoaded) {
  // Precondition: both system libraries are already loaded before any provider in this test
  // exists.
  ASSERT_NE(plat::FindLoadedModule(u"crypt32.dll"), nullptr);
  ASSERT_NE(plat::FindLoadedModule(u"advapi32.dll"), nullptr);
  // Eight providers are created and destroyed in turn; each must initialise on its own.
  for (int i = 0; i < 8; ++i) {
    crt::TIntelProvider provider;
    EXPECT_TRUE(provider.Initialized());
  }
  EXPECT_NE(plat::FindLoadedModule(u"crypt32.dll"), nullptr);
  EXPECT_NE(plat::FindLoadedModule(u"advapi32.dll"), nullptr);
  // After they are gone, OID lookup and hashing through the shared provider still work.
  EXPECT_EQ(crt::FindOIDName("1.2.840.113549.1.1.1"), u"RSA");
  char hex[40];
  int32_t size = sizeof(hex);
  EXPECT_EQ(crt::IntelProvider().GetCertThumbprint("abc", 3, "1.3.14.3.2.26", 2, hex, size), 0);
}

}  // namespace
