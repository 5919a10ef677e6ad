// The SMTP dialogue over any byte stream (the TLS session in the program, a script in the tests):
// greeting, EHLO, AUTH PLAIN or LOGIN as the server offers them, MAIL, one RCPT per recipient, DATA with
// the message dot-stuffed, QUIT. Every reply is checked; the first unexpected one ends the dialogue with
// EMailError holding the server's own words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail_message.h"

namespace addon {

class TByteStream {
 public:
  virtual ~TByteStream() = default;
  // Sends all bytes or raises EMailError.
  virtual void Write(std::string_view data) = 0;
  // Up to size bytes; 0 when the peer closed the connection. Raises EMailError on a failure.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

struct TSmtpEnvelope {
  std::string HeloName;  // the name this client gives in EHLO
  std::string UserName;
  std::string Password;
  std::string From;
  std::vector<std::string> Recipients;
};

// The message with every line that begins with "." given one more, bare line feeds made CRLF, ended by
// CRLF "." CRLF.
std::string DotStuff(std::string_view message);

// Runs the whole dialogue; the message is the MIME text (not yet dot-stuffed).
void SendSmtpMail(TByteStream& stream, const TSmtpEnvelope& envelope, std::string_view message);

}  // namespace addon
