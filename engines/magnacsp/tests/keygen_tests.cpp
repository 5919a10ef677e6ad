// Key generation with its request: parameter sets on disk and token, subject and extensions, the
// request signed by the current key, the subject from the own certificate with a new time stamp, the
// token slot of a new key, the request in memory, two generations at once, the key certified and used,
// and the deletion of the own key.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "mpro_worker.h"
#include "ops_fixture.h"

namespace {

using mgtest::SharedPki;

// A fixed moment, so the time stamp in a renewal UID is predictable.
plat::DateTime ClockNow() { return plat::DateTime{2026, 6, 1, 12, 0, 0, 0, 1}; }
// Only the current-time hook is set; the others are left null.
const plat::ClockHooks kClock{nullptr, nullptr, ClockNow, nullptr};

// Supplies the password "1234" with its terminator when the buffer holds at least five characters,
// and refuses a smaller one.
eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
  if (size < 5) return 0;
  std::u16string(u"1234").copy(buffer, 4);
  buffer[4] = 0;
  return 1;
}

// The request's common name ("" when the text holds no PKCS#10 request).
std::string RequestCommonName(const std::string& pem) {
  // The request is read from a memory BIO that is freed right after parsing; a PKCS7 text or any
  // non-request gives "".
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!request) return "";
  char name[256] = {};
  // The name buffer starts zeroed, so a request without a common name also gives "".
  X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(request), NID_commonName, name, sizeof name);
  X509_REQ_free(request);
  return name;
}

class KeyGen : public mgtest::OpsTest {
 protected:
  // Each generation gets its own key folder and a request file of the same name with ".p10".
  magnacsp::TMProKeyGenParams Request(const std::u16string& name, const std::u16string& commonName) const {
    magnacsp::TMProKeyGenParams p;
    p.NewKeysPath = Dir(name);
    p.ReqPath = Dir(name + u".p10");
    p.CommonName = commonName;
    p.Organization = u"Bank client";
    return p;
  }
  std::string ReadRequest(const magnacsp::TMProKeyGenParams& p) const { return kittest::ReadFile(p.ReqPath); }
};

TEST_F(KeyGen, ParameterSetsOnDiskAndToken) {
  // The token generations ask for a password, which Pin answers.
  magnacsp::SetInternalPasswordCallback(nullptr, Pin);
  AddToken("Token Reader 0");
  auto wrapper = Make(Params());
  struct Row {
    const char* name;
    bool token;
    std::u16string alg;
    const char* set;
  } rows[] = {
      {"7 on disk", false, u"7", "GOST3410-2012-256-B-ParamSet"},
      {"13 on disk", false, u"13", "ECR3410"},
      {"x on disk", false, u"x", "ECR3410"},
      {"empty on disk", false, u" ", "ECR3410"},
      {"7 on a token", true, u"7", "GOST3410-2012-256-B-ParamSet"},
      {"13 on a token", true, u"13", "ECR3410-CP"},
      {"x on a token", true, u"x", "ECR3410-CP"},
  };
  // The counter gives every row its own key folder and token container.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    magnacsp::TMProKeyGenParams p = Request(u"new" + kittest::U16(std::to_string(++n)), u"Parameter Set");
    if (row.token) {
      // The slot number of the reader is put into the path: PKCS11 becomes PKCS110 for slot 0, as
      // the PSE_Generation line shows.
      p.NewKeysPath = u"PKCS11:\\JCPKCS11\\NEW" + kittest::U16(std::to_string(n));
      p.NewKeysSlot = u"token reader";
    }
    // "7" selects the B parameter set on both media; "13", "x" and blank select ECR3410 on disk
    // and ECR3410-CP on a token.
    p.NewKeysAlg = row.alg;
    ClearTrace();
    std::u16string newUID;
    ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), 0);
    EXPECT_EQ(Calls(std::string("SetNewKeysAlgorithm \"") + row.set + "\""), 1);
    // The request flags are 0x4 here, against 0x44 under hardware digest in thread mode.
    EXPECT_EQ(Calls("SetCertificateRequestFlags 0x4"), 1);
    EXPECT_EQ(RequestCommonName(ReadRequest(p)), "Parameter Set");
    if (row.token) {
      EXPECT_EQ(Calls("PSE_Generation \"PKCS110:\\JCPKCS11\\NEW" + std::to_string(n) + "\""), 1);
      // The token's ID is written back into the caller's parameters.
      EXPECT_EQ(p.TokenID, "ab12");  // taken from the target token
    }
  }
}

