/*
 * Shared setup for the wrapper tests. A global gtest environment preloads the library this process
 * should bind and sends the engine's debug callback into a mutex-guarded line list, which the log
 * helpers copy, clear and search. MProTest points the library's trace log, detail level, token
 * folder and inject file into its own temporary folder through environment scopes. It resets the
 * log and the password callback before each test, and after each test it walks the trace to check
 * that every handed-out object was freed. SharedPki builds the CA and user certificates once per
 * process for every fixture.
 */
#include "magnacsp_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <set>
#include <mutex>

#include "DbugIntf.h"
#include "platform.h"

namespace mgtest {

namespace {

// Every reader and writer of Lines() holds this lock, since Capture appends whenever the engine
// reports a debug line while tests read and clear the list.
std::mutex gLogLock;
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

void KIT_STDCALL Capture(const char16_t* text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  // A null text is kept as an empty line rather than skipped, so the number of lines still equals
  // the number of callbacks.
  Lines().push_back(kittest::U8(text ? text : u""));
}

// Preloads the library this process binds, and captures the debug lines.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string kind = ProcessKind();
    std::u16string file = BinDir() + kittest::LibraryFile(u"mespro3");
    // The two kinds that need a process of their own bind a variant build from
    // bin/mpro-variants/<variant>/, and "missing-required" maps to the folder
    // without-GetTokenInfo. Every other kind, the empty main run included, loads the library
    // straight from bin.
    if (kind == "without-optional" || kind == "missing-required") {
      const std::u16string variant =
          kind == "without-optional" ? u"without-optional" : u"without-GetTokenInfo";
      file = BinDir() + u"mpro-variants" + plat::kPathDelimiter + variant + plat::kPathDelimiter +
             kittest::LibraryFile(u"mespro3");
    }
    // The module is loaded before any test binds the library and is never unloaded, so it stays in
    // the process for every later bind. TearDown only drops the callback.
    module_ = plat::LoadModule(file);
    // An ASSERT in a void function returns at once, so after a failed load the debug callback is
    // not installed.
    ASSERT_NE(module_, nullptr) << kittest::U8(file);
    fnd::SetCryptDebugCallBackProc(Capture);
  }
  void TearDown() override { fnd::SetCryptDebugCallBackProc(nullptr); }

 private:
  plat::ModuleHandle module_ = nullptr;  // kept to the end of the process, as the binding keeps it
};

// The comma expression registers the environment during static initialization. gtest takes
// ownership of the pointer and runs SetUp before the first test.
const bool gRegistered = (::testing::AddGlobalTestEnvironment(new Environment), true);

}  // namespace

// Walks two levels up from the program folder. For <build>/test/magnacsp/ the first step gives
// <build>/test, the second gives <build>/, and then bin and a delimiter are appended.
std::u16string BinDir() {
  const std::u16string program = plat::ExcludeTrailingDelimiter(kittest::TestProgramDir());
  const std::u16string test = plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(program));
  return plat::ExtractFilePath(test) + u"bin" + plat::kPathDelimiter;
}

std::string ProcessKind() {
  std::u16string value;
  // An unset variable yields the empty string, which the environment treats as the main run.
  return plat::GetEnv(u"MAGNACSP_TEST_PROCESS", value) ? kittest::U8(value) : std::string();
}

