/*
 * Reads and writes the public-key file format and locates the fields of signature and encrypted
 * blocks, all from raw buffers whose 32-bit fields are little-endian. A key file is laid out as
 * total size, text length L, the text CRLF UID CRLF subject CRLF, the algorithm value, the key
 * length k and k key bytes, then the signature length n and n signature bytes, so the total is 20
 * + L + k + n. InitCashNodeByBuffer parses such a file into a TCCom3x_CashNode, and
 * NodeToKeyBuffer writes the part before the signature back. GetPKeyBufferByNode then appends the
 * signature. ParseSignatureBlock and ParseEncryptedBlock copy nothing: their views and pointers
 * point into the caller's buffer, which must outlive them.
 */
#include "pkey_file.h"

#include <cstring>

#include "DbugIntf.h"

namespace comcrypt {

namespace {

// Builds the value from single bytes, so the little-endian order holds on any host.
int32_t ReadInt(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

void WriteInt(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Logs a stage only when a debug callback is set.
void Step(const char* step) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8(std::string("TCCom3x_DLL.InitCashNodeByBuffer - ") + step);
}

}  // namespace

int32_t InitCashNodeByBuffer(const void* KeyBuf, int32_t FlSize, TCCom3x_CashNode& Node) {
  const auto* b = static_cast<const uint8_t*>(KeyBuf);
  Step("Before Check Length.");
  // The first field must equal the buffer size exactly; a 170-byte file must start with 170.
  if (!b || FlSize <= 3 || ReadInt(b) != FlSize) return -9;
  // All further arithmetic in 64 bits: a huge L or k must not wrap past the checks.
  const int64_t size = FlSize;
  // Each later test of the form "remaining <= 3" makes sure that four bytes remain before the next
  // ReadInt.
  if (size - 4 <= 3) return -9;
  const int64_t L = ReadInt(b + 4);
  // L of at least 5 leaves room for the opening and closing line breaks, and size >= L + 8 keeps
  // the text inside the buffer.
  if (L <= 4 || size < L + 8) return -9;
  Step("Before to Read UID.");
  const char* text = reinterpret_cast<const char*>(b + 8);
  const std::string_view block(text, static_cast<std::size_t>(L));
  if (block.substr(0, 2) != "\r\n" || block.substr(block.size() - 2) != "\r\n") return -9;
  const std::size_t second = block.find("\r\n", 2);
  if (second == std::string_view::npos) return -9;
  const std::string_view uid = block.substr(2, second - 2);
  if (uid.size() > static_cast<std::size_t>(kMaxUIDLength)) return -9;
  std::string_view subject;
  // A subject exists only when L exceeds the UID length plus 6. With UID "AB", an L of 6 or 8
  // gives no subject, while "\r\nAB\r\nXY\r\n" with L of 10 gives "XY".
  if (static_cast<int64_t>(uid.size()) + 6 < L) {
    const std::size_t from = second + 2;
    const std::size_t to = block.size() - 2;
    // Keeps the subject's length from going negative when the second line break overlaps the
    // closing one.
    if (to < from) return -9;
    subject = block.substr(from, to - from);
  }
  if (subject.size() > static_cast<std::size_t>(kMaxSubjectLength)) return -9;
  Step("Before to Read Alg.");
  if (size - L - 8 <= 3) return -9;
  const int32_t gost = ReadInt(b + 8 + L);
  Step("Before to Read Length.");
  if (size - L - 12 <= 3) return -9;
  const int64_t k = ReadInt(b + 12 + L);
  // k is limited to 65, so the copy fits PKeysBody.
  if (k < 0 || k > 65 || size < k + L + 16) return -9;
  Step("Before to Read PKey.");
  Step("Before to Read Sign Length.");
  if (size - (L + 16 + k) <= 3) return -9;
  const int64_t n = ReadInt(b + 16 + L + k);
  // The sizes must add up exactly, so a single missing or trailing byte refuses the file.
  if (n < 0 || n > 64 || 20 + L + k + n != size) return -9;
  Step("Before to Read Sign.");
  // Node is written only after every check, so a refused buffer leaves it untouched.
  Node.UID.assign(uid);
  Node.Subject.assign(subject);
  Node.GostType = gost;
  Node.PKeysSize = static_cast<int32_t>(k);
  // The arrays are zeroed first, so bytes past k and n are always zero.
  std::memset(Node.PKeysBody, 0, sizeof(Node.PKeysBody));
  std::memcpy(Node.PKeysBody, b + 16 + L, static_cast<std::size_t>(k));
  Node.SignSize = static_cast<int32_t>(n);
  std::memset(Node.Signature, 0, sizeof(Node.Signature));
  std::memcpy(Node.Signature, b + 20 + L + k, static_cast<std::size_t>(n));
  // The signature has only been read, not verified.
  Node.PKeyState = false;
  Step("Success READ!!!");
  return 0;
}

// Returns 20 bytes of length fields, 6 line-break bytes and a 64-byte signature, plus the variable
// parts: for example a UID of 5, a subject of 10 and a key of 65 give 170.
int64_t KeyFileSize(const TCCom3x_CashNode& Node) {
  return 90 + static_cast<int64_t>(Node.UID.size()) + static_cast<int64_t>(Node.Subject.size()) +
         Node.PKeysSize;
}

// When Size is above 3 the total is written before the room check, so a caller with too small a
// buffer can still read the size it needs.
int32_t NodeToKeyBuffer(const TCCom3x_CashNode& Node, uint8_t* Buf, int32_t& Size) {
  if (!Buf) return -2;
  if (Size <= 3) return -3;
  const int64_t total = KeyFileSize(Node);
  const int64_t L = 6 + static_cast<int64_t>(Node.UID.size()) + static_cast<int64_t>(Node.Subject.size());
  // Clamping k keeps the copy from PKeysBody within bounds.
  const int64_t k = Node.PKeysSize < 0 ? 0 : (Node.PKeysSize > 65 ? 65 : Node.PKeysSize);
  if (total > INT32_MAX) return -3;
  WriteInt(Buf, static_cast<int32_t>(total));
  if (Size < total) return -3;
  WriteInt(Buf + 4, static_cast<int32_t>(L));
  uint8_t* p = Buf + 8;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put("\r\n");
  put(Node.UID);
  put("\r\n");
  put(Node.Subject);
  put("\r\n");
  WriteInt(p, Node.GostType);
  WriteInt(p + 4, static_cast<int32_t>(k));
  std::memcpy(p + 8, Node.PKeysBody, static_cast<std::size_t>(k));
  // Size becomes the bytes written so far, 16 + L + k. The room check used the full total, so the
  // signature still fits after them.
  Size = static_cast<int32_t>(16 + L + k);
  return 0;
}

int32_t GetPKeyBufferByNode(const TCCom3x_CashNode& Node, uint8_t* Buf, int32_t& Size) {
  const int32_t room = Size;
  int32_t written = Size;
  const int32_t r = NodeToKeyBuffer(Node, Buf, written);
  if (r != 0) return r;
  const int32_t n = Node.SignSize < 0 ? 0 : (Node.SignSize > 64 ? 64 : Node.SignSize);
  // The sum is taken in 64 bits, so a huge written value cannot wrap past the room check.
  if (static_cast<int64_t>(written) + 4 + n > room) return -3;
  WriteInt(Buf + written, n);
  std::memcpy(Buf + written + 4, Node.Signature, static_cast<std::size_t>(n));
  // Size takes the total recorded in the header rather than a count of the bytes appended.
  Size = ReadInt(Buf);
  return 0;
}

// Refuses names that could leave the folder or are not plain: empty names, "\", "/", ":", "..",
// and any byte below 0x20, which includes CR, LF and zero.
bool IsSafeFileUID(std::string_view UID) {
  if (UID.empty()) return false;
  if (UID.find_first_of("\\/:") != std::string_view::npos) return false;
  // With the separators refused, the only ".." part is the whole name.
  if (UID == "..") return false;
  for (char c : UID)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The header runs to the first zero and must be 1 to 271 bytes long, and exactly 64 signature
// bytes must follow the zero. For example, a 10-byte header requires a BlockSize of 75.
int32_t ParseSignatureBlock(const uint8_t* Block, int32_t BlockSize, std::string_view& Header) {
  if (!Block || BlockSize <= 0) return -12;
  const auto* text = reinterpret_cast<const char*>(Block);
  const std::size_t limit = static_cast<std::size_t>(BlockSize);
  const void* zero = std::memchr(text, 0, limit);
  if (!zero) return -12;
  const std::size_t h = static_cast<const char*>(zero) - text;
  if (h < 1 || h > 271 || static_cast<int64_t>(h) + 65 != BlockSize) return -12;
  Header = std::string_view(text, h);
  return 0;
}

// "VER1" 0x01 version 0x01 UID gives the UID; a header without 0x01, or with another prefix, is
// returned whole; "VER1" with only one 0x01 gives an empty string.
std::string SignerOfHeader(std::string_view Header) {
  const std::size_t first = Header.find('\x01');
  if (first == std::string_view::npos || Header.substr(0, first) != "VER1") return std::string(Header);
  const std::size_t second = Header.find('\x01', first + 1);
  if (second == std::string_view::npos) return std::string();
  return std::string(Header.substr(second + 1));
}

// The layout is count, mode, the sender UID and a zero, then Count entries of UID, zero, a 4-byte
// MAC and a 32-byte key. After the entries come an optional 8-byte vector, a 4-byte MAC, a 65-byte
// ephemeral key and the cipher text. Out is reset first, so a failure never leaves fields from an
// earlier call.
int32_t ParseEncryptedBlock(const uint8_t* Block, int32_t Size, TEncryptedBlock& Out) {
  Out = TEncryptedBlock{};
  // Nine bytes hold the two header fields and at least a zero after the sender.
  if (!Block || Size < 9) return -15;
  const int64_t size = Size;
  Out.Count = ReadInt(Block);
  Out.Mode = ReadInt(Block + 4);
  // Only the two modes the engine writes: another mode would run the cipher past a length that is no
  // multiple of its step.
  if (Out.Mode != 1 && Out.Mode != 2) return -15;
  const auto* text = reinterpret_cast<const char*>(Block);
  int64_t pos = 8;
  auto zeroFrom = [&](int64_t from) -> int64_t {
    // The search is bounded by the bytes left after from; every caller first makes sure from <
    // size.
    const void* z = std::memchr(text + from, 0, static_cast<std::size_t>(size - from));
    return z ? static_cast<const char*>(z) - text : -1;
  };
  const int64_t senderEnd = zeroFrom(pos);
  if (senderEnd < 0) return -15;
  const int64_t u = senderEnd - pos;
  // The sender UID must not be empty and must fit kMaxUIDLength, and at least one byte must follow
  // its zero.
  if (u < 1 || u > kMaxUIDLength || senderEnd + 1 >= size) return -15;
  Out.SenderUID = std::string_view(text + pos, static_cast<std::size_t>(u));
  pos = senderEnd + 1;
  // A count of zero or less gives no entries; an entry's UID may be empty.
  for (int32_t i = 0; i < Out.Count; ++i) {
    if (pos >= size) return -15;
    const int64_t end = zeroFrom(pos);
    // The entry needs its zero plus 36 bytes of MAC and key inside the block.
    if (end < 0 || end + 1 + 36 > size) return -15;
    TRecipientEntry entry;
    entry.UID = std::string_view(text + pos, static_cast<std::size_t>(end - pos));
    entry.Mac = Block + end + 1;
    entry.EncKey = Block + end + 5;
    Out.Entries.push_back(entry);
    pos = end + 1 + 36;
  }
  // The vector, MAC and ephemeral key take 77 bytes, so the tail is described only when at least
  // one cipher byte follows them.
  if (size - pos > 77) {
    Out.TailOk = true;
    Out.Vector = Block + pos;
    Out.Mac = Block + pos + 8;
    Out.Ephemeral = Block + pos + 12;
    Out.Cipher = Block + pos + 77;
    Out.CipherLen = static_cast<int32_t>(size - pos - 77);
  }
  return 0;
}

}  // namespace comcrypt
