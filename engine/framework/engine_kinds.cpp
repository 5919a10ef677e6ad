// The numbered data kinds of Import and ExportObject: one dispatch table each, the defaults of the
// protected input and output operations, and the framework's own handlers (kinds 20, 27 and 33).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <type_traits>

#include "DbugIntf.h"
#include "cryptobj.h"
#include "engine_types.h"
#include "exceptions.h"
#include "platform.h"

namespace eng {

namespace {

// The answer to a kind that has no handler, and the default result of every protected input and
// output operation below that an engine does not provide.
constexpr int32_t kNotSupported = -1;

// The length of a zero-terminated UTF-16 text within at most maxChars characters.
std::size_t BoundedLength(const char16_t* text, std::size_t maxChars) {
  // Counting stops at maxChars, so a text with no zero in range is never read past it: u"AB" with
  // maxChars 5 gives 2, u"ABCDEF" with maxChars 3 gives 3.
  std::size_t n = 0;
  while (n < maxChars && text[n] != u'\0') ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Import

int32_t TCryptoEngine::Import(int32_t aDataType, int32_t aFlags, const void* aData, int32_t aDataSize) {
  using Handler = int32_t (*)(TCryptoEngine & e, int32_t aFlags, const void* aData, int32_t aDataSize);
  // The kind number is the position in this initializer, so adding or removing a lambda renumbers
  // every later kind. The 21 slots cover kinds 1 to 20, and slot 0 is never called.
  static const std::array<Handler, 21> kImportKinds = {
      nullptr,  // 0: no kind
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) { return e.IncludePKBuffer(f, d, n); },
      [](TCryptoEngine& e, int32_t, const void* d, int32_t) {
        // Kind 2 reads aData as a zero-terminated UTF-16 file name and ignores both flags and
        // size. Kinds 4 and 10 follow the same pattern.
        return e.IncludePublicKey(static_cast<const char16_t*>(d));
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) { return e.IncludeEncodePKBuffer(f, d, n); },
      [](TCryptoEngine& e, int32_t, const void* d, int32_t) {
        return e.IncludePublicEncodeKey(static_cast<const char16_t*>(d));
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) { return e.IncludeCABuffer(f, d, n); },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t) {
        // Kind 6 keeps the flags but not the size: aData is a UTF-16 file name.
        return e.IncludeCAFile(f, static_cast<const char16_t*>(d));
      },
      [](TCryptoEngine& e, int32_t, const void* d, int32_t) {
        // Kinds 7 and 8 read aData as zero-terminated 8-bit transfer text and drop flags and size.
        return e.IncludePublicKeyTransfer(static_cast<const char*>(d));
      },
      [](TCryptoEngine& e, int32_t, const void* d, int32_t) {
        return e.IncludeCACertificateFromTransfer(static_cast<const char*>(d));
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) { return e.IncludeCRLBuffer(f, d, n); },
      [](TCryptoEngine& e, int32_t, const void* d, int32_t) {
        return e.IncludeCRL(static_cast<const char16_t*>(d));
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) {
        // Kinds 11 to 13 hand on flags, data and size unchanged.
        return e.IncludePKBufferCashOnly(f, d, n);
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) {
        return e.IncludeCAKeyBufferCashOnly(f, d, n);
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) {
        return e.IncludeSelfPKBufferCashOnly(f, d, n);
      },
      [](TCryptoEngine& e, int32_t, const void*, int32_t) { return e.ImportTokenLogoutFlag(); },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t) { return e.SetCallBackFunction(f, d); },
      // Only 1 switches thread mode on.
      [](TCryptoEngine& e, int32_t f, const void*, int32_t) { return e.ImportNeedThreadFlag(f == 1); },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t n) { return e.DeleteSelfKey(f, d, n); },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t) {
        // For kind 18 the callback travels as the aData pointer itself, not as something it points
        // to. The casts turn that pointer back into the function type.
        return e.SetDelKeyCallBackFunction(f, reinterpret_cast<TDelKeyRequestFunc>(const_cast<void*>(d)));
      },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t) { return e.SetWindowHandle(f, d); },
      [](TCryptoEngine& e, int32_t f, const void* d, int32_t) {
        // Kind 20 carries its function pointer in aData the same way kind 18 does.
        return e.SetShowInfoCallBackFunction(f, reinterpret_cast<TShowInfoFunc>(const_cast<void*>(d)));
      },
  };
  // Rejects 0 (the empty slot), negatives and anything from 21 up. For example, aDataType 21
  // returns -1 without calling any handler.
  if (aDataType < 1 || aDataType >= static_cast<int32_t>(kImportKinds.size())) return kNotSupported;
  // Flags, data and size are passed on as given. Each lambda picks the ones its operation takes.
  return kImportKinds[aDataType](*this, aFlags, aData, aDataSize);
}

