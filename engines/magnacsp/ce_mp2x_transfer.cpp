// TMPro2xCryptoEngine: public key transfers. A transfer carries a certificate or a request with the UID it
// belongs to in a fixed 8452-byte block (optionally led by a header a reader with a display shows before
// it signs), signed with the engine's own key as an attached message and Base64-encoded.
#include <cstring>
#include <string>
#include <vector>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "ce_mp2x.h"
#include "crtinfo.h"
#include "mpro_library.h"
#include "mpro_store.h"
#include "platform.h"

namespace magnacsp {

namespace {

// The block's layout starts with a 256-byte zero-terminated UID field, followed by a 4-byte
// little-endian data length, then the data field.
constexpr int32_t kUIDField = 256;
constexpr int32_t kBlockData = 8192;
constexpr int32_t kBlockSize = kUIDField + 4 + kBlockData;  // 8452
constexpr int32_t kHeaderSize = 256;
// A headered transfer is the 256-byte display header plus the 8452-byte block, 8708 bytes in all.
constexpr int32_t kHeaderedSize = kHeaderSize + kBlockSize;  // 8708
// A content of exactly this size is read with its length at offset 512 and its data at offset 516.
// The UID field is still taken from its start.
constexpr int32_t kLargeSize = 13828;
constexpr int32_t kLargeLengthAt = 512;
constexpr int32_t kLargeDataAt = 516;

// What a reader with a display shows before it signs a transfer made with the hardware digest on.
constexpr uint8_t kDisplayBlock[89] = {
    0x01, 0x00, 0x02, 0x35, 0x35, 0x02, 0x00, 0x01, 0xFF, 0xF1, 0x00, 0x11, 0xC7, 0xE0, 0xEF,
    0xF0, 0xEE, 0xF1, 0x20, 0xED, 0xE0, 0x20, 0xEF, 0xEE, 0xE4, 0xEF, 0xE8, 0xF1, 0xFC, 0xF2,
    0x00, 0x0F, 0xEE, 0xF2, 0xEA, 0xF0, 0xFB, 0xF2, 0xEE, 0xE3, 0xEE, 0x20, 0xEA, 0xEB, 0xFE,
    0xF7, 0xE0, 0xF3, 0x00, 0x13, 0xE4, 0xEB, 0xFF, 0x20, 0xEE, 0xF2, 0xEF, 0xF0, 0xE0, 0xE2,
    0xEA, 0xE8, 0x20, 0xE2, 0x20, 0xE1, 0xE0, 0xED, 0xEA, 0xF4, 0x00, 0x01, 0x20, 0xF5, 0x00,
    0x0A, 0xCF, 0xEE, 0xE4, 0xEF, 0xE8, 0xF1, 0xE0, 0xF2, 0xFC, 0x3F, 0xFF, 0x21, 0xAB};

// Reads a little-endian int32. For example, the bytes 04 21 00 00 give 0x2104, which is 8452.
int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Writes value as a little-endian int32, least significant byte first; the inverse of ReadInt32.
void WriteInt32(uint8_t* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Strips leading and trailing spaces, tabs and line breaks. An all-blank string becomes empty.
std::u16string Trimmed(const std::u16string& text) {
  const std::size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
}

// Appends the platform delimiter unless the folder already ends in "\" or "/". An empty folder
// stays empty, which lets callers detect a missing folder after this call.
std::u16string WithDelimiter(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += plat::kPathDelimiter;
  return folder;
}

// Drops the trailing delimiter that WithDelimiter added, for calls that take the folder without
// it.
std::u16string WithoutLastChar(const std::u16string& folder) {
  return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

}  // namespace

// Only the PEM types request, PKCS7 and new request count. Text with no PEM marker, or any other
// type such as a certificate, gives false.
bool IsRequestPEM(std::string_view text) {
  std::string begin, end;
  if (fnd::DetectPEMType(text, begin, end) == 0) return false;
  return begin == "-----BEGIN CERTIFICATE REQUEST-----" || begin == "-----BEGIN PKCS7-----" ||
         begin == "-----BEGIN NEW CERTIFICATE REQUEST-----";
}

// Returns the first PEM block in the data, from its BEGIN line through its END line. Without a
// marker the whole text is returned, and with a BEGIN but no END, everything from BEGIN to the
// end.
std::string ExtractPEMBlock(const void* Data, int32_t Size) {
  const std::string_view text(static_cast<const char*>(Data), static_cast<std::size_t>(Size < 0 ? 0 : Size));
  std::string begin, end;
  const int32_t position = fnd::DetectPEMType(text, begin, end);
  if (position <= 0) return std::string(text);
  // DetectPEMType's result is one-based, so subtracting 1 gives the index of the BEGIN line. A
  // result of 0 or less means no block was found.
  const std::size_t b = static_cast<std::size_t>(position - 1);
  const std::size_t e = text.find(end, b);
  return std::string(e == std::string_view::npos ? text.substr(b) : text.substr(b, e - b + end.size()));
}

// Parses a block out of a message that has already had its signature removed. Exactly 13828 bytes
// is read as the large layout, exactly 8708 as a headered block, and any other size of at least
// 8452 as a plain block at the start.
int32_t ReadPublicKeyBlock(const uint8_t* Content, int32_t Size, TPublicKeyBlock& Block) {
  if (!Content || Size < kBlockSize) return kErrBadTransfer;
  const uint8_t* content = Content;
  const uint8_t* data = nullptr;
  int32_t dataLength = 0;
  int32_t dataRoom = kBlockData;
  if (Size == kLargeSize) {
    dataLength = ReadInt32(content + kLargeLengthAt);
    data = content + kLargeDataAt;
    // For the large layout the room is 13828 - 516 = 13312 bytes. The check below still caps the
    // length at 8192.
    dataRoom = kLargeSize - kLargeDataAt;
  } else {
    if (Size == kHeaderedSize) content += kHeaderSize;
    dataLength = ReadInt32(content + kUIDField);
    data = content + kUIDField + 4;
  }
  // The block's data field holds at most 8192 bytes, whatever the layout.
  if (dataLength < 0 || dataLength > kBlockData || dataLength > dataRoom) return kErrBadTransfer;
  // The UID is the bytes before the first zero. A field of 256 bytes with no zero at all is
  // refused.
  const void* zero = std::memchr(content, 0, kUIDField);
  if (!zero) return kErrUIDTooLong;
  Block.UID.assign(reinterpret_cast<const char*>(content),
                   static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - content));
  Block.Data.assign(data, data + dataLength);
  return 0;
}

// Packs UID and data into a zero-filled block, optionally after the display header, then signs it
// with AddSign and writes the Base64 text with a terminating zero into Transfer.
int32_t TMPro2xCryptoEngine::BuildTransfer(const std::u16string& UID, const void* Data, int32_t Size,
                                           char* Transfer) {
  if (!Transfer || (!Data && Size != 0)) return kErrBadArgs;
  const std::string uid = ToAnsi(UID);
  // Neither the UID nor the data may run past its field.
  if (uid.size() >= static_cast<std::size_t>(kUIDField)) return kErrUIDTooLong;
  if (Size < 0 || Size > kBlockData) return kErrBadTransfer;
  // The display header and the 8708-byte content are used only while the hardware digest is on.
  // Otherwise the plain 8452-byte block is signed.
  const bool header = IsHardwareDigestOn();
  const int32_t contentSize = header ? kHeaderedSize : kBlockSize;
  // The buffer is sized for the headered content plus the signature, so AddSign has room in either
  // layout. Zero-filling it terminates the UID and pads the unused data field.
  std::vector<uint8_t> buffer(static_cast<std::size_t>(GetMaxSignAddition() + kHeaderedSize), 0);
  uint8_t* block = buffer.data();
  if (header) {
    std::memcpy(block, kDisplayBlock, sizeof kDisplayBlock);
    block += kHeaderSize;
  }
  std::memcpy(block, uid.data(), uid.size());
  // The length is written after the full 256-byte UID field, at a fixed offset, not right after
  // the UID's characters.
  WriteInt32(block + kUIDField, Size);
  if (Size > 0) std::memcpy(block + kUIDField + 4, Data, static_cast<std::size_t>(Size));
  int32_t size = contentSize;
  char16_t noUID[1] = {0};
  // noUID is an empty string: the transfer is always signed with the engine's current key. On
  // return, size is the signed message's length.
  if (int32_t rc = AddSign(buffer.data(), size, noUID)) return rc;
  std::string text;
  // A host reserves GetMaxPublicKeyTransferSize bytes for the text and its zero.
  if (!fnd::SafeEncodeBuffer(buffer.data(), size, text) ||
      text.size() >= static_cast<std::size_t>(GetMaxPublicKeyTransferSize()))
    return kErrException;
  // Copying size() + 1 bytes includes the terminator, which the size check above left room for.
  std::memcpy(Transfer, text.c_str(), text.size() + 1);
  return 0;
}

// Reverses BuildTransfer: decodes the Base64, strips and checks the signature with
// RemoveSignature, then reads the block from what remains.
int32_t TMPro2xCryptoEngine::GetPublicKeyBlockByTransfer(const char* Transfer, TPublicKeyBlock& Block) {
  try {
    if (!Transfer) return kErrBadArgs;
    std::vector<uint8_t> message;
    // The text runs up to its first zero and must fit an int32 length to be decoded.
    const std::size_t length = std::strlen(Transfer);
    if (length > INT32_MAX || !fnd::SafeDecodeBuffer(Transfer, static_cast<int32_t>(length), message))
      return kErrBadArgs;
    int32_t size = static_cast<int32_t>(message.size());
    // The signer's UID lands in this scratch buffer and is not used after the call.
    std::u16string signer(static_cast<std::size_t>(magnacsp::GetMaxUIDLength) + 1, u'\0');
    if (int32_t rc = RemoveSignature(message.data(), size, signer.data())) return rc;
    // size now holds the content length that RemoveSignature left, so the layout is chosen by that
    // length.
    return ReadPublicKeyBlock(message.data(), size, Block);
  } catch (...) {
    return Failure(u"GetPublicKeyBlockByTransfer", u"TMProCryptoEngine");
  }
}

// Writes only the PEM block of the transfer's data into Folder joined with FileName. A write
// failure gives kErrFileIO, and any exception gives kErrException without a report.
int32_t TMPro2xCryptoEngine::SaveTransferContent(const std::u16string& Folder, const std::u16string& FileName,
                                                 const char* Transfer) {
  try {
    TPublicKeyBlock block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(Transfer, block)) return rc;
    const std::string pem = ExtractPEMBlock(block.Data.data(), static_cast<int32_t>(block.Data.size()));
    const std::u16string file = WithDelimiter(Folder) + FileName;
    return fnd::SaveBufferToFile(file, pem.data(), static_cast<int32_t>(pem.size())) ? 0 : kErrFileIO;
  } catch (...) {
    return kErrException;
  }
}

int32_t TMPro2xCryptoEngine::GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) {
  try {
    if (!aUID || !aPublicKeyTransfer) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::vector<uint8_t> cert;
    // The certificate stored under aUID is fetched and wrapped in a transfer named by the same
    // UID.
    if (int32_t rc = dll->GetCertificateByUID(GetKeyTimeOut(), aUID, cert)) return rc;
    return BuildTransfer(aUID, cert.data(), static_cast<int32_t>(cert.size()), aPublicKeyTransfer);
  } catch (...) {
    return Failure(u"GetPublicKeyTransfer");
  }
}

