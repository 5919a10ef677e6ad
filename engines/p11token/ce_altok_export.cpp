// TARDTokenEngine: the Import and ExportObject kinds it serves, each with its own size protocol.
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "ce_altok.h"
#include "crtinfo.h"
#include "platform.h"

namespace p11token {

namespace {

// Two lines joined by CR LF, returned whole by ExportTokenNameList: 39 characters, so (39 + 1) × 2
// = 80 bytes with the zero.
constexpr std::u16string_view kDeviceNames = u"eToken GOST / JaCarta GOST\r\nRuToken ECP";
// Served by ExportCheckDeviceList: 3 characters, so (3 + 1) × 2 = 8 bytes with the zero.
constexpr std::u16string_view kDeviceList = u"0;1";
// Given to a size query (null aData) as a fixed figure, without asking the token. The real list
// may need more or less; a buffer that is too small then gets the true need with kBufferTooSmall.
constexpr int32_t kSerialListQuery = 2048;
// The size-query answer of ExportTokenNameList. kDeviceNames needs only 80 bytes of it.
constexpr int32_t kNameListQuery = 512;
// The size-query answer of ExportKeyGenParams, given before the certificate is parsed.
constexpr int32_t kKeyGenParamsQuery = 2048;
// Three 4-byte values written by ExportTokenMechanismInfo: 3 × 4 = 12.
constexpr int32_t kMechanismInfoSize = 12;
// The size-query answer of ExportSignReader, given before the signature is looked at.
constexpr int32_t kSignReaderQuery = 255;

// A 4-byte integer: size query 4; a size below 4: size 4, -5; else the value (the size unchanged).
int32_t PutInt32(int32_t Value, void* aData, int32_t& aDataSize) {
  if (!aData) {
    aDataSize = 4;
    return 0;
  }
  if (aDataSize < 4) {
    aDataSize = 4;
    return code::kBadArgument;
  }
  // Writes in the host's native byte order. The size stays as given, so a larger buffer reports
  // its own size, not 4.
  std::memcpy(aData, &Value, 4);
  return 0;
}

// A UTF-16 text and its zero; the size becomes the text's bytes without the zero.
int32_t PutWideText(std::u16string_view Text, void* aData, int32_t& aDataSize, int32_t TooSmall) {
  // Callers must pass a non-null aData; only the size is checked here. Example: "0;1" needs (3 +
  // 1) × 2 = 8 bytes and leaves aDataSize at 6.
  const auto needed = static_cast<int32_t>((Text.size() + 1) * 2);
  if (aDataSize < needed) {
    aDataSize = needed;
    // Nothing is written. The caller chooses the code, which decides which error the host sees.
    return TooSmall;
  }
  auto* out = static_cast<char16_t*>(aData);
  Text.copy(out, Text.size());
  out[Text.size()] = u'\0';
  aDataSize = static_cast<int32_t>(Text.size() * 2);
  return 0;
}

// An 8-bit text and its zero; the size becomes the text's length.
int32_t PutText(std::string_view Text, void* aData, int32_t& aDataSize, int32_t TooSmall) {
  // Example: "abc" needs 4 bytes and leaves aDataSize at 3. aData must be non-null.
  const auto needed = static_cast<int32_t>(Text.size() + 1);
  if (aDataSize < needed) {
    aDataSize = needed;
    return TooSmall;
  }
  std::memcpy(aData, Text.data(), Text.size());
  static_cast<char*>(aData)[Text.size()] = '\0';
  aDataSize = static_cast<int32_t>(Text.size());
  return 0;
}

// An exact, case-sensitive match against two engine names. Any other name or spelling is not
// compatible.
bool IsCompatibleType(std::u16string_view Name) {
  return Name == u"Ms Crypto API 2.0" || Name == u"M-Pro v2.x";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Import

int32_t TARDTokenEngine::IncludePKBuffer(int32_t, const void*, int32_t) { return code::kNotSupported; }
int32_t TARDTokenEngine::ImportTokenLogoutFlag() { return code::kNotSupported; }

// The first argument is ignored. Lookup fills the wrapper, or its nonzero code is returned as is.
// The load result is the wrapper's own, and any exception becomes Failure with this method's name.
// The self-key and CA-key variants that follow work the same way.
int32_t TARDTokenEngine::IncludePKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    return wrapper->LoadPubKeyBuffer(aData, aDataSize);
  } catch (...) {
    return Failure(u"IncludePKBufferCashOnly");
  }
}

int32_t TARDTokenEngine::IncludeSelfPKBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    return wrapper->LoadSelfPubKeyBuffer(aData, aDataSize);
  } catch (...) {
    return Failure(u"IncludeSelfPKBufferCashOnly");
  }
}

