/*
 * Reads and writes the token folders. Each token's settings are plain one-line files, and an
 * objects folder holds one text file per PKCS#11 object. ReadTokens builds TToken values from a
 * root folder, and ReadObjects turns each object file back into a TObject. WriteObject,
 * DeleteObject and NextHandle keep that folder in step, and each call goes straight to disk with
 * no cache. Every write passes through WriteText, which replaces a file by renaming a finished
 * copy over it. OidDer DER-encodes a dotted object identifier for use as an attribute value.
 */
#include "token_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace p11standin {

namespace {

// Paths stay UTF-8 everywhere and are widened only at the platform calls.
std::u16string W(const std::string& utf8) { return plat::Utf8ToUtf16(utf8); }

// A separator is added only when the folder lacks one: Join("a/", "b") and Join("a", "b") both
// give "a/b". An empty folder yields the name alone.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

// `ok` tells a missing or unopenable file apart from an empty one; both return an empty string.
std::string ReadAll(const std::string& path, bool& ok) {
  ok = false;
  std::FILE* f = plat::OpenFile(W(path), "rb");
  if (!f) return {};
  std::string data;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  std::fclose(f);
  ok = true;
  return data;
}

// With base 0, "12" is decimal, "0x1f" is hex and "010" is octal (8). The whole text must be
// consumed, so "12 " and "12a" fail.
bool ParseNumber(const std::string& text, unsigned long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return end && *end == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on odd length or on any non-hex character; `out` may then hold the bytes decoded so far.
bool ParseHex(const std::string& text, TBytes& out) {
  if (text.size() % 2) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

std::string Hex(const TBytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string ObjectPath(const TToken& token, p11::CK_OBJECT_HANDLE handle) {
  return Join(Join(token.Folder, "objects"), std::to_string(handle));
}

// Attributes whose value is a CK_ULONG; everything else is stored as bytes or a Boolean.
bool IsNumberAttribute(p11::CK_ATTRIBUTE_TYPE type) {
  return type == p11::CKA_CLASS || type == p11::CKA_KEY_TYPE || type == p11::CKA_CERTIFICATE_TYPE;
}

}  // namespace

const TBytes* TObject::Find(p11::CK_ATTRIBUTE_TYPE type) const {
  auto it = Attributes.find(type);
  return it == Attributes.end() ? nullptr : &it->second;
}

p11::CK_ULONG TObject::Number(p11::CK_ATTRIBUTE_TYPE type) const {
  const TBytes* value = Find(type);
  // A value of another length, such as a one-byte Boolean, reads as 0 rather than as a partial
  // number.
  if (!value || value->size() != sizeof(p11::CK_ULONG)) return 0;
  p11::CK_ULONG number = 0;
  std::memcpy(&number, value->data(), sizeof number);
  return number;
}

void TObject::SetNumber(p11::CK_ATTRIBUTE_TYPE type, p11::CK_ULONG value) {
  TBytes bytes(sizeof value);
  // Native byte order and CK_ULONG width, the same layout a PKCS#11 caller expects for a numeric
  // attribute.
  std::memcpy(bytes.data(), &value, sizeof value);
  Attributes[type] = bytes;
}

void TObject::SetBool(p11::CK_ATTRIBUTE_TYPE type, bool value) {
  // A single byte, 0 or 1. WriteObject later stores it as the hex "00" or "01".
  Attributes[type] = TBytes{value ? uint8_t(1) : uint8_t(0)};
}

std::string ReadFirstLine(const std::string& path) {
  bool ok = false;
  std::string data = ReadAll(path, ok);
  // A missing file gives an empty line, which the callers take as "use the default".
  std::size_t end = data.find_first_of("\r\n");
  if (end != std::string::npos) data.resize(end);
  return data;
}

bool WriteText(const std::string& path, const std::string& text, bool ownerOnly) {
  // A new file beside the old one, renamed over it: a reader never sees half a file.
  const std::string temp = path + ".new";
  std::FILE* f = ownerOnly ? plat::OpenOwnerOnlyFile(W(temp)) : plat::OpenFile(W(temp), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose is checked too, because buffered data may only fail to reach the disk when the file is
  // closed.
  ok = std::fclose(f) == 0 && ok;
  if (ok && plat::RenameFile(W(temp), W(path))) return true;
  // A cut or unplaced copy is no object and may hold key bytes: it does not stay beside the token.
  plat::RemoveFile(W(temp));
  return false;
}

std::vector<TToken> ReadTokens(const std::string& root) {
  std::vector<TToken> tokens;
  // An unset root means no tokens, not the working folder.
  if (root.empty()) return tokens;
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(W(root), entries)) return tokens;
  std::vector<std::string> names;
  for (const plat::DirEntry& e : entries)
    if (e.isDirectory) names.push_back(plat::Utf16ToUtf8(e.name));
  // Sorting by name keeps the default slot numbers the same across runs, whatever order the
  // listing returns.
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    TToken t;
    t.Name = names[i];
    t.Folder = Join(root, names[i]);
    // A token folder holds a serial number; other folders (a test CA, say) are no tokens.
    if (!plat::FileExists(W(Join(t.Folder, "serial")))) continue;
    unsigned long long number = 0;
    // The default slot uses `i` among all sorted sub-folders, skipped ones included. With folders
    // "ca" and "tok", "tok" gets slot 2.
    t.Slot = ParseNumber(ReadFirstLine(Join(t.Folder, "slot")), number) ? static_cast<p11::CK_SLOT_ID>(number)
                                                                        : static_cast<p11::CK_SLOT_ID>(i + 1);
    t.Reader = ReadFirstLine(Join(t.Folder, "reader"));
    if (t.Reader.empty()) t.Reader = "Stand-in reader " + std::to_string(t.Slot);
    t.Serial = ReadFirstLine(Join(t.Folder, "serial"));
    t.Label = ReadFirstLine(Join(t.Folder, "label"));
    if (t.Label.empty()) t.Label = "Token";
    t.Pin = ReadFirstLine(Join(t.Folder, "pin"));
    // A retries file that is missing or cannot be parsed leaves kMaxRetries.
    t.Retries = ParseNumber(ReadFirstLine(Join(t.Folder, "retries")), number) ? static_cast<int>(number)
                                                                              : kMaxRetries;
    bool ok = false;
    // A missing drop file reads as empty. Unparsable lines are skipped, and a "\r\n" ending yields
    // an empty piece that fails ParseNumber.
    std::string drop = ReadAll(Join(t.Folder, "drop"), ok);
    std::size_t pos = 0;
    while (pos < drop.size()) {
      std::size_t end = drop.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = drop.size();
      if (ParseNumber(drop.substr(pos, end - pos), number))
        t.Dropped.push_back(static_cast<p11::CK_ULONG>(number));
      pos = end + 1;
    }
    tokens.push_back(std::move(t));
  }
  // stable_sort keeps name order among tokens that have the same slot.
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const TToken& a, const TToken& b) { return a.Slot < b.Slot; });
  return tokens;
}