int32_t TMPro2xCryptoEngine::ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) {
  try {
    if (!aPublicKeyTransfer) return kErrBadArgs;
    // Sized for GetMaxUIDLength characters plus the terminator that GetCurrentUID writes.
    std::u16string uid(static_cast<std::size_t>(magnacsp::GetMaxUIDLength) + 1, u'\0');
    if (int32_t rc = GetCurrentUID(uid.data())) return rc;
    return GetPublicKeyTransfer(uid.c_str(), aPublicKeyTransfer);
  } catch (...) {
    return kErrException;
  }
}

int32_t TMPro2xCryptoEngine::GetPublicKeyTransferByFile(char* aPublicKeyTransfer,
                                                        const char16_t* aFilenames) {
  try {
    if (!aPublicKeyTransfer || !aFilenames) return kErrBadArgs;
    const std::u16string file = ExpandRootPath(aFilenames);
    std::u16string uid;
    // A file whose UID cannot be read, or is empty, is still wrapped, under the fixed name
    // "Certificate Request".
    if (CertFileUID(file, uid) != 0 || uid.empty()) uid = u"Certificate Request";
    // The buffer holds exactly one block's data field. size goes in as that room and comes back as
    // the file's length.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(kBlockData));
    int32_t size = kBlockData;
    // A file that does not fit the block's data field is refused like an unreadable one.
    if (!fnd::LoadFileToBuffer(file, bytes.data(), size)) return kErrFileIO;
    return BuildTransfer(uid, bytes.data(), size, aPublicKeyTransfer);
  } catch (...) {
    return kErrException;
  }
}

