// The blocks of public key transfers: the engine's own 13828-byte layout, the M-Pro engine's 8452-byte
// layout and that layout led by the script a SafeTouch reader shows (8708 bytes). Building and reading
// them needs no provider: plain C++, tested on every build. Signing, Base64 and the engine's operations
// around them are in ce_capi2_transfer.cpp.
//
// A block comes from the bank or from another installation and is read as hostile data: it is copied
// into a zeroed block of the full layout first, every text is read within its own field (a missing zero
// ends it at the field's end), the data length is checked against the data field, and the file name a
// block suggests is used only when it is a plain ".cer" or ".req" name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capi {

// Sizes of the three layouts and of their fields (bytes).
inline constexpr int32_t kTransferTextField = 256;      // UID, file name, M-Pro name, display script
inline constexpr int32_t kTransferDataRoom = 3072;      // data of the engine's own block
inline constexpr int32_t kTransferRequestRoom = 10240;  // signed request package of the own block
inline constexpr int32_t kMPro1TextRoom = 8192;         // text of the M-Pro block
inline constexpr int32_t kCrProBlockSize = 13828;       // UID, file name, length, data, request
inline constexpr int32_t kMPro1BlockSize = 8452;        // name, length, text
inline constexpr int32_t kVisualBlockSize = 8708;       // display script, M-Pro block
inline constexpr int32_t kDisplayScriptSize = 89;

// What a block carries, its texts as the 8-bit bytes of the block.
struct TPublicKeyBlockFields {
  std::string UID;
  std::string FileName;
  std::vector<uint8_t> Data;  // 0 to 3072 bytes
  std::string SignedRequest;  // the signed request package; empty when there is none
};

// The layout a block was read in.
enum class TTransferLayout { Classic, ShortClassic, MPro, Visual };

// The 89 bytes of the script this engine writes for a SafeTouch reader: items of a tag byte, a 16-bit
// big-endian length and the value (texts in code page 1251), then three closing bytes.
const std::vector<uint8_t>& DisplayScript();

// The engine's own block, 13828 bytes. 0; 23 when the UID or the file name does not fit its field with
// its zero, the data is longer than 3072 bytes (or its size negative or without bytes), or the request
// package does not fit its field with its zero.
int32_t BuildClassicBlock(const TPublicKeyBlockFields& Fields, std::vector<uint8_t>& Block);
// The SafeTouch block, 8708 bytes: the display script, then the M-Pro block with the UID as its name,
// the data's length and the data. The file name and the request package are not stored. Codes as above.
int32_t BuildVisualBlock(std::string_view UID, const std::vector<uint8_t>& Data, std::vector<uint8_t>& Block);

// Reads an unsigned block of any size. 0; 23 for a data length of the engine's layout outside 0..3072;
// 66 for a certificate or request text of an M-Pro block longer than 3072 bytes. Fields.FileName is the
// block's file name by TransferFileName.
int32_t ParsePublicKeyBlock(const uint8_t* Block, std::size_t Size, TPublicKeyBlockFields& Fields,
                            TTransferLayout& Layout);

// The data is a certificate request (PEM markers of a request, or DER or Base64 that reads as a request
// and not as a certificate).
bool TransferDataIsRequest(const std::vector<uint8_t>& Data);
// The name a received file is saved under: the name part of Suggested (what follows its last "\\", "/" or
// ":") when that is a plain name ending in ".cer" or ".req", else "new.cer" or "new.req" by the data.
std::string TransferFileName(std::string_view Suggested, const std::vector<uint8_t>& Data);

}  // namespace capi