// Each default here answers kNotSupported, so a kind counts as supported only where an engine
// provides its own operation.
int32_t TCryptoEngine::ReservedOperation() { return kNotSupported; }
int32_t TCryptoEngine::IncludeCRLBuffer(int32_t, const void*, int32_t) { return kNotSupported; }
int32_t TCryptoEngine::IncludePKBuffer(int32_t, const void*, int32_t) { return kNotSupported; }
// Kind 3 forwards to the kind 1 operation with the same arguments, so it gets whatever kind 1
// does.
int32_t TCryptoEngine::IncludeEncodePKBuffer(int32_t aFlags, const void* aData, int32_t aDataSize) {
  return IncludePKBuffer(aFlags, aData, aDataSize);
}
int32_t TCryptoEngine::IncludeCABuffer(int32_t, const void*, int32_t) { return kNotSupported; }
int32_t TCryptoEngine::IncludeCAFile(int32_t, const char16_t*) { return kNotSupported; }
int32_t TCryptoEngine::IncludePKBufferCashOnly(int32_t, const void*, int32_t) { return kNotSupported; }
int32_t TCryptoEngine::IncludeSelfPKBufferCashOnly(int32_t, const void*, int32_t) { return kNotSupported; }
int32_t TCryptoEngine::IncludeCAKeyBufferCashOnly(int32_t, const void*, int32_t) { return kNotSupported; }
int32_t TCryptoEngine::ImportTokenLogoutFlag() { return kNotSupported; }
int32_t TCryptoEngine::SetCallBackFunction(int32_t, const void*) { return kNotSupported; }
// Unlike its neighbours, this default reports success, so kind 16 succeeds and changes nothing
// unless an engine handles it.
int32_t TCryptoEngine::ImportNeedThreadFlag(bool) { return 0; }
int32_t TCryptoEngine::DeleteSelfKey(int32_t, const void*, int32_t) { return kNotSupported; }

// Stores the pointer as given, including null; the flags are ignored.
int32_t TCryptoEngine::SetDelKeyCallBackFunction(int32_t, TDelKeyRequestFunc aData) {
  FDelKeyRequestFunc = aData;
  return 0;
}

// Exactly sizeof(FhWindow) bytes are read from aData. The size argument is not consulted, because
// Import does not pass it to this operation.
int32_t TCryptoEngine::SetWindowHandle(int32_t, const void* aData) {
  // aData points to the handle; a missing pointer is the caller's fault, answered like any failure.
  if (!aData) throw fnd::Exception("SetWindowHandle: no window handle given");
  // memcpy reads the handle from any address, so aData needs no particular alignment.
  std::memcpy(&FhWindow, aData, sizeof(FhWindow));
  return 0;
}