int32_t TMPro2xCryptoEngine::GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) {
  try {
    if (!UID) return kErrBadArgs;
    TPublicKeyBlock block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
    const std::u16string uid = FromAnsi(block.UID);
    std::memcpy(UID, uid.c_str(), (uid.size() + 1) * sizeof(char16_t));
    return 0;
  } catch (...) {
    return Failure(u"GetUIDByPublicKeyTransfer");
  }
}

int32_t TMPro2xCryptoEngine::SavePublicKeyFromTransfer(const char16_t* aDestPath,
                                                       const char* aPublicKeyTransfer) {
  try {
    if (!aDestPath) return kErrBadArgs;
    // The content always lands in a file named Tmp_cert.pem in the expanded destination folder.
    return SaveTransferContent(ExpandRootDir(aDestPath), u"Tmp_cert.pem", aPublicKeyTransfer);
  } catch (...) {
    return kErrException;
  }
}

int32_t TMPro2xCryptoEngine::CertAndRequestTransferMatch(const char* aCertificateTransfer,
                                                         const char* aRequestTransfer, int32_t& MatchResult) {
  try {
    TPublicKeyBlock cert, request;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aCertificateTransfer, cert)) return rc;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aRequestTransfer, request)) return rc;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    // The match is checked on the two blocks' data alone. Their UIDs are not compared.
    return dll->CertificateAndRequestMatchBuffer(cert.Data.data(), static_cast<int32_t>(cert.Data.size()),
                                                 request.Data.data(),
                                                 static_cast<int32_t>(request.Data.size()), MatchResult);
  } catch (...) {
    return Failure(u"CertAndRequestTransferMatch");
  }
}