std::vector<std::string> LogLines() {
  std::lock_guard<std::mutex> lock(gLogLock);
  // Returns a copy made under the lock, so callers can scan it while Capture keeps appending.
  return Lines();
}
void ClearLog() {
  std::lock_guard<std::mutex> lock(gLogLock);
  Lines().clear();
}
bool LogHas(const std::string& line) {
  const std::vector<std::string> lines = LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
int LogCount(const std::string& prefix) {
  int n = 0;
  // rfind at position 0 tests only for a prefix, so an empty prefix counts every line.
  for (const std::string& line : LogLines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

const Pki& SharedPki() {
  // The certificates are built on the first call and never deleted, so they stay valid to the end
  // of the process. C++ makes this one-time static initialization thread-safe. The CA is made
  // first because both users are issued by it.
  static const Pki* pki = [] {
    auto* p = new Pki();
    p->ca = mptest::MakeCert("Test CA", 1, nullptr, -1, 3650, true);
    p->user = mptest::MakeCert("Test User", 0x0A1B, &p->ca);
    p->cyrillic = mptest::MakeCert("Иванов Иван", 0x0C01, &p->ca);
    return p;
  }();
  return *pki;
}

void WriteKeyContainer(const std::u16string& folder, const mptest::Cert& cert, const std::string& password,
                       bool onToken) {
  plat::ForceDirectories(folder);
  std::string pem;
  // An empty password writes the key as plain PEM. Any other password writes PKCS#8 encrypted with
  // AES-256-CBC under that password.
  if (password.empty()) {
    pem = mptest::PrivatePem(cert);
  } else {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, cert.key, EVP_aes_256_cbc(), password.data(),
                                  static_cast<int>(password.size()), nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
  }
  const std::u16string dir = plat::IncludeTrailingDelimiter(folder);
  const std::u16string name = onToken ? u"USER.KEY" : u"user.key";
  // A failed write returns from the function at once and leaves no public file. The public file's
  // name is the key name plus .pub, or .PUB on a token.
  ASSERT_TRUE(kittest::WriteFile(dir + name, pem));
  ASSERT_TRUE(kittest::WriteFile(dir + name + (onToken ? u".PUB" : u".pub"), mptest::PublicPem(cert)));
}

// Members are initialized in declaration order, and tmp_ is declared first. That order guarantees
// the folder exists before the scopes point the log, tokens and inject paths into it.
MProTest::MProTest()
    : log_(u"MPRO_STANDIN_LOG", tmp_ / u"mpro.log"),
      detail_(u"MPRO_STANDIN_LOG_DETAIL", u"1"),
      tokens_(u"MPRO_STANDIN_TOKENS", tmp_ / u"tokens"),
      inject_(u"MPRO_STANDIN_INJECT", tmp_ / u"inject.txt") {}

void MProTest::SetUp() {
  ClearLog();
  // Drops any password callback an earlier test installed, so each test starts with no password
  // source.
  magnacsp::SetInternalPasswordCallback(nullptr, nullptr);
}

void MProTest::TearDown() {
  // Every object the library handed out ("-> #<id>") was given back once ("Free... #<id>"), and every
  // information record was released.
  std::set<std::string> handed, released;
  int records = 0, recordReleases = 0;
  for (const std::string& line : Trace()) {
    // Any trace line that mentions a second release or an unknown object fails the test.
    EXPECT_EQ(line.find("second release"), std::string::npos) << line;
    EXPECT_EQ(line.find("unknown object"), std::string::npos) << line;
    const std::size_t arrow = line.find("-> #");
    if (arrow != std::string::npos)
      handed.insert(line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3));
    if (line.rfind("Free", 0) == 0 || line.rfind("MP_Free", 0) == 0) {
      const std::size_t hash = line.find(" #");
      if (hash != std::string::npos)
        released.insert(line.substr(hash + 1, line.find(' ', hash + 1) - hash - 1));
    }
    records +=
        line.rfind("GetCertificateInfoBufferEx ", 0) == 0 || line.rfind("GetCertificateInfoEx ", 0) == 0;
    recordReleases += line.rfind("FreeCertificateInfo", 0) == 0;
  }
  // The set keeps one entry per id, so this only checks that a Free line exists for each handed
  // id. Double frees are caught by the "second release" check above.
  for (const std::string& id : handed) EXPECT_EQ(released.count(id), 1u) << "not released: " << id;
  // Information records are counted rather than matched by id. The GetCertificateInfoBufferEx and
  // GetCertificateInfoEx calls must equal the FreeCertificateInfo calls in number.
  EXPECT_EQ(records, recordReleases);
}

// Rereads the log file on each call and splits it on LF, dropping a trailing CR and any empty
// line. The result therefore covers every call since the last ClearTrace.
std::vector<std::string> MProTest::Trace() const {
  std::vector<std::string> lines;
  const std::string text = kittest::ReadFile(tmp_ / u"mpro.log");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int MProTest::Calls(const std::string& name) const {
  int n = 0;
  // Matches the entry name alone or followed by a space, so Calls("Free") does not count
  // FreeCertificateInfo lines.
  for (const std::string& line : Trace()) n += (line == name || line.rfind(name + " ", 0) == 0) ? 1 : 0;
  return n;
}

// Truncating the file also hides the earlier lines from the TearDown release check.
void MProTest::ClearTrace() const { kittest::WriteFile(tmp_ / u"mpro.log", ""); }
void MProTest::Inject(const std::string& lines) const { kittest::WriteFile(tmp_ / u"inject.txt", lines); }

std::u16string MProTest::Dir(const std::u16string& name) const { return tmp_ / name; }

magnacsp::TMProSecKeysParams MProTest::DiskParams() const {
  magnacsp::TMProSecKeysParams params;
  params.IniSecDir = Dir(u"keys");
  params.CADir = Dir(u"ca");
  params.UIDType = u"SN";
  params.TokenSlot = -1;
  return params;
}

}  // namespace mgtest
