// TOSSLEngine: signatures, session encryption, certificates and revocation lists, folders.
#include <algorithm>
#include <climits>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "MIMECODE.h"
#include "ce_ossl.h"
#include "cert_codec.h"
#include "hash_codes.h"
#include "opentls_codes.h"
#include "osslcrypt.h"
#include "osslsign.h"
#include "platform.h"
#include "rsa_sign.h"

namespace opentls {

namespace {

// A view over the caller's memory; nothing is copied, so the data must outlive its use.
std::span<const uint8_t> Bytes(const void* data, std::size_t size) {
  return {static_cast<const uint8_t*>(data), size};
}

// Drops every character at or below space from both ends, control characters included. An
// all-blank string becomes empty.
std::u16string Trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return std::u16string(s.substr(b, e - b));
}

// "<folder><prefix><N><ext>" with N one more than the largest number of the folder's "<prefix>*<ext>"
// names (1 in a folder without them).
std::u16string NextNumberedName(std::u16string_view folder, std::u16string_view prefix,
                                std::u16string_view ext) {
  // The pattern joins prefix and extension with "*". A "ca" prefix and ".cer" give "ca*.cer".
  const int32_t n = fnd::GetNextFileNumber(folder, std::u16string(prefix) + u"*" + std::u16string(ext));
  return std::u16string(folder) + std::u16string(prefix) + plat::AnsiToUtf16(std::to_string(n)) +
         std::u16string(ext);
}

// The first free "<name without extension><i><extension>" beside a file.
std::u16string FreeBackupName(std::u16string_view fileName) {
  // A dot that comes before the last path separator belongs to a folder, so the number then goes
  // at the end. "x\\self.cer" tries "x\\self0.cer", while "d.1\\self" tries "d.1\\self0". Numbers
  // 0 to 1000 are tried, and an empty result means all are taken.
  const std::size_t name = fileName.find_last_of(u"\\/");
  std::size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string_view::npos || (name != std::u16string_view::npos && dot < name))
    dot = fileName.size();
  for (int i = 0; i <= 1000; ++i) {
    std::u16string backup = std::u16string(fileName.substr(0, dot)) + plat::AnsiToUtf16(std::to_string(i)) +
                            std::u16string(fileName.substr(dot));
    if (!plat::FileExists(backup)) return backup;
  }
  return {};
}

}  // namespace

// ---- Signatures

int32_t TOSSLEngine::Sign(std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  // Key timeouts are read first, so a bad timeout setting fails before any hash or library work.
  int32_t loadTimeOut = 0, requestTimeOut = 0;
  if (int32_t rc = KeyTimeOuts(loadTimeOut, requestTimeOut)) return rc;
  // A code of 0 means the hash method and sign mode parameters name no supported pair.
  const int hashCode = EngineHashCode(Param(kPrmHashMethod), Param(kPrmSignMode));
  if (hashCode == 0) return kErrHashAlg;
  TOSSLParam param;
  TOpenSSL_DLL* dll = nullptr;
  if (int32_t rc = Wrapper(param, dll)) return rc;
  return SignDataOSSL(*dll, param, hashCode, loadTimeOut, requestTimeOut, data, signature);
}

int32_t TOSSLEngine::SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                              char16_t*) {
  try {
    // Null data is allowed only with size 0; the output buffer is always required.
    if (mSize < 0 || (!mData && mSize > 0) || !mSignData) return kErrBadPointer;
    std::vector<uint8_t> signature;
    if (int32_t rc = Sign(Bytes(mData, static_cast<std::size_t>(mSize)), signature)) return rc;
    // A caller that states no room has the documented maximum, which no signature exceeds.
    const int32_t room = mSignSize > 0 ? mSignSize : kMaxSignatureLength;
    const int32_t length = static_cast<int32_t>(signature.size());
    // An oversized signature is not copied. The needed size comes back with kErrBadPointer.
    if (length > room) {
      mSignSize = length;
      return kErrBadPointer;
    }
    std::memcpy(mSignData, signature.data(), signature.size());
    mSignSize = length;
    return 0;
  } catch (...) {
    return Failure(u"SignData");
  }
}