int32_t TMPro2xCryptoEngine::IncludePublicKeyTransfer(const char* aPublicKeyTransfer) {
  try {
    const std::u16string certs = Trimmed(Param(kPrmCertsDir));
    // With no certificate folder configured, the certificate only updates the engine's cache and
    // no file is written.
    if (certs.empty()) {
      TPublicKeyBlock block;
      if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
      return UpdateCertCashByBuffer(block.Data.data(), static_cast<int32_t>(block.Data.size()));
    }
    const std::u16string folder = WithDelimiter(ExpandRootPath(certs));
    // The temporary name is "crt" plus the next free number among "crt*.*" files in the folder,
    // with a ".cer" extension.
    const std::u16string name =
        u"crt" + IntToStr5Digits(fnd::GetNextFileNumber(WithoutLastChar(folder), u"crt*.*")) + u".cer";
    if (int32_t rc = SaveTransferContent(folder, name, aPublicKeyTransfer)) return rc;
    const std::u16string temporary = folder + name;
    // A content that was saved but cannot be found is treated as a bad transfer.
    if (!plat::FileExists(temporary)) return kErrBadTransfer;
    // The UID named in the certificate becomes its file name: one that would leave the folder is refused
    // before anything is moved, and the temporary file goes.
    std::u16string uid;
    // A UID that cannot be read leaves the temporary file in place.
    if (int32_t rc = CertFileUID(temporary, uid)) return rc;
    if (!IsSafeFileUID(uid)) {
      plat::RemoveFile(temporary);
      return kErrUIDTooLong;
    }
    // The last argument is passed as true.
    return InternalIncludePublicKey(folder, temporary, true);
  } catch (...) {
    return kErrException;
  }
}

int32_t TMPro2xCryptoEngine::IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer) {
  try {
    TMProSecKeysParams params;
    FillSecKeysParams(params);
    // An empty CADir stays empty after WithDelimiter, which the next check relies on.
    const std::u16string folder = WithDelimiter(params.CADir);
    if (folder.empty()) return kErrFileIO;
    // The folder is created if missing and then checked again, so a creation failure shows up as
    // kErrFileIO.
    if (!plat::DirectoryExists(folder)) plat::ForceDirectories(folder);
    if (!plat::DirectoryExists(folder)) return kErrFileIO;
    TPublicKeyBlock block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
    std::u16string file = folder + u"ca.cer";
    // An existing ca.cer is not overwritten: the new file takes the next free number among
    // "ca*.cer" files.
    if (plat::FileExists(file))
      file = folder + u"ca" + IntToStr5Digits(fnd::GetNextFileNumber(WithoutLastChar(folder), u"ca*.cer")) +
             u".cer";
    const bool written =
        fnd::SaveBufferToFile(file, block.Data.data(), static_cast<int32_t>(block.Data.size()));
    // Keys are reset whether or not the write succeeded, and only then is the write's result
    // returned.
    ResetAllKeys();
    return written ? 0 : kErrFileIO;
  } catch (...) {
    return Failure(u"IncludeCACertificateFromTransfer");
  }
}

