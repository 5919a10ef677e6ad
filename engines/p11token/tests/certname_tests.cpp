// Certificates whose issuer name holds a broken length, as a host hands them to the "ARD Token GOST"
// engine through engfront: by transfer, by file, as the own or a correspondent's certificate and for a
// report. Each way refuses them with the certificate reader's error; the same certificate whole is read
// with its issuer whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certparse.h"
#include "front_binding.h"
#include "gost_der.h"
#include "kittest.h"
#include "pkcs11_abi.h"
#include "platform.h"
#include "token_store.h"

namespace {

using TBytes = std::vector<uint8_t>;

constexpr int32_t kDeviceID = 1, kCurrentCertificate = 2, kCertificatesDir = 3, kCADir = 4, kDeviceName = 24;

eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
  const std::u16string pin = u"1234";
  if (size <= static_cast<int32_t>(pin.size())) return 0;
  pin.copy(buffer, pin.size());
  buffer[pin.size()] = 0;
  return -1;
}

std::u16string Native(std::u16string_view windowsName) {
  return plat::ExtractFileName(plat::MapLibraryName(windowsName));
}

// A certificate of the test CA "Test CA" for "Name User", serial 0C0A.
const TBytes& Certificate() {
  static const TBytes cert = [] {
    gost::TTestCA ca;
    if (!gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", ca)) return TBytes{};
    return gost::IssueCertificate(ca, gost::TKeyKind::Gost2001, {{"2.5.4.3", "Name User"}}, ca.Key.Public,
                                  {0x0C, 0x0A});
  }();
  return cert;
}

// The certificate with the length of its issuer's "Test CA" put off by delta (the enclosing lengths kept).
TBytes WithIssuerLengthOff(int delta) {
  TBytes cert = Certificate();
  const std::string value = "\x07Test CA";
  const auto at = std::search(cert.begin(), cert.end(), value.begin(), value.end());
  if (at == cert.end()) return {};
  *at = static_cast<uint8_t>(*at + delta);
  return cert;
}

class CertificateNames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::u16string_view base : {u"engfront", u"eng_p11token"}) {
      const std::u16string file = kittest::LibraryFile(base);
      ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    }
    const std::u16string library = Native(p11::kRutokenLibrary);
    ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + library, dir / library, false));
    plat::ForceDirectories(dir / u"tokens");
    plat::SetEnv(u"P11_STANDIN_TOKENS", dir / u"tokens");
    p11standin::TTokenLayout layout;
    layout.Name = "a";
    layout.Slot = 1;
    layout.Reader = "Reader A";
    layout.Serial = "1111";
    layout.Pin = "1234";
    ASSERT_TRUE(p11standin::CreateToken(kittest::U8(dir / u"tokens"), layout));
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / kittest::LibraryFile(u"engfront"))));
    h = f.InitCryptoEngine(u"ARD Token GOST");
    ASSERT_NE(h, nullptr);
    for (const char16_t* sub : {u"ABONENTS", u"CA"}) plat::ForceDirectories(dir / sub);
    Set(kDeviceID, u"1111");
    Set(kCertificatesDir, dir / u"ABONENTS");
    Set(kCADir, dir / u"CA");
    Set(kDeviceName, u"RuToken ECP");
    ASSERT_EQ(f.Import(h, 15, 0, reinterpret_cast<const void*>(&Pin), 0), 0);
  }
  void TearDown() override {
    if (h) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
    plat::UnsetEnv(u"P11_STANDIN_TOKENS");
  }
  void Set(int32_t no, const std::u16string& value) {
    EXPECT_EQ(f.SetCryptoParamValue(h, no, value.c_str()), 0) << no;
  }

  kittest::TempDir dir;
  kitfront::TFrontBinding f;
  void* h = nullptr;
};

TEST_F(CertificateNames, AnIssuerWithABrokenLengthIsRefusedEveryWay) {
  ASSERT_FALSE(Certificate().empty());
  constexpr auto kEod = static_cast<int32_t>(crt::kErrAsn1Eod);
  constexpr auto kCorrupt = static_cast<int32_t>(crt::kErrAsn1Corrupt);
  // The reports read the bytes as a certificate and then as a request (or a CMC message holding one): a
  // certificate that cannot be read gets the request reader's answer, which differs by the form given.
  constexpr auto kReportOfText = static_cast<int32_t>(crt::kErrAsn1BadTag);
  constexpr auto kReportOfDer = static_cast<int32_t>(crt::kErrAsn1Corrupt);
  const struct {
    int Delta;
    int32_t Code;  // of the ways that read the certificate
  } cases[] = {{0, 0}, {-1, kCorrupt}, {+1, kEod}, {+3, kEod}};
  const std::u16string file = dir / u"user.cer";
  for (const auto& c : cases) {
    SCOPED_TRACE("length off by " + std::to_string(c.Delta));
    const TBytes cert = WithIssuerLengthOff(c.Delta);
    ASSERT_FALSE(cert.empty());
    const auto size = static_cast<int32_t>(cert.size());
    const std::string transfer = gost::Pem(cert, "CERTIFICATE");
    ASSERT_TRUE(kittest::WriteFile(file, cert));
    std::u16string uid(256, u'\0'), report(4097, u'\0');

    EXPECT_EQ(f.GetUIDByPublicKeyTransfer(h, transfer.c_str(), uid.data()), c.Code) << "UID by transfer";
    if (c.Code == 0) {
      EXPECT_EQ(kittest::U8(uid.c_str()), "0C0A");
    }
    Set(kCurrentCertificate, file);
    EXPECT_EQ(f.GetCurrentUserUID(h, uid.data()), c.Code) << "UID by file";
    Set(kCurrentCertificate, u"");
    std::string byFile(10241, '\0');
    EXPECT_EQ(f.GetPublicKeyTransferByFile(h, byFile.data(), file.c_str()), c.Code) << "transfer by file";
    EXPECT_EQ(f.Import(h, 11, 0, cert.data(), size), c.Code) << "Import 11";
    EXPECT_EQ(f.Import(h, 13, 0, cert.data(), size), c.Code) << "Import 13";
    std::string keyGen(4096, '\0');
    int32_t keyGenSize = static_cast<int32_t>(keyGen.size());
    EXPECT_EQ(f.ExportObject(h, 39, cert.data(), size, 0, keyGen.data(), &keyGenSize), c.Code)
        << "ExportObject 39";

    EXPECT_EQ(f.GetPublicKeyPropertiesByTransfer(h, transfer.c_str(), report.data()),
              c.Code != 0 ? kReportOfText : 0)
        << "properties by transfer";
    if (c.Code == 0) {
      EXPECT_NE(kittest::U8(report.c_str()).find("\r\nICN=Test CA\r\n"), std::string::npos);
    }
    EXPECT_EQ(f.GetPublicKeyPropertiesByFile(h, file.c_str(), report.data()), c.Code != 0 ? kReportOfDer : 0)
        << "properties by file";
    std::u16string exported(4097, u'\0');
    int32_t exportedSize = static_cast<int32_t>(exported.size() * 2);
    EXPECT_EQ(f.ExportObject(h, 14, cert.data(), size, 0, exported.data(), &exportedSize),
              c.Code != 0 ? kReportOfDer : 0)
        << "ExportObject 14";
    if (c.Code == 0) {
      EXPECT_NE(kittest::U8(exported.c_str()).find("\r\nICN=Test CA\r\n"), std::string::npos);
    }
  }
}

}  // namespace