TEST_F(KeyGen, SubjectAndExtensions) {
  auto wrapper = Make(Params());
  struct Row {
    const char* name;
    std::u16string keyUsage, extended;
    // The expected SetKeyUsage trace line, or nullptr when it must not be called.
    const char* setKeyUsage;  // nil: not called
  } rows[] = {
      {"names", u"DIGITALSIGNATURE,KEYENCIPHERMENT(1)", u"", "SetKeyUsage 0x5 1"},
      {"number", u"5(1)", u"", "SetKeyUsage 0x5 1"},
      {"names in any case", u" keyCertSign , crlSign ", u"1.3.6.1.5.5.7.3.2, 1.3.6.1.5.5.7.3.4(1)",
       "SetKeyUsage 0x60 0"},
      {"none", u"  ", u"", nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    magnacsp::TMProKeyGenParams p = Request(u"ext" + kittest::U16(std::to_string(++n)), u"Иванов Иван");
    p.KeyUsage = row.keyUsage;
    p.ExtendedKeyUsage = row.extended;
    p.INN = u"7700000000";
    p.SetSubjectSignTool = 1;
    ClearTrace();
    std::u16string newUID;
    ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), 0);
    EXPECT_EQ(Calls("ResetExtensions"), 1);
    EXPECT_EQ(Calls("SetSubjectSignTool"), 1);
    // Worked rows: DIGITALSIGNATURE,KEYENCIPHERMENT and "5" both give 0x5, and their "(1)" gives
    // the second argument 1; keyCertSign and crlSign, spaced and in any case, give 0x60 0; a blank
    // value skips the call.
    EXPECT_EQ(Calls("SetKeyUsage"), row.setKeyUsage ? 1 : 0);
    if (row.setKeyUsage) {
      EXPECT_EQ(Calls(row.setKeyUsage), 1);
    }
    // Two listed object identifiers give two AddExtendedKeyUsage calls.
    EXPECT_EQ(Calls("AddExtendedKeyUsage"), row.extended.empty() ? 0 : 2);
    // The INN is set as this distinguished name attribute.
    EXPECT_EQ(Calls("SetDistinguishedNameAttribute \"1.2.643.3.131.1.1\""), 1);
    EXPECT_EQ(RequestCommonName(ReadRequest(p)), "Иванов Иван");
    EXPECT_EQ(Calls("ResetDistinguishedName"), 2);  // before and after
  }
}

TEST_F(KeyGen, RequestSignedByTheCurrentKeyAndSubjectFromTheOwnCertificate) {
  plat::SetClockHooks(&kClock);
  magnacsp::TMProSecKeysParams params = Params();
  params.UIDType = u"CN";
  auto wrapper = Make(params);
  magnacsp::TMProKeyGenParams p = Request(u"renew", u"ignored");
  // Request type 1 makes the request signed by the current key, a PKCS7 text rather than a bare
  // request.
  p.RequestType = 1;
  std::u16string newUID;
  ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, false, newUID), 0);
  plat::SetClockHooks(nullptr);
  // Under CN UIDs the new UID is the own certificate's common name with the fixed clock's stamp
  // appended in parentheses; "ignored" is not used.
  EXPECT_EQ(newUID, u"Test User (01-06-2026 12-00-00)");
  const std::string request = ReadRequest(p);
  EXPECT_EQ(request.rfind("-----BEGIN PKCS7-----", 0), 0u) << request.substr(0, 40);
  EXPECT_EQ(Calls("MakePSECertificateRequestEx"), 1);
  for (const std::string& line : Trace()) {
    if (line.rfind("MakePSECertificateRequestEx", 0) == 0) {
      EXPECT_NE(line.find(" 4"), std::string::npos) << line;  // the own certificate from memory
    }
  }

  // Under serial UIDs the common name is kept.
  magnacsp::TMProKeyGenParams same = Request(u"renew-sn", u"ignored");
  // Under the default serial UIDs no new UID comes back and the request keeps the own
  // certificate's common name.
  auto serial = Make(Params());
  newUID.clear();
  ASSERT_EQ(serial->GenerateNewSEK(Timeout(), same, false, newUID), 0);
  EXPECT_EQ(newUID, u"");
  EXPECT_EQ(RequestCommonName(ReadRequest(same)), "Test User");
}

