// Public key transfers: the block and its three layouts, the display header, transfers made from
// certificates and files, read back, saved, included into the folder, the cache and the CA folder, and
// malformed or oversized transfers refused before anything is written.
#include <cstring>
#include <vector>

#include "MIMECODE.h"
#include "ce_mp2x.h"
#include "crtinfo.h"
#include "ops_fixture.h"

namespace {

using magnacsp::TMPro2xCryptoEngine;
using mgtest::SharedOpsPki;
using mgtest::SharedPki;

constexpr uint8_t kDisplay[89] = {
    0x01, 0x00, 0x02, 0x35, 0x35, 0x02, 0x00, 0x01, 0xFF, 0xF1, 0x00, 0x11, 0xC7, 0xE0, 0xEF,
    0xF0, 0xEE, 0xF1, 0x20, 0xED, 0xE0, 0x20, 0xEF, 0xEE, 0xE4, 0xEF, 0xE8, 0xF1, 0xFC, 0xF2,
    0x00, 0x0F, 0xEE, 0xF2, 0xEA, 0xF0, 0xFB, 0xF2, 0xEE, 0xE3, 0xEE, 0x20, 0xEA, 0xEB, 0xFE,
    0xF7, 0xE0, 0xF3, 0x00, 0x13, 0xE4, 0xEB, 0xFF, 0x20, 0xEE, 0xF2, 0xEF, 0xF0, 0xE0, 0xE2,
    0xEA, 0xE8, 0x20, 0xE2, 0x20, 0xE1, 0xE0, 0xED, 0xEA, 0xF4, 0x00, 0x01, 0x20, 0xF5, 0x00,
    0x0A, 0xCF, 0xEE, 0xE4, 0xEF, 0xE8, 0xF1, 0xE0, 0xF2, 0xFC, 0x3F, 0xFF, 0x21, 0xAB};

// An engine whose room for a transfer text the test sets.
class RoomEngine : public TMPro2xCryptoEngine {
 public:
  int32_t room = 25096;
  int32_t GetMaxPublicKeyTransferSize() override { return room; }
};

class Transfers : public mgtest::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    kittest::WriteFile(Dir(u"self.cer"), SharedPki().user.der);
    plat::ForceDirectories(Dir(u"in"));
    plat::ForceDirectories(Dir(u"pub"));
    plat::ForceDirectories(Dir(u"crl"));
    const std::pair<int32_t, std::u16string> values[] = {
        {magnacsp::kPrmCurrentCert, Dir(u"self.cer")}, {magnacsp::kPrmCertsDir, Dir(u"pub")},
        {magnacsp::kPrmPrivateDir, Dir(u"keys")},      {magnacsp::kPrmCADir, Dir(u"ca")},
        {magnacsp::kPrmCRLDir, Dir(u"crl")},           {magnacsp::kPrmUIDType, u"SN"}};
    for (const auto& [number, value] : values)
      ASSERT_EQ(engine.SetCryptoParamValue(number, value.c_str()), 0);
  }
  void TearDown() override {
    magnacsp::FreeSharedWrappers();
    OpsTest::TearDown();
  }
  std::u16string In(const std::u16string& name, const std::string& bytes) const {
    const std::u16string file = Dir(u"in") + plat::kPathDelimiter + name;
    EXPECT_TRUE(kittest::WriteFile(file, bytes));
    return file;
  }
  std::u16string Pub(const std::u16string& name) const { return Dir(u"pub") + plat::kPathDelimiter + name; }
  // A transfer of any content, signed by the engine's key.
  std::string Craft(const std::vector<uint8_t>& content) {
    std::vector<uint8_t> buffer(content);
    buffer.resize(content.size() + static_cast<std::size_t>(engine.GetMaxSignAddition()));
    int32_t size = static_cast<int32_t>(content.size());
    EXPECT_EQ(engine.AddSign(buffer.data(), size, nullptr), 0);
    std::string text;
    EXPECT_TRUE(fnd::SafeEncodeBuffer(buffer.data(), size, text));
    return text;
  }
  // A content of the given size holding a UID and a data length at the given offsets.
  static std::vector<uint8_t> Content(std::size_t size, std::size_t uidAt, const std::string& uid,
                                      std::size_t lengthAt, int32_t length, const std::string& data = {}) {
    std::vector<uint8_t> content(size, 0);
    std::memcpy(content.data() + uidAt, uid.data(), uid.size());
    const auto v = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i)
      content[lengthAt + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    std::memcpy(content.data() + lengthAt + 4, data.data(), data.size());
    return content;
  }
  // The content a transfer carries.
  std::vector<uint8_t> Open(const std::string& transfer) {
    std::vector<uint8_t> message;
    EXPECT_TRUE(fnd::SafeDecodeBuffer(transfer.data(), static_cast<int32_t>(transfer.size()), message));
    int32_t size = static_cast<int32_t>(message.size());
    char16_t signer[779] = {};
    EXPECT_EQ(engine.RemoveSignature(message.data(), size, signer), 0);
    message.resize(static_cast<std::size_t>(size));
    return message;
  }
  std::u16string UIDOf(const std::string& transfer) {
    char16_t uid[256] = {};
    EXPECT_EQ(engine.GetUIDByPublicKeyTransfer(transfer.c_str(), uid), 0);
    return uid;
  }
  TMPro2xCryptoEngine engine;
};