int32_t TARDTokenEngine::IncludeCAKeyBufferCashOnly(int32_t, const void* aData, int32_t aDataSize) {
  try {
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    return wrapper->LoadCAPubKeyBuffer(aData, aDataSize);
  } catch (...) {
    return Failure(u"IncludeCAKeyBufferCashOnly");
  }
}

int32_t TARDTokenEngine::SetCallBackFunction(int32_t aFlags, const void* aData) {
  // Only flag 0 installs aData as the password request callback. Other flags change nothing and
  // still report success.
  if (aFlags == 0) SetPasswordRequestEx(reinterpret_cast<eng::TPassRequestExFunc>(const_cast<void*>(aData)));
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// ExportObject

int32_t TARDTokenEngine::ExportSelfOpenKeyPresenFlag(int32_t, void* aData, int32_t& aDataSize) {
  try {
    // A size query or a short buffer is answered before Lookup, so it needs no token. The 0 passed
    // here is never written: PutInt32 only reports the size 4, with kBadArgument for a short
    // buffer.
    if (!aData || aDataSize < 4) return PutInt32(0, aData, aDataSize);
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    // 1 when the wrapper reports its own certificate loaded, else 0.
    return PutInt32(wrapper->CheckSelfCertificateLoaded() ? 1 : 0, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportSelfOpenKeyPresenFlag");
  }
}

// Always 1, under PutInt32's size rules.
int32_t TARDTokenEngine::ExportCashOpenKeySupport(int32_t, void* aData, int32_t& aDataSize) {
  return PutInt32(1, aData, aDataSize);
}

int32_t TARDTokenEngine::ExportRG_WO_dir_support(int32_t, void* aData, int32_t& aDataSize) {
  return PutInt32(1, aData, aDataSize);
}

int32_t TARDTokenEngine::ExportOpenKey(int32_t, const void*, void*, int32_t&) { return code::kNotSupported; }

// Unlike PutText, the zero is neither counted nor written. A query for "ab" reports 2, and a
// 2-byte buffer is enough.
int32_t TARDTokenEngine::ExportTransferContent(int32_t, const char* aTransfer, void* aData,
                                               int32_t& aDataSize) {
  try {
    if (!aTransfer) return code::kBadArgument;
    const auto length = static_cast<int32_t>(std::strlen(aTransfer));
    if (!aData) {
      aDataSize = length;
      return 0;
    }
    if (aDataSize < length) {
      aDataSize = length;
      return code::kBufferTooSmall;
    }
    std::memcpy(aData, aTransfer, static_cast<std::size_t>(length));
    aDataSize = length;
    return 0;
  } catch (...) {
    return Failure(u"ExportTransferContent");
  }
}

// Tries the full signer information first and falls back to a bare UID read. If both fail, the
// first call's code is returned, not the fallback's.
int32_t TARDTokenEngine::ExportCertUIDBySign(int32_t, const void* aParamData, int32_t aParamDataSize,
                                             void* aData, int32_t& aDataSize) {
  try {
    if (!aParamData || aParamDataSize < 1) return code::kBadArgument;
    std::u16string uid;
    crt::TCertInfo info;
    const int32_t first = crt::IntelGetSignInfo(aParamData, aParamDataSize, info);
    if (first == 0) {
      uid = info.UID;
    } else if (!crt::IntelGetSignUID(aParamData, aParamDataSize, uid)) {
      return first;
    }
    // The query counts the zero, (size + 1) × 2 bytes, while a successful write leaves size × 2.
    if (!aData) {
      aDataSize = static_cast<int32_t>((uid.size() + 1) * 2);
      return 0;
    }
    return PutWideText(uid, aData, aDataSize, code::kBufferTooSmall);
  } catch (...) {
    return Failure(u"ExportCertUIDBySign");
  }
}

int32_t TARDTokenEngine::ETokenReport(int32_t, const void*, int32_t, int32_t, void*, int32_t&) {
  return code::kNotSupported;
}

// Key generation settings come from ReadKeyGenParams before Lookup. The size protocol is
// GenerateNewKeyBuffer's own.
int32_t TARDTokenEngine::ExportRequestForNewKey(int32_t, void* aData, int32_t& aDataSize) {
  try {
    TKeyGenParam params;
    ReadKeyGenParams(params);
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    return wrapper->GenerateNewKeyBuffer(params, aData, aDataSize);
  } catch (...) {
    return Failure(u"ExportRequestForNewKey");
  }
}

int32_t TARDTokenEngine::ExportKeyReportByBuffer(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                 void* aData, int32_t& aDataSize) {
  try {
    std::u16string report;
    // Even a size query parses the buffer, because the size depends on the report.
    if (int32_t rc = InternalGetReportByBuffer(aParamData, aParamDataSize, report)) return rc;
    // The report is cut to kMaxReportSize characters, so query and copy agree. No zero is written,
    // and sizes are in bytes, two per character.
    if (report.size() > static_cast<std::size_t>(kMaxReportSize)) report.resize(kMaxReportSize);
    const auto bytes = static_cast<int32_t>(report.size() * 2);
    if (!aData) {
      aDataSize = bytes;
      return 0;
    }
    if (aDataSize < bytes) {
      aDataSize = bytes;
      return code::kBufferTooSmall;
    }
    std::memcpy(aData, report.data(), static_cast<std::size_t>(bytes));
    aDataSize = bytes;
    return 0;
  } catch (...) {
    return Failure(u"ExportKeyReportByBuffer");
  }
}

int32_t TARDTokenEngine::ExportTransferByBuffer(int32_t, const void*, int32_t, void*, int32_t&) {
  return code::kNotSupported;
}
int32_t TARDTokenEngine::ExportParamCheckRes(int32_t, void*, int32_t&) { return code::kNotSupported; }

int32_t TARDTokenEngine::ExportCheckedUID(int32_t, void* aData, int32_t& aDataSize) {
  try {
    // Room for the longest accepted UID and its zero, in bytes.
    constexpr int32_t needed = kMaxUIDLength * 2 + 2;
    if (!aData || aDataSize < needed) {
      const bool query = !aData;
      aDataSize = needed;
      // A query gets the size with success; a short buffer gets it with kBadArgument. Both are
      // answered before Lookup.
      return query ? 0 : code::kBadArgument;
    }
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    // A UID is reported only once the wrapper confirms the own private key. Otherwise that check's
    // code is returned.
    if (int32_t rc = wrapper->CheckSelfPrivKeyExist()) return rc;
    std::u16string uid;
    if (int32_t rc = wrapper->GetCurrentUID(uid)) return rc;
    // A longer UID is refused rather than cut, as PutUID does.
    if (uid.size() > static_cast<std::size_t>(kMaxUIDLength)) return code::kBufferTooSmall;
    // The buffer already holds needed bytes and the UID fits, so this cannot fall short.
    // Afterwards aDataSize is the UID's bytes without the zero.
    return PutWideText(uid, aData, aDataSize, code::kBufferTooSmall);
  } catch (...) {
    return Failure(u"ExportCheckedUID");
  }
}

int32_t TARDTokenEngine::ExportCheckDeviceList(int32_t, void* aData, int32_t& aDataSize) {
  try {
    // (3 + 1) × 2 = 8 bytes for kDeviceList and its zero.
    const auto needed = static_cast<int32_t>((kDeviceList.size() + 1) * 2);
    if (!aData) {
      aDataSize = needed;
      return 0;
    }
    if (aDataSize < needed) {
      aDataSize = needed;
      return code::kBadArgument;
    }
    // Its result is ignored because the size was already checked. The next line overrides its
    // zero-less 6, so this method reports 8, counting the zero.
    PutWideText(kDeviceList, aData, aDataSize, code::kBadArgument);
    aDataSize = needed;
    return 0;
  } catch (...) {
    return Failure(u"ExportCheckDeviceList");
  }
}

int32_t TARDTokenEngine::CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string&,
                                                bool& bCompatible) {
  try {
    // The second name is ignored; only the engine name decides.
    bCompatible = IsCompatibleType(EngineName);
    return 0;
  } catch (...) {
    return Failure(u"CheckSignAlgCompatible");
  }
}

int32_t TARDTokenEngine::ExportTokenSerialList(int32_t, const void*, int32_t, int32_t, void* aData,
                                               int32_t& aDataSize) {
  try {
    // A fixed query answer, given without asking the token.
    if (!aData) {
      aDataSize = kSerialListQuery;
      return 0;
    }
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    std::string list;
    if (int32_t rc = wrapper->GetTokenSerialList(list)) return rc;
    // The wrapper's 8-bit list is widened from the ANSI code page to UTF-16 before sizing, so the
    // need is (characters + 1) × 2 bytes.
    return PutWideText(plat::AnsiToUtf16(list), aData, aDataSize, code::kBufferTooSmall);
  } catch (...) {
    return Failure(u"ExportTokenSerialList");
  }
}

int32_t TARDTokenEngine::ExportTokenNameList(int32_t, const void*, int32_t, int32_t, void* aData,
                                             int32_t& aDataSize) {
  try {
    if (!aData) {
      aDataSize = kNameListQuery;
      return 0;
    }
    // The fixed text needs 80 bytes, so the 512 from a query is always enough.
    return PutWideText(kDeviceNames, aData, aDataSize, code::kBufferTooSmall);
  } catch (...) {
    return Failure(u"ExportTokenNameList");
  }
}

int32_t TARDTokenEngine::ExportKeyGenParams(int32_t, const void* aParamData, int32_t aParamDataSize, int32_t,
                                            void* aData, int32_t& aDataSize) {
  try {
    // The certificate is required even for a size query, which this check precedes.
    if (!aParamData || aParamDataSize < 1) return code::kBadArgument;
    if (!aData) {
      aDataSize = kKeyGenParamsQuery;
      return 0;
    }
    TBytes cert;
    crt::BufferToBytes(aParamData, aParamDataSize, cert);
    crt::TCertInfo info;
    if (int32_t rc = crt::IntelGetCertInfo(cert, info)) return rc;
    const crt::TCertInfoName& s = info.Subject;
    // Pairs a parameter number with its subject field. This order is the order of the output
    // lines.
    const std::pair<int32_t, const std::u16string*> lines[] = {
        {kPrmKeyGenCommonName, &s.CN}, {kPrmKeyGenCountry, &s.C},   {kPrmKeyGenState, &s.S},
        {kPrmKeyGenCity, &s.L},        {kPrmKeyGenCompany, &s.O},   {kPrmKeyGenDepartment, &s.OU},
        {kPrmKeyGenTitle, &s.T},       {kPrmKeyGenEMail, &s.E},     {kPrmKeyGenOGRN, &s.OGRN},
        {kPrmKeyGenOGRNIP, &s.OGRNIP}, {kPrmKeyGenSNILS, &s.SNILS}, {kPrmKeyGenINN, &s.INN},
        {kPrmKeyGenStreet, &s.STREET},
    };
    std::string text;
    // Each non-empty field adds one line NAME=value ending in CR LF. NAME is taken from
    // FParamNames at the number less one, because the numbers count from 1, and the text is
    // converted to UTF-8. A subject with none of these fields gives an empty text that needs 1
    // byte.
    for (const auto& [no, value] : lines) {
      if (value->empty()) continue;
      text += plat::Utf16ToUtf8(FParamNames[static_cast<std::size_t>(no - 1)]);
      text += '=';
      text += plat::Utf16ToUtf8(*value);
      text += "\r\n";
    }
    // A short buffer gets kBadArgument with the need including the zero. Success leaves the length
    // without it.
    return PutText(text, aData, aDataSize, code::kBadArgument);
  } catch (...) {
    return Failure(u"ExportKeyGenParams");
  }
}

int32_t TARDTokenEngine::ExportTokenMechanismInfo(int32_t, const void* aParamData, int32_t aParamDataSize,
                                                  int32_t aFlags, void* aData, int32_t& aDataSize) {
  try {
    if (!aData) {
      aDataSize = kMechanismInfoSize;
      return 0;
    }
    TARDToken_DLL* wrapper = nullptr;
    if (int32_t rc = Lookup(wrapper)) return rc;
    std::u16string serial;
    // The bytes are read as UTF-16, two per character, so an odd last byte is dropped. A size of 0
    // or 1 means no serial, and then aParamData may be null.
    if (aParamDataSize > 1) {
      if (!aParamData) return code::kBadArgument;
      serial.assign(static_cast<const char16_t*>(aParamData), static_cast<std::size_t>(aParamDataSize / 2));
    }
    p11::CK_MECHANISM_INFO info{};
    // aFlags carries the mechanism number. Going through uint32_t keeps a number such as
    // 0xD4321006, which arrives as a negative int32_t, from sign-extending where CK_ULONG is 64
    // bits.
    if (int32_t rc = wrapper->GetMechanismInfo(
            static_cast<p11::CK_MECHANISM_TYPE>(static_cast<uint32_t>(aFlags)), serial, info))
      return rc;
    // The size check comes after the token call, so a short buffer still costs a query to the
    // wrapper.
    if (aDataSize < kMechanismInfoSize) {
      aDataSize = kMechanismInfoSize;
      return code::kBufferTooSmall;
    }
    // Three 32-bit values on every build, whatever width the platform's PKCS#11 gives them.
    const uint32_t values[3] = {static_cast<uint32_t>(info.ulMinKeySize),
                                static_cast<uint32_t>(info.ulMaxKeySize), static_cast<uint32_t>(info.flags)};
    std::memcpy(aData, values, sizeof values);
    aDataSize = kMechanismInfoSize;
    return 0;
  } catch (...) {
    return Failure(u"ExportTokenMechanismInfo");
  }
}

int32_t TARDTokenEngine::ExportSignReader(const void* aParamData, int32_t aParamDataSize, int32_t,
                                          void* aData, int32_t& aDataSize) {
  try {
    // The query is answered before the signature is even checked.
    if (!aData) {
      aDataSize = kSignReaderQuery;
      return 0;
    }
    if (!aParamData || aParamDataSize < 1) return code::kBadArgument;
    std::string value;
    // Reads an unsigned attribute of the signer by that OID. A failure is logged with its code and
    // returned.
    if (int32_t rc = crt::IntelGetSignerUnauthAttr("2.5.4.5", aParamData, aParamDataSize, value)) {
      fnd::DebugLogUtf8("ExportSignReader - error " + std::to_string(rc) + " on IntelGetSignerUnauthAttr");
      return rc;
    }
    std::string reader, text;
    fnd::SplitTaggedText(value, reader, text);
    // Only the part SplitTaggedText places in reader is returned; text is discarded. A short
    // buffer gets kBadArgument.
    return PutText(reader, aData, aDataSize, code::kBadArgument);
  } catch (...) {
    return Failure(u"ExportSignReader");
  }
}

}  // namespace p11token