TEST_F(KeyGen, ContainerErrorsAndTheSlotSearch) {
  auto wrapper = Make(Params());
  std::u16string newUID;
  // A memory request named in the parameters would make the library write to that address.
  magnacsp::TMProKeyGenParams p = Request(u"mem", u"M");
  // A memory address as the request path is refused with kErrBadSettings before any library call,
  // so the trace is empty.
  p.ReqPath = u"Buffer:\\7fff0000";
  ClearTrace();
  EXPECT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), magnacsp::kErrBadSettings);
  EXPECT_TRUE(Trace().empty());

  // A reader that is not in slots 0 to 9.
  const std::u16string token = Dir(u"tokens") + plat::kPathDelimiter + u"t10" + plat::kPathDelimiter;
  plat::ForceDirectories(token);
  kittest::WriteFile(token + u"path", "PKCS1110:\\JCPKCS11\\");
  kittest::WriteFile(token + u"serial", "10");
  kittest::WriteFile(token + u"reader", "Far Reader");
  p = Request(u"far", u"F");
  p.NewKeysPath = u"PKCS11:\\JCPKCS11\\FAR";
  p.NewKeysSlot = u"Far Reader";
  ClearTrace();
  EXPECT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), magnacsp::kErrNoSlotForNewKey);
  // The search asks slots 0 to 9, ten calls, the last with slot 9 in the path, then gives up
  // without generating.
  EXPECT_EQ(Calls("GetTokenInfo"), 10);
  EXPECT_EQ(Calls("GetTokenInfo \"PKCS119:\\JCPKCS11\\FAR\" 3 length"), 1);
  EXPECT_EQ(Calls("PSE_Generation"), 0);

  // Key files: a new key file must be named.
  magnacsp::TMProSecKeysParams params = Params();
  params.UseRealSecKey = true;
  // Built directly from the record: with UseRealSecKey an empty NewKeysPath is refused with
  // kErrNoKeyContainer.
  magnacsp::TMProDLL files(params);
  p = Request(u"files", u"K");
  p.NewKeysPath.clear();
  EXPECT_EQ(files.GenerateNewSEK(Timeout(), p, true, newUID), magnacsp::kErrNoKeyContainer);
}

TEST_F(KeyGen, RequestInMemory) {
  auto wrapper = Make(Params());
  magnacsp::TMProKeyGenParams p = Request(u"buf", u"Memory Request");
  std::u16string newUID;
  int32_t size = 0;
  // A null buffer is a size query: it answers kErrRequestBufferSmall and sets size to the length
  // needed.
  ASSERT_EQ(wrapper->GenerateNewSEKBuffer(Timeout(), p, nullptr, size, true, newUID),
            magnacsp::kErrRequestBufferSmall);
  ASSERT_GT(size, 0);
  const int32_t needed = size;
  std::string buffer(static_cast<std::size_t>(needed), '\0');
  // One byte short still answers kErrRequestBufferSmall and puts the needed size back.
  size = needed - 1;
  EXPECT_EQ(wrapper->GenerateNewSEKBuffer(Timeout(), p, buffer.data(), size, true, newUID),
            magnacsp::kErrRequestBufferSmall);
  EXPECT_EQ(size, needed);
  ASSERT_EQ(wrapper->GenerateNewSEKBuffer(Timeout(), p, buffer.data(), size, true, newUID), 0);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(RequestCommonName(buffer), "Memory Request");
  EXPECT_EQ(p.ReqPath, Dir(u"buf.p10"));  // the caller's parameters keep their path

  // A library that wrote no description of the request.
  Inject("MakePSECertificateRequestEx code=0\n");
  EXPECT_EQ(wrapper->GenerateNewSEKBuffer(Timeout(), p, buffer.data(), size, true, newUID),
            magnacsp::kErrRequestDescription);
  // Clears the injected behaviour for later tests.
  Inject("");
}

std::atomic<int> gSteps{0};
// Counts message steps the wrapper makes while waiting; the test expects at least two.
void CountStep() { ++gSteps; }

