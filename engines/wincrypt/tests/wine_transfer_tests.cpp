// Public key transfers of the engine object under Wine with the test PKI: the user's transfer read by the
// correspondent's engine (UID, content, the saved file, reports), the SafeTouch layout with the hardware
// digest on a token provider, and hostile transfers. The engine's own signing operations stand in here
// as a derived engine that signs and unsigns through the wrapper with the test keys.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MIMECODE.h"
#include "capi2_h.h"
#include "capi_test_der.h"
#include "capi_test_env.h"
#include "capi_test_pki.h"
#include "ce_capi2.h"
#include "kittest.h"
#include "wine_support.h"

namespace {

using capi::TCryptoAPI20_DLL;
using capi::TCryptoAPI20Engine;
using capitest::Pki;
using capitest::TTestPki;

constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr char16_t kRsa[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr char16_t kEToken[] = u"GOST R 34.10-2001 eToken CSP";

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-transfer\\"; }
// The correspondent's installation: its own certificate, the CA, the user as its correspondent (a transfer
// is read only from a known sender).
std::u16string PeerDir() { return Dir() + u"peer\\"; }

bool Prepare(const TTestPki& pki) {
  // The token provider's name served by Wine's RSA provider, so that its keys are the test keys.
  return capitest::RegisterRsaenhProvider(kEToken, PROV_RSA_AES) &&
         capitest::WriteInstallation(PeerDir(), pki, pki.Abonent.Der, {u"SAVED"}) &&
         kittest::WriteFile(PeerDir() + u"ABONENTS\\known.cer", pki.User.Der);
}
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

// The engine with signing operations over the wrapper; it keeps the last block it signed.
class TSigningEngine : public TCryptoAPI20Engine {
 public:
  int32_t AddSign(void* mData, int32_t& mSize, char16_t*) override {
    LastSigned.assign(static_cast<BYTE*>(mData), static_cast<BYTE*>(mData) + mSize);
    TCryptoAPI20_DLL* w = nullptr;
    if (int32_t rc = GetCryptoAPI(true, w)) return rc;
    capi::TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    // The test keys are in no SafeTouch reader: the hardware digest changes the block, not the signing.
    ids.UseHardwareDigest = 0;
    uint32_t size = static_cast<uint32_t>(mSize);
    const int32_t rc =
        w->AddSign(mData, size, size + GetMaxSignAddition(), ids, kSha1, 5, 60, true, false, 0);
    mSize = static_cast<int32_t>(size);
    return rc;
  }
  int32_t RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) override {
    TCryptoAPI20_DLL* w = nullptr;
    if (int32_t rc = GetCryptoAPI(true, w)) return rc;
    capi::TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    uint32_t size = static_cast<uint32_t>(mSize);
    std::u16string signer;
    const int32_t rc = w->RemoveSign(mData, size, ids, signer);
    mSize = static_cast<int32_t>(size);
    if (rc == 0) std::memcpy(UID, signer.c_str(), (signer.size() + 1) * sizeof(char16_t));
    return rc;
  }
  std::vector<BYTE> LastSigned;
};

std::unique_ptr<TSigningEngine> Engine(const std::u16string& dir, const char16_t* container,
                                       const char16_t* provider = kRsa) {
  auto e = std::make_unique<TSigningEngine>();
  e->SetCryptoParamValue(1, provider);
  e->SetCryptoParamValue(3, (dir + u"self.cer").c_str());
  e->SetCryptoParamValue(4, (dir + u"CA").c_str());
  e->SetCryptoParamValue(5, (dir + u"ABONENTS").c_str());
  e->SetCryptoParamValue(22, u"CN");
  e->SetCryptoParamValue(23, container);
  return e;
}

class WincryptTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(capitest::PkiReady());
    user = Engine(Dir(), u"FIXED_NAME:kit-test-user");
    peer = Engine(PeerDir(), u"FIXED_NAME:kit-test-abonent");
  }
  // The user's transfer of a buffer (ExportObject 16).
  std::string TransferOf(TSigningEngine& e, const std::vector<BYTE>& data) {
    int32_t size = 0;
    EXPECT_EQ(e.ExportObject(16, data.data(), static_cast<int32_t>(data.size()), 0, nullptr, size), 0);
    EXPECT_EQ(size, e.GetMaxPublicKeyTransferSize());
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    int32_t shorter = size - 1;
    EXPECT_EQ(e.ExportObject(16, data.data(), static_cast<int32_t>(data.size()), 0, text.data(), shorter), 5);
    EXPECT_EQ(shorter, size);
    const int32_t rc =
        e.ExportObject(16, data.data(), static_cast<int32_t>(data.size()), 0, text.data(), size);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {};
    EXPECT_EQ(static_cast<std::size_t>(size), std::strlen(text.c_str()));
    text.resize(static_cast<std::size_t>(size));
    return text;
  }
  std::unique_ptr<TSigningEngine> user, peer;
};