int32_t TMPro2xCryptoEngine::ExportTransferContent(int32_t, const char* aTransfer, void* aData,
                                                   int32_t& aDataSize) {
  try {
    TPublicKeyBlock block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aTransfer, block)) return rc;
    const std::string pem = ExtractPEMBlock(block.Data.data(), static_cast<int32_t>(block.Data.size()));
    // aDataSize goes in as the caller's room and comes back as the PEM length, with no terminator
    // counted or written.
    const int32_t room = aDataSize;
    aDataSize = static_cast<int32_t>(pem.size());
    // A null aData only asks for the size, and the size has already been stored.
    if (!aData) return 0;
    if (room < aDataSize) return kErrBadArgs;
    std::memcpy(aData, pem.data(), pem.size());
    return 0;
  } catch (...) {
    return Failure(u"ExportTransferContent");
  }
}

int32_t TMPro2xCryptoEngine::ExportTransferByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                    void* aData, int32_t& aDataSize) {
  try {
    // The text is at most 25095 characters, so it and its zero always fit the size asked for.
    const int32_t needed = GetMaxPublicKeyTransferSize();
    // A null aData asks for the size and succeeds. A buffer smaller than
    // GetMaxPublicKeyTransferSize gets the same size back with kErrBadArgs.
    if (!aData || aDataSize < needed) {
      const bool asked = !aData;
      aDataSize = needed;
      return asked ? 0 : kErrBadArgs;
    }
    if (!aParamData || aParamDataSize <= 0) return kErrBadArgs;
    TMProDLL* dll = nullptr;
    if (int32_t rc = GetCryptoAPI(dll)) return rc;
    std::u16string uid, serial;
    // A buffer the library cannot parse, such as a request, is still wrapped under "Certificate
    // Request", after the library's details are reported.
    if (dll->ParseCertificate(aParamData, aParamDataSize, uid, serial) != 0) {
      ReportDetailErrors(*dll);
      uid = u"Certificate Request";
    } else if (uid.empty()) {
      uid = u"Certificate Request";
    }
    char* transfer = static_cast<char*>(aData);
    const int32_t rc = BuildTransfer(uid, aParamData, aParamDataSize, transfer);
    // On success aDataSize is the text's length without its terminator.
    if (rc == 0) aDataSize = static_cast<int32_t>(std::strlen(transfer));
    return rc;
  } catch (...) {
    return Failure(u"ExportTransferByBuffer");
  }
}

int32_t TMPro2xCryptoEngine::ExportSignReader(const void* aParamData, int32_t aParamDataSize, int32_t,
                                              void* aData, int32_t& aDataSize) {
  try {
    // A null aData only asks for the size, and the answer is always 255.
    if (!aData) {
      aDataSize = 255;
      return 0;
    }
    if (!aParamData || aParamDataSize <= 0) return kErrBadArgs;
    std::string value;
    if (int32_t rc = crt::IntelGetSignerUnauthAttr("2.5.4.5", aParamData, aParamDataSize, value)) {
      if (LogOn()) LogLine("ExportSignReader - error " + std::to_string(rc) + " on IntelGetSignerUnauthAttr");
      return rc;
    }
    std::string reader, rest;
    // SplitTaggedText splits the attribute's text into reader and rest, and only reader is
    // returned.
    fnd::SplitTaggedText(value, reader, rest);
    const auto needed = static_cast<int32_t>(reader.size() + 1);
    if (aDataSize < needed) {
      aDataSize = needed;
      return kErrBadArgs;
    }
    std::memcpy(aData, reader.c_str(), reader.size() + 1);
    // The terminator is copied, but the size reported back excludes it. A buffer that is too small
    // gets reader's length plus one.
    aDataSize = needed - 1;
    return 0;
  } catch (...) {
    return Failure(u"ExportSignReader");
  }
}

}  // namespace magnacsp