// Shared by VerifyData (check true), VerifySignWOCheckValidity (check false) and RemoveSignature.
// operation only names the call in Failure. UID must hold kMaxUIDLength characters plus the
// terminator, and a longer signer id is refused.
int32_t TOSSLEngine::Verify(std::u16string_view operation, const void* mData, int32_t mSize,
                            const void* mSignData, int32_t mSignSize, char16_t* UID, bool check) {
  try {
    if (!UID) return kErrBadPointer;
    if (mSize < 0 || (!mData && mSize > 0) || mSignSize <= 0 || !mSignData) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    std::string uid;
    const int mode = SignModeNumber(Param(kPrmSignMode));
    if (int32_t rc = VerifySignOSSL(*dll, param, mode, Bytes(mSignData, static_cast<std::size_t>(mSignSize)),
                                    Bytes(mData, static_cast<std::size_t>(mSize)), check, uid))
      return rc;
    if (uid.size() > static_cast<std::size_t>(kMaxUIDLength)) return kErrSignFormat;
    const std::u16string wide = plat::AnsiToUtf16(uid);
    std::copy(wide.begin(), wide.end(), UID);
    UID[wide.size()] = u'\0';
    return 0;
  } catch (...) {
    return Failure(operation);
  }
}

int32_t TOSSLEngine::VerifyData(const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize,
                                char16_t* UID) {
  return Verify(u"VerifyData", mData, mSize, mSignData, mSignSize, UID, true);
}

int32_t TOSSLEngine::VerifySignWOCheckValidity(const void* mData, int32_t mSize, const void* mSignData,
                                               int32_t mSignSize, char16_t* UID) {
  return Verify(u"VerifySignWOCheckValidity", mData, mSize, mSignData, mSignSize, UID, false);
}