TEST_F(Transfers, MadeReadAndSaved) {
  std::string transfer(25096, '\0');
  ASSERT_EQ(engine.GetPublicKeyTransfer(u"0A1B", transfer.data()), 0);
  transfer.resize(std::strlen(transfer.c_str()));
  const std::vector<uint8_t> block = Open(transfer);
  ASSERT_EQ(block.size(), 8452u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "0A1B");
  const std::string& der = SharedPki().user.der;
  EXPECT_EQ(block[256] | block[257] << 8, static_cast<int>(der.size()));
  EXPECT_EQ(std::string(block.begin() + 260, block.begin() + 260 + static_cast<long>(der.size())), der);
  EXPECT_EQ(UIDOf(transfer), u"0A1B");

  // The own certificate's transfer is the same block.
  std::string self(25096, '\0');
  ASSERT_EQ(engine.ExcludeSelfPublicKeyTransfer(self.data()), 0);
  EXPECT_EQ(Open(self.c_str()), block);

  // A file: the UID of the certificate in it, the PEM block alone saved as Tmp_cert.pem.
  const std::string& pem = SharedPki().user.pem;
  ASSERT_EQ(
      engine.GetPublicKeyTransferByFile(transfer.data(), In(u"u.pem", "junk\r\n" + pem + "tail").c_str()), 0);
  EXPECT_EQ(UIDOf(transfer.c_str()), u"0A1B");
  ASSERT_EQ(engine.SavePublicKeyFromTransfer(Dir(u"in").c_str(), transfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(Dir(u"in") + plat::kPathDelimiter + u"Tmp_cert.pem"),
            pem.substr(0, pem.find_last_not_of('\n') + 1));
  // No certificate in the file: the UID a request gets; a file above the data field, or none, -107.
  ASSERT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), In(u"r.req", "some request").c_str()), 0);
  EXPECT_EQ(UIDOf(transfer.c_str()), u"Certificate Request");
  EXPECT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), In(u"big", std::string(8193, 'A')).c_str()),
            -107);
  EXPECT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), Dir(u"none").c_str()), -107);
  EXPECT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), In(u"fit", std::string(8192, 'A')).c_str()),
            0);
}

TEST_F(Transfers, LayoutsReadToTheSameBlock) {
  const std::string data = "certificate bytes";
  // Made with the hardware digest's header: 8708 bytes, the display block first, zeros to 256.
  std::vector<uint8_t> headered(256, 0);
  std::memcpy(headered.data(), kDisplay, sizeof kDisplay);
  const std::vector<uint8_t> block = Content(8452, 0, "0C03", 256, static_cast<int32_t>(data.size()), data);
  headered.insert(headered.end(), block.begin(), block.end());
  // The larger block other engines write: UID at 0, length at 512, data from 516.
  const std::vector<uint8_t> large = Content(13828, 0, "0C03", 512, static_cast<int32_t>(data.size()), data);
  for (const std::vector<uint8_t>* content :
       {&block, static_cast<const std::vector<uint8_t>*>(&headered), &large}) {
    SCOPED_TRACE(content->size());
    magnacsp::TPublicKeyBlock read;
    ASSERT_EQ(engine.GetPublicKeyBlockByTransfer(Craft(*content).c_str(), read), 0);
    EXPECT_EQ(read.UID, "0C03");
    EXPECT_EQ(std::string(read.Data.begin(), read.Data.end()), data);
  }
  // With the hardware digest on, a transfer made by the engine carries the header byte for byte.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmHardwareDigest, u"1"), 0);
  std::string transfer(25096, '\0');
  ASSERT_EQ(engine.BuildTransfer(u"0C03", data.data(), static_cast<int32_t>(data.size()), transfer.data()),
            0);
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmHardwareDigest, u"0"), 0);
  EXPECT_EQ(Open(transfer.c_str()), headered);
}

