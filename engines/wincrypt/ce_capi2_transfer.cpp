// TCryptoAPI20Engine: public key transfers (Windows builds). A transfer is a block of capi_transfer.h
// signed with the own key (the engine's AddSign) and Base64-encoded; reading one removes the signature
// (RemoveSignature) and reads the block as hostile data.
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "capi2_h.h"
#include "capi2_util.h"
#include "capi_abonents.h"
#include "capi_codes.h"
#include "capi_params.h"
#include "capi_storerules.h"
#include "ce_capi2.h"
#include "platform.h"

namespace capi {

namespace {

constexpr int32_t kNotSupported = -1;
// Returned by InternalSavePublicKeyBuffer whenever its input, the name or the write is refused.
// SavePublicKeyFromTransfer also returns it for a missing folder.
constexpr int32_t kWriteFailed = 14;
// Returned when oversized input cannot be brought down to DER within the transfer room, or when a
// source file cannot be loaded.
constexpr int32_t kFileUnreadable = 15;

std::u16string NamePart(const std::u16string& path) {
  // Both slash kinds end a component: "a\b/c.cer" gives "c.cer", and a name with no slash is kept
  // whole.
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(const std::u16string& text, std::u16string_view end) {
  // Both sides are upper-cased before comparing, so "KEY.CER" ends with u".cer".
  return text.size() >= end.size() &&
         plat::UpperCase(text.substr(text.size() - end.size())) == plat::UpperCase(std::u16string(end));
}

// The size protocol of a 32-bit answer.
int32_t PutFlag(int32_t Value, void* aData, int32_t& aDataSize) {
  // With no buffer the caller is told the answer needs 4 bytes. The value itself is not needed.
  if (aData == nullptr) {
    aDataSize = 4;
    return kCapiOk;
  }
  if (aDataSize < 4) {
    aDataSize = 4;
    return kCapiTooSmall;
  }
  // On success aDataSize is left as the caller passed it.
  std::memcpy(aData, &Value, 4);
  return kCapiOk;
}

// The size protocol of bytes without a terminator.
int32_t PutBytes(const void* Bytes, int32_t Length, void* aData, int32_t& aDataSize) {
  // A size query reports Length. A short buffer gets Length back with kCapiTooSmall, and a copy
  // sets aDataSize to exactly Length.
  if (aData == nullptr) {
    aDataSize = Length;
    return kCapiOk;
  }
  if (aDataSize < Length) {
    aDataSize = Length;
    return kCapiTooSmall;
  }
  if (Length > 0) std::memcpy(aData, Bytes, static_cast<std::size_t>(Length));
  aDataSize = Length;
  return kCapiOk;
}

std::u16string LayoutLine(TTransferLayout Layout) {
  // Only the log text depends on the layout. Classic, and any value not listed, falls through to
  // the last return.
  switch (Layout) {
    case TTransferLayout::Visual:
      return u"GetPublicKeyBlockByTransfer - Set "
             u"MesproBlock=PVisualPublicKeyBlock(DestBuf).MPro1PublicKeyBlock";
    case TTransferLayout::MPro:
      return u"GetPublicKeyBlockByTransfer - Set MesproBlock=(PMPro1PublicKeyBlock(DestBuf)^)";
    case TTransferLayout::ShortClassic:
      return u"GetPublicKeyBlockByTransfer - Set KeyBlock=DestBuf^";
    case TTransferLayout::Classic:
      break;
  }
  return u"GetPublicKeyBlockByTransfer - Set KeyBlock=(PCrProPublicKeyBlock(DestBuf)^)";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Building and reading

int32_t TCryptoAPI20Engine::PreparePublicKeyTransferByBuffer(const std::u16string& UID, std::string& Transfer,
                                                             bool ForceClassic, bool PackRequest,
                                                             const void* Data, int32_t DataSize,
                                                             const std::u16string& FileName) {
  static constexpr std::u16string_view kPrefix = u"TCryptoAPI20Engine.PreparePublicKeyTransferByBuffer: ";
  try {
    // Transfer is emptied first, so every failure leaves it empty.
    Transfer.clear();
    if (FileName.empty()) {
      FFiledCause.SetLastExceptionInfo(std::u16string(kPrefix) +
                                       u"Unable to prepare transfer with empty filename!");
      return kCapiException;
    }
    // A null Data is allowed only with a zero size, which yields an empty data vector.
    if ((Data == nullptr && DataSize != 0) || DataSize < 0) return kCapiNilPointer;
    std::vector<uint8_t> data(static_cast<const uint8_t*>(Data),
                              static_cast<const uint8_t*>(Data) + DataSize);
    // Input larger than the block's data field is converted to DER. The result must be non-empty
    // and must fit that same room.
    if (DataSize > kTransferDataRoom) {
      std::string der;
      ConvertCertToDer(std::string(data.begin(), data.end()), DataSize, der);
      if (der.empty() || der.size() > static_cast<std::size_t>(kTransferDataRoom)) return kFileUnreadable;
      data.assign(der.begin(), der.end());
    }
    // The visual layout is used only when ForceClassic is off and the token CSP hashes in
    // hardware.
    const bool visual = !ForceClassic && IsHardwareDigestOnTokenCSP();
    Log(visual ? u"PreparePublicKeyTransferByBuffer -  SafeTouch"
               : u"PreparePublicKeyTransferByBuffer -  not SafeTouch");
    std::vector<uint8_t> block;
    if (visual) {
      if (int32_t rc = BuildVisualBlock(plat::Utf16ToAnsi(UID), data, block)) return rc;
    } else {
      TPublicKeyBlockFields fields{plat::Utf16ToAnsi(UID), plat::Utf16ToAnsi(FileName), data, {}};
      if (PackRequest) {
        // The package is made in a scratch area one byte longer than its field, so that a package of
        // the full field's length is refused by the block rather than cut.
        std::vector<char> area(static_cast<std::size_t>(kTransferRequestRoom) + 1, '\0');
        static const uint8_t kNone = 0;
        // kNone gives PackRequest a valid pointer even when the data is empty.
        const uint8_t* bytes = data.empty() ? &kNone : data.data();
        if (int32_t rc = this->PackRequest(bytes, static_cast<int32_t>(data.size()), ForceClassic,
                                           area.data(), static_cast<int32_t>(area.size())))
          return rc;
        // The area starts zero-filled and has a spare byte, so the package is read up to a zero
        // that lies inside the area.
        fields.SignedRequest = area.data();
      }
      if (int32_t rc = BuildClassicBlock(fields, block)) return rc;
    }
    // size starts as the unsigned block length. AddSign then rewrites it to the signed length.
    int32_t size = static_cast<int32_t>(block.size());
    Log(u"PreparePublicKeyTransferByBuffer - SignedBufferSize=" + DecimalText(size));
    std::u16string own;
    if (int32_t rc = OwnUID(own)) return rc;
    // The block grows by the largest signature addition, so AddSign can append in place without
    // reallocating.
    block.resize(block.size() + static_cast<std::size_t>(GetMaxSignAddition()), 0);
    if (int32_t rc = AddSign(block.data(), size, own.data())) return rc;
    // The signed size must lie within the enlarged buffer before that many bytes are encoded.
    if (size <= 0 || static_cast<std::size_t>(size) > block.size()) return kCapiException;
    std::string text;
    if (!fnd::SafeEncodeBuffer(block.data(), size, text)) {
      FFiledCause.SetLastExceptionInfo(std::u16string(kPrefix) +
                                       u"Unable to encode existing buffer to BASE64!");
      return kCapiException;
    }
    // The encoded text never exceeds GetMaxPublicKeyTransferSize. That is the room that
    // ExportTransferByBuffer asks callers for, and the bound that GetPublicKeyTransfer relies on.
    if (text.size() > static_cast<std::size_t>(GetMaxPublicKeyTransferSize())) {
      FFiledCause.SetLastExceptionInfo(std::u16string(kPrefix) +
                                       u"Data size error. Operation need too many memory!");
      return kCapiException;
    }
    Transfer = std::move(text);
    return kCapiOk;
  } catch (...) {
    return Failure(u"PreparePublicKeyTransferByBuffer");
  }
}

int32_t TCryptoAPI20Engine::GetPublicKeyBlockByTransfer(const char* Transfer, TPublicKeyBlockFields& Block) {
  try {
    // Block is reset first, so a failed read never leaves fields from an earlier call.
    Block = TPublicKeyBlockFields{};
    if (Transfer == nullptr || Transfer[0] == '\0') return kCapiNilPointer;
    const std::size_t length = std::strlen(Transfer);
    std::vector<uint8_t> bytes;
    // A length above INT32_MAX is refused before the cast to int32_t, and a failed decode reports
    // kCapiNilPointer.
    if (length > INT32_MAX || !fnd::SafeDecodeBuffer(Transfer, static_cast<int32_t>(length), bytes))
      return kCapiNilPointer;
    int32_t size = static_cast<int32_t>(bytes.size());
    // The signer buffer holds the longest UID plus its zero.
    std::u16string signer(static_cast<std::size_t>(GetMaxUIDLength()) + 1, u'\0');
    // RemoveSignature shrinks size to the unsigned length. Any non-zero result is returned as it
    // stands.
    const int32_t removed = RemoveSignature(bytes.data(), size, signer.data());
    Log(u"Remove Sign From Transfer: " + DecimalText(removed));
    if (removed != 0) return removed;
    if (size < 0 || static_cast<std::size_t>(size) > bytes.size()) return kCapiNilPointer;
    Log(u"GetPublicKeyBlockByTransfer - UnsignedSize=" + DecimalText(size));
    TTransferLayout layout{};
    const int32_t rc = ParsePublicKeyBlock(bytes.data(), static_cast<std::size_t>(size), Block, layout);
    // The layout is logged whether or not parsing succeeded.
    Log(LayoutLine(layout));
    return rc;
  } catch (...) {
    return Failure(u"GetPublicKeyBlockByTransfer");
  }
}

int32_t TCryptoAPI20Engine::InternalSavePublicKeyBuffer(const std::u16string& DestDir, const void* Data,
                                                        int32_t DataSize, bool KeepName,
                                                        std::u16string& FileName,
                                                        const std::u16string& BlockFileName) {
  try {
    // A null Data is allowed only with a zero size, which writes an empty file.
    if ((Data == nullptr && DataSize != 0) || DataSize < 0) return kWriteFailed;
    const std::u16string folder = fnd::AddTrailingBackslash(DestDir);
    // KeepName takes the caller's FileName, otherwise BlockFileName. Either way only its last
    // component is kept.
    std::u16string name = NamePart(KeepName ? FileName : BlockFileName);
    // Only a plain name is written: a name from outside never reaches another folder or a device.
    if (!IsPlainFileName(name)) return kWriteFailed;
    // A name ending in "req", in any case, is kept as given. Any other name goes through
    // MakeUniqueFileName for this folder.
    if (!EndsWithNoCase(name, u"req")) name = MakeUniqueFileName(folder, name);
    // FileName returns the full path that was written, or that the write attempted.
    FileName = folder + name;
    return fnd::SaveBufferToFile(FileName, Data, DataSize) ? kCapiOk : kWriteFailed;
  } catch (...) {
    return Failure(u"InternalSavePublicKeyBuffer");
  }
}

// ---------------------------------------------------------------------------------------------------
// Transfers out

int32_t TCryptoAPI20Engine::GetPublicKeyTransfer(const char16_t* aUID, char* aPublicKeyTransfer) {
  try {
    // The output buffer's size is not checked here. The encoded transfer is at most
    // GetMaxPublicKeyTransferSize characters, and its zero is written after it.
    if (aUID == nullptr || aPublicKeyTransfer == nullptr) return kCapiNilPointer;
    std::string cert;
    if (int32_t rc = GetCertificateByUID(aUID, cert)) return rc;
    const std::u16string uid(aUID);
    std::string transfer;
    // The certificate is sent in the layout chosen by the CSP, without a packed request, under the
    // name "<UID>.cer".
    if (int32_t rc = PreparePublicKeyTransferByBuffer(uid, transfer, false, false, cert.data(),
                                                      static_cast<int32_t>(cert.size()), uid + u".cer"))
      return rc;
    std::memcpy(aPublicKeyTransfer, transfer.c_str(), transfer.size() + 1);
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetPublicKeyTransfer");
  }
}

int32_t TCryptoAPI20Engine::ExcludeSelfPublicKeyTransfer(char* aPublicKeyTransfer) {
  try {
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
    std::u16string own;
    // The own UID is looked up and then handled like any other UID by GetPublicKeyTransfer.
    if (int32_t rc = OwnUID(own)) return rc;
    return GetPublicKeyTransfer(own.c_str(), aPublicKeyTransfer);
  } catch (...) {
    return Failure(u"ExcludeSelfPublicKeyTransfer");
  }
}

int32_t TCryptoAPI20Engine::GetPublicKeyTransferByFile(char* aPublicKeyTransfer, const char16_t* aFilenames) {
  try {
    const std::u16string given = aFilenames ? std::u16string(aFilenames) : std::u16string();
    // A null file name is logged and used as an empty string, so it fails later when the UID is
    // read or the file is loaded.
    Log(u"1. Prepare transfer by : " + given);
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
    if (aPublicKeyTransfer == nullptr) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    const std::u16string file = ExpandRootPath(given);
    std::u16string uid;
    int32_t rc = wrapper->GetUIDFromCertFile(file, ids.aUIDLocation, uid);
    Log(u"1-1. GetUID by file : " + DecimalText(rc) + u" " + uid);
    // The file is tried first as a certificate, then as a request, and only the request's error is
    // returned.
    if (rc != 0) rc = wrapper->GetUIDFromReqFile(file, ids.aUIDLocation, uid);
    if (rc != 0) return rc;
    std::vector<uint8_t> bytes;
    if (file.empty() || !fnd::LoadFileToBytes(file, bytes)) return kFileUnreadable;
    // The receiver files a certificate under the UID; anything else keeps the path it came from.
    const std::u16string name = EndsWithNoCase(file, u".cer") ? uid + u".cer" : file;
    std::string transfer;
    if ((rc = PreparePublicKeyTransferByBuffer(uid, transfer, false, false, bytes.data(),
                                               static_cast<int32_t>(bytes.size()), name)))
      return rc;
    std::memcpy(aPublicKeyTransfer, transfer.c_str(), transfer.size() + 1);
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetPublicKeyTransferByFile");
  }
}

int32_t TCryptoAPI20Engine::ExportTransferByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                   void* aData, int32_t& aDataSize) {
  try {
    const int32_t room = GetMaxPublicKeyTransferSize();
    // A size query is answered with the full transfer room before any other check, so it succeeds
    // even without a UID location.
    if (aData == nullptr) {
      aDataSize = room;
      return kCapiOk;
    }
    // The buffer must hold the largest possible transfer, even if the actual one turns out
    // shorter.
    if (aDataSize < room) {
      aDataSize = room;
      return kCapiTooSmall;
    }
    if (Trim(GetParamValueByIndex(Pos(kPrmUIDLocation))).empty()) return kCapiNoUIDLocation;
    if (aParamData == nullptr || aParamDataSize <= 0) return kCapiNilPointer;
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    const auto size = static_cast<uint32_t>(aParamDataSize);
    std::u16string uid, name;
    // A certificate is named "<UID>.cer". Otherwise the bytes must be a request, which is named
    // "<UID>.req" and keeps that name when saved.
    if (wrapper->GetUIDFromCertBuffer(aParamData, size, ids.aUIDLocation, uid) == 0) {
      name = uid + u".cer";
    } else {
      if (int32_t rc = wrapper->GetUIDFromReqBuffer(aParamData, size, ids.aUIDLocation, uid)) return rc;
      name = uid + u".req";
    }
    std::string transfer;
    if (int32_t rc =
            PreparePublicKeyTransferByBuffer(uid, transfer, false, false, aParamData, aParamDataSize, name))
      return rc;
    const auto length = static_cast<int32_t>(transfer.size());
    // The text needs one more byte for its zero. On success aDataSize reports the length without
    // that zero.
    if (aDataSize < length + 1) {
      aDataSize = length + 1;
      return kCapiTooSmall;
    }
    std::memcpy(aData, transfer.c_str(), transfer.size() + 1);
    aDataSize = length;
    return kCapiOk;
  } catch (...) {
    return Failure(u"ExportTransferByBuffer");
  }
}

int32_t TCryptoAPI20Engine::ExportOpenKey(int32_t, const void* aParamData, void* aData, int32_t& aDataSize) {
  try {
    std::string cert;
    // aParamData is read as a zero-terminated UTF-16 UID, and the certificate is returned as raw
    // bytes.
    if (int32_t rc = GetCertificateByUID(static_cast<const char16_t*>(aParamData), cert)) return rc;
    return PutBytes(cert.data(), static_cast<int32_t>(cert.size()), aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportOpenKey");
  }
}

int32_t TCryptoAPI20Engine::ExportSelfOpenKeyPresenFlag(int32_t, void* aData, int32_t& aDataSize) {
  try {
    // A size query or a short buffer is answered with the 4-byte size before the crypto API is
    // loaded.
    if (aData == nullptr || aDataSize < 4) return PutFlag(0, aData, aDataSize);
    TCryptoAPI20_DLL* wrapper = nullptr;
    if (int32_t rc = GetCryptoAPI(true, wrapper)) return rc;
    TPubKeyIdentifiers ids;
    FillPubKeyIdentifiers(ids);
    return PutFlag(wrapper->CheckSelfCertificateLoaded(ids) ? 1 : 0, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportSelfOpenKeyPresenFlag");
  }
}

int32_t TCryptoAPI20Engine::ExportCashOpenKeySupport(int32_t, void* aData, int32_t& aDataSize) {
  // Support is always reported as 1, under the same size protocol.
  return PutFlag(1, aData, aDataSize);
}

// ---------------------------------------------------------------------------------------------------
// Transfers in

int32_t TCryptoAPI20Engine::GetUIDByPublicKeyTransfer(const char* aPublicKeyTransfer, char16_t* UID) {
  try {
    if (UID == nullptr) return kCapiNilPointer;
    TPublicKeyBlockFields block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
    const std::u16string uid = plat::AnsiToUtf16(block.UID);
    // The caller's buffer holds the longest UID and its zero; a longer one is refused, not cut.
    if (static_cast<int64_t>(uid.size()) > GetMaxUIDLength()) return kCapiNilPointer;
    std::memcpy(UID, uid.c_str(), (uid.size() + 1) * sizeof(char16_t));
    return kCapiOk;
  } catch (...) {
    return Failure(u"GetUIDByPublicKeyTransfer");
  }
}

int32_t TCryptoAPI20Engine::ExportTransferContent(int32_t, const char* aTransfer, void* aData,
                                                  int32_t& aDataSize) {
  try {
    TPublicKeyBlockFields block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aTransfer, block)) return rc;
    // Only the data field of the block is returned; the UID and file name are dropped.
    return PutBytes(block.Data.data(), static_cast<int32_t>(block.Data.size()), aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportTransferContent");
  }
}

int32_t TCryptoAPI20Engine::SavePublicKeyFromTransfer(const char16_t* aDestPath,
                                                      const char* aPublicKeyTransfer) {
  try {
    Log(u"Save PkFromTransfer. - start");
    if (aDestPath == nullptr) return kCapiNilPointer;
    const std::u16string folder = ExpandRootPath(aDestPath);
    // The caller names the folder: without one nothing is written.
    if (NamesNoFolder(folder)) return kWriteFailed;
    TPublicKeyBlockFields block;
    int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block);
    if (rc == 0) {
      std::u16string written;
      // KeepName is false, so the file is named after the transfer's own FileName, reduced to its
      // last component and checked to be a plain name.
      rc = InternalSavePublicKeyBuffer(folder, block.Data.data(), static_cast<int32_t>(block.Data.size()),
                                       false, written, plat::AnsiToUtf16(block.FileName));
    }
    Log(u"Save PkFromTransfer. - finish");
    return rc;
  } catch (...) {
    return Failure(u"SavePublicKeyFromTransfer");
  }
}

int32_t TCryptoAPI20Engine::IncludePublicKeyTransfer(const char* aPublicKeyTransfer) {
  try {
    Log(u"Include PKey Transfer.");
    TPublicKeyBlockFields block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
    // The data is included into the correspondents' folder taken from kPrmAbonentsDir, under the
    // transfer's file name.
    return InternalIncludePKBuffer(ExpandRootDir(GetParamValueByIndex(Pos(kPrmAbonentsDir))),
                                   block.Data.data(), plat::AnsiToUtf16(block.FileName),
                                   static_cast<int32_t>(block.Data.size()));
  } catch (...) {
    return Failure(u"IncludePublicKeyTransfer");
  }
}

int32_t TCryptoAPI20Engine::IncludeCACertificateFromTransfer(const char* aPublicKeyTransfer) {
  try {
    TPublicKeyBlockFields block;
    if (int32_t rc = GetPublicKeyBlockByTransfer(aPublicKeyTransfer, block)) return rc;
    // The block's data is included as a CA certificate, under the file name carried by the
    // transfer.
    return InternalIncludeCAKeyBuffer(block.Data.data(), static_cast<int32_t>(block.Data.size()),
                                      plat::AnsiToUtf16(block.FileName));
  } catch (...) {
    return Failure(u"IncludeCACertificateFromTransfer");
  }
}

}  // namespace capi