// Produces data, then signature, then the original size as four little-endian bytes. With 100 data
// bytes and a 256-byte signature, the signature fills bytes 100..355 and bytes 356..359 are 64 00
// 00 00. mSize becomes 360.
int32_t TOSSLEngine::AddSign(void* mData, int32_t& mSize, char16_t*) {
  try {
    // The grown size must still fit the 32-bit size variable.
    if (!mData || mSize < 0 || mSize > INT32_MAX - kMaxSignAddition) return kErrBadPointer;
    std::vector<uint8_t> signature;
    if (int32_t rc = Sign(Bytes(mData, static_cast<std::size_t>(mSize)), signature)) return rc;
    // The caller's buffer has GetMaxSignAddition bytes beyond the data; the signature never exceeds it.
    auto* out = static_cast<uint8_t*>(mData) + mSize;
    std::memcpy(out, signature.data(), signature.size());
    const uint32_t n = static_cast<uint32_t>(mSize);
    for (int i = 0; i < 4; ++i)
      out[signature.size() + static_cast<std::size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    mSize += static_cast<int32_t>(signature.size()) + 4;
    return 0;
  } catch (...) {
    return Failure(u"AddSign");
  }
}

// Undoes AddSign's layout. The signature lies between the data size n and the four trailing size
// bytes. On success only mSize shrinks to n; the bytes stay in place.
int32_t TOSSLEngine::RemoveSignature(void* mData, int32_t& mSize, char16_t* UID) {
  try {
    if (!mData || mSize < 0) return kErrBadPointer;
    const auto block = Bytes(mData, static_cast<std::size_t>(mSize));
    fnd::DebugLogUtf8("RemoveSignature: whole size " + std::to_string(mSize));
    if (block.size() >= 4) {
      const uint8_t* t = block.data() + block.size() - 4;
      // Read for the log only; the size actually used comes from ParseAttachedSize.
      const int32_t n = static_cast<int32_t>(uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 |
                                             uint32_t{t[3]} << 24);
      fnd::DebugLogUtf8("RemoveSignature: RealDataSize " + std::to_string(n));
    }
    std::size_t n = 0;
    if (int32_t rc = ParseAttachedSize(block, n)) return rc;
    // Sized to the limit Verify enforces, so a caller that passes no UID still has room for the
    // signer id.
    std::u16string signer(kMaxUIDLength + 1, u'\0');
    if (int32_t rc = Verify(u"RemoveSignature", mData, static_cast<int32_t>(n), block.data() + n,
                            static_cast<int32_t>(block.size() - 4 - n), UID ? UID : signer.data(), true))
      return rc;
    mSize = static_cast<int32_t>(n);
    return 0;
  } catch (...) {
    return Failure(u"RemoveSignature");
  }
}

int32_t TOSSLEngine::HashData(const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer,
                              int32_t& aHashSize) {
  try {
    if (!aBuffer && aBufSize > 0) return kErrBadPointer;
    const int code = EngineHashCode(Param(kPrmHashMethod), Param(kPrmSignMode));
    if (code == 0) return kErrHashAlg;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    std::vector<uint8_t> digest;
    if (int32_t rc = ComputeDigest(dll->F(), code, aBuffer, aBufSize, digest)) return rc;
    std::string text;
    // Output type 1 gives Base64 text, 2 gives hex text, and any other value gives the raw digest
    // bytes.
    if (aOutType == 1) {
      text.resize(fnd::Base64EncodedLength(digest.size()));
      fnd::Base64Encode(digest.data(), digest.size(), text.data());
    } else if (aOutType == 2) {
      text = fnd::BinToPlainHex(digest.data(), digest.size());
    } else {
      text.assign(digest.begin(), digest.end());
    }
    return fnd::CopyToResultBuffer(kErrBadPointer, text, aHashBuffer, &aHashSize);
  } catch (...) {
    return Failure(u"HashData");
  }
}

// Extracts the bare signature value from this engine's signature format and returns it raw or as
// hex.
int32_t TOSSLEngine::GetPureSign(const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign,
                                 int32_t& aPureSignLen) {
  try {
    if (!aSign) return kErrSignFormat;
    TOwnSignature parts;
    if (ParseOwnSignature(Bytes(aSign, aSignSize), parts) != 0 || parts.UID.size() > kMaxUIDLength)
      return kErrSignFormat;
    // The value, or its hex text, must have a size the 32-bit length can state.
    const uint64_t output = uint64_t{parts.Value.size()} * (aOutType == fnd::kResultFormatBinary ? 1 : 2);
    if (output > static_cast<uint64_t>(INT32_MAX)) return kErrSignFormat;
    return fnd::CopyToResultBufferEx(kErrBadPointer, parts.Value.data(),
                                     static_cast<int32_t>(parts.Value.size()), aOutType, aPureSign,
                                     &aPureSignLen);
  } catch (...) {
    return Failure(u"GetPureSign");
  }
}

// Flag 0 returns the raw signature value, 1 the signer UID as text, and 2 the hash algorithm name.
// Any other flag returns -1. Hash codes 1 and 2 are refused as an old format before any flag is
// handled.
int32_t TOSSLEngine::OpenSSLSignData(int32_t, const void* aParamData, int32_t aParamDataSize, int32_t aFlags,
                                     void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize <= 0) return kErrSignFormat;
    TOwnSignature parts;
    if (int32_t rc = ParseOwnSignature(Bytes(aParamData, static_cast<std::size_t>(aParamDataSize)), parts))
      return rc;
    fnd::DebugLogUtf8("OpenSSLSignData: HashAlg=" + std::to_string(parts.HashCode));
    if (parts.HashCode == 1 || parts.HashCode == 2) return kErrOldSignFormat;
    switch (aFlags) {
      case 0:
        return fnd::CopyToResultBuffer(kErrBadPointer, parts.Value.data(),
                                       static_cast<int32_t>(parts.Value.size()), aData, &aDataSize);
      case 1:
      case 2: {
        std::string text;
        int32_t needed = 0;
        if (aFlags == 1) {
          text = parts.UID;
          needed = static_cast<int32_t>(text.size()) + 1;
        } else {
          // A fixed 5 bytes is asked for a hash name, before the name is looked up. A size query
          // therefore succeeds even when the hash code has no name.
          needed = 5;
        }
        const int32_t room = aDataSize;
        if (!aData) {
          aDataSize = needed;
          return 0;
        }
        if (room < needed) {
          aDataSize = needed;
          return kErrBadPointer;
        }
        if (aFlags == 2) {
          const char* name = HashAlgName(parts.HashCode);
          if (!name) return kErrHashAlg;
          text = name;
        }
        std::memcpy(aData, text.c_str(), text.size() + 1);
        aDataSize = static_cast<int32_t>(text.size());
        return 0;
      }
    }
    return -1;
  } catch (...) {
    return Failure(u"OpenSSLSignData");
  }
}