// Every call is logged before the callback pointer is stored as given.
int32_t TCryptoEngine::SetShowInfoCallBackFunction(int32_t, TShowInfoFunc aData) {
  fnd::DebugLog(u"SetShowInfoCallBackFunction");
  FShowInfoFunc = aData;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// ExportObject

namespace {

// Bundles ExportObject's arguments so that every handler has one signature. DataSize is a
// reference, so a handler writes a size straight back into the caller's aDataSize.
struct TExportArgs {
  int32_t DataType;
  const void* ParamData;
  int32_t ParamDataSize;
  int32_t Flags;
  void* Data;
  int32_t& DataSize;
};

}  // namespace

// Finds the handler for aDataType by binary search over a sparse, sorted table, then calls it with
// the bundled arguments.
int32_t TCryptoEngine::ExportObject(int32_t aDataType, const void* aParamData, int32_t aParamDataSize,
                                    int32_t aFlags, void* aData, int32_t& aDataSize) {
  using Handler = int32_t (*)(TCryptoEngine & e, const TExportArgs& a);
  // One row of the table: a kind number and the lambda that unpacks TExportArgs into its
  // operation's shape.
  struct Kind {
    int32_t DataType;
    Handler Call;
  };
  // Shapes of the operations' arguments: A (flags, data, size), B (flags, param, data, size),
  // C (flags, param, param size, data, size), D (param, param size, flags, data, size), E (all, kind first).
#define KIT_A(Op) [](TCryptoEngine& e, const TExportArgs& a) { return e.Op(a.Flags, a.Data, a.DataSize); }
#define KIT_B(Op) \
  [](TCryptoEngine& e, const TExportArgs& a) { return e.Op(a.Flags, a.ParamData, a.Data, a.DataSize); }
#define KIT_C(Op)                                                           \
  [](TCryptoEngine& e, const TExportArgs& a) {                              \
    return e.Op(a.Flags, a.ParamData, a.ParamDataSize, a.Data, a.DataSize); \
  }
#define KIT_D(Op)                                                           \
  [](TCryptoEngine& e, const TExportArgs& a) {                              \
    return e.Op(a.ParamData, a.ParamDataSize, a.Flags, a.Data, a.DataSize); \
  }
// Shape E passes the kind number on, which lets one operation serve several kinds, as ETokenReport
// does for 101, 102 and 103.
#define KIT_E(Op)                                                                       \
  [](TCryptoEngine& e, const TExportArgs& a) {                                          \
    return e.Op(a.DataType, a.ParamData, a.ParamDataSize, a.Flags, a.Data, a.DataSize); \
  }
  // Sorted by kind.
  static constexpr Kind kExportKinds[] = {
      {1, KIT_B(ExportOpenKey)},
      {4, KIT_A(ExportCrlsReport)},
      {5, KIT_B(ExportCrlReportByFile)},
      {6,
       [](TCryptoEngine& e, const TExportArgs& a) {
         // Kind 6 reads ParamData as 8-bit text and drops ParamDataSize.
         return e.ExportTransferContent(a.Flags, static_cast<const char*>(a.ParamData), a.Data, a.DataSize);
       }},
      {7, KIT_C(ExportCertUIDBySign)},
      {8, KIT_A(ExportRG_WO_dir_support)},
      {10, KIT_C(ExportSignerDeviceName)},
      {11, KIT_A(ExportRequestForNewKey)},
      {12, KIT_A(ExportSelfOpenKeyPresenFlag)},
      {13, KIT_A(ExportCashOpenKeySupport)},
      {14, KIT_C(ExportKeyReportByBuffer)},
      {15, KIT_C(ExportSignReportByBuffer)},
      {16, KIT_C(ExportTransferByBuffer)},
      {17, KIT_A(ExportParamCheckRes)},
      {18, KIT_E(ExportObjectType18)},
      {19, KIT_D(ExportCertificateFromSign)},
      {20, KIT_A(ExportCheckedUID)},
      {21, KIT_A(ExportCheckDeviceList)},
      {22, KIT_D(ExportDecryptedData)},
      {25, KIT_D(ExportUIDByFile)},
      // The size is an input here and is never changed.
      {26, [](TCryptoEngine& e, const TExportArgs& a) { return e.ExportRandomBuffer(a.Data, a.DataSize); }},
      {27,
       [](TCryptoEngine& e, const TExportArgs& a) {
         // Kind 27 goes to the framework's own handler below, which checks the size and writes the
         // result flag itself.
         return e.ExportSignAlgCompatible(a.Flags, a.ParamData, a.Data, a.DataSize);
       }},
      {28, KIT_D(ExportOTPCertificate)},
      {29, KIT_D(ReplaceOTPSignCertData)},
      {30, KIT_D(ExportOTPSignReport)},
      {33, [](TCryptoEngine& e, const TExportArgs& a) { return e.ExportTokenID(a.Data, a.DataSize); }},
      {35, KIT_E(ExportTokenSerialList)},
      {36, KIT_E(ExportTokensInfo)},
      {37, KIT_E(ExportSecKeyPath)},
      {38, KIT_E(ExportKeyDeviceInfo)},
      {39, KIT_E(ExportKeyGenParams)},
      {40, KIT_E(ExportTokenNameList)},
      {41, KIT_C(ExportKeyTextByBuffer)},
      {42, KIT_D(PureSignData)},
      {43, KIT_E(ExportContainerNamesList)},
      {44, KIT_E(ExportCertificatesFromContainer)},
      {45, KIT_E(SelectCertificate)},
      {46, KIT_E(ExportFromPFX)},
      {47, KIT_E(ExportKeyName)},
      {48, KIT_E(ExportProvVersion)},
      {49, KIT_E(SetKeyNewPassword)},
      {50, KIT_E(GetPKeyAlgOID)},
      {51, KIT_E(ExportTokenMechanismInfo)},
      {52, KIT_D(ExportSignReader)},
      {53, KIT_D(InstallSelfCertAndKey)},
      {54, KIT_C(ExportCertIssuerName)},
      {55, KIT_C(ExportCertName)},
      {56, KIT_C(ExportCrlReportByBuffer)},
      {101, KIT_E(ETokenReport)},
      {102, KIT_E(ETokenReport)},
      {103, KIT_E(ETokenReport)},
      {201, KIT_E(OpenSSLSignData)},
  };
#undef KIT_A
#undef KIT_B
#undef KIT_C
#undef KIT_D
#undef KIT_E
  // Fails the build if a row is out of order, since lower_bound below only works on a table sorted
  // by kind.
  static_assert(std::is_sorted(std::begin(kExportKinds), std::end(kExportKinds),
                               [](const Kind& x, const Kind& y) { return x.DataType < y.DataType; }));
  // Yields the first row whose kind is not below aDataType. For example, 23 lands on the row for
  // 25.
  const Kind* kind = std::lower_bound(std::begin(kExportKinds), std::end(kExportKinds), aDataType,
                                      [](const Kind& k, int32_t type) { return k.DataType < type; });
  // A gap or an overshoot answers -1: 23 finds 25, which does not match, and 300 runs past the
  // end.
  if (kind == std::end(kExportKinds) || kind->DataType != aDataType) return kNotSupported;
  // args binds the caller's aDataSize by reference and lives only for this call.
  TExportArgs args{aDataType, aParamData, aParamDataSize, aFlags, aData, aDataSize};
  return kind->Call(*this, args);
}

// Defines the default bodies in the same five shapes as KIT_A to KIT_E. Each operation below uses
// the letter its row uses in kExportKinds, so the signatures agree.
#define KIT_DEFAULT_A(Op) \
  int32_t TCryptoEngine::Op(int32_t, void*, int32_t&) { return kNotSupported; }
#define KIT_DEFAULT_B(Op) \
  int32_t TCryptoEngine::Op(int32_t, const void*, void*, int32_t&) { return kNotSupported; }
#define KIT_DEFAULT_C(Op) \
  int32_t TCryptoEngine::Op(int32_t, const void*, int32_t, void*, int32_t&) { return kNotSupported; }
#define KIT_DEFAULT_D(Op) \
  int32_t TCryptoEngine::Op(const void*, int32_t, int32_t, void*, int32_t&) { return kNotSupported; }
#define KIT_DEFAULT_E(Op) \
  int32_t TCryptoEngine::Op(int32_t, const void*, int32_t, int32_t, void*, int32_t&) { return kNotSupported; }

// Every operation named in kExportKinds has a default either here or among the definitions that
// follow the macros.
KIT_DEFAULT_A(ExportCrlsReport)
KIT_DEFAULT_B(ExportCrlReportByFile)
KIT_DEFAULT_C(ExportCrlReportByBuffer)
KIT_DEFAULT_A(ExportSelfOpenKeyPresenFlag)
KIT_DEFAULT_A(ExportCashOpenKeySupport)
KIT_DEFAULT_B(ExportOpenKey)
KIT_DEFAULT_C(ExportCertUIDBySign)
KIT_DEFAULT_E(ExportObjectType18)
KIT_DEFAULT_A(ExportRG_WO_dir_support)
KIT_DEFAULT_C(ExportSignReportByBuffer)
KIT_DEFAULT_C(ExportSignerDeviceName)
KIT_DEFAULT_E(ETokenReport)
KIT_DEFAULT_A(ExportRequestForNewKey)
KIT_DEFAULT_C(ExportKeyReportByBuffer)
KIT_DEFAULT_C(ExportKeyTextByBuffer)
KIT_DEFAULT_C(ExportTransferByBuffer)
KIT_DEFAULT_A(ExportParamCheckRes)
KIT_DEFAULT_A(ExportCheckDeviceList)
KIT_DEFAULT_D(ExportUIDByFile)
KIT_DEFAULT_E(OpenSSLSignData)
KIT_DEFAULT_D(ExportCertificateFromSign)
KIT_DEFAULT_D(ExportDecryptedData)
KIT_DEFAULT_D(ExportOTPCertificate)
KIT_DEFAULT_D(ReplaceOTPSignCertData)
KIT_DEFAULT_D(ExportOTPSignReport)
KIT_DEFAULT_E(ExportTokenSerialList)
KIT_DEFAULT_E(ExportTokensInfo)
KIT_DEFAULT_E(ExportKeyDeviceInfo)
KIT_DEFAULT_E(ExportSecKeyPath)
KIT_DEFAULT_E(ExportKeyGenParams)
KIT_DEFAULT_E(ExportTokenNameList)
KIT_DEFAULT_D(PureSignData)
KIT_DEFAULT_E(ExportContainerNamesList)
KIT_DEFAULT_E(ExportCertificatesFromContainer)
KIT_DEFAULT_E(SelectCertificate)
KIT_DEFAULT_E(ExportFromPFX)
KIT_DEFAULT_E(ExportKeyName)
KIT_DEFAULT_E(ExportProvVersion)
KIT_DEFAULT_E(SetKeyNewPassword)
KIT_DEFAULT_E(GetPKeyAlgOID)
KIT_DEFAULT_E(ExportTokenMechanismInfo)
KIT_DEFAULT_D(ExportSignReader)
KIT_DEFAULT_D(InstallSelfCertAndKey)
KIT_DEFAULT_C(ExportCertIssuerName)
KIT_DEFAULT_C(ExportCertName)

#undef KIT_DEFAULT_A
#undef KIT_DEFAULT_B
#undef KIT_DEFAULT_C
#undef KIT_DEFAULT_D
#undef KIT_DEFAULT_E

int32_t TCryptoEngine::ExportTransferContent(int32_t, const char*, void*, int32_t&) { return kNotSupported; }
// Takes the size by value, matching the kind 26 row, where the size is only an input.
int32_t TCryptoEngine::ExportRandomBuffer(void*, int32_t) { return kNotSupported; }

// The flag is cleared even when the call reports failure, so it is never left unset.
int32_t TCryptoEngine::CheckSignAlgCompatible(const std::u16string&, const std::u16string&,
                                              bool& bCompatible) {
  bCompatible = false;
  return kNotSupported;
}

// Kind 20: signs a fixed text with the key of the UID in aData and verifies the signature; on success
// aData receives the verified UID. The size asked for is 2 x the maximal UID length; the verified UID
// is written with its terminating zero when that fits in the caller's buffer, so only a UID of the
// full maximal length in a buffer of exactly that size is refused (with the size it needs).
int32_t TCryptoEngine::ExportCheckedUID(int32_t, void* aData, int32_t& aDataSize) {
  // A negative maximum is treated as 0.
  const int32_t maxUID = std::max(GetMaxUIDLength(), 0);
  // Computed in 64 bits so doubling cannot overflow: a maximum of 64 characters asks for 128
  // bytes.
  const int64_t neededBytes = 2 * int64_t{maxUID};
  // The extra 2 bytes are room for the terminating zero. If even that total does not fit in
  // int32_t, the kind is refused.
  if (neededBytes + 2 > INT32_MAX) return kNotSupported;
  const int32_t needed = static_cast<int32_t>(neededBytes);
  // A null buffer is a size query: the function reports the size it needs and succeeds.
  if (!aData) {
    aDataSize = needed;
    return 0;
  }
  // A short buffer is refused, and the size it needs is reported back.
  if (aDataSize < needed) {
    aDataSize = needed;
    return kNotSupported;
  }
  // The UID on entry, read no further than the caller's buffer.
  const auto* callerText = static_cast<const char16_t*>(aData);
  // The UID is read within aDataSize / 2 characters. For example, 128 bytes allow at most 64
  // characters, so a buffer with no zero is never overrun.
  std::u16string uid(callerText, BoundedLength(callerText, static_cast<std::size_t>(aDataSize) / 2));

  // The signature buffer takes the engine's maximum. signSize goes in as the room available and
  // comes back as the length written.
  const int32_t maxSign = std::max(GetMaxSignatureLength(), 0);
  std::string signature(static_cast<std::size_t>(maxSign), '\0');
  int32_t signSize = maxSign;
  int32_t result = SignData(kCheckSignData.data(), static_cast<int32_t>(kCheckSignData.size()),
                            signature.data(), signSize, uid.data());
  // A signing failure is passed up unchanged, and aData and aDataSize are left as they were.
  if (result != 0) return result;
  // Keeps the length handed to VerifyData inside the signature buffer, even if SignData reported a
  // size outside 0 to maxSign.
  signSize = std::clamp(signSize, 0, maxSign);

  // The engine writes the verified UID and its zero into a buffer of its own maximum.
  std::u16string verified(static_cast<std::size_t>(maxUID) + 1, u'\0');
  result = VerifyData(kCheckSignData.data(), static_cast<int32_t>(kCheckSignData.size()), signature.data(),
                      signSize, verified.data());
  // Only a successful verification touches the caller's buffer. Otherwise VerifyData's code is
  // returned and aDataSize is unchanged.
  if (result == 0) {
    const std::size_t length = BoundedLength(verified.c_str(), static_cast<std::size_t>(maxUID));
    // The byte count including the zero: a 10-character UID needs 22 bytes.
    const auto withZero = static_cast<int32_t>(2 * (length + 1));
    // For example, with a maximum of 64, a 128-byte buffer passes the first check, but a
    // 64-character UID needs 130 bytes, so the call fails and reports 130.
    if (withZero > aDataSize) {
      aDataSize = withZero;
      return kNotSupported;
    }
    auto* out = static_cast<char16_t*>(aData);
    std::memcpy(out, verified.data(), length * sizeof(char16_t));
    out[length] = u'\0';
    // The size reported leaves out the zero: a 10-character UID gives 20.
    aDataSize = static_cast<int32_t>(length * 2);
  }
  return result;
}

// Kind 27: whether the key of a UID suits an engine type named by its 0-based number in aFlags.
int32_t TCryptoEngine::ExportSignAlgCompatible(int32_t aFlags, const void* aParamData, void* aData,
                                               int32_t& aDataSize) {
  // The answer is a 4-byte int32_t flag.
  constexpr int32_t kFlagSize = 4;
  if (!aData) {
    aDataSize = kFlagSize;
    return 0;
  }
  if (aDataSize < kFlagSize) {
    aDataSize = kFlagSize;
    return kNotSupported;
  }
  // aFlags counts from 0 and EngineTypeName from 1. Widening first keeps INT32_MAX + 1 from
  // overflowing; for example, aFlags 0 names engine type 1.
  std::u16string engineName(EngineTypeName(int64_t{aFlags} + 1));
  const auto* uidText = static_cast<const char16_t*>(aParamData);
  // A null aParamData is treated as an empty UID.
  std::u16string uid = uidText ? uidText : u"";
  bool compatible = false;
  int32_t result = CheckSignAlgCompatible(engineName, uid, compatible);
  // The flag is written only on success, and aDataSize keeps the value the caller gave.
  if (result == 0) {
    int32_t flag = compatible ? 1 : 0;
    std::memcpy(aData, &flag, sizeof(flag));
  }
  return result;
}

// Kind 33: the token identifier, 8-bit characters without a terminating zero.
int32_t TCryptoEngine::ExportTokenID(void* aData, int32_t& aDataSize) {
  std::string id;
  // The identifier is fetched before any size check, so even a size query asks the engine for it.
  int32_t result = GetTokenID(id);
  if (result != 0) {
    // A failure is logged with its code and passed up, leaving the caller's buffer and size
    // untouched.
    std::string line = "ExportTokenID - Error " + std::to_string(result);
    fnd::DebugLog(std::u16string(line.begin(), line.end()));
    return result;
  }
  fnd::DebugLog(u"ExportTokenID - ID=" + plat::AnsiToUtf16(id));
  // The identifier's length must fit the int32_t size.
  if (id.size() > INT32_MAX) return kNotSupported;
  const int32_t n = static_cast<int32_t>(id.size());
  // A null buffer is a size query: it reports the identifier's length in bytes.
  if (!aData) {
    aDataSize = n;
    return 0;
  }
  if (aDataSize < n) {
    aDataSize = n;
    return kNotSupported;
  }
  // On success the size becomes the identifier's length, and no terminating zero is written.
  aDataSize = n;
  std::memcpy(aData, id.data(), id.size());
  return 0;
}

}  // namespace eng
