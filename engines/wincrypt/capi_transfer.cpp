#include "capi_transfer.h"

#include <algorithm>
#include <cstring>

#include "KtGenUtil.h"
#include "capi_reports.h"
#include "capi_storerules.h"

namespace capi {

namespace {

// Offsets of the engine's own layout.
constexpr std::size_t kFileNameAt = 256;
constexpr std::size_t kLengthAt = 512;
constexpr std::size_t kDataAt = 516;
constexpr std::size_t kRequestAt = kDataAt + kTransferDataRoom;  // 3588
// Offsets of the M-Pro layout.
constexpr std::size_t kMProLengthAt = 256;
constexpr std::size_t kMProTextAt = 260;

constexpr int32_t kBadLength = 23;
constexpr int32_t kMProTextTooLong = 66;

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void WriteInt32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The text of a field up to its zero, or the whole field when it has none.
std::string FieldText(const uint8_t* field, std::size_t room) {
  const void* zero = std::memchr(field, 0, room);
  const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - field) : room;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Writes a text with its zero into a field: false when it does not fit.
bool PutText(uint8_t* field, std::size_t room, std::string_view text) {
  if (text.size() >= room) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

// Code page 1251 of the script's texts: ASCII as it is, the Cyrillic letters А..я in one block.
std::vector<uint8_t> Cp1251(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text)
    out.push_back(c >= 0x0410 && c <= 0x044F ? static_cast<uint8_t>(c - 0x0410 + 0xC0)
                                             : static_cast<uint8_t>(c));
  return out;
}

std::vector<uint8_t> MakeDisplayScript() {
  struct TItem {
    uint8_t Tag;
    std::vector<uint8_t> Value;
  };
  const TItem items[] = {{0x01, Cp1251(u"55")},
                         {0x02, {0xFF}},
                         {0xF1, Cp1251(u"Запрос на подпись")},
                         {0xF2, Cp1251(u"открытого ключа")},
                         {0xF3, Cp1251(u"для отправки в банк")},
                         {0xF4, Cp1251(u" ")},
                         {0xF5, Cp1251(u"Подписать?")}};
  std::vector<uint8_t> script;
  for (const TItem& item : items) {
    script.push_back(item.Tag);
    script.push_back(static_cast<uint8_t>(item.Value.size() >> 8));
    script.push_back(static_cast<uint8_t>(item.Value.size() & 0xFF));
    script.insert(script.end(), item.Value.begin(), item.Value.end());
  }
  script.insert(script.end(), {0xFF, 0x21, 0xAB});
  return script;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != end[i]) return false;
  }
  return true;
}

// A plain name ending in ".cer" or ".req": the name rule of certificate files, byte by byte (no 8-bit
// code page has path characters above 0x7F).
bool IsKeptName(std::string_view name) {
  std::u16string wide;
  for (char c : name) wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return name.size() > 4 && name.size() < static_cast<std::size_t>(kTransferTextField) &&
         IsPlainFileName(wide) && (EndsWithNoCase(name, ".cer") || EndsWithNoCase(name, ".req"));
}

// What follows the last "\\", "/" or ":" of a file name taken from a block: a block made from a file
// carries the file's path, and the folder is never the sender's to choose.
std::string_view NamePart(std::string_view Name) {
  const std::size_t cut = Name.find_last_of("\\/:");
  return cut == std::string_view::npos ? Name : Name.substr(cut + 1);
}

// The M-Pro text's certificate or request: between the first begin marker and its end marker without the
// line breaks next to either, else the stored length of the text.
int32_t ReadMProBlock(const uint8_t* block, TPublicKeyBlockFields& Fields) {
  const std::string name = FieldText(block, kTransferTextField);
  const std::string text = FieldText(block + kMProTextAt, kMPro1TextRoom);
  std::string begin, end;
  const int32_t position = fnd::DetectPEMType(text, begin, end);
  std::string_view data;
  std::string extension = ".cer";
  if (position > 0) {
    std::size_t first = static_cast<std::size_t>(position - 1) + begin.size();
    std::size_t last = text.find(end, first);
    if (last == std::string::npos) last = text.size();
    while (first < last && (text[first] == '\r' || text[first] == '\n')) ++first;
    while (last > first && (text[last - 1] == '\r' || text[last - 1] == '\n')) --last;
    data = std::string_view(text).substr(first, last - first);
    if (begin != fnd::kPemBeginCertificate) extension = ".req";
  } else {
    const int32_t length = ReadInt32(block + kMProLengthAt);
    if (length < 0 || length > kTransferDataRoom) return kMProTextTooLong;
    data = std::string_view(reinterpret_cast<const char*>(block + kMProTextAt),
                            static_cast<std::size_t>(length));
  }
  if (data.size() > static_cast<std::size_t>(kTransferDataRoom)) return kMProTextTooLong;
  Fields.UID = name;
  Fields.Data.assign(data.begin(), data.end());
  Fields.SignedRequest.clear();
  // A name whose last part is no plain file name saves as "new" with the extension the text showed.
  const std::string suggested = (name.empty() ? std::string("new") : name) + extension;
  const std::string_view kept = NamePart(suggested);
  Fields.FileName = IsKeptName(kept) ? std::string(kept) : "new" + extension;
  return 0;
}

}  // namespace