TEST_F(Transfers, MalformedAndOversizedRefused) {
  const std::string ok = "x";
  struct Row {
    const char* what;
    std::vector<uint8_t> content;
    int32_t code;
  } rows[] = {
      {"length below 0", Content(8452, 0, "0C03", 256, -1), -112},
      {"length above 8192", Content(8452, 0, "0C03", 256, 8193), -112},
      {"length 8192", Content(8452, 0, "0C03", 256, 8192), 0},
      {"content short", Content(8451, 0, "0C03", 256, 1, ok), -112},
      {"large, data above 8192", Content(13828, 0, "0C03", 512, 8193), -112},
      {"large, length below 0", Content(13828, 0, "0C03", 512, -5), -112},
      {"UID of 256 characters", Content(8452, 0, std::string(256, 'U'), 256, 1, ok), -110},
      {"UID of 255 characters", Content(8452, 0, std::string(255, 'U'), 256, 1, ok), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    magnacsp::TPublicKeyBlock read;
    EXPECT_EQ(engine.GetPublicKeyBlockByTransfer(Craft(row.content).c_str(), read), row.code);
  }
  char16_t uid[256];
  EXPECT_EQ(engine.GetUIDByPublicKeyTransfer(nullptr, uid), -101);
  EXPECT_EQ(engine.GetUIDByPublicKeyTransfer("!!!!", uid), -101);
  EXPECT_EQ(engine.GetUIDByPublicKeyTransfer(Craft(rows[2].content).c_str(), nullptr), -101);
  // A transfer whose signature does not verify: the wrapper's code, nothing written.
  std::string tampered = Craft(rows[2].content);
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_NE(engine.SavePublicKeyFromTransfer(Dir(u"in").c_str(), tampered.c_str()), 0);
  EXPECT_FALSE(plat::FileExists(Dir(u"in") + plat::kPathDelimiter + u"Tmp_cert.pem"));

  // Building: a UID or data past its field, a text that leaves no room for its zero.
  std::string transfer(25096, '\0');
  EXPECT_EQ(engine.BuildTransfer(std::u16string(256, u'U'), ok.data(), 1, transfer.data()), -110);
  const std::string big(8193, 'D');
  EXPECT_EQ(engine.BuildTransfer(u"0C03", big.data(), 8193, transfer.data()), -112);
  RoomEngine small;
  for (int32_t n : {magnacsp::kPrmCurrentCert, magnacsp::kPrmCertsDir, magnacsp::kPrmPrivateDir,
                    magnacsp::kPrmCADir, magnacsp::kPrmCRLDir, magnacsp::kPrmUIDType})
    ASSERT_EQ(small.SetCryptoParamValue(n, engine.Param(n).c_str()), 0);
  ASSERT_EQ(small.BuildTransfer(u"0C03", big.data(), 8192, transfer.data()), 0);
  const auto length = static_cast<int32_t>(std::strlen(transfer.c_str()));
  small.room = length;
  std::string untouched(25096, '#');
  EXPECT_EQ(small.BuildTransfer(u"0C03", big.data(), 8192, untouched.data()), -102);
  EXPECT_EQ(untouched, std::string(25096, '#'));
  small.room = length + 1;
  EXPECT_EQ(small.BuildTransfer(u"0C03", big.data(), 8192, untouched.data()), 0);
}

TEST_F(Transfers, IncludedIntoTheFolderTheCacheAndTheCAFolder) {
  const mptest::Cert& second = SharedOpsPki().second;
  std::string transfer(25096, '\0');
  ASSERT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), In(u"s.cer", second.der).c_str()), 0);
  ASSERT_EQ(engine.IncludePublicKeyTransfer(transfer.c_str()), 0);
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.cer")));
  EXPECT_FALSE(plat::FileExists(Pub(u"crt00001.cer")));
  // Again: the earlier copy is set aside.
  ASSERT_EQ(engine.IncludePublicKeyTransfer(transfer.c_str()), 0);
  EXPECT_TRUE(plat::FileExists(Pub(u"0B02.001")));
  // Without a certificates folder: into the cache only.
  TMPro2xCryptoEngine cacheOnly;
  for (int32_t n : {magnacsp::kPrmCurrentCert, magnacsp::kPrmPrivateDir, magnacsp::kPrmCADir,
                    magnacsp::kPrmCRLDir, magnacsp::kPrmUIDType})
    ASSERT_EQ(cacheOnly.SetCryptoParamValue(n, engine.Param(n).c_str()), 0);
  EXPECT_EQ(cacheOnly.IncludePublicKeyTransfer(transfer.c_str()), 0);
  EXPECT_EQ(engine.IncludePublicKeyTransfer(nullptr), -101);

  // A common name that would lead out of the folder: refused, nothing outside or left behind.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmUIDType, u"CN"), 0);
  static const mptest::Cert evil = mptest::MakeCert("../victim", 0x0E01, &SharedPki().ca);
  kittest::WriteFile(Dir(u"victim.cer"), "keep me");
  ASSERT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), In(u"e.cer", evil.der).c_str()), 0);
  EXPECT_EQ(engine.IncludePublicKeyTransfer(transfer.c_str()), -110);
  EXPECT_EQ(kittest::ReadFile(Dir(u"victim.cer")), "keep me");
  EXPECT_FALSE(plat::FileExists(Pub(u"crt00001.cer")));
  EXPECT_FALSE(plat::FileExists(Dir(u"victim.001")));

  // CA certificates: beside the ca.cer there is, numbered copies.
  const std::u16string ca = Dir(u"ca") + plat::kPathDelimiter;
  ASSERT_EQ(kittest::ReadFile(ca + u"ca.cer"), SharedPki().ca.der);
  for (const char16_t* name : {u"ca00001.cer", u"ca00002.cer", u"ca00003.cer"}) {
    SCOPED_TRACE(kittest::U8(name));
    ASSERT_EQ(engine.IncludeCACertificateFromTransfer(transfer.c_str()), 0);
    EXPECT_EQ(kittest::ReadFile(ca + name), evil.der);
  }
  EXPECT_EQ(engine.IncludeCACertificateFromTransfer("!!!!"), -101);
  EXPECT_FALSE(plat::FileExists(ca + u"ca00004.cer"));
  EXPECT_EQ(kittest::ReadFile(ca + u"ca.cer"), SharedPki().ca.der);
  // A folder without ca.cer: that name.
  plat::ForceDirectories(Dir(u"ca2"));
  kittest::WriteFile(Dir(u"ca2") + plat::kPathDelimiter + u"root.cer", SharedPki().ca.der);
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmCADir, Dir(u"ca2").c_str()), 0);
  ASSERT_EQ(engine.IncludeCACertificateFromTransfer(transfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(Dir(u"ca2") + plat::kPathDelimiter + u"ca.cer"), evil.der);
}