std::vector<TObject> ReadObjects(const TToken& token) {
  std::vector<TObject> objects;
  std::vector<plat::DirEntry> entries;
  if (!plat::ListDirectory(W(Join(token.Folder, "objects")), entries)) return objects;
  for (const plat::DirEntry& e : entries) {
    unsigned long long handle = 0;
    std::string name = plat::Utf16ToUtf8(e.name);
    // Names starting with '0' are skipped. That drops handle 0 and spellings such as "010" or
    // "0x5", so each handle has exactly one file name.
    if (e.isDirectory || name.empty() || name[0] == '0' || !ParseNumber(name, handle)) continue;
    bool ok = false;
    std::string data = ReadAll(Join(Join(token.Folder, "objects"), name), ok);
    if (!ok) continue;
    TObject object;
    object.Handle = static_cast<p11::CK_OBJECT_HANDLE>(handle);
    std::size_t pos = 0;
    while (pos < data.size()) {
      std::size_t end = data.find('\n', pos);
      if (end == std::string::npos) end = data.size();
      std::string line = data.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t s1 = line.find(' '), s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
      // A line needs a type, a kind and a value separated by blanks. Other lines, unknown kinds
      // and bad values are ignored, so a damaged line loses only its own attribute.
      if (s2 == std::string::npos) continue;
      unsigned long long type = 0, number = 0;
      if (!ParseNumber(line.substr(0, s1), type)) continue;
      const std::string kind = line.substr(s1 + 1, s2 - s1 - 1), value = line.substr(s2 + 1);
      const auto t = static_cast<p11::CK_ATTRIBUTE_TYPE>(type);
      TBytes bytes;
      if (kind == "u" && ParseNumber(value, number))
        object.SetNumber(t, static_cast<p11::CK_ULONG>(number));
      else if (kind == "b")
        object.SetBool(t, value == "1");
      else if (kind == "x" && ParseHex(value, bytes))
        object.SetBytes(t, bytes);
    }
    objects.push_back(std::move(object));
  }
  // Directory order is not relied on; sorting by handle gives creation order because NextHandle
  // only counts upward.
  std::sort(objects.begin(), objects.end(),
            [](const TObject& a, const TObject& b) { return a.Handle < b.Handle; });
  return objects;
}

