#include "mail_message.h"

#include "MIMECODE.h"
#include "cp1251.h"
#include "platform.h"

namespace addon {

namespace {

bool IsSeparator(char16_t c) {
  return c == u',' || c == u';' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Base64 in lines of 76 characters, each ended by CRLF.
void AppendBase64Lines(std::string& out, std::string_view data) {
  constexpr std::size_t kChunk = 57;  // 76 Base64 characters
  for (std::size_t pos = 0; pos < data.size(); pos += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - pos);
    out += fnd::EncodeBuffer(data.data() + pos, static_cast<int32_t>(n));
    out += "\r\n";
  }
}

}  // namespace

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

std::vector<std::string> ParseRecipients(std::u16string_view list) {
  std::vector<std::string> result;
  std::size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && IsSeparator(list[pos])) ++pos;
    std::size_t end = pos;
    while (end < list.size() && !IsSeparator(list[end])) ++end;
    if (end > pos) result.push_back(CheckAddress(list.substr(pos, end - pos)));
    pos = end;
  }
  return result;
}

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
    if (chunk.size() + piece.size() > 45) flush();
    chunk += piece;
    i += n;
  }
  flush();
  return out;
}

std::string BuildMimeMessage(const TMailMessage& message, std::string_view boundary, std::string_view date) {
  std::string out;
  out.reserve(4096 + message.HtmlBody.size() * 2);
  out += "From: ";
  if (!message.SenderName.empty()) {
    const std::string name = EncodeHeaderText(message.SenderName);
    // A plain name that holds specials goes quoted; an encoded word stands as it is.
    if (name.rfind("=?", 0) == 0) {
      out += name;
    } else {
      out += '"';
      for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
    out += ' ';
  }
  out += "<" + message.SenderAddress + ">\r\nTo: ";
  for (std::size_t i = 0; i < message.Recipients.size(); ++i) {
    if (i) out += ",\r\n ";
    out += message.Recipients[i];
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
  AppendBase64Lines(out, EncodeCp1251(message.HtmlBody));
  for (const TMailAttachment& file : message.Attachments) {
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