TEST_F(KeyGen, HardwareDigestInThreadModeMakesTheRequestOnAWorker) {
  magnacsp::SetMessageStepHook(CountStep);
  magnacsp::TMProSecKeysParams params = Params();
  params.UseHardwareDigest = true;
  auto wrapper = Make(params);
  // Hardware digest in thread mode makes the request on a worker while this thread keeps stepping
  // messages.
  wrapper->ImportNeedThreadFlag(true);
  magnacsp::TMProKeyGenParams p = Request(u"worker", u"Worker");
  Inject("MakePSECertificateRequestEx delay=2600\n");  // five 500 ms waits: at least two steps when busy
  ClearTrace();
  gSteps = 0;
  magnacsp::MPro().FClearLastTokenError();  // marks this thread in the trace
  std::u16string newUID;
  ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), 0);
  Inject("");
  magnacsp::SetMessageStepHook(nullptr);
  EXPECT_GE(gSteps.load(), 2);
  EXPECT_EQ(Calls("SetCertificateRequestFlags 0x44"), 1);
  const std::vector<std::string> trace = Trace();
  ASSERT_FALSE(trace.empty());
  // The first trace line comes from this thread, so its thread tag identifies the caller.
  const std::string caller = trace[0].substr(trace[0].find("[thread"));
  for (const std::string& line : trace) {
    if (line.rfind("MakePSECertificateRequestEx", 0) == 0) {
      // The request is made off the caller's thread, while key generation stays on it.
      EXPECT_EQ(line.find(caller), std::string::npos) << line;
    } else if (line.rfind("NewKeysGenerationEx", 0) == 0) {
      EXPECT_NE(line.find(caller), std::string::npos) << line;
    }
  }
  EXPECT_EQ(RequestCommonName(ReadRequest(p)), "Worker");
}

TEST_F(KeyGen, TwoGenerationsAtOnceKeepTheirSubjects) {
  auto first = Make(Params());
  auto second = Make(Params());
  // The delays make the two generations overlap inside the subject and generation steps.
  Inject("SetCommonName delay=150\nNewKeysGenerationEx delay=150\n");
  magnacsp::TMProKeyGenParams a = Request(u"alpha", u"Alpha"), b = Request(u"beta", u"Beta");
  // -5 is left in a slot whose thread never stored its result.
  int32_t codes[2] = {-5, -5};
  std::thread one([&] {
    std::u16string uid;
    codes[0] = first->GenerateNewSEK(Timeout(), a, true, uid);
  });
  std::thread two([&] {
    std::u16string uid;
    codes[1] = second->GenerateNewSEK(Timeout(), b, true, uid);
  });
  one.join();
  two.join();
  Inject("");
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(RequestCommonName(ReadRequest(a)), "Alpha");
  EXPECT_EQ(RequestCommonName(ReadRequest(b)), "Beta");
}

TEST_F(KeyGen, AGeneratedKeyCertifiedByTheCASignsAndVerifies) {
  auto wrapper = Make(Params());
  magnacsp::TMProKeyGenParams p = Request(u"fresh", u"Fresh User");
  std::u16string newUID;
  ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), 0);
  // The CA issues a certificate from the request with serial 0x0D05, and a new wrapper uses the
  // new key and that certificate.
  const mptest::Cert issued = mptest::IssueFromRequest(ReadRequest(p), 0x0D05, SharedPki().ca);
  ASSERT_FALSE(issued.der.empty());
  magnacsp::TMProSecKeysParams params = Params();
  params.IniSecDir = p.NewKeysPath;
  auto fresh = Make(params, issued);
  const std::string data = "first payment with the new key";
  std::string sign(9216, '\0');
  int32_t size = 9216;
  ASSERT_EQ(fresh->SignData(Timeout(), const_cast<char*>(data.data()), static_cast<int32_t>(data.size()),
                            sign.data(), size),
            0);
  std::string copy = data;
  int32_t length = static_cast<int32_t>(copy.size());
  char16_t uid[magnacsp::GetMaxUIDLength + 1] = {};
  EXPECT_EQ(wrapper->VerifyData(Timeout(), copy.data(), length, sign.data(), size, uid),
            129);  // not known yet
  wrapper->AddPublicCertificate(u"0D05", u"0D05", issued.der.data(), static_cast<int32_t>(issued.der.size()));
  EXPECT_EQ(wrapper->VerifyData(Timeout(), copy.data(), length, sign.data(), size, uid), 0);
  // After the certificate is added the signer is found under "0D05".
  EXPECT_EQ(std::u16string(uid), u"0D05");
}