// ---- Session encryption

int32_t TOSSLEngine::EncodeData(void* mData, int32_t& mSize, char16_t* UID) {
  // The block is encrypted in place, and EncryptDataOSSL updates mSize through its reference.
  try {
    // The block is written over the caller's buffer even for empty data: there must be one.
    if (!mData || mSize < 0) return kErrBadPointer;
    // Recipients come from the UID argument, or else from the trimmed EncryptForUID parameter. The
    // list is split by DecodeUIDsList and each id is converted to ANSI.
    std::u16string list = UID ? std::u16string(UID) : std::u16string();
    if (list.empty()) list = Trim(Param(kPrmEncryptForUID));
    if (list.empty()) return kErrNoRecipient;
    const int method = CipherMethodNumber(Param(kPrmEncryptMethod));
    if (method == 0) return kErrCipherMethod;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    std::vector<std::u16string> wide;
    fnd::DecodeUIDsList(list, wide);
    std::vector<std::string> recipients;
    for (const std::u16string& w : wide) recipients.push_back(plat::Utf16ToAnsi(w));
    return EncryptDataOSSL(*dll, param, static_cast<uint8_t*>(mData), mSize, recipients, method, true);
  } catch (...) {
    return Failure(u"EncodeData");
  }
}

int32_t TOSSLEngine::DecodeData(void* mData, int32_t& mSize, char16_t*) {
  try {
    // Null data passes only with size 0. Decryption works in place on the caller's buffer.
    if (mSize < 0 || (!mData && mSize > 0)) return kErrBadPointer;
    int32_t loadTimeOut = 0, requestTimeOut = 0;
    if (int32_t rc = KeyTimeOuts(loadTimeOut, requestTimeOut)) return rc;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    return DecryptDataOSSL(*dll, param, static_cast<uint8_t*>(mData), mSize, loadTimeOut, requestTimeOut);
  } catch (...) {
    return Failure(u"DecodeData");
  }
}

// ---- Certificates and revocation lists

int32_t TOSSLEngine::IncludeCABuffer(int32_t, const void* aData, int32_t aDataSize) {
  // Needs the CA folder to exist. It differs from IncludeCAKeyBufferCashOnly only in the final
  // flag, true here and false there.
  try {
    if (!aData || aDataSize < 1) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    if (!plat::DirectoryExists(param.CADirName)) return kErrNoCAFolder;
    return dll->IncludeCACertFromBuffer(param, aData, aDataSize, true);
  } catch (...) {
    return Failure(u"IncludeCABuffer");
  }
}

int32_t TOSSLEngine::IncludeCAFile(int32_t, const char16_t* aData) {
  try {
    if (!aData) return kErrCertFile;
    // The file is read into at most kMaxCertificateFileSize bytes, and size becomes the count
    // read. Adding is then left to IncludeCABuffer.
    std::vector<uint8_t> buffer(kMaxCertificateFileSize);
    int32_t size = kMaxCertificateFileSize;
    if (!fnd::LoadFileToBuffer(ExpandRootPath(aData), buffer.data(), size)) return kErrCertFile;
    return IncludeCABuffer(0, buffer.data(), size);
  } catch (...) {
    return Failure(u"IncludeCAFile");
  }
}