std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(WincryptTransfers, CorrespondentReadsTheUsersTransfer) {
  const std::vector<BYTE>& der = Pki().User.Der;
  const std::string transfer = TransferOf(*user, der);
  ASSERT_FALSE(transfer.empty());
  ASSERT_EQ(user->LastSigned.size(), 13828u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(user->LastSigned.data()) + 256), "Kit Test User.cer");

  char16_t uid[256] = {};
  ASSERT_EQ(peer->GetUIDByPublicKeyTransfer(transfer.c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), U16(Pki().User.CommonName));
  EXPECT_EQ(peer->GetUIDByPublicKeyTransfer(transfer.c_str(), nullptr), 23);

  // Kind 6: size 0 with a buffer gives 5 and the length; then the certificate's bytes.
  std::vector<BYTE> content(der.size());
  int32_t size = 0;
  EXPECT_EQ(peer->ExportObject(6, transfer.c_str(), 0, 0, content.data(), size), 5);
  EXPECT_EQ(size, static_cast<int32_t>(der.size()));
  ASSERT_EQ(peer->ExportObject(6, transfer.c_str(), 0, 0, content.data(), size), 0);
  EXPECT_EQ(content, der);

  // Saved into the correspondents' folder under the name the transfer carries; a second copy is numbered.
  ASSERT_EQ(peer->SavePublicKeyFromTransfer((PeerDir() + u"SAVED").c_str(), transfer.c_str()), 0);
  ASSERT_EQ(peer->SavePublicKeyFromTransfer((PeerDir() + u"SAVED").c_str(), transfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(PeerDir() + u"SAVED\\Kit Test User.cer"), std::string(der.begin(), der.end()));
  EXPECT_EQ(kittest::ReadFile(PeerDir() + u"SAVED\\Kit Test User0.cer"), std::string(der.begin(), der.end()));

  // The report of the transfer is the certificate's.
  std::u16string byTransfer(4097, u'\0'), byBuffer(4097, u'\0');
  ASSERT_EQ(peer->GetReportByTransfer(transfer.c_str(), byTransfer.data()), 0);
  ASSERT_EQ(
      peer->InternalGetReportByBuffer(der.data(), static_cast<int32_t>(der.size()), false, byBuffer.data()),
      0);
  EXPECT_EQ(byTransfer, byBuffer);
  EXPECT_NE(byTransfer[0], u'\0');
}

