// The message that carries the report and the logs: a MIME multipart with the HTML report as its first
// part (windows-1251) and the files as Base64 attachments. Non-ASCII header words (a Cyrillic subject or
// file name) travel as encoded words, so the message itself is 7-bit and passes any relay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exceptions.h"

namespace addon {

using Exception = fnd::Exception;
FND_DECLARE_EXCEPTION(EMailError, Exception);

struct TMailAttachment {
  std::u16string FileName;  // the name the receiver sees (no folder)
  std::string Data;
};

struct TMailMessage {
  std::u16string SenderName;
  std::string SenderAddress;
  std::vector<std::string> Recipients;
  std::u16string Subject;
  std::u16string HtmlBody;
  std::vector<TMailAttachment> Attachments;
};

// The addresses of a recipient list ("a@b, c@d; e@f"): separated by commas, semicolons or blanks,
// empty items dropped. Raises EMailError for an address that is not a plain "local@domain" (no
// control characters, blanks or angle brackets, which would change the envelope or the headers).
std::vector<std::string> ParseRecipients(std::u16string_view list);
// Raises EMailError when the text is not a plain mailbox address; gives it in UTF-8.
std::string CheckAddress(std::u16string_view address);

// An encoded word (or several, each at most 75 characters) for a header text that is not plain ASCII;
// plain printable ASCII comes back unchanged. The words are joined by the separator: a folding line
// break in a header, a blank inside a quoted parameter.
std::string EncodeHeaderText(std::u16string_view text, std::string_view separator = "\r\n ");

// The whole message with CRLF line ends. The boundary must not occur in the parts (Base64 parts cannot
// hold it when it contains "="); date is the "Date:" header's value.
std::string BuildMimeMessage(const TMailMessage& message, std::string_view boundary, std::string_view date);

}  // namespace addon