int32_t TOSSLEngine::IncludePKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (!aData || aDataSize < 1) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    // Passes false where IncludeCertificateFile passes true, and checks no abonents folder.
    return dll->IncludePKeyFromBuffer(param, aData, aDataSize, false);
  } catch (...) {
    return Failure(u"IncludePKBufferCashOnly");
  }
}

int32_t TOSSLEngine::IncludeSelfPKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (!aData || aDataSize < 1) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    return dll->IncludeSelfPKeyFromBufferInCash(param, aData, aDataSize);
  } catch (...) {
    return Failure(u"IncludeSelfPKBufferCashOnly");
  }
}

int32_t TOSSLEngine::IncludeCAKeyBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    if (!aData || aDataSize < 1) return kErrBadPointer;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    return dll->IncludeCACertFromBuffer(param, aData, aDataSize, false);
  } catch (...) {
    return Failure(u"IncludeCAKeyBufferCashOnly");
  }
}

// Shared by IncludePublicKey and IncludePublicEncodeKey, which differ only in the name given to
// Failure.
int32_t TOSSLEngine::IncludeCertificateFile(std::u16string_view operation, const char16_t* aFileName) {
  try {
    if (!aFileName) return kErrCertFileRead;
    std::vector<uint8_t> buffer(kMaxCertificateFileSize);
    int32_t size = kMaxCertificateFileSize;
    if (!fnd::LoadFileToBuffer(ExpandRootPath(aFileName), buffer.data(), size)) return kErrCertFileRead;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    if (!plat::DirectoryExists(param.AbonentsDirName)) return kErrAbonentsFolder;
    return dll->IncludePKeyFromBuffer(param, buffer.data(), size, true);
  } catch (...) {
    return Failure(operation);
  }
}

int32_t TOSSLEngine::IncludePublicKey(const char16_t* aFileName) {
  return IncludeCertificateFile(u"IncludePublicKey", aFileName);
}

int32_t TOSSLEngine::IncludePublicEncodeKey(const char16_t* aFileName) {
  return IncludeCertificateFile(u"IncludePublicEncodeKey", aFileName);
}

void TOSSLEngine::ResetAllKeys() {
  try {
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    // Errors are dropped: with no library loaded, nothing is reset and nothing is reported.
    if (Wrapper(param, dll) == 0) dll->ResetCash();
  } catch (...) {
    Failure(u"ResetAllKeys");
  }
}

int32_t TOSSLEngine::UpdateCertificateCash(const char16_t* aUID) {
  try {
    // A null or empty UID is refused before the library is loaded.
    if (!aUID || !*aUID) return kErrEmptyUID;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    return dll->ReloadCertInCash(param, plat::Utf16ToAnsi(aUID));
  } catch (...) {
    return Failure(u"UpdateCertificateCash");
  }
}

int32_t TOSSLEngine::RemoveCertificate(const char16_t* UID) {
  try {
    if (!UID || !*UID) return kErrEmptyUID;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    return dll->RemoveAbonent(param, plat::Utf16ToAnsi(UID));
  } catch (...) {
    return Failure(u"RemoveCertificate");
  }
}

int32_t TOSSLEngine::IncludeCRL(const char16_t* aCRLFileName) {
  try {
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    // The folder is checked before the file name, so a missing CRL folder is reported even for a
    // null name.
    if (!plat::DirectoryExists(param.CRLDirName)) return kErrNoCRLFolder;
    if (!aCRLFileName) return kErrCrlFile;
    return dll->IncludeCRLFile(param, ExpandRootPath(aCRLFileName));
  } catch (...) {
    return Failure(u"IncludeCRL");
  }
}

