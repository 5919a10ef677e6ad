/*
 * Tests the mail path: the SMTP dialogue run by SendSmtpMail over scripted byte streams,
 * dot-stuffing, MIME building, recipient and address parsing, form validation, and the settings
 * remembered in the fake registry. SendMailJob takes a connector callback that returns the stream,
 * so no network is used. Under AddressSanitizer, freed heap blocks and the live stack are searched
 * for copies of the password during a send. LoadLogFileList is tested against an in-memory folder
 * source.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "MIMECODE.h"
#include "cp1251.h"
#include "fake_services.h"
#include "kittest.h"
#include "log_info.h"
#include "mail_form.h"
#include "composite_info.h"
#include "mail_message.h"
#include "platform.h"
#include "smtp_client.h"

using namespace addon;
using addontest::FakeServices;
using addontest::FakeValue;
using kittest::U8;

namespace {

// A server that answers from a script: each Read gives the next reply, everything written is kept.
class ScriptedStream : public TByteStream {
 public:
  // Takes its replies by value, because Read erases the consumed part of each reply.
  explicit ScriptedStream(std::vector<std::string> replies) : FReplies(std::move(replies)) {}
  void Write(std::string_view data) override { written += data; }
  // A reply longer than the buffer is given out over several Reads, and the next reply starts only
  // once the current one is drained. Zero after the script ends is what the client sees as the
  // server closing the line.
  std::size_t Read(char* buffer, std::size_t size) override {
    if (FNext == FReplies.size()) return 0;
    std::string& reply = FReplies[FNext];
    const std::size_t n = std::min(size, reply.size());
    std::copy_n(reply.data(), n, buffer);
    reply.erase(0, n);
    if (reply.empty()) ++FNext;
    return n;
  }
  std::string written;

 private:
  std::vector<std::string> FReplies;
  std::size_t FNext = 0;
};

// Two recipients, so two RCPT TO commands are expected.
TSmtpEnvelope Envelope() {
  TSmtpEnvelope e;
  e.HeloName = "localhost";
  e.UserName = "user@test.example";
  e.Password = "pw";
  e.From = "user@test.example";
  e.Recipients = {"a@test.example", "b@test.example"};
  return e;
}

// A multi-line EHLO reply ("250-" continues, "250 " ends) that offers both LOGIN and PLAIN. The
// first test shows that PLAIN is chosen.
const char* const kEhloPlain = "250-test greets\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// The value of a header (first occurrence) of a MIME text.
std::string Header(const std::string& text, const std::string& name) {
  // Searching for a leading "\r\n" skips header names that occur inside values. start adds 4 for
  // that "\r\n" and ": ", and the value stops at the next CRLF, so folded continuation lines are
  // not included.
  const std::size_t pos = text.find("\r\n" + name + ": ");
  if (pos == std::string::npos) return {};
  const std::size_t start = pos + name.size() + 4;
  return text.substr(start, text.find("\r\n", start) - start);
}

}  // namespace

TEST(MailSmtp, DialogueWithPlainAndLogin) {
  // Replies in order: greeting, EHLO, AUTH, MAIL, two RCPTs (251 counts as success), DATA, end of
  // body, QUIT.
  ScriptedStream plain({"220 hi\r\n", kEhloPlain, "235 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                        "251 forwarded\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
  SendSmtpMail(plain, Envelope(), "Subject: x\r\n\r\n.line\r\nend");
  // The PLAIN credentials are NUL, user, NUL, password: 1 + 17 + 1 + 2 = 21 bytes.
  std::string credentials("\0user@test.example\0pw", 21);
  // ".line" gains a dot, and "end" gets a CRLF before the final "." line.
  EXPECT_EQ(plain.written,
            "EHLO localhost\r\nAUTH PLAIN " + fnd::EncodeString(credentials) +
                "\r\nMAIL FROM:<user@test.example>\r\nRCPT TO:<a@test.example>\r\n"
                "RCPT TO:<b@test.example>\r\nDATA\r\nSubject: x\r\n\r\n..line\r\nend\r\n.\r\nQUIT\r\n");

  // After the server's two 334 prompts, the user name and the password are each sent in Base64 on
  // a line of their own. There is no reply to QUIT, so Read returns 0 there.
  ScriptedStream login({"220 hi\r\n", "250-test\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n",
                        "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                        "354 go\r\n", "250 queued\r\n"});
  SendSmtpMail(login, Envelope(), "x");  // the server dropping the line at QUIT is no failure
  EXPECT_NE(login.written.find("AUTH LOGIN\r\n" + fnd::EncodeString("user@test.example") + "\r\n" +
                               fnd::EncodeString("pw") + "\r\n"),
            std::string::npos);
}

// Each case gives the expected error text and the start of the last command written before it. No
// failure may be followed by QUIT.
TEST(MailSmtp, FirstUnexpectedReplyEndsWithServerText) {
  struct Case {
    std::vector<std::string> replies;
    std::string error;
    std::string lastCommand;
  };
  // A refused greeting writes nothing. A reply cut off at "250-te" and then closed gives the
  // closed-connection text. A "251" inside the EHLO reply and a non-numeric greeting both count as
  // malformed replies.
  const Case cases[] = {
      {{"554 go away\r\n"}, "554 go away", ""},
      {{"220 hi\r\n", kEhloPlain, "535 5.7.8 Authentication credentials invalid\r\n"},
       "535 5.7.8 Authentication credentials invalid",
       "AUTH PLAIN"},
      {{"220 hi\r\n", kEhloPlain, "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "550 5.1.1 No such user\r\n"},
       "550 5.1.1 No such user",
       "RCPT TO:<b@test.example>"},
      {{"220 hi\r\n", kEhloPlain, "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
        "552 too big\r\n"},
       "552 too big",
       "."},
      {{"220 hi\r\n", "250-test\r\n250 SIZE 100\r\n"},
       "Сервер не предлагает входа AUTH PLAIN или AUTH LOGIN",
       "EHLO localhost"},
      {{"220 hi\r\n", "250-te"}, "Сервер закрыл соединение", "EHLO localhost"},
      {{"220 hi\r\n", "250-test\r\n251 other\r\n"},
       "Некорректный ответ сервера: 251 other",
       "EHLO localhost"},
      {{"hello\r\n"}, "Некорректный ответ сервера: hello", ""},
  };
  for (const Case& c : cases) {
    ScriptedStream stream(c.replies);
    try {
      SendSmtpMail(stream, Envelope(), "body\r\n");
      ADD_FAILURE() << c.error;
    } catch (const EMailError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // Drops the final CRLF and then takes what follows the previous CRLF, which is the last
    // command. For the "552" case that command is the lone "." terminator.
    std::string last = stream.written.substr(0, stream.written.empty() ? 0 : stream.written.size() - 2);
    last = last.substr(last.rfind("\r\n") == std::string::npos ? 0 : last.rfind("\r\n") + 2);
    // Only a prefix is compared, because the AUTH PLAIN line goes on with the credentials.
    EXPECT_EQ(last.substr(0, c.lastCommand.size()), c.lastCommand) << c.error;
    EXPECT_EQ(stream.written.find("QUIT"), std::string::npos);
  }
}

// Every line starting with "." gains another dot and bare LF becomes CRLF. A missing final CRLF is
// added before the ".\r\n" terminator, so "" gives ".\r\n" and "a\n.b\nc" gives
// "a\r\n..b\r\nc\r\n.\r\n".
TEST(MailSmtp, DotStuffingAndLineEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ".\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {".\r\n..x\r\n.", "..\r\n...x\r\n..\r\n.\r\n"},
      {"a\n.b\nc", "a\r\n..b\r\nc\r\n.\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DotStuff(in), out) << in;
}

// The CR/LF recipient is refused before anything at all is written, EHLO included.
TEST(MailSmtp, CommandTextsCannotCarryLineBreaks) {
  TSmtpEnvelope e = Envelope();
  e.Recipients.push_back("x@y\r\nRCPT TO:<z@w>");
  ScriptedStream stream({"220 hi\r\n"});
  EXPECT_THROW(SendSmtpMail(stream, e, "x"), EMailError);
  EXPECT_EQ(stream.written, "");
}

// The boundary and the date are passed in, so the built text can be compared exactly.
TEST(MailMessage, MultipartWithReportAndAttachmentsInOrder) {
  TMailMessage m;
  m.SenderName = u"user@test.example";
  m.SenderAddress = "user@test.example";
  m.Recipients = {{u"", "a@test.example"}, {u"", "b@test.example"}};
  m.Subject = u"Журналы модуля OrvelPlugin — очень длинная тема письма, которая не помещается в одно слово";
  m.HtmlBody = u"<html><body>Примечание: «тест»</body></html>";
  m.Attachments = {{u"OrvelPlugin.xinf", "<xml/>"}, {u"Журнал 1.log", std::string(1000, '.') + "\r\n.\r\n"}};
  const std::string text = BuildMimeMessage(m, "=_b_=", "Mon, 14 Dec 2026 10:00:00 +0000");

  // rfind(x, 0) == 0 tests that the text starts with x. The second recipient is folded onto a
  // continuation line that begins with a blank.
  EXPECT_EQ(
      text.rfind(
          "From: \"user@test.example\" <user@test.example>\r\nTo: a@test.example,\r\n b@test.example\r\n", 0),
      0u);
  // Every byte must be CR, LF or printable ASCII.
  for (char c : text) ASSERT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  // The subject: encoded words of UTF-8, none longer than 75 characters, that give back the subject.
  std::string subject = Header(text, "Subject");
  const std::size_t end = text.find("\r\nDate: ");
  // Taken up to the Date header, so all the folded lines of the subject are kept.
  subject = text.substr(text.find("Subject: ") + 9, end - text.find("Subject: ") - 9);
  std::string decoded;
  std::size_t pos = 0;
  // Each encoded word is checked whole from "=?" to "?=", with its 10-character prefix and its
  // 2-character suffix. The decoded bytes of all words joined must equal the subject's UTF-8.
  while ((pos = subject.find("=?UTF-8?B?", pos)) != std::string::npos) {
    const std::size_t close = subject.find("?=", pos + 10);
    EXPECT_LE(close + 2 - pos, 75u);
    const auto bytes = fnd::DecodeBuffer(subject.substr(pos + 10, close - pos - 10));
    decoded.append(bytes.begin(), bytes.end());
    pos = close + 2;
  }
  EXPECT_EQ(decoded, U8(m.Subject));
  EXPECT_EQ(Header(text, "Date"), "Mon, 14 Dec 2026 10:00:00 +0000");
  EXPECT_EQ(Header(text, "Content-Type"), "multipart/mixed; boundary=\"=_b_=\"");

  // Parts: the HTML in windows-1251, then the attachments in the given order, each Base64.
  std::vector<std::string> parts;
  // Each part starts after "--=_b_=\r\n" (9 characters) and keeps its trailing CRLF (next + 2).
  // The loop stops when the delimiter found is the closing "--=_b_=--\r\n" (11 characters).
  for (pos = text.find("--=_b_=\r\n"); pos != std::string::npos;) {
    const std::size_t next = text.find("\r\n--=_b_=", pos + 9);
    parts.push_back(text.substr(pos + 9, next + 2 - pos - 9));
    pos = text.compare(next + 2, 11, "--=_b_=--\r\n") == 0 ? std::string::npos : next + 2;
  }
  ASSERT_EQ(parts.size(), 3u);
  // Decodes the Base64 that follows a part's blank line.
  auto body = [](const std::string& part) {
    const auto bytes = fnd::DecodeBuffer(part.substr(part.find("\r\n\r\n") + 4));
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(parts[0].rfind("Content-Type: text/html; charset=windows-1251\r\n", 0), 0u);
  EXPECT_EQ(body(parts[0]), EncodeCp1251(m.HtmlBody));
  EXPECT_NE(parts[1].find("filename=\"OrvelPlugin.xinf\""), std::string::npos);
  EXPECT_EQ(body(parts[1]), "<xml/>");
  // A non-ASCII file name is sent as a UTF-8 encoded word.
  EXPECT_NE(parts[2].find("filename=\"=?UTF-8?B?" + fnd::EncodeString(U8(u"Журнал 1.log")) + "?=\""),
            std::string::npos);
  // The "\r\n.\r\n" inside the data returns unchanged, because Base64 carries no dot lines.
  EXPECT_EQ(body(parts[2]), m.Attachments[1].Data);
  // Every line of a part's body, CRLF excluded, is at most 76 characters.
  for (const std::string& part : parts)
    for (std::size_t line = part.find("\r\n\r\n") + 4, next;
         (next = part.find("\r\n", line)) != std::string::npos; line = next + 2)
      EXPECT_LE(next - line, 76u);
}

// Separators are commas, semicolons and blanks, and empty items are dropped. Quoted display names
// may hold separators and escaped quotes.
TEST(MailMessage, RecipientListsAndAddresses) {
  using L = std::vector<TMailbox>;
  struct Case {
    std::u16string_view list;
    L boxes;
  } cases[] = {
      {u" a@b.c, d@e.f;g@h.i  ;", {{u"", "a@b.c"}, {u"", "d@e.f"}, {u"", "g@h.i"}}},
      {u"a@b.c d@e.f", {{u"", "a@b.c"}, {u"", "d@e.f"}}},
      {u" ;, ", {}},
      // Display names, plain or quoted (a quoted one may hold the separators).
      {u"Support <support@example.org>", {{u"Support", "support@example.org"}}},
      {u"\"Doe, John\" <j@x.org>; Служба поддержки <s@x.org>,<bare@x.org>",
       {{u"Doe, John", "j@x.org"}, {u"Служба поддержки", "s@x.org"}, {u"", "bare@x.org"}}},
      {u"\"a \\\"q\\\" b\" <q@x.org>", {{u"a \"q\" b", "q@x.org"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRecipients(c.list), c.boxes) << U8(c.list);
  // What would inject into the envelope or the headers, and mailboxes whose address is none.
  for (std::u16string_view bad : std::initializer_list<std::u16string_view>{
           u"a@b\r\nRCPT TO:<c@d>", u"S <a@b>\nBcc: x@y", std::u16string_view(u"a@b\0", 4),
           u"Support <support>", u"Support <a@b> x", u"Support <a@b", u"Support", u"a<b>@c", u"<a b@c>"})
    EXPECT_THROW(ParseRecipients(bad), EMailError) << U8(bad);
  // ParseMailbox takes exactly one mailbox and trims blanks around it.
  EXPECT_EQ(ParseMailbox(u"User <u@x.org>"), (TMailbox{u"User", "u@x.org"}));
  EXPECT_EQ(ParseMailbox(u" u@x.org "), (TMailbox{u"", "u@x.org"}));
  for (std::u16string_view bad : {u"", u"a@b c@d", u"U <u@x.org>\r\n", u"U <u>"})
    EXPECT_THROW(ParseMailbox(bad), EMailError) << U8(bad);
  // CheckAddress requires one "@" with text on both sides and no quote, bracket or line break. It
  // returns the UTF-8 form and accepts non-ASCII text.
  for (std::u16string_view bad : {u"", u"ab", u"@b", u"a@", u"a@b@c", u"a<b>@c", u"a@b\r\nX: y", u"a\"@b"})
    EXPECT_THROW(CheckAddress(bad), EMailError) << U8(bad);
  EXPECT_EQ(CheckAddress(u"почта@пример.рф"), U8(u"почта@пример.рф"));

  // Names go into the headers quoted or as encoded words; the envelope gets the addresses.
  TMailMessage m;
  m.SenderName = u"Иван";
  m.SenderAddress = "ivan@x.org";
  m.Recipients = ParseRecipients(u"\"Doe, John\" <j@x.org>, k@x.org");
  const std::string text = BuildMimeMessage(m, "=_b_=", "Mon, 14 Dec 2026 10:00:00 +0000");
  // A non-ASCII name becomes an encoded word, and a name holding a comma is quoted.
  EXPECT_EQ(text.rfind("From: " + EncodeHeaderText(u"Иван") +
                           " <ivan@x.org>\r\nTo: \"Doe, John\" <j@x.org>,\r\n "
                           "k@x.org\r\n",
                       0),
            0u);
}

namespace {
// A server that answers from a script and keeps nothing of what it is sent.
class ForgetfulStream : public TByteStream {
 public:
  // Discarding the writes means the stream's own buffers hold no copy of the password during the
  // scans below.
  explicit ForgetfulStream(std::vector<std::string> replies) : FReplies(std::move(replies)) {}
  void Write(std::string_view) override {}
  // Each Read uses up a whole reply, even one longer than the buffer.
  std::size_t Read(char* buffer, std::size_t size) override {
    if (FNext == FReplies.size()) return 0;
    const std::string& reply = FReplies[FNext++];
    const std::size_t n = std::min(size, reply.size());
    std::copy_n(reply.data(), n, buffer);
    return n;
  }

 private:
  std::vector<std::string> FReplies;
  std::size_t FNext = 0;
};
}  // namespace

// The mailbox field of the dialog may carry a display name; the sender's address is its address part.
TEST(MailForm, MailboxWithDisplayNameAndInjectedFields) {
  // `run` sends a job through a connector whose stream records the MAIL FROM and RCPT TO commands.
  // The record is reset only when the connector runs, so a record still reading "untouched" shows
  // that no connection was made.
  FakeServices machine;
  kittest::TempDir dir;
  TCompositeInfo info{u"", u""};
  auto run = [&](const TMailForm& form, const std::u16string& recipients, std::vector<std::string>* rcpt) {
    TMailJob job;
    job.Form = form;
    job.SettingsRecipient = recipients;
    job.InfoFileName = dir / u"OrvelPlugin.xinf";
    SendMailJob(info, job, [&](const std::string&, uint16_t) {
      auto s = std::make_unique<ScriptedStream>(
          std::vector<std::string>{"220 hi\r\n", kEhloPlain, "235 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                                   "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
      if (rcpt) *rcpt = {};
      struct Keep : TByteStream {
        std::unique_ptr<ScriptedStream> Inner;
        std::vector<std::string>* Out;
        void Write(std::string_view data) override {
          Inner->Write(data);
          // Each Write carries a whole command line, so a prefix match picks the command out.
          if (Out && data.rfind("MAIL FROM:", 0) == 0) Out->emplace_back(data);
          if (Out && data.rfind("RCPT TO:", 0) == 0) Out->emplace_back(data);
        }
        std::size_t Read(char* b, std::size_t n) override { return Inner->Read(b, n); }
      };
      auto keep = std::make_unique<Keep>();
      keep->Inner = std::move(s);
      keep->Out = rcpt;
      return std::unique_ptr<TByteStream>(std::move(keep));
    });
  };
  // Fields in order: host, port, mailbox, password, subject, note. The mailbox carries a display
  // name, but only its address reaches MAIL FROM.
  const TMailForm good{u"smtp.test", u"465", u"Иван <ivan@test.example>", u"pw", u"S", u"Note\r\nline 2"};
  std::vector<std::string> commands;
  // RCPT TO carries only the address part of a recipient that has a display name.
  run(good, u"Support <support@test.example>, b@test.example", &commands);
  EXPECT_EQ(commands,
            (std::vector<std::string>{"MAIL FROM:<ivan@test.example>\r\n",
                                      "RCPT TO:<support@test.example>\r\n", "RCPT TO:<b@test.example>\r\n"}));
  // CR, LF or NUL in a field that reaches the envelope or the headers ends the send before the server.
  struct Bad {
    TMailForm form;
    std::u16string recipients;
  } bad[] = {
      {{u"smtp.test\r\n", u"465", u"ivan@test.example", u"pw", u"S", u""}, u""},
      {{u"smtp.test", u"465", u"ivan@test.example\r\nRCPT TO:<x@y>", u"pw", u"S", u""}, u""},
      {{u"smtp.test", u"465", u"Ivan <ivan>", u"pw", u"S", u""}, u""},
      {{u"smtp.test", u"465", u"ivan@test.example", std::u16string(u"p\0w", 3), u"S", u""}, u""},
      {{u"smtp.test", u"465", u"ivan@test.example", u"pw", u"S", u""}, u"a@test.example\nBcc: x@y"},
  };
  // Each bad field throws while the record stays untouched, so the send ended before any
  // connection.
  for (const Bad& b : bad) {
    commands.assign(1, "untouched");
    EXPECT_THROW(run(b.form, b.recipients, &commands), EMailError) << U8(b.form.UserName);
    EXPECT_EQ(commands, std::vector<std::string>{"untouched"});
  }
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);

namespace {
// Every block freed while the scan is on is searched for the secrets before it goes.
std::atomic<bool> gScan{false};
// Set only while a scan runs, and it points at the current password's list of secrets.
std::vector<std::string>* gSecrets = nullptr;
std::atomic<int> gFreedWithSecret{0};

void NoMallocHook(const volatile void*, std::size_t) {}
// The free hook searches the block's whole allocated size for each secret and counts one hit per
// secret found. Frees made while `gScan` is off are ignored.
void ScanFreedBlock(const volatile void* block) {
  if (!block || !gScan.load()) return;
  const std::size_t size = __sanitizer_get_allocated_size(block);
  const char* bytes = const_cast<const char*>(static_cast<const volatile char*>(block));
  for (const std::string& secret : *gSecrets)
    if (memmem(bytes, size, secret.data(), secret.size())) ++gFreedWithSecret;
}

// The frame address of a call made from the caller: just below the caller's own frame.
__attribute__((noinline)) const char* FrameOfCall() {
  return static_cast<const char*>(__builtin_frame_address(0));
}

// How often the needle lies in the live stack from the caller's frame up to top (the frames of the
// calls in between). Nothing is called while scanning, and the reads are not checked.
__attribute__((noinline, no_sanitize_address)) int CountOnStack(const char* needle, std::size_t size,
                                                                const char* top) {
  // The scan starts at this function's own frame. Called from inside Read, the span up to `top`
  // covers the sending code's live frames. It is byte by byte and counts overlapping matches too.
  const char* p = static_cast<const char*>(__builtin_frame_address(0));
  int found = 0;
  for (; p + size <= top; ++p) {
    std::size_t i = 0;
    while (i < size && p[i] == needle[i]) ++i;
    if (i == size) ++found;
  }
  return found;
}

// Calls the check before each read, so it runs while the sending code's frames are live.
class TCheckedStream : public ForgetfulStream {
 public:
  TCheckedStream(std::vector<std::string> replies, std::function<void()> check)
      : ForgetfulStream(std::move(replies)), FCheck(std::move(check)) {}
  // The check runs before each Read, so `onStack` ends up holding the count taken at the last
  // Read.
  std::size_t Read(char* buffer, std::size_t size) override {
    FCheck();
    return ForgetfulStream::Read(buffer, size);
  }

 private:
  std::function<void()> FCheck;
};
}  // namespace

// No copy of the password (as typed, its UTF-8 form, the AUTH PLAIN credentials or either Base64 form)
// is left in memory given back to the heap. A short password lives in the string objects themselves
// (on the stack), and a moved-from one keeps all but its first character: once logged in, the sending
// code's stack holds only the envelope's own copy. A password the send refuses (a line break) is named
// in the error, never quoted.
TEST(MailSmtp, PasswordCopiesAreWipedBeforeTheyAreFreed) {
  // static, so the hooks are installed once per process. A zero return means they could not be
  // installed.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(NoMallocHook, ScanFreedBlock);
  ASSERT_NE(installed, 0);
  FakeServices machine;
  kittest::TempDir dir;
  TCompositeInfo info{u"", u""};
  const std::u16string refused = u"секрет\nс переводом строки";
  for (const std::u16string& password :
       {std::u16string(u"Пароль-correct-horse-battery"), std::u16string(u"Kx7#q"), refused}) {
    const std::string utf8 = U8(password);
    // The raw UTF-16 bytes of the password, two per unit.
    const std::string typed(reinterpret_cast<const char*>(password.data()), password.size() * 2);
    // The password's first word: a part of it that a growing buffer copied and gave back counts too.
    std::vector<std::string> secrets{utf8,
                                     utf8.substr(0, 12),
                                     utf8.substr(1),
                                     typed.substr(2),
                                     fnd::EncodeString(utf8),
                                     fnd::EncodeString(std::string("\0sender@test.example\0", 21) + utf8)};
    for (const char* ehlo : {kEhloPlain, "250-test\r\n250 AUTH LOGIN\r\n"}) {
      SCOPED_TRACE(U8(password) + " " + ehlo);
      std::vector<std::string> replies{"220 hi\r\n", ehlo};
      // The LOGIN path needs the two 334 prompts. A pointer comparison works because `ehlo` is the
      // same pointer as kEhloPlain.
      if (ehlo != kEhloPlain) replies.insert(replies.end(), {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n"});
      replies.insert(replies.end(), {"235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n",
                                     "221 bye\r\n"});
      TMailJob job;
      job.Form = {u"smtp.test", u"465", u"sender@test.example", password, u"S", u"N"};
      job.InfoFileName = dir / u"OrvelPlugin.xinf";
      const char* const top = FrameOfCall();
      // All but the first byte, so a moved-from string's remains match as well as an intact copy.
      const std::string tail = utf8.substr(1);
      // Stays -1 when no Read ever happens, which is the case for the refused password, since the
      // send ends before connecting.
      int onStack = -1;  // at the last read (the answer to QUIT)
      const TMailConnector connect = [&](const std::string&, uint16_t) {
        return std::unique_ptr<TByteStream>(std::make_unique<TCheckedStream>(
            replies, [&] { onStack = CountOnStack(tail.data(), tail.size(), top); }));
      };
      std::string error;
      gSecrets = &secrets;
      gFreedWithSecret = 0;
      gScan = true;
      try {
        SendMailJob(info, job, connect);
      } catch (const EMailError& e) {
        error = e.what();
      }
      gScan = false;
      EXPECT_EQ(gFreedWithSecret.load(), 0);
      // The envelope's copy is on the stack when its buffer (3 bytes a character) fits in the object.
      const int envelopeCopies = password.size() * 3 <= 15 ? 1 : 0;
      EXPECT_EQ(onStack, password == refused ? -1 : envelopeCopies);
      // The refused password gives an error that names the field and never quotes the value.
      EXPECT_EQ(error, password == refused
                           ? "Недопустимый символ (перевод строки или NUL) в поле письма \"Пароль\""
                           : "");
    }
  }
}
#endif

// Fields are checked in order: host, port, mailbox, password, and the first problem gives the
// message. The port must be digits within 1..65535, and overflowing digit strings are refused too.
TEST(MailForm, Validation) {
  struct Case {
    std::u16string host, port, user, password, error;
  };
  const Case cases[] = {
      {u"", u"", u"", u"", u"Не задан адрес SMTP-сервера"},
      {u"h", u"", u"u", u"p", u"Не задан порт SMTP-сервера"},
      {u"h", u"0", u"u", u"p", u"Некорректное значение порта SMTP-сервера"},
      {u"h", u"65536", u"u", u"p", u"Некорректное значение порта SMTP-сервера"},
      {u"h", u"-1", u"u", u"p", u"Некорректное значение порта SMTP-сервера"},
      {u"h", u"x", u"u", u"p", u"Некорректное значение порта SMTP-сервера"},
      {u"h", u"99999999999999999999", u"u", u"p", u"Некорректное значение порта SMTP-сервера"},
      {u"h", u"65535", u"", u"p", u"Не определён почтовый ящик"},
      {u"h", u"465", u"u", u"", u"Не введён пароль"},
      {u"h", u"65535", u"u", u"p", u""},
  };
  for (const Case& c : cases) {
    TMailForm form{c.host, c.port, c.user, c.password, u"s", u""};
    EXPECT_EQ(U8(ValidateMailForm(form)), U8(c.error)) << U8(c.port);
  }
  EXPECT_EQ(MailPort(u"465"), 465);
  // An invalid port gives 25.
  EXPECT_EQ(MailPort(u"x"), 25);
  EXPECT_EQ(MailPort(u"65536"), 25);
}

TEST(MailForm, RememberedSettingsAndSubject) {
  FakeServices machine;
  const std::u16string key(kMailSettingsKey);
  TMailForm empty;
  // With nothing stored, the second argument is the subject, and an empty one gives the default.
  LoadMailForm(empty, u"");
  EXPECT_EQ(U8(empty.Subject), "OrvelPlugin Logs");
  EXPECT_EQ(empty.Host, u"");
  TMailForm fromSettings;
  LoadMailForm(fromSettings, u"Тема из настроек");
  EXPECT_EQ(U8(fromSettings.Subject), U8(u"Тема из настроек"));

  // The default subject is not stored; a stored one then stays. The password is never written.
  TMailForm form{u"smtp.test", u"465", u"u@test", u"secret", u"OrvelPlugin Logs", u""};
  // Only three values are written: the password never is, and neither is the default subject.
  StoreMailForm(form);
  auto& values = machine.RegKey(TRegRoot::CurrentUser, key);
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(values[u"SMTPHost"].text, u"smtp.test");
  EXPECT_EQ(values[u"SMTPPort"].text, u"465");
  EXPECT_EQ(values[u"SMTPUserName"].text, u"u@test");
  form.Subject = u"Моя тема";
  StoreMailForm(form);
  form.Subject = u"OrvelPlugin Logs";
  // Storing the default subject again leaves the stored custom one in place.
  StoreMailForm(form);
  EXPECT_EQ(U8(values[u"EMailSubject"].text), U8(u"Моя тема"));
  for (const auto& [name, value] : values) EXPECT_EQ(value.text.find(u"secret"), std::u16string::npos);

  TMailForm loaded;
  // A stored subject wins over the argument.
  LoadMailForm(loaded, u"ignored");
  EXPECT_EQ(loaded.Host, u"smtp.test");
  EXPECT_EQ(loaded.Port, u"465");
  EXPECT_EQ(loaded.UserName, u"u@test");
  EXPECT_EQ(U8(loaded.Subject), U8(u"Моя тема"));
  EXPECT_EQ(loaded.Password, u"");

  // The key is made unwritable in the lower-case form that the fake compares, so storing throws
  // ERegistryError.
  machine.unwritable.insert({static_cast<int>(TRegRoot::CurrentUser), plat::LowerCase(key)});
  EXPECT_THROW(StoreMailForm(form), ERegistryError);
}

namespace {

// Folders in memory: path (with trailing "\") -> entries.
class FakeLogFiles : public TLogFileSource {
 public:
  // Keys are folder paths ending in the delimiter. A folder exists exactly when it has an entry
  // here, and a missing folder makes List fail.
  std::map<std::u16string, std::vector<TLogFileEntry>> folders;
  std::map<std::u16string, std::u16string> env;
  bool DirectoryExists(const std::u16string& folder) override { return folders.count(folder) > 0; }
  bool List(const std::u16string& folder, std::vector<TLogFileEntry>& entries) override {
    auto it = folders.find(folder);
    if (it == folders.end()) return false;
    entries = it->second;
    return true;
  }
  // Names match without regard to case, and the value is cleared when a name is missing.
  bool GetEnv(std::u16string_view name, std::u16string& value) override {
    for (const auto& [n, v] : env)
      if (plat::CompareText(n, name, true) == 0) {
        value = v;
        return true;
      }
    value.clear();
    return false;
  }
};

}  // namespace

TEST(MailForm, LogFileListFromFolderSubFoldersAndVirtualStore) {
  FakeServices machine;
  // Paths with the build's own delimiter.
  auto P = [](std::u16string text) {
    // Maps "|" to the build's own delimiter, so the same paths serve either build.
    std::replace(text.begin(), text.end(), u'|', plat::kPathDelimiter);
    return text;
  };
  TLogInfo log(nullptr);
  log.SetLogFilePath(P(u"C:|Program Files|Orvel|Logs|"));
  log.UpdateActualPath();
  const std::u16string folder = plat::IncludeTrailingDelimiter(log.ActualLogPath());
  ASSERT_FALSE(log.ActualLogPath().empty());

  FakeLogFiles files;
  // Nothing when the folder does not exist.
  EXPECT_TRUE(LoadLogFileList(&log, files).empty());
  EXPECT_TRUE(LoadLogFileList(nullptr, files).empty());

  files.env = {{u"ProgramFiles", P(u"C:|PROGRAM FILES")},
               {u"ProgramData", P(u"C:|ProgramData")},
               {u"LOCALAPPDATA", P(u"C:|Users|u|AppData|Local")}};
  // Each entry is a name, an is-folder flag and a time. Folder entries are searched in turn, and
  // notes.txt is left out because only ".log" names count, without regard to case.
  files.folders[folder] = {{u"a.log", false, u"2026.01.02 10:00:00.000"},
                           {u"notes.txt", false, u"2026.01.09 10:00:00.000"},
                           {u"B.LOG", false, u"2026.01.01 09:00:00.500"},
                           {u"ModA", true, u""},
                           {u"ModB", true, u""}};
  constexpr char16_t d = plat::kPathDelimiter;
  files.folders[folder + u"ModA" + d] = {{u"same.log", false, u"2026.01.03 00:00:00.000"}};
  files.folders[folder + u"ModB" + d] = {{u"same.log", false, u"2026.01.05 00:00:00.000"}};
  // The store mirrors the log folder under LOCALAPPDATA and keeps the case of the ProgramFiles
  // value.
  const std::u16string store = P(u"C:|Users|u|AppData|Local|VirtualStore|PROGRAM FILES|Orvel|Logs|");
  files.folders[store] = {{u"v.log", false, u"2026.01.04 00:00:00.000"}};

  // Files are ordered by time, oldest first, across the folder, its sub-folders and the store. The
  // two same-named files from different sub-folders are both kept.
  const std::vector<std::u16string> expected = {folder + u"B.LOG", folder + u"a.log",
                                                folder + u"ModA" + d + u"same.log", store + u"v.log",
                                                folder + u"ModB" + d + u"same.log"};
  const std::vector<std::u16string> list = LoadLogFileList(&log, files);
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(U8(list[i]), U8(expected[i])) << i;
}
