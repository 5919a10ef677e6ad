// The stand-in's cryptographic cycle as the engine drives it: a key container, a key, a request, a
// certificate from a test CA, the information records, signed and enveloped data; each step with the
// errors that matter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "mpro_fixture.h"
#include "test_pki.h"

namespace mptest {
namespace {

class CycleTest : public StandinTest {
 protected:
  // A key in a container of the temporary folder, protected by a password, its request issued by the CA.
  void MakeOwnKey(const std::string& password = "secret") {
    // The container must exist before key generation. Once the container holds a key, a second
    // PSE_Generation on it fails with 180.
    folder_ = Path(u"keys");
    ASSERT_EQ(lib_->PSE_Generation(folder_.c_str(), 0, 0, 1), 0);
    ASSERT_EQ(lib_->SetNewKeysAlgorithm("ECR3410"), 0);
    // Clears names left over, so the subject holds only the three attributes set here; the
    // information test counts exactly three.
    ASSERT_EQ(lib_->ResetDistinguishedName(), 0);
    ASSERT_EQ(lib_->SetCommonName("Иванов Иван"), 0);
    ASSERT_EQ(lib_->SetCountry("RU"), 0);
    ASSERT_EQ(lib_->SetDistinguishedNameAttribute("1.2.643.100.1", "1027700000000"), 0);
    // This password answers the new-key request made during NewKeysGenerationEx.
    SetPasswords({password});
    ASSERT_EQ(lib_->NewKeysGenerationEx(folder_.c_str(), "", nullptr, "", 0), 0);
    request_ = Path(u"request.pem");
    ASSERT_EQ(lib_->MakePSECertificateRequestEx(request_.c_str(), folder_.c_str(), nullptr, nullptr, nullptr,
                                                0, nullptr, nullptr),
              0);
    // The CA issues the certificate from the request with serial 0x1A2B, which later checks look
    // for as "1A2B".
    cert_ = IssueFromRequest(kittest::ReadFile(kittest::U16(request_)), 0x1A2B, ca_);
    ASSERT_FALSE(cert_.der.empty());
    // Cleared so each test counts only its own password requests.
    CallbackAnswers().asked.clear();
  }
  // The CA, the own certificate and its key loaded into the context.
  void LoadOwn() {
    // The CA goes in first and the own certificate before the container's keys. AddPSEPrivateKeys
    // asks for the password through the callbacks, so SetPasswords must come before LoadOwn.
    ASSERT_EQ(lib_->AddCAFromBuffer(ca_.der.data(), static_cast<int32_t>(ca_.der.size())), 0);
    ASSERT_EQ(lib_->AddCertificateFromBuffer(cert_.der.data(), static_cast<int32_t>(cert_.der.size())), 0);
    ASSERT_EQ(lib_->AddPSEPrivateKeys(folder_.c_str(), 0), 0);
  }
  int32_t Len(const Cert& c) const { return static_cast<int32_t>(c.der.size()); }