TEST_F(WincryptTransfers, HardwareDigestOnATokenProviderWritesTheSafeTouchBlock) {
  auto token = Engine(Dir(), u"FIXED_NAME:kit-test-user", kEToken);
  token->SetCryptoParamValue(34, u"1");  // Use hardware digest
  const std::vector<BYTE>& der = Pki().User.Der;
  std::string pem = "-----BEGIN CERTIFICATE-----\r\n" +
                    fnd::EncodeBuffer(der.data(), static_cast<int32_t>(der.size())) +
                    "\r\n-----END CERTIFICATE-----\r\n";
  const std::string transfer = TransferOf(*token, std::vector<BYTE>(pem.begin(), pem.end()));
  ASSERT_FALSE(transfer.empty());
  ASSERT_EQ(token->LastSigned.size(), 8708u);
  EXPECT_EQ(token->LastSigned[0], 0x01);
  EXPECT_EQ(token->LastSigned[86], 0xFF);
  EXPECT_EQ(token->LastSigned[88], 0xAB);
  EXPECT_EQ(token->LastSigned[89], 0x00);

  // Read back: the sender's UID, the Base64 body without markers, filed as UID.cer.
  char16_t uid[256] = {};
  ASSERT_EQ(peer->GetUIDByPublicKeyTransfer(transfer.c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), U16(Pki().User.CommonName));
  int32_t size = 0;
  ASSERT_EQ(peer->ExportObject(6, transfer.c_str(), 0, 0, nullptr, size), 0);
  std::string body(static_cast<std::size_t>(size), '\0');
  ASSERT_EQ(peer->ExportObject(6, transfer.c_str(), 0, 0, body.data(), size), 0);
  EXPECT_EQ(body, fnd::EncodeBuffer(der.data(), static_cast<int32_t>(der.size())));

  // The classic layout when the parameter is 0, or with another provider.
  token->SetCryptoParamValue(34, u"0");
  ASSERT_FALSE(TransferOf(*token, der).empty());
  EXPECT_EQ(token->LastSigned.size(), 13828u);
}

TEST_F(WincryptTransfers, HostileTransfers) {
  // A block whose file name is a path lands as new.cer; one whose data length is impossible is refused.
  std::vector<BYTE> block(13828, 0);
  const std::vector<BYTE>& der = Pki().Abonent.Der;
  std::memcpy(block.data(), "Kit Test Abonent", 16);
  const char evil[] = "..\\..\\evil.exe";
  std::memcpy(block.data() + 256, evil, sizeof evil - 1);
  const int32_t n = static_cast<int32_t>(der.size());
  std::memcpy(block.data() + 512, &n, 4);
  std::memcpy(block.data() + 516, der.data(), der.size());
  auto sign = [&](std::vector<BYTE> b) {
    int32_t size = static_cast<int32_t>(b.size());
    b.resize(b.size() + 8192);
    EXPECT_EQ(user->AddSign(b.data(), size, nullptr), 0);
    return fnd::EncodeBuffer(b.data(), size);
  };
  const std::string hostile = sign(block);
  ASSERT_EQ(peer->SavePublicKeyFromTransfer((PeerDir() + u"SAVED").c_str(), hostile.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(PeerDir() + u"SAVED\\new.cer"), std::string(der.begin(), der.end()));
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<const wchar_t*>((Dir() + u"evil.exe").c_str())),
            INVALID_FILE_ATTRIBUTES);

  const int32_t bad = 5000;
  std::memcpy(block.data() + 512, &bad, 4);
  const std::string tooLong = sign(block);
  char16_t uid[256] = {};
  EXPECT_EQ(peer->GetUIDByPublicKeyTransfer(tooLong.c_str(), uid), 23);
  // Not a transfer at all.
  EXPECT_EQ(peer->GetUIDByPublicKeyTransfer("", uid), 23);
  EXPECT_EQ(peer->GetUIDByPublicKeyTransfer("!!!!", uid), 23);
  EXPECT_NE(peer->GetUIDByPublicKeyTransfer("QUJDRA==", uid), 0);
}

TEST_F(WincryptTransfers, MProBlockWithARequest) {
  // As the M-Pro engine sends it: name, text length, PEM text; the report is the request's.
  const std::vector<BYTE> request = capitest::Request({{"2.5.4.3", 0x0C, "Kit Test Request"}}, {});
  const std::string body = fnd::EncodeBuffer(request.data(), static_cast<int32_t>(request.size()));
  const std::string pem =
      "-----BEGIN CERTIFICATE REQUEST-----\r\n" + body + "\r\n-----END CERTIFICATE REQUEST-----\r\n";
  std::vector<BYTE> block(8452, 0);
  std::memcpy(block.data(), "Kit Test Request", 16);
  const int32_t n = static_cast<int32_t>(pem.size());
  std::memcpy(block.data() + 256, &n, 4);
  std::memcpy(block.data() + 260, pem.data(), pem.size());
  int32_t size = static_cast<int32_t>(block.size());
  block.resize(block.size() + 8192);
  ASSERT_EQ(user->AddSign(block.data(), size, nullptr), 0);
  const std::string transfer = fnd::EncodeBuffer(block.data(), size);
  capi::TPublicKeyBlockFields fields;
  ASSERT_EQ(peer->GetPublicKeyBlockByTransfer(transfer.c_str(), fields), 0);
  EXPECT_EQ(fields.UID, "Kit Test Request");
  EXPECT_EQ(fields.FileName, "Kit Test Request.req");
  EXPECT_EQ(std::string(fields.Data.begin(), fields.Data.end()), body);
  std::u16string byTransfer(4097, u'\0'), byBuffer(4097, u'\0');
  ASSERT_EQ(peer->GetReportByTransfer(transfer.c_str(), byTransfer.data()), 0);
  ASSERT_EQ(peer->InternalGetReportByBuffer(request.data(), static_cast<int32_t>(request.size()), false,
                                            byBuffer.data()),
            0);
  EXPECT_EQ(byTransfer, byBuffer);
  EXPECT_NE(std::u16string(byTransfer.c_str()).find(u"Kit Test Request"), std::u16string::npos);
}

