/*
 * Runs the client's side of an SMTP dialogue over a TByteStream. TSmtpSession keeps one read
 * buffer across calls, so bytes that a read brings beyond the current line wait for the next
 * ReadLine. ReadReply gathers one reply, which may span several lines, and Command sends a line
 * and requires one of the listed codes. SendSmtpMail checks the envelope before any byte is sent,
 * then goes through greeting, EHLO, AUTH, MAIL, RCPT, DATA and QUIT in that fixed order.
 */
#include "smtp_client.h"

#include <algorithm>
#include <cctype>

#include "MIMECODE.h"

namespace addon {

namespace {

// Limits that stop a server from making the client buffer without end: bytes per line, with the
// line feed not counted, and lines per reply.
constexpr std::size_t kMaxReplyLine = 4096;
constexpr int kMaxReplyLines = 256;

struct TReply {
  int Code = 0;
  std::vector<std::string> Lines;  // the text after the code of every line
  // Builds the code and then each line with a space before it, as the text of an EMailError.
  std::string Text() const {
    std::string text = std::to_string(Code);
    for (std::size_t i = 0; i < Lines.size(); ++i) text += (i ? " " : " ") + Lines[i];
    return text;
  }
};

class TSmtpSession {
 public:
  explicit TSmtpSession(TByteStream& stream) : FStream(stream) {}

  // Returns the bytes up to the next line feed, without the feed and without one carriage return
  // before it. The stream closing in the middle raises, and so does a 4097th byte.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      if (FPos == FEnd) {
        FPos = 0;
        FEnd = FStream.Read(FBuffer, sizeof FBuffer);
        if (FEnd == 0) throw EMailError("Сервер закрыл соединение");
      }
      const char c = FBuffer[FPos++];
      if (c == '\n') break;
      if (line.size() >= kMaxReplyLine) throw EMailError("Слишком длинная строка ответа сервера");
      line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  TReply ReadReply() {
    TReply reply;
    // Example: "250-host", "250-AUTH LOGIN", "250 SIZE" give Code 250 and Lines {"host", "AUTH
    // LOGIN", "SIZE"}. A dash after the code continues the reply; a space or nothing ends it. A
    // 257th line raises.
    for (int n = 0;; ++n) {
      const std::string line = ReadLine();
      if (n >= kMaxReplyLines || line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          !std::isdigit(static_cast<unsigned char>(line[1])) ||
          !std::isdigit(static_cast<unsigned char>(line[2])) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        throw EMailError("Некорректный ответ сервера: " + line.substr(0, 200));
      const int code = std::stoi(line.substr(0, 3));
      // Every line of one reply must carry the first line's code.
      if (n > 0 && code != reply.Code) throw EMailError("Некорректный ответ сервера: " + line.substr(0, 200));
      reply.Code = code;
      reply.Lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() == 3 || line[3] == ' ') return reply;
    }
  }

  // Sends the command (when not empty) and checks that the reply's code is one of the expected.
  TReply Command(std::string_view command, std::initializer_list<int> expected) {
    if (!command.empty()) FStream.Write(command);
    TReply reply = ReadReply();
    for (int code : expected)
      if (reply.Code == code) return reply;
    throw EMailError(reply.Text());
  }

 private:
  TByteStream& FStream;
  char FBuffer[4096];
  std::size_t FPos = 0;
  std::size_t FEnd = 0;
};

// Whether word is one of line's space-separated words. Only line's letters are upper-cased, so
// word must be given in capitals: "auth login plain" holds "PLAIN".
bool HasWord(const std::string& line, std::string_view word) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    if (end - pos == word.size()) {
      bool same = true;
      for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[pos + i])) != word[i]) same = false;
      if (same) return true;
    }
    pos = end;
  }
  return false;
}

// A value that goes into a command line must not end it early.
void CheckCommandText(const std::string& text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') throw EMailError("Недопустимый символ в параметрах письма");
}

}  // namespace

