// The mail sender against a real TLS mail server on loopback (tests/smtp_tls_server.py) with
// certificates of a test CA made for the run: a verified session sends; a wrong host name, an unknown
// CA and refused credentials end with the reason and remember nothing.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
//
#include <wincrypt.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "MIMECODE.h"
#include "composite_info.h"
#include "fake_services.h"
#include "kittest.h"
#include "mail_sessions.h"
#include "mail_form.h"
#include "platform.h"
#include "tls_stream.h"
#if defined(_WIN32)
#include "win_support.h"
#endif

using namespace addon;
using addontest::FakeServices;
using kittest::U8;

namespace {

std::string g_dir;

#if defined(_WIN32)
// Under Wine the rig makes the certificates and starts one server per mode before the test program
// (a Windows program cannot start the Linux one): ADDON_MAIL_DIR is their folder, ADDON_MAIL_PORT_<mode>
// each server's port. The test CA goes into the prefix's trusted roots (the prefix is the run's own).
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class MailServer {
 public:
  explicit MailServer(const std::string& mode) : FOut(g_dir + "/sessions-" + mode + ".txt") {
    std::string name = "ADDON_MAIL_PORT_" + mode;
    std::replace(name.begin(), name.end(), '-', '_');
    Port = static_cast<uint16_t>(std::atoi(Env(name.c_str()).c_str()));
    std::remove(FOut.c_str());
  }
  std::string Sessions() const { return addontest::ReadWholeText(FOut); }
  // The first complete session (waits for the server to record it).
  std::string Session() const { return addontest::WaitForSession(FOut); }
  uint16_t Port = 0;

 private:
  std::string FOut;
};

void SetUpMailSuite() {
  g_dir = Env("ADDON_MAIL_DIR");
  ASSERT_FALSE(g_dir.empty()) << "run through the Wine rig, which starts the mail servers";
  ASSERT_TRUE(addontest::TrustTestCa(g_dir + "/ca.pem"));
}
void TearDownMailSuite() {}
#else
void RunCommand(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Two CAs; the servers' certificates are issued for the name "localhost" only, one by the trusted CA,
// one by the other.
void SetUpMailSuite() {
  char pattern[] = "/tmp/addon-mail-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  g_dir = pattern;
  const std::string d = g_dir + "/";
  std::ofstream(d + "ext.cnf") << "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n";
  for (const char* ca : {"ca", "other"}) {
    const std::string name = ca;
    RunCommand("/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Test Mail " + name +
               "' -keyout " + d + name + ".key -out " + d + name +
               ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign 2>/dev/null");
    const std::string server = d + "server-" + name;
    RunCommand("/usr/bin/openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + server +
               ".key -out " + server + ".csr 2>/dev/null");
    RunCommand("/usr/bin/openssl x509 -req -days 2 -in " + server + ".csr -CA " + d + name + ".pem -CAkey " +
               d + name + ".key -CAcreateserial -out " + server + ".pem -extfile " + d +
               "ext.cnf 2>/dev/null");
  }
  setenv("SSL_CERT_FILE", (d + "ca.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", (d + "none").c_str(), 1);
}
void TearDownMailSuite() {
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  RunCommand("rm -rf " + g_dir);
}

// Mode "unknown" is the "ok" server with the certificate of the untrusted CA.
class MailServer {
 public:
  explicit MailServer(const std::string& mode) : FOut(g_dir + "/sessions-" + mode + ".txt") {
    std::remove(FOut.c_str());
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string issuer = mode == "unknown" ? "other" : "ca";
    const std::string script = std::string(ADDON_TEST_SOURCE_DIR) + "/smtp_tls_server.py";
    const std::string cert = g_dir + "/server-" + issuer + ".pem", key = g_dir + "/server-" + issuer + ".key";
    const std::string serverMode = mode == "unknown" ? "ok" : mode;
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(), serverMode.c_str(),
            FOut.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (line.size() < 16) {
      const ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      line += c;
    }
    close(fds[0]);
    Port = static_cast<uint16_t>(std::atoi(line.c_str()));
  }
  ~MailServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  std::string Sessions() const { return addontest::ReadWholeText(FOut); }
  // The first complete session (waits for the server to record it).
  std::string Session() const { return addontest::WaitForSession(FOut); }
  uint16_t Port = 0;

 private:
  std::string FOut;
  pid_t FPid = -1;
};
#endif

class TlsMail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUpMailSuite(); }
  static void TearDownTestSuite() { TearDownMailSuite(); }

  TMailJob Job(uint16_t port, const std::u16string& host) {
    TMailJob job;
    job.Form = {
        host,      plat::Utf8ToUtf16(std::to_string(port)), u"sender@test.example", u"secret", u"Журналы",
        u"Заметка"};
    job.SettingsRecipient = u"one@test.example; two@test.example";
    job.InfoFileName = plat::Utf8ToUtf16(g_dir + "/OrvelPlugin.xinf");
    const std::string log = g_dir + "/first.log";
    std::ofstream(log, std::ios::binary) << "line one\n.\nline three\n";
    job.LogFiles = {plat::Utf8ToUtf16(log)};
    return job;
  }

  // Sends and gives the error text ("" on success).
  std::string Send(const TMailJob& job) {
    TCompositeInfo info{u"", u""};
    try {
      SendMailJob(info, job, OpenTlsStream);
      return {};
    } catch (const EMailError& e) {
      return e.what();
    }
  }
};

}  // namespace

TEST_F(TlsMail, VerifiedSessionSendsReportAndFiles) {
  FakeServices machine;
  MailServer server("ok");
  ASSERT_NE(server.Port, 0);
  EXPECT_EQ(Send(Job(server.Port, u"localhost")), "");
  const std::string sessions = server.Session();
  EXPECT_EQ(sessions.substr(0, sessions.find("\nDATA\n")),
            "AUTH PLAIN sender@test.example\nMAIL FROM:<sender@test.example>\nRCPT TO:<one@test.example>\n"
            "RCPT TO:<two@test.example>");
  // The information file first, then the log (its lone "." line came through the dot-stuffing).
  const std::size_t info = sessions.find("filename=\"OrvelPlugin.xinf\"");
  const std::size_t log = sessions.find("filename=\"first.log\"");
  EXPECT_NE(info, std::string::npos);
  EXPECT_NE(log, std::string::npos);
  EXPECT_LT(info, log);
  EXPECT_NE(sessions.find(fnd::EncodeString("line one\n.\nline three\n")), std::string::npos);
  EXPECT_EQ(sessions.find("secret"), std::string::npos);
  auto& values = machine.RegKey(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey));
  EXPECT_EQ(values[u"SMTPHost"].text, u"localhost");
  EXPECT_EQ(values[u"SMTPUserName"].text, u"sender@test.example");
  EXPECT_EQ(U8(values[u"EMailSubject"].text), U8(u"Журналы"));
  EXPECT_EQ(values.size(), 4u);
}

TEST_F(TlsMail, UncheckedServersAndRefusalsSendNothing) {
  struct Case {
    std::string mode;
    std::u16string host;
    std::string error;  // the start of the reason
  };
  const Case cases[] = {
      {"ok", u"127.0.0.1", "сертификат сервера не прошёл проверку: "},  // issued for localhost only
      {"unknown", u"localhost", "сертификат сервера не прошёл проверку: "},
      {"login", u"localhost", "535 5.7.8 Authentication credentials invalid"},
      {"refuse-rcpt", u"localhost", "550 5.1.1 Mailbox unavailable"},
  };
  for (const Case& c : cases) {
    FakeServices machine;
    MailServer server(c.mode);
    ASSERT_NE(server.Port, 0);
    TMailJob job = Job(server.Port, c.host);
    if (c.mode == "login") job.Form.Password = u"wrong";
    const std::string error = Send(job);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_FALSE(machine.KeyExists(TRegRoot::CurrentUser, std::u16string(kMailSettingsKey))) << c.error;
    EXPECT_EQ(server.Sessions().find("DATA"), std::string::npos) << c.error;
  }
}