TEST_F(WincryptTransfers, BuildingRefusals) {
  std::string transfer;
  const std::vector<BYTE>& der = Pki().User.Der;
  EXPECT_EQ(user->PreparePublicKeyTransferByBuffer(u"Kit Test User", transfer, false, false, der.data(),
                                                   static_cast<int32_t>(der.size()), u""),
            3);
  char16_t text[256] = {};
  user->GetCryptoErrorString(3, text);
  EXPECT_NE(std::u16string(text).find(u"Unable to prepare transfer with empty filename!"),
            std::u16string::npos);
  // Data over 3072 bytes that gives no shorter DER form: 15.
  const std::vector<BYTE> big(3073, 'A');
  EXPECT_EQ(user->PreparePublicKeyTransferByBuffer(u"Kit Test User", transfer, false, false, big.data(), 3073,
                                                   u"x.req"),
            15);
  // No UID location: 20.
  user->SetCryptoParamValue(22, u"");
  int32_t size = user->GetMaxPublicKeyTransferSize();
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  EXPECT_EQ(user->ExportObject(16, der.data(), static_cast<int32_t>(der.size()), 0, out.data(), size), 20);
}

TEST_F(WincryptTransfers, TransferOfAFile) {
  // A certificate file (".CER" in any case) travels as UID.cer; a request file under its path.
  const std::vector<BYTE>& der = Pki().User.Der;
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"mine.CER", der));
  const std::vector<BYTE> request = capitest::Request({{"2.5.4.3", 0x0C, "Kit Test Request"}}, {});
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"new key.req", request));
  struct Case {
    std::u16string file;
    std::string uid, fileName;
    const std::vector<BYTE>& data;
  } cases[] = {
      {Dir() + u"mine.CER", "Kit Test User", "Kit Test User.cer", der},
      {Dir() + u"new key.req", "Kit Test Request", "", request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    std::string transfer(static_cast<std::size_t>(user->GetMaxPublicKeyTransferSize()) + 1, '\0');
    ASSERT_EQ(user->GetPublicKeyTransferByFile(transfer.data(), c.file.c_str()), 0);
    ASSERT_EQ(user->LastSigned.size(), 13828u);
    const std::string name(reinterpret_cast<const char*>(user->LastSigned.data()) + 256);
    EXPECT_EQ(name, c.fileName.empty() ? std::string(c.file.begin(), c.file.end()) : c.fileName);
    capi::TPublicKeyBlockFields block;
    ASSERT_EQ(peer->GetPublicKeyBlockByTransfer(transfer.c_str(), block), 0);
    EXPECT_EQ(block.UID, c.uid);
    EXPECT_EQ(block.Data, c.data);
  }
  // The receiver does not take a path from a transfer, only its name part: the request lands as
  // "new key.req" in the receiver's folder, written over an older one.
  std::string transfer(static_cast<std::size_t>(user->GetMaxPublicKeyTransferSize()) + 1, '\0');
  ASSERT_EQ(user->GetPublicKeyTransferByFile(transfer.data(), (Dir() + u"new key.req").c_str()), 0);
  ASSERT_EQ(peer->SavePublicKeyFromTransfer((PeerDir() + u"SAVED").c_str(), transfer.c_str()), 0);
  ASSERT_EQ(peer->SavePublicKeyFromTransfer((PeerDir() + u"SAVED").c_str(), transfer.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(PeerDir() + u"SAVED\\new key.req"),
            std::string(request.begin(), request.end()));
  EXPECT_EQ(
      GetFileAttributesW(reinterpret_cast<const wchar_t*>((PeerDir() + u"SAVED\\new key0.req").c_str())),
      INVALID_FILE_ATTRIBUTES);
  // A missing file: the reader's code.
  EXPECT_NE(user->GetPublicKeyTransferByFile(transfer.data(), (Dir() + u"missing.cer").c_str()), 0);
}

TEST_F(WincryptTransfers, CorrespondentsCertificateAndLongTexts) {
  int32_t size = 0;
  EXPECT_EQ(user->ExportObject(1, u"Kit Test Abonent", 0, 0, nullptr, size), 0);
  // Kind 1: the PEM text without a terminator.
  ASSERT_GT(size, 0);
  std::string pem(static_cast<std::size_t>(size), '\0');
  int32_t shorter = size - 1;
  EXPECT_EQ(user->ExportObject(1, u"Kit Test Abonent", 0, 0, pem.data(), shorter), 5);
  EXPECT_EQ(shorter, size);
  ASSERT_EQ(user->ExportObject(1, u"Kit Test Abonent", 0, 0, pem.data(), size), 0);
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

  // The correspondent's transfer carries that text under UID.cer.
  std::string transfer(static_cast<std::size_t>(user->GetMaxPublicKeyTransferSize()) + 1, '\0');
  ASSERT_EQ(user->GetPublicKeyTransfer(u"Kit Test Abonent", transfer.data()), 0);
  capi::TPublicKeyBlockFields block;
  ASSERT_EQ(peer->GetPublicKeyBlockByTransfer(transfer.c_str(), block), 0);
  EXPECT_EQ(block.UID, "Kit Test Abonent");
  EXPECT_EQ(block.FileName, "Kit Test Abonent.cer");
  EXPECT_EQ(std::string(block.Data.begin(), block.Data.end()), pem);

  // A certificate text over 3072 bytes travels as DER; a request text that long cannot.
  std::string longText;
  while (longText.size() <= 3072) longText += "Subject: Kit Test User\r\n";
  longText += pem;
  std::string out;
  ASSERT_EQ(
      user->PreparePublicKeyTransferByBuffer(u"Kit Test User", out, false, false, longText.data(),
                                             static_cast<int32_t>(longText.size()), u"Kit Test User.cer"),
      0);
  ASSERT_EQ(peer->GetPublicKeyBlockByTransfer(out.c_str(), block), 0);
  EXPECT_EQ(block.Data, Pki().Abonent.Der);
  const std::vector<BYTE> request = capitest::Request({{"2.5.4.3", 0x0C, "Kit Test Request"}}, {});
  std::string longRequest(3073 - request.size(), ' ');
  longRequest.append(request.begin(), request.end());
  EXPECT_EQ(user->PreparePublicKeyTransferByBuffer(u"Kit Test User", out, false, false, longRequest.data(),
                                                   static_cast<int32_t>(longRequest.size()), u"x.req"),
            15);
}

TEST_F(WincryptTransfers, OwnCertificateFlags) {
  int32_t value = -1, size = 0;
  for (int32_t kind : {12, 13}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(user->ExportObject(kind, nullptr, 0, 0, nullptr, size), 0);
    EXPECT_EQ(size, 4);
    size = 3;
    EXPECT_EQ(user->ExportObject(kind, nullptr, 0, 0, &value, size), 5);
    EXPECT_EQ(size, 4);
    ASSERT_EQ(user->ExportObject(kind, nullptr, 0, 0, &value, size), 0);
    EXPECT_EQ(value, 1);
  }
  // No own certificate file and none handed over: 0.
  auto bare = Engine(Dir(), u"FIXED_NAME:kit-test-user");
  bare->SetCryptoParamValue(3, u"");
  ASSERT_EQ(bare->ExportObject(12, nullptr, 0, 0, &value, size), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace
