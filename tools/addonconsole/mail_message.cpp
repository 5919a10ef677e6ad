/*
 * Builds the outgoing message text and checks what enters the SMTP envelope and headers. Recipient
 * lists and mailboxes are split into TMailbox values whose addresses must pass CheckAddress, and
 * fields holding CR, LF or NUL are refused. The password is converted to UTF-8 by hand into a
 * reserved buffer. BuildMimeMessage writes the headers (non-ASCII text as UTF-8 Base64 encoded
 * words), the HTML body in windows-1251 and the attachments, all as Base64 lines between boundary
 * delimiters.
 */
#include "mail_message.h"

#include "MIMECODE.h"
#include "cp1251.h"
#include "ini_file.h"
#include "platform.h"

namespace addon {

namespace {

// Base64 in lines of 76 characters, each ended by CRLF.
void AppendBase64Lines(std::string& out, std::string_view data) {
  // 57 bytes give 76 Base64 characters (57 / 3 * 4), the longest line MIME allows; only the last
  // chunk may be shorter.
  constexpr std::size_t kChunk = 57;  // 76 Base64 characters
  for (std::size_t pos = 0; pos < data.size(); pos += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - pos);
    out += fnd::EncodeBuffer(data.data() + pos, static_cast<int32_t>(n));
    out += "\r\n";
  }
}

// A display name and a blank before the address: a plain name goes quoted (it may hold specials), an
// encoded word stands as it is.
void AppendDisplayName(std::string& out, std::u16string_view name) {
  // An empty name writes nothing, not even the blank, so the caller's "<" follows directly.
  if (name.empty()) return;
  const std::string text = EncodeHeaderText(name);
  // Encoded words must not be quoted. Printable ASCII is quoted with '"' and '\\' escaped, so a
  // comma or angle bracket in a name cannot split the mailbox.
  if (text.rfind("=?", 0) == 0) {
    out += text;
  } else {
    out += '"';
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ' ';
}

// CR, LF or NUL would end a line or the text in the SMTP dialogue.
bool BreaksTheLine(std::u16string_view text) {
  // The explicit length 3 is needed: otherwise the literal's NUL would end the view after CR and
  // LF.
  return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

}  // namespace

// Requires exactly one '@', neither first nor last, and no control character, blank, DEL, quote or
// mailbox delimiter. E.g. "a@b" passes, while "@b", "a@" and "a b@c" fail. Characters above 0x7F
// are allowed and go out as UTF-8.
std::string CheckAddress(std::u16string_view address) {
  const std::size_t at = address.find(u'@');
  bool plain = !address.empty() && at != 0 && at != std::u16string_view::npos && at + 1 < address.size() &&
               address.find(u'@', at + 1) == std::u16string_view::npos;
  for (char16_t c : address)
    if (c < 0x21 || c == 0x7F || c == u'<' || c == u'>' || c == u'(' || c == u')' || c == u',' || c == u';' ||
        c == u'"' || c == u'\\')
      plain = false;
  if (!plain) throw EMailError("Некорректный адрес электронной почты: " + plat::Utf16ToUtf8(address));
  return plat::Utf16ToUtf8(address);
}

void CheckMailField(std::u16string_view text) {
  if (BreaksTheLine(text))
    throw EMailError("Недопустимый символ (перевод строки или NUL) в поле письма: " +
                     plat::Utf16ToUtf8(text));
}

// The error text holds only the field name.
void CheckSecretMailField(std::u16string_view text, std::u16string_view fieldName) {
  if (BreaksTheLine(text))
    throw EMailError(u"Недопустимый символ (перевод строки или NUL) в поле письма \"" +
                     std::u16string(fieldName) + u"\"");
}

// out is wiped, then reserved at three bytes per UTF-16 unit, the most any unit needs; a pair's
// four bytes fit in its units' six. Because it is only appended to, it never reallocates. E.g.
// D83D DE00 gives 0x1F600 and four bytes, and a lone surrogate becomes U+FFFD.
void SecretToUtf8(std::u16string_view text, std::string& out) {
  WipeSecret(out);
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;  // as the platform's conversion gives it
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

namespace {

// The mailboxes of one list item (between commas or semicolons outside quotes and angle brackets).
void ParseItem(std::u16string_view item, std::vector<TMailbox>& out) {
  // Finds the first '<' outside quotes. Without one, the item is split on blanks and tabs into
  // bare addresses, so an item of only blanks adds nothing. With one, the address runs to the next
  // '>' and anything Trim leaves after it is an error. The text before it is the display name.
  bool quoted = false;
  std::size_t open = std::u16string_view::npos;
  for (std::size_t i = 0; i < item.size(); ++i) {
    if (quoted && item[i] == u'\\') {
      ++i;
    } else if (item[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && item[i] == u'<') {
      open = i;
      break;
    }
  }
  if (open == std::u16string_view::npos) {
    // Bare addresses, also separated by blanks.
    std::size_t pos = 0;
    while (pos < item.size()) {
      while (pos < item.size() && (item[pos] == u' ' || item[pos] == u'\t')) ++pos;
      std::size_t end = pos;
      while (end < item.size() && item[end] != u' ' && item[end] != u'\t') ++end;
      if (end > pos) out.push_back({{}, CheckAddress(item.substr(pos, end - pos))});
      pos = end;
    }
    return;
  }
  const std::size_t close = item.find(u'>', open);
  if (close == std::u16string_view::npos || !Trim(item.substr(close + 1)).empty())
    throw EMailError("Некорректный адрес электронной почты: " + plat::Utf16ToUtf8(item));
  std::u16string name = Trim(item.substr(0, open));
  if (name.size() >= 2 && name.front() == u'"' && name.back() == u'"') {
    std::u16string plain;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      // A backslash escapes the next character unless that is the closing quote; e.g. the quoted
      // name "A\"B" yields A"B.
      if (name[i] == u'\\' && i + 2 < name.size()) ++i;
      plain += name[i];
    }
    name = std::move(plain);
  }
  out.push_back({std::move(name), CheckAddress(item.substr(open + 1, close - open - 1))});
}

}  // namespace

// One pass with a sentinel comma at i == size, so the last item needs no separate step. Quotes
// inside angle brackets do not toggle, and separators inside quotes or brackets do not split:
// "\"Doe, J.\" <j@x>" is one item. Empty items add nothing.
std::vector<TMailbox> ParseRecipients(std::u16string_view list) {
  CheckMailField(list);
  std::vector<TMailbox> result;
  bool quoted = false, angle = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char16_t c = i < list.size() ? list[i] : u',';
    if (quoted && c == u'\\' && i + 1 < list.size()) {
      ++i;
    } else if (c == u'"' && !angle) {
      quoted = !quoted;
    } else if (!quoted && c == u'<') {
      angle = true;
    } else if (!quoted && c == u'>') {
      angle = false;
    } else if (i == list.size() || (!quoted && !angle && (c == u',' || c == u';'))) {
      ParseItem(list.substr(start, i - start), result);
      start = i + 1;
    }
  }
  return result;
}

// Exactly one mailbox is accepted: empty text gives none and "a@b c@d" gives two, and both are
// refused.
TMailbox ParseMailbox(std::u16string_view text) {
  CheckMailField(text);
  std::vector<TMailbox> boxes;
  ParseItem(text, boxes);
  if (boxes.size() != 1) throw EMailError("Некорректный адрес электронной почты: " + plat::Utf16ToUtf8(text));
  return boxes.front();
}

// Tabs and other controls count as non-ASCII here, so they are encoded. Characters are converted
// one at a time, a surrogate pair together. Each word holds at most 45 UTF-8 bytes: 60 Base64
// characters plus the 12 of "=?UTF-8?B?" and "?=" make 72, within 75.
std::string EncodeHeaderText(std::u16string_view text, std::string_view separator) {
  bool ascii = true;
  for (char16_t c : text)
    if (c < 0x20 || c > 0x7E) ascii = false;
  if (ascii) return std::string(text.begin(), text.end());
  // UTF-8 words of at most 45 bytes each (60 Base64 characters), never splitting a character.
  std::string out;
  std::string chunk;
  auto flush = [&] {
    if (chunk.empty()) return;
    if (!out.empty()) out += separator;
    out += "=?UTF-8?B?" + fnd::EncodeString(chunk) + "?=";
    chunk.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
    const std::string piece = plat::Utf16ToUtf8(text.substr(i, n));
    // A character that would push the chunk past 45 bytes starts a new word, so no character is
    // split. E.g. 22 Cyrillic letters of 2 bytes fill 44, and the 23rd opens the next word.
    if (chunk.size() + piece.size() > 45) flush();
    chunk += piece;
    i += n;
  }
  flush();
  return out;
}

// Order: From, To, Subject, Date and the multipart header, a preamble for readers without MIME,
// then the HTML part and one part per attachment, each opened by the delimiter, and finally the
// closing delimiter ending in "--". The reserve is only a size hint.
std::string BuildMimeMessage(const TMailMessage& message, std::string_view boundary, std::string_view date) {
  std::string out;
  out.reserve(4096 + message.HtmlBody.size() * 2);
  out += "From: ";
  AppendDisplayName(out, message.SenderName);
  out += "<" + message.SenderAddress + ">\r\nTo: ";
  for (std::size_t i = 0; i < message.Recipients.size(); ++i) {
    // Each further recipient goes on a continuation line that starts with a blank, so the To
    // header folds instead of ending.
    if (i) out += ",\r\n ";
    const TMailbox& to = message.Recipients[i];
    if (to.Name.empty()) {
      out += to.Address;
    } else {
      AppendDisplayName(out, to.Name);
      out += "<" + to.Address + ">";
    }
  }
  out += "\r\nSubject: " + EncodeHeaderText(message.Subject) + "\r\n";
  out += "Date: ";
  out += date;
  out += "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"";
  out += boundary;
  out += "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n";

  const std::string delimiter = "--" + std::string(boundary) + "\r\n";
  out += delimiter;
  out += "Content-Type: text/html; charset=windows-1251\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The body is converted to windows-1251 before Base64, matching the charset declared just above.
  AppendBase64Lines(out, EncodeCp1251(message.HtmlBody));
  for (const TMailAttachment& file : message.Attachments) {
    // Words are joined by a blank, because a quoted parameter cannot hold a line fold. Quotes and
    // backslashes are then escaped for the name and filename parameters.
    const std::string name = EncodeHeaderText(file.FileName, " ");
    std::string quoted;
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    out += delimiter;
    out += "Content-Type: application/octet-stream; name=\"" + quoted + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; filename=\"" + quoted + "\"\r\n\r\n";
    AppendBase64Lines(out, file.Data);
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

}  // namespace addon
