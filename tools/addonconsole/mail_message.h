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

// One mailbox: an optional display name and the address.
struct TMailbox {
  std::u16string Name;  // empty when none was given
  std::string Address;  // "local@domain" in UTF-8

  bool operator==(const TMailbox&) const = default;
};

struct TMailMessage {
  std::u16string SenderName;
  std::string SenderAddress;
  std::vector<TMailbox> Recipients;
  std::u16string Subject;
  std::u16string HtmlBody;
  std::vector<TMailAttachment> Attachments;
};

// A recipient list as mail programs write it: mailboxes separated by commas or semicolons, each a bare
// address or a display name (plain or in double quotes) before the address in angle brackets
// ("Support <support@example.org>, \"Doe, J.\" <j@example.org>"); bare addresses may also be separated
// by blanks. Empty items are dropped. Raises EMailError for CR, LF or NUL anywhere in the list and for a
// mailbox whose address part is not a plain "local@domain" (either would change the envelope or the
// headers).
std::vector<TMailbox> ParseRecipients(std::u16string_view list);
// One mailbox in the same forms ("user@example.org" or "User <user@example.org>").
TMailbox ParseMailbox(std::u16string_view text);
// Raises EMailError when the text is not a plain mailbox address; gives it in UTF-8.
std::string CheckAddress(std::u16string_view address);
// Raises EMailError when the text holds CR, LF or NUL; the error gives the text.
void CheckMailField(std::u16string_view text);
// The same for a secret (the password): the error names the field and never holds its text.
void CheckSecretMailField(std::u16string_view text, std::u16string_view fieldName);

// Overwrites a secret's whole buffer, its unused room included, with zeros (in a way the compiler keeps)
// and empties it. Secrets are built in buffers reserved to their final size, so no freed copy remains.
template <class TString>
void WipeSecret(TString& text) {
  text.resize(text.capacity());
  volatile auto* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}
// The text in UTF-8, written into out (emptied first) reserved once: a secret's conversion leaves no freed
// copy behind, and no moved-from temporary that holds a short secret in its own buffer.
void SecretToUtf8(std::u16string_view text, std::string& out);

// An encoded word (or several, each at most 75 characters) for a header text that is not plain ASCII;
// plain printable ASCII comes back unchanged. The words are joined by the separator: a folding line
// break in a header, a blank inside a quoted parameter.
std::string EncodeHeaderText(std::u16string_view text, std::string_view separator = "\r\n ");

// The whole message with CRLF line ends. The boundary must not occur in the parts (Base64 parts cannot
// hold it when it contains "="); date is the "Date:" header's value.
std::string BuildMimeMessage(const TMailMessage& message, std::string_view boundary, std::string_view date);

}  // namespace addon