// Example: "a\n.b" becomes "a\r\n..b\r\n.\r\n". The bare feed gets its carriage return, the dot
// that opens a line is doubled, the unended last line is ended, and the terminator follows. An
// empty message gives only ".\r\n".
std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (lineStart && c == '.') out += '.';
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out += '\r';
    out += c;
    lineStart = c == '\n';
  }
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

void SendSmtpMail(TByteStream& stream, const TSmtpEnvelope& envelope, std::string_view message) {
  // Every field that goes raw into a command line is checked before anything is sent. The password
  // is sent only as Base64, so it is not checked.
  CheckCommandText(envelope.HeloName);
  CheckCommandText(envelope.UserName);
  CheckCommandText(envelope.From);
  for (const std::string& to : envelope.Recipients) CheckCommandText(to);
  if (envelope.Recipients.empty()) throw EMailError("Не заданы получатели письма");

  TSmtpSession session(stream);
  session.Command({}, {220});
  const TReply ehlo = session.Command("EHLO " + envelope.HeloName + "\r\n", {250});
  bool plain = false, login = false;
  // The first EHLO line is the server's greeting text, so capabilities start at index 1. Only
  // lines whose first four letters spell AUTH are searched for the mechanisms.
  for (std::size_t i = 1; i < ehlo.Lines.size(); ++i) {
    const std::string& line = ehlo.Lines[i];
    if (line.size() >= 4 && HasWord(line.substr(0, 4), "AUTH")) {
      plain = plain || HasWord(line, "PLAIN");
      login = login || HasWord(line, "LOGIN");
    }
  }
  // PLAIN is taken when it is offered, LOGIN otherwise; a server that offers neither ends the
  // dialogue before MAIL.
  if (plain || login) {
    // Every copy of the password (the credentials and the command with their Base64 form) is built
    // in a buffer of its final size and wiped after use, also when the server refuses.
    std::string credentials, command;
    struct TWipe {
      std::string &A, &B;
      ~TWipe() {
        WipeSecret(A);
        WipeSecret(B);
      }
    } wipe{credentials, command};
    // Writes the prefix, the Base64 of secret and CRLF into command, sized once to the exact
    // length, so the string never grows into a new buffer and leaves an unwiped copy behind.
    auto commandOf = [&command](std::string_view prefix, std::string_view secret) {
      const std::size_t length = fnd::Base64EncodedLength(secret.size());
      command.resize(prefix.size() + length + 2);
      std::copy(prefix.begin(), prefix.end(), command.begin());
      fnd::Base64Encode(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(),
                        command.data() + prefix.size());
      command[prefix.size() + length] = '\r';
      command[prefix.size() + length + 1] = '\n';
    };
    if (plain) {
      // The PLAIN credentials are NUL, user name, NUL, password; the reserve fits them all, so
      // appending never reallocates.
      credentials.reserve(envelope.UserName.size() + envelope.Password.size() + 2);
      credentials += '\0';
      credentials += envelope.UserName;
      credentials += '\0';
      credentials += envelope.Password;
      commandOf("AUTH PLAIN ", credentials);
      session.Command(command, {235});
    } else {
      // LOGIN prompts with 334 for the user name and then for the password; the user name is not
      // secret and is encoded as an ordinary string.
      session.Command("AUTH LOGIN\r\n", {334});
      session.Command(fnd::EncodeString(envelope.UserName) + "\r\n", {334});
      commandOf("", envelope.Password);
      session.Command(command, {235});
    }
  } else {
    throw EMailError("Сервер не предлагает входа AUTH PLAIN или AUTH LOGIN");
  }
  session.Command("MAIL FROM:<" + envelope.From + ">\r\n", {250});
  // A code other than 250 or 251 for any recipient stops the send before DATA.
  for (const std::string& to : envelope.Recipients) session.Command("RCPT TO:<" + to + ">\r\n", {250, 251});
  session.Command("DATA\r\n", {354});
  // DotStuff adds the terminating dot line, and the server's 250 after it means the message was
  // accepted.
  session.Command(DotStuff(message), {250});
  // The message is accepted; a server that drops the line at QUIT has still taken it.
  try {
    session.Command("QUIT\r\n", {221});
  } catch (const EMailError&) {
  }
}

}  // namespace addon