// Works in phases: read and check every input, ensure the folders, replace the own certificate,
// then copy each CA certificate under a new numbered name. A failed CA write undoes the CA files
// and the own certificate change.
int32_t TOSSLEngine::CreateDirStructure(const char16_t* selfcert, const char16_t* CaCertificates) {
  try {
    if (!selfcert) return kErrFileIO;
    TOSSLParam param;
    TOpenSSL_DLL* dll = nullptr;
    if (int32_t rc = Wrapper(param, dll)) return rc;
    const std::u16string own = ExpandRootPath(selfcert);
    if (!plat::FileExists(own)) return kErrFileIO;
    // The comparison uses expanded, upper-cased paths. When the source already is the configured
    // own certificate, it is neither read nor rewritten.
    const bool copyOwn = plat::UpperCasePath(plat::ExpandFileName(own)) !=
                         plat::UpperCasePath(plat::ExpandFileName(param.SelfCertFilename));
    // Everything is read and checked before the first file changes: a call that fails changes none.
    std::vector<uint8_t> ownBytes;
    if (copyOwn) {
      TX509Ptr cert;
      if (ReadCertificateFile(dll->F(), own, cert) != 0 || !fnd::LoadFileToBytes(own, ownBytes))
        return kErrFileIO;
    }
    std::vector<std::u16string> names;
    fnd::DecodeUIDsList(CaCertificates, names);
    std::vector<std::vector<uint8_t>> cas;
    for (const std::u16string& ca : names) {
      // Empty entries of the list are skipped rather than treated as file names.
      if (ca.empty()) continue;
      cas.emplace_back();
      if (!fnd::LoadFileToBytes(ExpandRootPath(ca), cas.back())) return kErrFileIO;
    }
    if (copyOwn && !fnd::ForceFolder(plat::ExtractFileDir(param.SelfCertFilename))) return kErrFileIO;
    for (const std::u16string* folder : {&param.CADirName, &param.AbonentsDirName}) {
      // Its result is not relied on; the existence check that follows decides.
      fnd::ForceFolder(*folder);
      if (!plat::DirectoryExists(*folder)) return kErrFileIO;
    }

    // The own certificate it replaces is kept aside under a numbered name.
    std::u16string backup;
    bool hadOwn = false;
    // Puts the previous own certificate back from its backup. With no backup and no earlier file,
    // it deletes the new one. When the earlier file had identical bytes, there is nothing to undo.
    auto restoreOwn = [&] {
      if (!backup.empty())
        plat::RenameFile(backup, param.SelfCertFilename);
      else if (copyOwn && !hadOwn)
        plat::RemoveFile(param.SelfCertFilename);
    };
    if (copyOwn) {
      std::vector<uint8_t> previous;
      hadOwn = plat::FileExists(param.SelfCertFilename);
      // A backup is made only when an existing file differs from the new bytes.
      if (fnd::LoadFileToBytes(param.SelfCertFilename, previous) && previous != ownBytes) {
        backup = FreeBackupName(param.SelfCertFilename);
        if (backup.empty() || !fnd::CopyFileByStream(param.SelfCertFilename, backup)) return kErrFileIO;
      }
      if (!fnd::SaveBufferToFile(param.SelfCertFilename, ownBytes.data(),
                                 static_cast<int32_t>(ownBytes.size()))) {
        if (!backup.empty()) plat::RemoveFile(backup);
        return kErrFileIO;
      }
    }
    std::vector<std::u16string> written;
    for (const std::vector<uint8_t>& ca : cas) {
      // Each CA takes the next free number; in a folder with no such files they become ca1.cer,
      // ca2.cer and so on.
      const std::u16string target = NextNumberedName(param.CADirName, u"ca", u".cer");
      if (!fnd::SaveBufferToFile(target, ca.data(), static_cast<int32_t>(ca.size()))) {
        for (const std::u16string& file : written) plat::RemoveFile(file);
        restoreOwn();
        return kErrFileIO;
      }
      written.push_back(target);
    }
    // On success the backup of the replaced own certificate stays in place.
    return 0;
  } catch (...) {
    return Failure(u"CreateDirStructure");
  }
}

}  // namespace opentls