  // Made with each fixture object, so every test gets its own CA.
  Cert ca_ = MakeCert("Test CA", 1, nullptr, -10, 3650, true);
  Cert cert_;
  std::string folder_, request_;
};

TEST_F(CycleTest, KeyContainerRequestAndCertificateInformation) {
  MakeOwnKey();
  // The new key's password came through the new-password callback; the container now holds objects.
  EXPECT_EQ(lib_->PSE_Generation(folder_.c_str(), 0, 0, 1), 180);
  const std::string requestPem = kittest::ReadFile(kittest::U16(request_));
  EXPECT_NE(requestPem.find("-----BEGIN CERTIFICATE REQUEST-----"), std::string::npos);

  mpro::TCertificateInfo info = {};
  // The record's fields are filled by the library. FreeCertificateInfo releases them and sets them
  // to nil, as the check after it shows.
  ASSERT_EQ(lib_->GetCertificateInfoBufferEx(cert_.der.data(), Len(cert_), &info), 0);
  EXPECT_STREQ(info.SerialNumber, "1A2B");
  EXPECT_STREQ(info.CommonName, "Иванов Иван");
  ASSERT_NE(info.NotAfter, nullptr);
  EXPECT_EQ(std::strlen(info.NotAfter), 19u);
  EXPECT_EQ(info.NotAfter[2], '.');
  // The record names rsaEncryption although ECR3410 was chosen, so the key that was made is RSA.
  // The printout continues indented under that line.
  EXPECT_EQ(std::string(info.PublicKey).rfind("Public Key Algorithm: rsaEncryption\n        ", 0), 0u)
      << info.PublicKey;
  EXPECT_NE(info.Signature, nullptr);
  // The text printout gives the serial in lowercase hex with a 0x prefix, unlike the SerialNumber
  // field.
  EXPECT_NE(std::string(info.Text).find("0x1a2b"), std::string::npos);
  lib_->FreeCertificateInfo(&info);
  EXPECT_EQ(info.SerialNumber, nullptr);

  // The request's record, context and subject names.
  mpro::TRequestInfo reqInfo = {};
  ASSERT_EQ(lib_->GetRequestInfoBuffer(requestPem.data(), static_cast<int32_t>(requestPem.size()), &reqInfo),
            0);
  EXPECT_EQ(std::string(reqInfo.PublicKey).rfind("Public Key Algorithm: rsaEncryption\n", 0), 0u);
  lib_->FreeRequestInfo(&reqInfo);
  // Non-zero means a match: the own certificate matches its request and the CA certificate does
  // not.
  EXPECT_NE(lib_->CertAndRequestMatchBuffer(cert_.der.data(), Len(cert_), requestPem.data(),
                                            static_cast<int32_t>(requestPem.size())),
            0);
  EXPECT_EQ(lib_->CertAndRequestMatchBuffer(ca_.der.data(), Len(ca_), requestPem.data(),
                                            static_cast<int32_t>(requestPem.size())),
            0);

  void* context = lib_->MP_GetCertificateContext(mpro::kSourceBuffer, cert_.der.data(), Len(cert_));
  ASSERT_NE(context, nullptr);
  void* name = nullptr;
  int32_t nameLen = 0;
  // The subject comes back as a library buffer with its length, freed with FreeBuffer once the
  // attribute reads are done.
  ASSERT_EQ(lib_->MP_GetCertificateContextParam(context, mpro::kCertSubjectName, &name, &nameLen), 0);
  // Three attributes: the common name, the country and the one set by OID in MakeOwnKey.
  EXPECT_EQ(lib_->GetX509NameAttributeNumber(name, nameLen), 3);
  EXPECT_EQ(lib_->GetMessageProLastError(), 0);
  // A lookup by OID answers the value. Lookups by index follow the subject's order, so index 0 is
  // the common name and index 1 the country.
  EXPECT_EQ(Take(lib_->GetX509NameAttribute(name, nameLen, "1.2.643.100.1")), "1027700000000");
  // An absent OID answers nil, shown as "<nil>", and leaves 207, kErrParamNotFound, as the last
  // error.
  EXPECT_EQ(Take(lib_->GetX509NameAttribute(name, nameLen, "2.5.4.10")), "<nil>");
  EXPECT_EQ(lib_->GetMessageProLastError(), 207);
  EXPECT_EQ(Take(lib_->GetX509NameAttributeOID(name, nameLen, 0)), "2.5.4.3");
  EXPECT_EQ(Take(lib_->GetX509NameAttributeValue(name, nameLen, 1)), "RU");
  // Index 3 is one past the three attributes, so the answer is nil with 206, kErrIndex.
  EXPECT_EQ(Take(lib_->GetX509NameAttributeValue(name, nameLen, 3)), "<nil>");
  EXPECT_EQ(lib_->GetMessageProLastError(), 206);
  lib_->FreeBuffer(name);
  // No sign-tool extension was set for this certificate, so that parameter is not found: 207.
  EXPECT_EQ(lib_->MP_GetCertificateContextParam(context, mpro::kCertSubjectSignTool, &name, &nameLen), 207);
  lib_->MP_FreeCertificateContext(context);

  EXPECT_EQ(Take(lib_->GetCertificateSerialBuffer(cert_.der.data(), Len(cert_))), "1A2B");
  EXPECT_EQ(Take(lib_->GetCertPublicKeyAlgorithmBuffer(cert_.der.data(), Len(cert_))), "rsaEncryption");

  // The container holds the certificate's key, found without a password.
  char keyPath[mpro::kKeyPathSize];
  // keyPath receives the matching key file's path in a buffer of kKeyPathSize bytes. The path lies
  // inside the container and the file exists. No password is needed, as the empty list of requests
  // at the end shows.
  EXPECT_NE(lib_->CertAndPSEPrivateKeysMatchBuffer(cert_.der.data(), Len(cert_), folder_.c_str(), keyPath),
            0);
  EXPECT_EQ(std::string(keyPath).rfind(folder_, 0), 0u);
  EXPECT_NE(lib_->FileExists(keyPath), 0);
  EXPECT_EQ(lib_->CertAndPSEPrivateKeysMatchBuffer(ca_.der.data(), Len(ca_), folder_.c_str(), keyPath), 0);
  EXPECT_TRUE(CallbackAnswers().asked.empty());
}

TEST_F(CycleTest, DiskKeyAsksWithoutNameAndRetriesAWrongPassword) {
  MakeOwnKey("right");
  ASSERT_EQ(lib_->AddCertificateFromBuffer(cert_.der.data(), Len(cert_)), 0);
  SetPasswords({"wrong", "right"});
  // Two answers: the wrong one fails and is reported, and the right one loads the key.
  ASSERT_EQ(lib_->AddPSEPrivateKeys(folder_.c_str(), 0), 0);
  ASSERT_EQ(CallbackAnswers().asked.size(), 2u);
  const std::string& asked = CallbackAnswers().asked[0];
  // The request is of kind 0, the key kind, with no key name, followed by the key file's path
  // inside the container.
  EXPECT_EQ(asked.rfind(std::to_string(0) + ":nil:" + folder_, 0), 0u) << asked;
  ASSERT_EQ(CallbackAnswers().errors.size(), 1u);
  // The failure is reported as 107, kErrKeyFileRead, with the same key file path.
  EXPECT_EQ(CallbackAnswers().errors[0], "107:" + asked.substr(std::string("0:nil:").size()));

  // Three wrong passwords fail with 107; a refusal ends at once.
  lib_.reset();
  // A fresh library has no key loaded, so the container is read again.
  SetUp();
  ASSERT_EQ(lib_->AddCertificateFromBuffer(cert_.der.data(), Len(cert_)), 0);
  SetPasswords({"wrong"});
  // The single answer serves all three tries. The call gives up with 107 after the third failure
  // and reports each failure.
  EXPECT_EQ(lib_->AddPSEPrivateKeys(folder_.c_str(), 0), 107);
  EXPECT_EQ(CallbackAnswers().asked.size(), 3u);
  EXPECT_EQ(CallbackAnswers().errors.size(), 3u);
  SetPasswords({});
  CallbackAnswers().asked.clear();
  // With no answer the first request gets nothing, and the call ends at once with 184,
  // kErrInterrupted.
  EXPECT_EQ(lib_->AddPSEPrivateKeys(folder_.c_str(), 0), 184);
  EXPECT_EQ(CallbackAnswers().asked.size(), 1u);
}

// Two installations in one process: the second one's container holds no key of the own certificate
// already loaded (its own certificate comes after its keys), and is loaded whole.
TEST_F(CycleTest, AnotherInstallationsContainerIsLoadedWhole) {
  MakeOwnKey();
  SetPasswords({"secret"});
  LoadOwn();
  const std::string other = Path(u"other-keys");
  ASSERT_EQ(lib_->PSE_Generation(other.c_str(), 0, 0, 1), 0);
  ASSERT_EQ(lib_->SetNewKeysAlgorithm("ECR3410"), 0);
  ASSERT_EQ(lib_->ResetDistinguishedName(), 0);
  ASSERT_EQ(lib_->SetCommonName("Petrov"), 0);
  SetPasswords({"second"});
  ASSERT_EQ(lib_->NewKeysGenerationEx(other.c_str(), "", nullptr, "", 0), 0);
  CallbackAnswers().asked.clear();
  SetPasswords({"second"});
  EXPECT_EQ(lib_->AddPSEPrivateKeys(other.c_str(), 0), 0);
  // One request only, because the right password is given at once.
  EXPECT_EQ(CallbackAnswers().asked.size(), 1u);
}

TEST_F(CycleTest, DetachedAndAttachedSignaturesVerify) {
  MakeOwnKey();
  SetPasswords({"secret"});
  LoadOwn();
  const std::string data = "payment order 42";
  int32_t certLen = Len(cert_);

  // Detached into a 9216-byte buffer, with the certificate included.
  ASSERT_EQ(lib_->InsertCertificateToSign(1), 0);
  void* ctx = lib_->GetSignCTX();
  // The signer is chosen by the serial of a certificate already loaded; an unknown serial gives
  // 129 further down.
  ASSERT_EQ(lib_->AddSigner(ctx, mpro::kCertSerial, "1A2B", nullptr), 0);
  std::string sign(9216, '\0');
  void* out = sign.data();
  int32_t signLen = 9216;
  // out points into sign, and signLen gives its capacity on entry and the signature's length on
  // return. The last argument 1 makes the signature detached.
  ASSERT_EQ(lib_->SignBufferEx(ctx, data.data(), static_cast<int32_t>(data.size()), &out, &signLen, 1), 0);
  lib_->FreeSignCTX(ctx);
  ASSERT_EQ(lib_->InsertCertificateToSign(0), 0);
  sign.resize(static_cast<std::size_t>(signLen));

  int32_t type = 0;
  void* p7 = nullptr;
  // Also hands out a PKCS7 context, released with FreePKCS7CTX. Serial index 1 is past the only
  // signature, so the answer is nil.
  ASSERT_EQ(lib_->GetPKCS7TypeBufferEx(sign.data(), signLen, &type, &p7), 0);
  EXPECT_EQ(type, mpro::kPKCS7Signed);
  EXPECT_EQ(lib_->GetPKCS7SignatureNumber(p7), 1);
  EXPECT_EQ(Take(lib_->GetPKCS7SignatureSerial(p7, 0)), "1A2B");
  EXPECT_EQ(Take(lib_->GetPKCS7SignatureSerial(p7, 1)), "<nil>");
  void* value = nullptr;
  int32_t valueLen = 0;
  ASSERT_EQ(lib_->GetPKCS7Param(p7, mpro::kPKCS7SignatureValue, 0, 0, &value, &valueLen), 0);
  // 256 bytes, the length of the RSA key's modulus.
  EXPECT_EQ(valueLen, 256);
  lib_->FreeBuffer(value);
  lib_->FreePKCS7CTX(p7);

  // Verification: good, then tampered data, then an unknown signer.
  struct Row {
    std::string data;
    bool addSigner;
    int32_t result;
  } rows[] = {{data, true, 0}, {data + "!", true, 163}, {data, false, 129}};
  for (const Row& row : rows) {
    ctx = lib_->GetSignCTX();
    if (row.addSigner) {
      ASSERT_EQ(lib_->AddSigner(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
    }
    EXPECT_EQ(lib_->CheckBufferSignEx(ctx, sign.data(), signLen, nullptr, nullptr, 0, row.data.data(),
                                      static_cast<int32_t>(row.data.size())),
              row.result);
    EXPECT_EQ(lib_->GetSignatureCount(ctx), 1);
    EXPECT_EQ(lib_->GetSignatureStatus(ctx, 0), row.result);
    lib_->FreeSignCTX(ctx);
  }

  // Attached, in the data buffer; verification gives the content back in place.
  std::string buffer = data;
  buffer.resize(4096);
  ctx = lib_->GetSignCTX();
  ASSERT_EQ(lib_->AddSigner(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
  out = buffer.data();
  int32_t size = 4096;
  // Signs in place: out is the data buffer itself, size is its 4096-byte capacity, and the last
  // argument 0 encloses the content.
  ASSERT_EQ(lib_->SignBufferEx(ctx, buffer.data(), static_cast<int32_t>(data.size()), &out, &size, 0), 0);
  int32_t tooSmall = 10;
  std::string small(10, '\0');
  void* smallOut = small.data();
  // A 10-byte buffer fails with 160, kErrBufferTooSmall, and tooSmall is raised to the length
  // needed.
  EXPECT_EQ(lib_->SignBufferEx(ctx, data.data(), static_cast<int32_t>(data.size()), &smallOut, &tooSmall, 0),
            160);
  EXPECT_GT(tooSmall, 10);
  lib_->FreeSignCTX(ctx);
  ctx = lib_->GetSignCTX();
  ASSERT_EQ(lib_->AddSigner(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
  int32_t contentLen = size;
  // With flag 1, out set and no detached data, the enclosed content is written back into the
  // buffer and contentLen is set to its length.
  ASSERT_EQ(lib_->CheckBufferSignEx(ctx, buffer.data(), size, &out, &contentLen, 1, nullptr, size), 0);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(contentLen)), data);
  lib_->FreeSignCTX(ctx);

  // Errors: no signer, a key that is not loaded, an unknown serial.
  ctx = lib_->GetSignCTX();
  // No signer was added yet: 115, kErrSignerInfo.
  EXPECT_EQ(lib_->SignBufferEx(ctx, data.data(), 4, &out, &size, 1), 115);
  EXPECT_EQ(lib_->AddSigner(ctx, mpro::kCertSerial, "FFFF", nullptr), 129);
  int32_t caLen = Len(ca_);
  ASSERT_EQ(lib_->AddSigner(ctx, mpro::kCertBuffer, ca_.der.data(), &caLen), 0);
  size = 4096;
  // The CA certificate is accepted as a signer, but its key was never loaded: 215,
  // kErrKeyNotLoaded.
  EXPECT_EQ(lib_->SignBufferEx(ctx, data.data(), 4, &out, &size, 1), 215);
  lib_->FreeSignCTX(ctx);
}

TEST_F(CycleTest, ThreadsSignAndVerifyAtOnce) {
  MakeOwnKey();
  SetPasswords({"secret"});
  LoadOwn();
  const int32_t certLen = Len(cert_);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads of five rounds each share one library and its loaded key. Each round uses its own
  // contexts.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string data = "thread " + std::to_string(t) + " message " + std::to_string(i);
        void* ctx = lib_->GetSignCTX();
        // With out nil and len 0 the library allocates the signature, which is freed with
        // FreeBuffer after the check.
        void* out = nullptr;
        int32_t len = 0;
        // The && chain stops at the first failed step, and the round counts as a single failure.
        bool ok = lib_->AddSigner(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen) == 0 &&
                  lib_->SignBufferEx(ctx, data.data(), static_cast<int32_t>(data.size()), &out, &len, 1) == 0;
        lib_->FreeSignCTX(ctx);
        ctx = lib_->GetSignCTX();
        ok = ok && lib_->AddSigner(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen) == 0 &&
             lib_->CheckBufferSignEx(ctx, out, len, nullptr, nullptr, 0, data.data(),
                                     static_cast<int32_t>(data.size())) == 0;
        lib_->FreeSignCTX(ctx);
        lib_->FreeBuffer(out);
        if (!ok) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(CycleTest, EnvelopedDataForRecipients) {
  MakeOwnKey();
  const std::string data = "secret statement";
  int32_t certLen = Len(cert_);
  std::string buffer = data;
  buffer.resize(data.size() + 2048);
  void* out = buffer.data();

  // Without an own key loaded no encryption.
  void* ctx = lib_->GetCipherCTX();
  ASSERT_EQ(lib_->AddRecipient(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
  int32_t size = static_cast<int32_t>(buffer.size());
  // Only the recipient's certificate is loaded; with no own key, encryption fails with 215.
  EXPECT_EQ(lib_->EncryptBuffer(ctx, buffer.data(), static_cast<int32_t>(data.size()), &out, &size), 215);
  lib_->FreeCipherCTX(ctx);

  SetPasswords({"secret"});
  LoadOwn();
  Cert other = MakeCert("Other", 77, &ca_);
  int32_t otherLen = Len(other);
  ctx = lib_->GetCipherCTX();
  // A context without recipients fails with 117, kErrRecipientInfo.
  EXPECT_EQ(lib_->EncryptBuffer(ctx, buffer.data(), static_cast<int32_t>(data.size()), &out, &size), 117);
  ASSERT_EQ(lib_->AddRecipient(ctx, mpro::kCertBuffer, other.der.data(), &otherLen), 0);
  ASSERT_EQ(lib_->AddRecipient(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
  // size is set back to the buffer's capacity before encrypting in place. On return it holds the
  // envelope's length.
  size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(lib_->EncryptBuffer(ctx, buffer.data(), static_cast<int32_t>(data.size()), &out, &size), 0);
  lib_->FreeCipherCTX(ctx);
  int32_t type = 0;
  void* p7 = nullptr;
  ASSERT_EQ(lib_->GetPKCS7TypeBufferEx(buffer.data(), size, &type, &p7), 0);
  EXPECT_EQ(type, mpro::kPKCS7Enveloped);
  lib_->FreePKCS7CTX(p7);
  const std::string envelope = buffer.substr(0, static_cast<std::size_t>(size));

  // Decrypts in place with the own key, which matches the second recipient.
  ASSERT_EQ(lib_->DecryptBuffer(buffer.data(), size, &out, &size), 0);
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(size)), data);

  // Signed data is no envelope; garbage is no message.
  EXPECT_EQ(lib_->DecryptBuffer("garbage", 7, &out, &size), 123);
  const std::string signedData = SignDetached(ca_, data);
  size = static_cast<int32_t>(buffer.size());
  EXPECT_EQ(lib_->DecryptBuffer(signedData.data(), static_cast<int32_t>(signedData.size()), &out, &size),
            138);
  // An envelope for someone else only: decryption fails.
  ctx = lib_->GetCipherCTX();
  ASSERT_EQ(lib_->AddRecipient(ctx, mpro::kCertBuffer, other.der.data(), &otherLen), 0);
  buffer = data;
  buffer.resize(data.size() + 1024);
  out = buffer.data();
  size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(lib_->EncryptBuffer(ctx, buffer.data(), static_cast<int32_t>(data.size()), &out, &size), 0);
  lib_->FreeCipherCTX(ctx);
  // The envelope is only for the other certificate, whose key is absent: 125, kErrDecrypt.
  EXPECT_EQ(lib_->DecryptBuffer(buffer.data(), size, &out, &size), 125);
}

TEST_F(CycleTest, SettingsNamesAndRequestsInMemory) {
  struct Row {
    const char* name;
    int32_t code;
  };
  // Unknown names give each setter's code: 109 for a cipher, 108 for a digest and 167 for a key
  // algorithm.
  for (const Row& row : {Row{"RUS-GAMMAR", 0}, Row{"DES-EDE3-CBC", 0}, Row{"GOST28147", 109}})
    EXPECT_EQ(lib_->SetCipherAlgorithm(row.name), row.code) << row.name;
  for (const Row& row : {Row{"R3410-R3411", 0}, Row{"SHA1", 0}, Row{"MD5", 108}})
    EXPECT_EQ(lib_->SetDigestAlgorithm(row.name), row.code) << row.name;
  for (const Row& row : {Row{"GOST3410-2012-512-B-ParamSet", 0}, Row{"ECR3410-CP", 0}, Row{"DSA", 167}})
    EXPECT_EQ(lib_->SetNewKeysAlgorithm(row.name), row.code) << row.name;
  uint32_t flags = 0;
  ASSERT_EQ(lib_->SetPKCS7Flags(5), 0);
  ASSERT_EQ(lib_->GetPKCS7Flags(&flags), 0);
  EXPECT_EQ(flags, 5u);
  ASSERT_EQ(lib_->SetCertificateVerifyFlags(0x80000000u), 0);
  EXPECT_EQ(lib_->GetCertificateVerifyFlags(), 0x80000000u);

  // A request with extensions, written to memory with its description in 64 bytes.
  MakeOwnKey();
  ASSERT_EQ(lib_->ResetExtensions(), 0);
  // Adds the extension that MP_GetRequestContextParam reads back below.
  ASSERT_EQ(lib_->SetSubjectSignTool(), 0);
  // Usage 5 shows up in the printout as "Digital Signature, Key Encipherment".
  ASSERT_EQ(lib_->SetKeyUsage(5, 1), 0);
  ASSERT_EQ(lib_->AddExtendedKeyUsage("1.3.6.1.5.5.7.3.2", 0), 0);
  ASSERT_EQ(lib_->AddCertificatePolicy("1.2.643.100.113.1", 0), 0);
  EXPECT_EQ(lib_->AddCertificatePolicy("not an oid", 0), 203);
  // Eight spare bytes past kRequestDescriptionSize are prefilled with 'x'. The first spare byte
  // still holding 'x' proves the description stayed within the limit.
  char description[mpro::kRequestDescriptionSize + 8];
  std::memset(description, 'x', sizeof description);
  char target[64];
  // "buffer:\" followed by the buffer's address in hex makes the library write the request's
  // description into that buffer instead of a file.
  std::snprintf(target, sizeof target, "buffer:\\%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(description)));
  ASSERT_EQ(lib_->MakePSECertificateRequestEx(target, folder_.c_str(), nullptr, nullptr, nullptr, 0, nullptr,
                                              nullptr),
            0);
  EXPECT_EQ(description[mpro::kRequestDescriptionSize], 'x');
  const std::string text = description;
  const auto pointer = text.find("POINTER="), length = text.find("LENGTH=");
  ASSERT_NE(pointer, std::string::npos);
  ASSERT_NE(length, std::string::npos);
  // The description gives POINTER= in hex and LENGTH= in decimal. The pointer is a library buffer
  // holding the request, freed with FreeBuffer at the end.
  char* request =
      reinterpret_cast<char*>(static_cast<uintptr_t>(std::stoull(text.substr(pointer + 8), nullptr, 16)));
  const auto requestLen = static_cast<int32_t>(std::stol(text.substr(length + 7)));
  void* context = lib_->MP_GetRequestContext(mpro::kSourceBuffer, request, requestLen);
  ASSERT_NE(context, nullptr);
  void* tool = nullptr;
  int32_t toolLen = 0;
  ASSERT_EQ(lib_->MP_GetRequestContextParam(context, mpro::kRequestSubjectSignTool, &tool, &toolLen), 0);
  EXPECT_GT(toolLen, 0);
  lib_->FreeBuffer(tool);
  lib_->MP_FreeRequestContext(context);
  mpro::TRequestInfo info = {};
  ASSERT_EQ(lib_->GetRequestInfoBuffer(request, requestLen, &info), 0);
  EXPECT_NE(std::string(info.Text).find("Digital Signature, Key Encipherment"), std::string::npos)
      << info.Text;
  EXPECT_NE(std::string(info.Text).find("TLS Web Client Authentication"), std::string::npos);
  lib_->FreeRequestInfo(&info);
  lib_->FreeBuffer(request);

  // The request of a new key signed by the current key: signed data over the request.
  SetPasswords({"secret"});
  LoadOwn();
  const std::string signedRequest = Path(u"signed.pem");
  int32_t certLen = Len(cert_);
  // Given a signer certificate, the request is wrapped in data signed by the current key and
  // written as a PEM PKCS7.
  ASSERT_EQ(lib_->MakePSECertificateRequestEx(signedRequest.c_str(), folder_.c_str(), nullptr, nullptr,
                                              nullptr, mpro::kCertBuffer, cert_.der.data(), &certLen),
            0);
  const std::string pkcs7 = kittest::ReadFile(kittest::U16(signedRequest));
  EXPECT_EQ(pkcs7.rfind("-----BEGIN PKCS7-----", 0), 0u);
  // The match looks through the signed wrapping to the request inside it.
  EXPECT_NE(lib_->CertAndRequestMatchBuffer(cert_.der.data(), certLen, pkcs7.data(),
                                            static_cast<int32_t>(pkcs7.size())),
            0);

  // Errors: no request file, no name, no key in an empty container.
  EXPECT_EQ(
      lib_->MakePSECertificateRequestEx("", folder_.c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr),
      148);
  // An empty file name gives 148, kErrRequestFileNotSet. After the names are reset, the result is
  // 145, kErrNameFormat.
  ASSERT_EQ(lib_->ResetDistinguishedName(), 0);
  EXPECT_EQ(lib_->MakePSECertificateRequestEx(request_.c_str(), folder_.c_str(), nullptr, nullptr, nullptr, 0,
                                              nullptr, nullptr),
            145);
  const std::string empty = Path(u"empty");
  // A fresh, empty container holds no key to read, so even with a name set the result is 172,
  // kErrRequestKeyRead.
  ASSERT_EQ(lib_->PSE_Generation(empty.c_str(), 0, 0, 1), 0);
  ASSERT_EQ(lib_->SetCommonName("X"), 0);
  EXPECT_EQ(lib_->MakePSECertificateRequestEx(request_.c_str(), empty.c_str(), nullptr, nullptr, nullptr, 0,
                                              nullptr, nullptr),
            172);
}

TEST_F(CycleTest, FilesFoldersAndIssuers) {
  MakeOwnKey();
  plat::ForceDirectories(tmp_ / u"ca");
  plat::ForceDirectories(tmp_ / u"none");
  kittest::WriteFile(tmp_ / u"ca" + plat::kPathDelimiter + u"ca.pem", ca_.pem);
  kittest::WriteFile(tmp_ / u"ca" + plat::kPathDelimiter + u"notes.txt", "not a certificate");
  kittest::WriteFile(tmp_ / u"cert.der", cert_.der);
  kittest::WriteFile(tmp_ / u"ca.crl", MakeCrlPem(ca_, {5}));
  // A folder with no certificate gives 196, kErrNoCAFile. The ca folder still loads although it
  // also holds notes.txt.
  EXPECT_EQ(lib_->AddCAs(Path(u"none").c_str()), 196);
  EXPECT_EQ(lib_->AddCAs(Path(u"ca").c_str()), 0);
  // A missing CRL folder gives 153, kErrCRLRead.
  EXPECT_EQ(lib_->AddCRLs(Path(u"missing").c_str()), 153);

  const std::string certFile = Path(u"cert.der");
  mpro::TCertificateInfo info = {};
  ASSERT_EQ(lib_->GetCertificateInfoEx(certFile.c_str(), &info), 0);
  EXPECT_STREQ(info.SerialNumber, "1A2B");
  lib_->FreeCertificateInfo(&info);
  // A missing certificate file gives 166, kErrCertRead.
  EXPECT_EQ(lib_->GetCertificateInfoEx(Path(u"missing").c_str(), &info), 166);
  EXPECT_EQ(Take(lib_->GetCertificateSerial(certFile.c_str())), "1A2B");
  EXPECT_NE(Take(lib_->GetCRLIssuer(Path(u"ca.crl").c_str())).find("Test CA"), std::string::npos);
  // A certificate file has no CRL issuer, so the answer is nil.
  EXPECT_EQ(Take(lib_->GetCRLIssuer(certFile.c_str())), "<nil>");
  void* context = lib_->MP_GetCertificateContext(mpro::kSourceFile, certFile.c_str(), 0);
  ASSERT_NE(context, nullptr);
  lib_->MP_FreeCertificateContext(context);
  // A CRL is not a certificate: the context is nil and the last error is 186, kErrCertDecode.
  EXPECT_EQ(lib_->MP_GetCertificateContext(mpro::kSourceFile, Path(u"ca.crl").c_str(), 0), nullptr);
  EXPECT_EQ(lib_->GetMessageProLastError(), 186);

  char keyPath[mpro::kKeyPathSize];
  ASSERT_NE(lib_->CertAndPSEPrivateKeysMatch(certFile.c_str(), folder_.c_str(), keyPath), 0);
  const std::string removed = keyPath;
  // The key file is deleted, so a second erase finds nothing and gives 193, kErrFileErase. The
  // certificate then matches no key, and the ".pub" file beside the key is gone too.
  EXPECT_EQ(lib_->EraseAndRemoveFile(keyPath), 0);
  EXPECT_EQ(lib_->FileExists(keyPath), 0);
  EXPECT_EQ(lib_->EraseAndRemoveFile(keyPath), 193);
  EXPECT_EQ(lib_->CertAndPSEPrivateKeysMatch(certFile.c_str(), folder_.c_str(), keyPath), 0);
  EXPECT_EQ(lib_->FileExists((removed + ".pub").c_str()), 0);
}

#if !defined(_WIN32)
// The machine's openssl command accepts what the stand-in makes.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST_F(CycleTest, OpensslCommandLineAcceptsSignaturesEnvelopesAndRequests) {
  MakeOwnKey();
  // openssl checks the request's own signature.
  EXPECT_EQ(Shell("openssl req -verify -noout -in '" + request_ + "'"), 0);
  SetPasswords({"secret"});
  LoadOwn();
  const std::string data = "interop";
  int32_t certLen = Len(cert_);
  void* ctx = lib_->GetSignCTX();
  ASSERT_EQ(lib_->AddSigner(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
  void* out = nullptr;
  int32_t signLen = 0;
  ASSERT_EQ(lib_->SignBufferEx(ctx, data.data(), static_cast<int32_t>(data.size()), &out, &signLen, 1), 0);
  kittest::WriteFile(tmp_ / u"sig.der",
                     std::string(static_cast<char*>(out), static_cast<std::size_t>(signLen)));
  lib_->FreeBuffer(out);
  lib_->FreeSignCTX(ctx);
  kittest::WriteFile(tmp_ / u"data.txt", data);
  kittest::WriteFile(tmp_ / u"ca.pem", ca_.pem);
  kittest::WriteFile(tmp_ / u"cert.pem", cert_.pem);
  // Checks the detached DER signature against the data file, with the CA as trust anchor and the
  // signer's certificate supplied through -certfile.
  EXPECT_EQ(Shell("openssl cms -verify -binary -inform DER -in '" + Path(u"sig.der") + "' -content '" +
                  Path(u"data.txt") + "' -CAfile '" + Path(u"ca.pem") + "' -certfile '" + Path(u"cert.pem") +
                  "' -purpose any -out /dev/null"),
            0);

  ctx = lib_->GetCipherCTX();
  ASSERT_EQ(lib_->AddRecipient(ctx, mpro::kCertBuffer, cert_.der.data(), &certLen), 0);
  out = nullptr;
  int32_t size = 0;
  ASSERT_EQ(lib_->EncryptBuffer(ctx, data.data(), static_cast<int32_t>(data.size()), &out, &size), 0);
  kittest::WriteFile(tmp_ / u"env.der", std::string(static_cast<char*>(out), static_cast<std::size_t>(size)));
  lib_->FreeBuffer(out);
  lib_->FreeCipherCTX(ctx);
  char keyPath[mpro::kKeyPathSize];
  ASSERT_NE(lib_->CertAndPSEPrivateKeysMatchBuffer(cert_.der.data(), certLen, folder_.c_str(), keyPath), 0);
  for (char* c = keyPath; *c; ++c) *c = *c == '\\' ? '/' : *c;  // the library's path as the shell's
  // Decrypts with the key file found above and its password, so openssl must read the library's
  // key file format.
  EXPECT_EQ(Shell("openssl cms -decrypt -binary -inform DER -in '" + Path(u"env.der") + "' -recip '" +
                  Path(u"cert.pem") + "' -inkey '" + keyPath + "' -passin pass:secret -out '" +
                  Path(u"plain.txt") + "'"),
            0);
  EXPECT_EQ(kittest::ReadFile(tmp_ / u"plain.txt"), data);

  // A request signed by the current key verifies as CMC signed data holding the request.
  const std::string signedRequest = Path(u"signed.pem");
  ASSERT_EQ(lib_->MakePSECertificateRequestEx(signedRequest.c_str(), folder_.c_str(), nullptr, nullptr,
                                              nullptr, mpro::kCertBuffer, cert_.der.data(), &certLen),
            0);
  // Verifies the signed request against the CA and writes out the content it encloses.
  EXPECT_EQ(Shell("openssl cms -verify -binary -inform PEM -in '" + signedRequest + "' -CAfile '" +
                  Path(u"ca.pem") + "' -purpose any -out '" + Path(u"pkidata.der") + "'"),
            0);
  const std::string pkiData = kittest::ReadFile(tmp_ / u"pkidata.der");
  ASSERT_FALSE(pkiData.empty());
  // 0x30 is the DER SEQUENCE tag, so the enclosed content is a DER structure.
  EXPECT_EQ(pkiData[0], '\x30');
}
#endif

}  // namespace
}  // namespace mptest