TEST_F(Transfers, CertificateAndRequestMatch) {
  std::string cert(25096, '\0'), other(25096, '\0');
  ASSERT_EQ(engine.GetPublicKeyTransfer(u"0A1B", cert.data()), 0);
  ASSERT_EQ(engine.GetPublicKeyTransferByFile(other.data(), In(u"r.req", "no request").c_str()), 0);
  int32_t match = 7;
  EXPECT_EQ(engine.CertAndRequestTransferMatch("!!!!", other.c_str(), match), -101);
  EXPECT_EQ(engine.CertAndRequestTransferMatch(cert.c_str(), nullptr, match), -101);
  EXPECT_NE(engine.CertAndRequestTransferMatch(cert.c_str(), other.c_str(), match), 0);
}

}  // namespace

namespace {

TEST_F(Transfers, ReportAndExportKinds) {
  std::string transfer(25096, '\0');
  ASSERT_EQ(engine.GetPublicKeyTransfer(u"0A1B", transfer.data()), 0);
  std::u16string report(8449, u'#');
  ASSERT_EQ(engine.GetReportByTransfer(transfer.c_str(), report.data()), 0);
  EXPECT_NE(std::u16string(report.c_str()).find(u"Test User"), std::u16string::npos);
  EXPECT_EQ(engine.GetReportByTransfer(transfer.c_str(), nullptr), -101);
  EXPECT_EQ(engine.GetReportByTransfer("!!!!", report.data()), -101);

  // Kind 6: the transfer's data, its PEM block when it has one, without a terminator.
  const std::string& pem = SharedPki().user.pem;
  ASSERT_EQ(engine.GetPublicKeyTransferByFile(transfer.data(), In(u"u.pem", "x" + pem).c_str()), 0);
  const std::string block = pem.substr(0, pem.find_last_not_of('\n') + 1);
  int32_t size = 0;
  ASSERT_EQ(engine.ExportObject(6, transfer.c_str(), 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(block.size()));
  std::string out(block.size() - 1, '#');
  size = static_cast<int32_t>(out.size());
  EXPECT_EQ(engine.ExportObject(6, transfer.c_str(), 0, 0, out.data(), size), -101);
  EXPECT_EQ(size, static_cast<int32_t>(block.size()));
  out.assign(block.size() + 4, '#');
  ASSERT_EQ(engine.ExportObject(6, transfer.c_str(), 0, 0, out.data(), size), 0);
  EXPECT_EQ(out, block + "####");

  // Kind 16: a transfer of a certificate under its UID, of anything else under the request's.
  size = 0;
  ASSERT_EQ(engine.ExportObject(16, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 25096);
  std::string made(25096, '\0');
  size = 25095;
  EXPECT_EQ(engine.ExportObject(16, pem.data(), static_cast<int32_t>(pem.size()), 0, made.data(), size),
            -101);
  EXPECT_EQ(size, 25096);
  const std::string& der = SharedOpsPki().second.der;
  ASSERT_EQ(engine.ExportObject(16, der.data(), static_cast<int32_t>(der.size()), 0, made.data(), size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(std::strlen(made.c_str())));
  EXPECT_EQ(UIDOf(made.c_str()), u"0B02");
  const std::string request = "a request";
  size = 25096;
  // Bytes that are no certificate make the detailed report, and the transfer is made as a request's.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmDetailErrorFile, Dir(u"detail.txt").c_str()), 0);
  ClearTrace();
  ASSERT_EQ(engine.ExportObject(16, request.data(), 9, 0, made.data(), size), 0);
  EXPECT_EQ(Calls("PrintDetailErrors"), 1);
  EXPECT_EQ(UIDOf(made.c_str()), u"Certificate Request");
  size = 25096;
  const std::string big(8193, 'R');
  EXPECT_EQ(engine.ExportObject(16, big.data(), 8193, 0, made.data(), size), -112);
}

}  // namespace

namespace {

class RemoteGeneration : public Transfers {
 protected:
  void SetUp() override {
    Transfers::SetUp();
    if (IsSkipped()) return;
    const std::pair<int32_t, std::u16string> values[] = {{magnacsp::kPrmRequest, Dir(u"new.p10")},
                                                         {magnacsp::kPrmNewKeysPath, Dir(u"new")},
                                                         {magnacsp::kPrmCountry + 3, u"Bank client"},
                                                         {magnacsp::kPrmCountry + 5, u"Remote User"}};
    for (const auto& [number, value] : values)
      ASSERT_EQ(engine.SetCryptoParamValue(number, value.c_str()), 0);
  }
  std::u16string Pending() const { return Dir(u"Tmp_cert.pem"); }
  // Starts a renewal and gives the bank's answer to it: the certificate issued on its request with the
  // given serial number, in a transfer under the UID the request left with (the current one).
  void RenewalAnswer(long serial, mptest::Cert& issued, std::string& answer) {
    std::string request(25096, '\0');
    int32_t step = 0;
    ASSERT_EQ(engine.RemoteGenerateStartEx(nullptr, request.data(), step), 0);
    magnacsp::TPublicKeyBlock block;
    ASSERT_EQ(engine.GetPublicKeyBlockByTransfer(request.c_str(), block), 0);
    issued =
        mptest::IssueFromRequest(std::string(block.Data.begin(), block.Data.end()), serial, SharedPki().ca);
    ASSERT_FALSE(issued.der.empty());
    answer.assign(25096, '\0');
    ASSERT_EQ(engine.BuildTransfer(u"0A1B", issued.der.data(), static_cast<int32_t>(issued.der.size()),
                                   answer.data()),
              0);
  }
};

TEST_F(RemoteGeneration, PlainTextStepsInstallTheCertificateUnderItsOwnUID) {
  EXPECT_EQ(engine.GetRemoteGenType(), 1);
  std::string request(25096, '\0');
  int32_t step = 20;
  ASSERT_EQ(engine.RemoteGenerateStartEx(nullptr, request.data(), step), 0);
  EXPECT_EQ(step, 1);
  request.resize(std::strlen(request.c_str()));
  ASSERT_EQ(request.rfind("-----BEGIN ", 0), 0u) << request;
  EXPECT_TRUE(plat::FileExists(Pending()));
  const mptest::Cert issued = mptest::IssueFromRequest(request, 0x0D05, SharedPki().ca);
  ASSERT_FALSE(issued.pem.empty());

  // The host turns to the new key; the finish installs its certificate and names the folder's copy by
  // the certificate's own UID.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmPrivateDir, Dir(u"new").c_str()), 0);
  step = 20;
  ASSERT_EQ(engine.RemoteGenerateFinishEx(issued.pem.c_str(), step), 0);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0D05.cer")), issued.pem);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), issued.pem);
  // A certificate of another key is refused and installs nothing, in the correspondents' folder either.
  step = 22;
  EXPECT_NE(engine.RemoteGenerateFinishEx(SharedOpsPki().second.pem.c_str(), step), 0);
  EXPECT_EQ(step, 22);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), issued.pem);
  EXPECT_FALSE(plat::FileExists(Pub(u"0B02.cer")));
}

TEST_F(RemoteGeneration, TransferStepsAndAdvancesWithoutAKeyOrCertificate) {
  std::string transfer(25096, '\0');
  int32_t step = 10;
  ASSERT_EQ(engine.RemoteGenerateStartEx(u"ignored", transfer.data(), step), 0);
  EXPECT_EQ(step, 1);
  magnacsp::TPublicKeyBlock block;
  ASSERT_EQ(engine.GetPublicKeyBlockByTransfer(transfer.c_str(), block), 0);
  EXPECT_FALSE(block.Data.empty());
  EXPECT_EQ(kittest::ReadFile(Pending()), std::string(block.Data.begin(), block.Data.end()));
  EXPECT_EQ(engine.RemoteGenerateStartEx(nullptr, nullptr, step), -101);

  // No current certificate file: a finish at step 0 or 20 only advances the step.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmCurrentCert, Dir(u"missing.cer").c_str()), 0);
  for (int32_t start : {0, 20}) {
    step = start;
    EXPECT_EQ(engine.RemoteGenerateFinishEx(start == 0 ? "anything" : nullptr, step), 0);
    EXPECT_EQ(step, start + 2);
  }
  step = 22;
  EXPECT_EQ(engine.RemoteGenerateFinishEx(nullptr, step), -101);
  EXPECT_FALSE(plat::FileExists(Dir(u"missing.cer")));
  // A block UID that would name a file outside the certificates folder: refused before any write.
  const std::string der = SharedPki().user.der;
  std::string evil(25096, '\0');
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmCurrentCert, Dir(u"self.cer").c_str()), 0);
  ASSERT_EQ(engine.BuildTransfer(u"..\\victim", der.data(), static_cast<int32_t>(der.size()), evil.data()),
            0);
  step = 2;
  EXPECT_EQ(engine.RemoteGenerateFinishEx(evil.c_str(), step), -110);
  EXPECT_EQ(step, 2);
  EXPECT_FALSE(plat::FileExists(Dir(u"victim.cer")));

  // No own certificate at all: starting steps advance by 2, any other answers the lookup's code.
  TMPro2xCryptoEngine bare;
  for (int32_t n :
       {magnacsp::kPrmCertsDir, magnacsp::kPrmPrivateDir, magnacsp::kPrmCADir, magnacsp::kPrmCRLDir})
    ASSERT_EQ(bare.SetCryptoParamValue(n, engine.Param(n).c_str()), 0);
  ASSERT_EQ(bare.SetCryptoParamValue(magnacsp::kPrmCurrentCert, Dir(u"missing.cer").c_str()), 0);
  for (int32_t start : {0, 10, 20}) {
    step = start;
    EXPECT_EQ(bare.RemoteGenerateStartEx(nullptr, transfer.data(), step), 0);
    EXPECT_EQ(step, start + 2);
  }
  step = 12;
  EXPECT_NE(bare.RemoteGenerateStartEx(nullptr, transfer.data(), step), 0);
  EXPECT_EQ(step, 12);
}

TEST_F(RemoteGeneration, RequestForANewKey) {
  int32_t size = 0;
  ASSERT_EQ(engine.ExportObject(11, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 12352);
  std::string out(12352, '\0');
  size = 12351;
  EXPECT_EQ(engine.ExportObject(11, nullptr, 0, 0, out.data(), size), -117);
  EXPECT_EQ(size, 12352);
  ASSERT_EQ(engine.ExportObject(11, nullptr, 0, 0, out.data(), size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(std::strlen(out.c_str())));
  EXPECT_EQ(out.rfind("-----BEGIN ", 0), 0u);
  // With the token identifier: two Base64 lines, no terminator.
  size = 12352;
  out.assign(12352, '#');
  ASSERT_EQ(engine.ExportObject(11, nullptr, 0, 2, out.data(), size), 0);
  const std::string joined = out.substr(0, static_cast<std::size_t>(size));
  EXPECT_NE(joined.find("\r\n"), std::string::npos);
  EXPECT_EQ(out[static_cast<std::size_t>(size)], '#');
  // A request that cannot be made makes the detailed report.
  ASSERT_EQ(engine.SetCryptoParamValue(magnacsp::kPrmDetailErrorFile, Dir(u"detail.txt").c_str()), 0);
  Inject("NewKeysGenerationEx code=180\n");
  ClearTrace();
  size = 12352;
  EXPECT_NE(engine.ExportObject(11, nullptr, 0, 0, out.data(), size), 0);
  EXPECT_EQ(Calls("PrintDetailErrors"), 1);
}

}  // namespace

namespace {

TEST_F(Transfers, ReaderNameOfASignature) {
  const std::string data = "order";
  std::string sign(9216, '\0');
  int32_t signSize = 9216;
  ASSERT_EQ(engine.SignData(data.data(), 5, sign.data(), signSize, nullptr), 0);
  sign.resize(static_cast<std::size_t>(signSize));
  const auto tagged = [&](const std::string& value) {
    std::string out(sign.size() + 1024, '\0');
    auto size = static_cast<int32_t>(out.size());
    EXPECT_EQ(crt::IntelAddSignerUnauthAttr("2.5.4.5", sign.data(), signSize, value, out.data(), size), 0);
    out.resize(static_cast<std::size_t>(size));
    return out;
  };
  int32_t size = 0;
  ASSERT_EQ(engine.ExportObject(52, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 255);
  char name[255];
  size = 255;
  EXPECT_EQ(engine.ExportObject(52, nullptr, 0, 0, name, size), -101);
  // No such attribute: the lookup's code.
  EXPECT_NE(engine.ExportObject(52, sign.data(), signSize, 0, name, size), 0);
  const std::string withReader = tagged("[Reader A]:xyz");
  size = 8;
  EXPECT_EQ(
      engine.ExportObject(52, withReader.data(), static_cast<int32_t>(withReader.size()), 0, name, size),
      -101);
  EXPECT_EQ(size, 9);
  ASSERT_EQ(
      engine.ExportObject(52, withReader.data(), static_cast<int32_t>(withReader.size()), 0, name, size), 0);
  EXPECT_EQ(size, 8);
  EXPECT_STREQ(name, "Reader A");
  // A value without the tagged form: an empty name.
  const std::string untagged = tagged("xyz");
  size = 255;
  ASSERT_EQ(engine.ExportObject(52, untagged.data(), static_cast<int32_t>(untagged.size()), 0, name, size),
            0);
  EXPECT_EQ(size, 0);
  EXPECT_STREQ(name, "");
}

}  // namespace

namespace {

TEST_F(RemoteGeneration, TransferStepsMatchAndInstall) {
  std::string request(25096, '\0');
  int32_t step = 0;
  ASSERT_EQ(engine.RemoteGenerateStartEx(nullptr, request.data(), step), 0);
  EXPECT_EQ(step, 1);
  magnacsp::TPublicKeyBlock block;
  ASSERT_EQ(engine.GetPublicKeyBlockByTransfer(request.c_str(), block), 0);
  EXPECT_EQ(block.UID, "0A1B");
  const mptest::Cert issued =
      mptest::IssueFromRequest(std::string(block.Data.begin(), block.Data.end()), 0x0D06, SharedPki().ca);
  ASSERT_FALSE(issued.der.empty());
  std::string cert(25096, '\0'), own(25096, '\0');
  ASSERT_EQ(
      engine.BuildTransfer(u"0D06", issued.der.data(), static_cast<int32_t>(issued.der.size()), cert.data()),
      0);
  ASSERT_EQ(engine.GetPublicKeyTransfer(u"0A1B", own.data()), 0);
  int32_t match = 7;
  ASSERT_EQ(engine.CertAndRequestTransferMatch(cert.c_str(), request.c_str(), match), 0);
  EXPECT_NE(match, 0);
  ASSERT_EQ(engine.CertAndRequestTransferMatch(own.c_str(), request.c_str(), match), 0);
  EXPECT_EQ(match, 0);
  // A block naming an existing correspondent, with a certificate of another key: refused, and that
  // correspondent's certificate stays as it was.
  const std::string& second = SharedOpsPki().second.der;
  AddPublic(SharedOpsPki().second, u"0B02");
  std::string foreign(25096, '\0');
  ASSERT_EQ(engine.BuildTransfer(u"0B02", second.data(), static_cast<int32_t>(second.size()), foreign.data()),
            0);
  step = 0;
  EXPECT_EQ(engine.RemoteGenerateFinishEx(foreign.c_str(), step), magnacsp::kErrKeyMismatch);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0B02.cer")), second);
  EXPECT_FALSE(plat::FileExists(Pub(u"0B02.001")));
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), SharedPki().user.der);
  // The finish of a transfer names the folder's copy by the block's UID.
  step = 0;
  const int32_t rc = engine.RemoteGenerateFinishEx(cert.c_str(), step);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0D06.cer")), issued.der);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), issued.der);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self1.cer")), SharedPki().user.der);
}

#ifndef _WIN32
// A renewal's finish that cannot write changes nothing; once the cause is gone the renewal completes
// and the old own certificate stays in the installation under numbered names.
TEST_F(RemoteGeneration, ARenewalThatCannotWriteKeepsTheOldCertificate) {
  AddPublic(SharedPki().user, u"0A1B");
  mptest::Cert issued;
  std::string answer;
  ASSERT_NO_FATAL_FAILURE(RenewalAnswer(0x0D07, issued, answer));
  int32_t step = 0;
  EXPECT_EQ(mgtest::WithFileSizeLimit(256,
                                      [&] {
                                        int32_t first = 0;
                                        return engine.RemoteGenerateFinishEx(answer.c_str(), first);
                                      }),
            magnacsp::kErrRemoteGenIO);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), SharedPki().user.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0A1B.cer")), SharedPki().user.der);
  EXPECT_FALSE(plat::FileExists(Pub(u"0A1B.001")));
  step = 0;
  ASSERT_EQ(engine.RemoteGenerateFinishEx(answer.c_str(), step), 0);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), issued.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0A1B.cer")), issued.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0A1B.001")), SharedPki().user.der);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self1.cer")), SharedPki().user.der);
}
#endif

// A renewal whose own certificate cannot be kept aside after the correspondents' copy of it was written
// (a folder holds the name the previous own certificate would take): that copy is put back, nothing of
// the call is left; once the name is free the renewal completes.
TEST_F(RemoteGeneration, ARenewalFailingAtTheOwnCertificatePutsTheCorrespondentsCopyBack) {
  AddPublic(SharedPki().user, u"0A1B");
  mptest::Cert issued;
  std::string answer;
  ASSERT_NO_FATAL_FAILURE(RenewalAnswer(0x0D08, issued, answer));
  int32_t step = 0;
  ASSERT_TRUE(plat::ForceDirectories(Dir(u"self1.cer")));
  step = 0;
  EXPECT_EQ(engine.RemoteGenerateFinishEx(answer.c_str(), step), magnacsp::kErrRemoteGenIO);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), SharedPki().user.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0A1B.cer")), SharedPki().user.der);
  EXPECT_FALSE(plat::FileExists(Pub(u"0A1B.001")));
  ASSERT_TRUE(plat::RemoveDir(Dir(u"self1.cer")));
  step = 0;
  ASSERT_EQ(engine.RemoteGenerateFinishEx(answer.c_str(), step), 0);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self.cer")), issued.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0A1B.cer")), issued.der);
  EXPECT_EQ(kittest::ReadFile(Pub(u"0A1B.001")), SharedPki().user.der);
  EXPECT_EQ(kittest::ReadFile(Dir(u"self1.cer")), SharedPki().user.der);
}

}  // namespace