bool WriteObject(const TToken& token, const TObject& object) {
  // If the folder cannot be made, WriteText below fails and reports it.
  plat::ForceDirectories(W(Join(token.Folder, "objects")));
  std::string text;
  for (const auto& [type, value] : object.Attributes) {
    char head[32];
    std::snprintf(head, sizeof head, "0x%llx", static_cast<unsigned long long>(type));
    // Only the three numeric types at CK_ULONG width are written as "u". Booleans and everything
    // else go out as "x" hex, which ReadObjects reads back to the same bytes. So the "b" form is
    // accepted on reading but never written.
    if (IsNumberAttribute(type) && value.size() == sizeof(p11::CK_ULONG))
      text += std::string(head) + " u " + std::to_string(object.Number(type)) + "\n";
    else
      text += std::string(head) + " x " + Hex(value) + "\n";
  }
  // Objects may hold private key values: owner-only, like every key file.
  return WriteText(ObjectPath(token, object.Handle), text, true);
}

bool DeleteObject(const TToken& token, p11::CK_OBJECT_HANDLE handle) {
  return plat::RemoveFile(W(ObjectPath(token, handle)));
}

// Returns one more than the highest handle present: objects 1, 2 and 5 give 6. Deleting the
// highest object lets its handle be used again.
p11::CK_OBJECT_HANDLE NextHandle(const TToken& token) {
  p11::CK_OBJECT_HANDLE next = 1;
  for (const TObject& o : ReadObjects(token)) next = std::max<p11::CK_OBJECT_HANDLE>(next, o.Handle + 1);
  return next;
}

bool WriteRetries(const TToken& token, int retries) {
  // Written without owner-only protection, unlike the pin and object files.
  return WriteText(Join(token.Folder, "retries"), std::to_string(retries) + "\n");
}

bool CreateToken(const std::string& root, const TTokenLayout& layout) {
  const std::string folder = Join(root, layout.Name);
  if (!plat::ForceDirectories(W(Join(folder, "objects")))) return false;
  bool ok = true;
  // Slot 0, an empty reader or an empty label leave the file out, so ReadTokens applies its
  // default. The serial file is always written, because its presence is what marks the folder as a
  // token.
  if (layout.Slot) ok = ok && WriteText(Join(folder, "slot"), std::to_string(layout.Slot) + "\n");
  if (!layout.Reader.empty()) ok = ok && WriteText(Join(folder, "reader"), layout.Reader + "\n");
  ok = ok && WriteText(Join(folder, "serial"), layout.Serial + "\n");
  if (!layout.Label.empty()) ok = ok && WriteText(Join(folder, "label"), layout.Label + "\n");
  ok = ok && WriteText(Join(folder, "pin"), layout.Pin + "\n", true);
  ok = ok && WriteText(Join(folder, "retries"), std::to_string(layout.Retries) + "\n");
  if (!layout.Dropped.empty()) {
    std::string drop;
    for (p11::CK_MECHANISM_TYPE m : layout.Dropped) drop += std::to_string(m) + "\n";
    ok = ok && WriteText(Join(folder, "drop"), drop);
  }
  return ok;
}

}  // namespace p11standin

#include "standin_ext.h"

namespace p11standin {

// Returns empty for malformed text: an empty string, a leading, trailing or doubled dot, any
// non-digit, fewer than two arcs, or a first arc above 2.
TBytes OidDer(std::string_view dotted) {
  std::vector<unsigned long long> arcs;
  unsigned long long value = 0;
  bool digit = false;
  for (char c : dotted) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      digit = true;
    } else if (c == '.' && digit) {
      arcs.push_back(value);
      value = 0;
      digit = false;
    } else {
      return {};
    }
  }
  if (!digit) return {};
  arcs.push_back(value);
  if (arcs.size() < 2 || arcs[0] > 2) return {};
  TBytes content;
  // Base-128 with the high bit set on every byte but the last, most significant group first: 840
  // becomes 0x86 0x48.
  auto base128 = [&content](unsigned long long v) {
    uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) content.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    content.push_back(tmp[0]);
  };
  // The first two arcs share one value. "1.2.3" gives 1*40+2 = 42 (0x2A), then 3, so the result is
  // 06 02 2A 03.
  base128(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
  // Tag 0x06 followed by a single length byte.
  TBytes out{0x06, static_cast<uint8_t>(content.size())};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace p11standin