int gDeleteAnswer = 0;
// The confirmation callback: 0 declines the deletion, 1 accepts it.
int32_t KIT_STDCALL AskDelete(const char16_t*, const void*, int32_t) { return gDeleteAnswer; }

TEST_F(KeyGen, DeleteSelfKey) {
  auto wrapper = Make(Params());
  const std::u16string key = Dir(u"keys") + plat::kPathDelimiter + u"user.key";
  // Log lines of this wrapper start with its identity in brackets.
  const std::string id = "[" + std::to_string(wrapper->Identity()) + "] ";
  // The library names the key file in its own form of the path.
  auto logged = [&](const std::string& head, const std::string& tail) {
    for (const std::string& line : mgtest::LogLines())
      if (line.rfind(id + head, 0) == 0 && line.size() >= tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  };
  gDeleteAnswer = 0;
  // Declined: the answer is 0, the key file stays and "not confirmed" is logged.
  EXPECT_EQ(wrapper->DeleteSelfKey(Timeout(), AskDelete, nullptr, 0), 0);
  EXPECT_TRUE(plat::FileExists(key));
  EXPECT_TRUE(logged("DeleteSelfKey - delete key ", "user.key not confirmed"));
  gDeleteAnswer = 1;
  Inject("EraseAndRemoveFile code=5\n");
  // A failed erase passes its code 5 through, keeps the file and logs no deletion.
  EXPECT_EQ(wrapper->DeleteSelfKey(Timeout(), AskDelete, nullptr, 0), 5);
  EXPECT_TRUE(plat::FileExists(key));
  EXPECT_FALSE(logged("DeleteSelfKey - key ", "user.key deleted"));
  Inject("");
  EXPECT_EQ(wrapper->DeleteSelfKey(Timeout(), AskDelete, nullptr, 0), 0);
  EXPECT_FALSE(plat::FileExists(key));
  EXPECT_TRUE(logged("DeleteSelfKey - key ", "user.key deleted"));
  Inject("FileExists code=0\n");
  mgtest::WriteKeyContainer(Dir(u"keys"), SharedPki().user);
  // With the existence check answering no file, the newly written container is not found and
  // kErrKeyNotFound comes back.
  EXPECT_EQ(wrapper->DeleteSelfKey(Timeout(), AskDelete, nullptr, 0), magnacsp::kErrKeyNotFound);
  Inject("");
}

#if !defined(_WIN32)
TEST_F(KeyGen, RequestsPassOpensslReqVerify) {
  // Skipped where no openssl command is available.
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
  auto wrapper = Make(Params());
  magnacsp::TMProKeyGenParams p = Request(u"interop", u"Interop User");
  p.KeyUsage = u"DIGITALSIGNATURE";
  std::u16string newUID;
  ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), 0);
  // openssl checks that the request's signature matches its public key.
  const std::string command = "openssl req -verify -noout -in '" + kittest::U8(p.ReqPath) + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
#endif

// A library without the optional entry points makes requests without any extension.
class ProcessWithoutOptionalKeyGen : public KeyGen {
  void SetUp() override {
    // Only the process run as "without-optional" goes on; the others skip before the base setup
    // runs.
    if (mgtest::ProcessKind() != "without-optional")
      GTEST_SKIP() << "runs as magnacsp_tests_without-optional";
    KeyGen::SetUp();
  }
};

TEST_F(ProcessWithoutOptionalKeyGen, NoExtensionCalls) {
  auto wrapper = Make(Params());
  magnacsp::TMProKeyGenParams p = Request(u"plain", u"Plain");
  p.KeyUsage = u"DIGITALSIGNATURE";
  p.ExtendedKeyUsage = u"1.3.6.1.5.5.7.3.2";
  p.SetSubjectSignTool = 1;
  std::u16string newUID;
  ClearTrace();
  ASSERT_EQ(wrapper->GenerateNewSEK(Timeout(), p, true, newUID), 0);
  // None of the extension calls is made, yet the request still carries its common name.
  EXPECT_EQ(Calls("ResetExtensions") + Calls("SetKeyUsage") + Calls("AddExtendedKeyUsage") +
                Calls("SetSubjectSignTool"),
            0);
  EXPECT_EQ(RequestCommonName(ReadRequest(p)), "Plain");
}

}  // namespace