const std::vector<uint8_t>& DisplayScript() {
  static const std::vector<uint8_t> script = MakeDisplayScript();
  return script;
}

int32_t BuildClassicBlock(const TPublicKeyBlockFields& Fields, std::vector<uint8_t>& Block) {
  Block.assign(static_cast<std::size_t>(kCrProBlockSize), 0);
  const std::size_t size = Fields.Data.size();
  if (size > static_cast<std::size_t>(kTransferDataRoom) ||
      !PutText(Block.data(), kTransferTextField, Fields.UID) ||
      !PutText(Block.data() + kFileNameAt, kTransferTextField, Fields.FileName) ||
      !PutText(Block.data() + kRequestAt, kTransferRequestRoom, Fields.SignedRequest)) {
    Block.clear();
    return kBadLength;
  }
  WriteInt32(Block.data() + kLengthAt, static_cast<int32_t>(size));
  if (size > 0) std::memcpy(Block.data() + kDataAt, Fields.Data.data(), size);
  return 0;
}

int32_t BuildVisualBlock(std::string_view UID, const std::vector<uint8_t>& Data,
                         std::vector<uint8_t>& Block) {
  Block.assign(static_cast<std::size_t>(kVisualBlockSize), 0);
  const std::vector<uint8_t>& script = DisplayScript();
  std::memcpy(Block.data(), script.data(), script.size());
  uint8_t* mpro = Block.data() + kTransferTextField;
  // The text keeps a zero after it inside its field.
  if (Data.size() > static_cast<std::size_t>(kTransferDataRoom) || !PutText(mpro, kTransferTextField, UID)) {
    Block.clear();
    return kBadLength;
  }
  WriteInt32(mpro + kMProLengthAt, static_cast<int32_t>(Data.size()));
  if (!Data.empty()) std::memcpy(mpro + kMProTextAt, Data.data(), Data.size());
  return 0;
}

int32_t ParsePublicKeyBlock(const uint8_t* Block, std::size_t Size, TPublicKeyBlockFields& Fields,
                            TTransferLayout& Layout) {
  Fields = TPublicKeyBlockFields{};
  if (!Block) Size = 0;
  if (Size == static_cast<std::size_t>(kMPro1BlockSize) ||
      Size == static_cast<std::size_t>(kVisualBlockSize)) {
    Layout =
        Size == static_cast<std::size_t>(kVisualBlockSize) ? TTransferLayout::Visual : TTransferLayout::MPro;
    return ReadMProBlock(Layout == TTransferLayout::Visual ? Block + kTransferTextField : Block, Fields);
  }
  // Whatever is shorter than the own layout is read as its start, the rest zero (no request package).
  std::vector<uint8_t> block(static_cast<std::size_t>(kCrProBlockSize), 0);
  const std::size_t n = std::min(Size, block.size());
  if (n > 0) std::memcpy(block.data(), Block, n);
  Layout = Size >= block.size() ? TTransferLayout::Classic : TTransferLayout::ShortClassic;
  if (Layout == TTransferLayout::ShortClassic) block[kRequestAt] = 0;
  const int32_t length = ReadInt32(block.data() + kLengthAt);
  if (length < 0 || length > kTransferDataRoom) return kBadLength;
  Fields.UID = FieldText(block.data(), kTransferTextField);
  Fields.Data.assign(block.data() + kDataAt, block.data() + kDataAt + length);
  Fields.SignedRequest = FieldText(block.data() + kRequestAt, kTransferRequestRoom);
  Fields.FileName = TransferFileName(FieldText(block.data() + kFileNameAt, kTransferTextField), Fields.Data);
  return 0;
}

bool TransferDataIsRequest(const std::vector<uint8_t>& Data) {
  const std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
  std::string begin, end;
  if (fnd::DetectPEMType(text, begin, end) > 0)
    return begin != fnd::kPemBeginCertificate && begin != fnd::kPemBeginCrl;
  if (Data.empty()) return false;
  crt::TCertContext cert;
  if (DecodeCertificateBuffer(Data.data(), static_cast<int32_t>(Data.size()), cert) == 0) return false;
  crt::TCertRequest request;
  return DecodeRequestBuffer(TBytesView(Data.data(), Data.size()), request) == 0;
}

std::string TransferFileName(std::string_view Suggested, const std::vector<uint8_t>& Data) {
  const std::string_view name = NamePart(Suggested);
  if (IsKeptName(name)) return std::string(name);
  return TransferDataIsRequest(Data) ? "new.req" : "new.cer";
}

}  // namespace capi
