// The engine interface: the 78 entry points every engine library exports, declared once.
//
// Everything that deals with the entry points one by one is generated from KIT_ENGINE_ENTRIES: the
// export layer of the engine libraries, and the front library's function table, its binding by name,
// its forwarders and its emulation table. Add nothing anywhere else: change the list.
//
// X(Index, Name, Result, Kind, Need, Params, Args, Call)
//   Index   1..78, the fixed position of the entry in the front library's function table.
//   Name    the export's name (bound by name; export ordinals carry no meaning).
//   Result  the C result type. (Types are written so that the list expands at any scope.)
//   Kind    Q size or count query (-1 when the engine raises), P procedure (returns quietly),
//           O operation (the library's exception code), L the library's own entry that takes no
//           engine (GetCryptObj: null, CheckCompatibles: 0).
//   Need    Req for the 68 entries a library must export, Opt for the last ten.
//   Params  the parameters in parentheses. Every entry except the two of kind L takes the engine
//           object first, as `TEngineHandle aEngine`, which Params leaves out: build the full list
//           with KIT_ENGINE_PARAMS(Kind, Params) (or KIT_PREPEND for another first parameter).
//   Args    the parameter names of Params, in parentheses, in the same order.
//   Call    the engine operation the export calls, as an expression over aEngine and Args, evaluated
//           inside eng::TEngineCalls (engine_calls.h): Eng(aEngine) is the engine object, Ref(p) a
//           by-reference argument that must not be null, Str(p) a nullable text as a string value.
//           Use TEngineCalls<Policy>::<Name> rather than the column itself: it adds the guard.
//
// Beside the 78, every engine library exports SetCryptDebugCallBackProc (DbugIntf.h).
//
// Types: wide text is zero-terminated UTF-16 (`const char16_t*` input, `char16_t*` a caller's buffer
// that may be written); 8-bit text is zero-terminated text in the ANSI code page (`char*` written,
// `const char*` read); a `int32_t*` is an argument the engine may change (never null).
#pragma once

#include <cstdint>

#include "co_types.h"

namespace eng {

// The engine object as it crosses the interface: an opaque pointer that GetCryptObj returned.
using TEngineHandle = void*;

enum class TResultKind : uint8_t { Query, Procedure, Operation, Library };
enum class TEntryNeed : uint8_t { Required, Optional };

inline constexpr int kEngineEntryCount = 78;
inline constexpr int kRequiredEngineEntryCount = 68;

}  // namespace eng

// clang-format off
#define KIT_ENGINE_ENTRIES(X) \
  X(1, GetCryptObj, void*, L, Req, (const char16_t* EngineType), (EngineType), NewEngine(EngineType)) \
  X(2, DoneEngine, void, P, Req, (), (), FreeEngine(aEngine)) \
  X(3, GetMaxEncodeAddition, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxEncodeAddition()) \
  X(4, GetMaxSignatureLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxSignatureLength()) \
  X(5, GetMaxUIDLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxUIDLength()) \
  X(6, GetMaxCryptoParamNameLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxCryptoParamNameLength()) \
  X(7, GetMaxCryptoParamValueLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxCryptoParamValueLength()) \
  X(8, GetMaxErrorStringLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxErrorStringLength()) \
  X(9, GetCryptoParamNumber, int32_t, Q, Req, (), (), Eng(aEngine).GetCryptoParamNumber()) \
  X(10, GetCryptoParamName, void, P, Req, (int32_t i, char16_t* Name), (i, Name), \
    Eng(aEngine).GetCryptoParamName(i, Name)) \
  X(11, GetCryptoParamValue, void, P, Req, (int32_t i, char16_t* Value), (i, Value), \
    Eng(aEngine).GetCryptoParamValue(i, Value)) \
  X(12, SetCryptoParamValue, int32_t, O, Req, (int32_t i, const char16_t* Value), (i, Value), \
    Eng(aEngine).SetCryptoParamValue(i, Value)) \
  X(13, GetEncodeUIDBySignUID, int32_t, O, Req, (const char16_t* SignUID, char16_t* EncodeUID), \
    (SignUID, EncodeUID), Eng(aEngine).GetEncodeUIDBySignUID(SignUID, EncodeUID)) \
  X(14, GetCryptoErrorString, void, P, Req, (int32_t ErrorCode, char16_t* ErrorStr), (ErrorCode, ErrorStr), \
    Eng(aEngine).GetCryptoErrorString(ErrorCode, ErrorStr)) \
  X(15, EncodeData, int32_t, O, Req, (void* mData, int32_t* mSize, char16_t* UID), (mData, mSize, UID), \
    Eng(aEngine).EncodeData(mData, Ref(mSize), UID)) \
  X(16, DecodeData, int32_t, O, Req, (void* mData, int32_t* mSize, char16_t* UID), (mData, mSize, UID), \
    Eng(aEngine).DecodeData(mData, Ref(mSize), UID)) \
  X(17, SignData, int32_t, O, Req, \
    (const void* mData, int32_t mSize, void* mSignData, int32_t* mSignSize, char16_t* UID), \
    (mData, mSize, mSignData, mSignSize, UID), \
    Eng(aEngine).SignData(mData, mSize, mSignData, Ref(mSignSize), UID)) \
  X(18, VerifyData, int32_t, O, Req, \
    (const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize, char16_t* UID), \
    (mData, mSize, mSignData, mSignSize, UID), Eng(aEngine).VerifyData(mData, mSize, mSignData, mSignSize, UID)) \
  X(19, GetCurrentUserUID, int32_t, O, Req, (char16_t* aUserUID), (aUserUID), \
    Eng(aEngine).GetCurrentUID(aUserUID)) \
  X(20, GenerateNewSSK, int32_t, O, Req, (), (), Eng(aEngine).GenerateNewSSK()) \
  X(21, GenerateNewSEK, int32_t, O, Req, (), (), Eng(aEngine).GenerateNewSEK()) \
  X(22, IsDifferentKeys, ::eng::LongBool, Q, Req, (), (), AsLongBool(Eng(aEngine).IsDifferentKeys())) \
  X(23, SetPasswordRequestFunc, void, P, Req, (::eng::TPassRequestFunc aFunc), (aFunc), \
    Eng(aEngine).SetPasswordRequest(aFunc)) \
  X(24, GetMaxPasswordLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxPasswordLength()) \
  X(25, IncludePublicKey, int32_t, O, Req, (const char16_t* aFileName), (aFileName), \
    Eng(aEngine).IncludePublicKey(aFileName)) \
  X(26, IncludePublicEncodeKey, int32_t, O, Req, (const char16_t* aFileName), (aFileName), \
    Eng(aEngine).IncludePublicEncodeKey(aFileName)) \
  X(27, SignFile, int32_t, O, Req, (const char16_t* aFileName), (aFileName), Eng(aEngine).SignFile(aFileName)) \
  X(28, VerifyFile, int32_t, O, Req, (const char16_t* aFileName, char16_t* aUID), (aFileName, aUID), \
    Eng(aEngine).VerifyFile(aFileName, aUID)) \
  X(29, RemoveSignaturesFromFile, int32_t, O, Req, (const char16_t* aFileName), (aFileName), \
    Eng(aEngine).RemoveSignaturesFromFile(aFileName)) \
  X(30, GetLastErrorMessage, void, P, Req, (char16_t* ErrorStr), (ErrorStr), \
    Eng(aEngine).GetLastErrorMessage(ErrorStr)) \
  X(31, SetRootPath, void, P, Req, (const char16_t* aRootPath), (aRootPath), \
    SetLibraryAndEngineRoot(Eng(aEngine), aRootPath)) \
  X(32, TransSignatureFromFileToTM, int32_t, O, Req, (), (), Eng(aEngine).TransSignatureFromFileToTM()) \
  X(33, TransPrivateKeyFromFileToTM, int32_t, O, Req, (), (), Eng(aEngine).TransPrivateKeyFromFileToTM()) \
  X(34, SetTMRequestFunc, void, P, Req, (::eng::TTMRequestFunc aFunc), (aFunc), Eng(aEngine).SetTMRequest(aFunc)) \
  X(35, ClearCash, void, P, Req, (), (), Eng(aEngine).ResetAllKeys()) \
  X(36, RemoteGenerateStart, int32_t, O, Req, (char* aPublicKeyTransfer), (aPublicKeyTransfer), \
    Eng(aEngine).RemoteGenerateStart(aPublicKeyTransfer)) \
  X(37, SetRemoteGeneratePath, void, P, Req, (const char16_t* aPath), (aPath), \
    Eng(aEngine).SetKeyTemplatePath(Str(aPath))) \
  X(38, AddSign, int32_t, O, Req, (void* mData, int32_t* mSize, char16_t* UID), (mData, mSize, UID), \
    Eng(aEngine).AddSign(mData, Ref(mSize), UID)) \
  X(39, RemoveSign, int32_t, O, Req, (void* mData, int32_t* mSize, char16_t* UID), (mData, mSize, UID), \
    Eng(aEngine).RemoveSignature(mData, Ref(mSize), UID)) \
  X(40, GetMaxSignAddition, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxSignAddition()) \
  X(41, GetPublicKeyTransfer, int32_t, O, Req, (const char16_t* aUID, char* aPublicKeyTransfer), \
    (aUID, aPublicKeyTransfer), Eng(aEngine).GetPublicKeyTransfer(aUID, aPublicKeyTransfer)) \
  X(42, RemoteGenerateFinish, int32_t, O, Req, (const char* aPublicKeyTransfer), (aPublicKeyTransfer), \
    Eng(aEngine).RemoteGenerateFinish(aPublicKeyTransfer)) \
  X(43, SavePublicKeyFromTransfer, int32_t, O, Req, (const char16_t* aDestPath, const char* aPublicKeyTransfer), \
    (aDestPath, aPublicKeyTransfer), Eng(aEngine).SavePublicKeyFromTransfer(aDestPath, aPublicKeyTransfer)) \
  X(44, GetMaxPublicKeyTransferSize, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxPublicKeyTransferSize()) \
  X(45, IncludePublicKeyTransfer, int32_t, O, Req, (const char* aPublicKeyTransfer), (aPublicKeyTransfer), \
    Eng(aEngine).IncludePublicKeyTransfer(aPublicKeyTransfer)) \
  X(46, ExcludeSelfPublicKeyTransfer, int32_t, O, Req, (char* aPublicKeyTransfer), (aPublicKeyTransfer), \
    Eng(aEngine).ExcludeSelfPublicKeyTransfer(aPublicKeyTransfer)) \
  X(47, GetMaxFilePathLength, int32_t, Q, Req, (), (), ((void)aEngine, TCryptoEngine::GetMaxFilePathLength())) \
  X(48, GetRemoteGenType, int32_t, Q, Req, (), (), Eng(aEngine).GetRemoteGenType()) \
  X(49, SaveSignedDataToFile, int32_t, O, Req, \
    (const void* DataPtr, int32_t DataSize, const void* SignPtr, int32_t SignSize, const char16_t* FileName), \
    (DataPtr, DataSize, SignPtr, SignSize, FileName), \
    Eng(aEngine).SaveSignedDataToFile(DataPtr, DataSize, SignPtr, SignSize, FileName)) \
  X(50, GetPublicKeyTransferByFile, int32_t, O, Req, (char* aPublicKeyTransfer, const char16_t* aFilenames), \
    (aPublicKeyTransfer, aFilenames), Eng(aEngine).GetPublicKeyTransferByFile(aPublicKeyTransfer, aFilenames)) \
  X(51, GetMaxReportSize, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxReportSize()) \
  X(52, GetReport, int32_t, O, Req, (const char16_t* UID, char16_t* Report), (UID, Report), \
    Eng(aEngine).GetReport(UID, Report)) \
  X(53, GetMaxAdditionEx, int32_t, Q, Req, (const char16_t* aUIDs), (aUIDs), Eng(aEngine).GetMaxAdditionEx(aUIDs)) \
  X(54, GetUIDByPublicKeyTransfer, int32_t, O, Req, (const char* aPublicKeyTransfer, char16_t* aUID), \
    (aPublicKeyTransfer, aUID), Eng(aEngine).GetUIDByPublicKeyTransfer(aPublicKeyTransfer, aUID)) \
  X(55, UpdateCertificateCash, int32_t, O, Req, (const char16_t* aUID), (aUID), \
    UpdateCertificateCashOrClear(Eng(aEngine), aUID)) \
  X(56, GetMaxPublicKeyPropertiesLength, int32_t, Q, Req, (), (), Eng(aEngine).GetMaxReportSize()) \
  X(57, GetPublicKeyProperties, int32_t, O, Req, (const char16_t* UID, char16_t* CertificateProperties), \
    (UID, CertificateProperties), Eng(aEngine).GetReport(UID, CertificateProperties)) \
  X(58, RemoteGenerateStartEx, int32_t, O, Req, \
    (const char16_t* aNewUID, char* aPublicKeyTransfer, int32_t* aStep), (aNewUID, aPublicKeyTransfer, aStep), \
    Eng(aEngine).RemoteGenerateStartEx(aNewUID, aPublicKeyTransfer, Ref(aStep))) \
  X(59, RemoteGenerateFinishEx, int32_t, O, Req, (const char* aPublicKeyTransfer, int32_t* aStep), \
    (aPublicKeyTransfer, aStep), Eng(aEngine).RemoteGenerateFinishEx(aPublicKeyTransfer, Ref(aStep))) \
  X(60, GetPublicKeyPropertiesByTransfer, int32_t, O, Req, \
    (const char* aPublicKeyTransfer, char16_t* CertificateProperties), (aPublicKeyTransfer, CertificateProperties), \
    Eng(aEngine).GetReportByTransfer(aPublicKeyTransfer, CertificateProperties)) \
  X(61, GetPublicKeyPropertiesByFile, int32_t, O, Req, \
    (const char16_t* aFilename, char16_t* CertificateProperties), (aFilename, CertificateProperties), \
    Eng(aEngine).GetReportByFile(aFilename, CertificateProperties)) \
  X(62, IncludeCACertificateFromTransfer, int32_t, O, Req, (const char* aPublicKeyTransfer), \
    (aPublicKeyTransfer), Eng(aEngine).IncludeCACertificateFromTransfer(aPublicKeyTransfer)) \
  X(63, CreateDirStructure, int32_t, O, Req, (const char16_t* selfcert, const char16_t* CaCertificates), \
    (selfcert, CaCertificates), Eng(aEngine).CreateDirStructure(selfcert, CaCertificates)) \
  X(64, RemoveCertificate, int32_t, O, Req, (const char16_t* UID), (UID), Eng(aEngine).RemoveCertificate(UID)) \
  X(65, VerifySignWOCheckValidity, int32_t, O, Req, \
    (const void* mData, int32_t mSize, const void* mSignData, int32_t mSignSize, char16_t* UID), \
    (mData, mSize, mSignData, mSignSize, UID), \
    Eng(aEngine).VerifySignWOCheckValidity(mData, mSize, mSignData, mSignSize, UID)) \
  X(66, CertAndRequestTransferMatch, int32_t, O, Req, \
    (const char* aCertificateTransfer, const char* aRequestTransfer, ::eng::LongBool* aMatchResult), \
    (aCertificateTransfer, aRequestTransfer, aMatchResult), \
    Eng(aEngine).CertAndRequestTransferMatch(aCertificateTransfer, aRequestTransfer, Ref(aMatchResult))) \
  X(67, IncludeCRL, int32_t, O, Req, (const char16_t* aCRLFileName), (aCRLFileName), \
    Eng(aEngine).IncludeCRL(aCRLFileName)) \
  X(68, ConvertTransferToSignedRequest, int32_t, O, Req, (char* aRequestTransfer), (aRequestTransfer), \
    Eng(aEngine).ConvertTransferToSignedRequest(aRequestTransfer)) \
  X(69, HashData, int32_t, O, Opt, \
    (const void* aBuffer, uint32_t aBufSize, int32_t aOutType, void* aHashBuffer, int32_t* aHashSize), \
    (aBuffer, aBufSize, aOutType, aHashBuffer, aHashSize), \
    Eng(aEngine).HashData(aBuffer, aBufSize, aOutType, aHashBuffer, Ref(aHashSize))) \
  X(70, GetPureSign, int32_t, O, Opt, \
    (const void* aSign, uint32_t aSignSize, int32_t aOutType, void* aPureSign, int32_t* aPureSignLen), \
    (aSign, aSignSize, aOutType, aPureSign, aPureSignLen), \
    Eng(aEngine).GetPureSign(aSign, aSignSize, aOutType, aPureSign, Ref(aPureSignLen))) \
  X(71, ShowCertificate, int32_t, O, Opt, (const char16_t* aUID), (aUID), Eng(aEngine).ShowCertificate(aUID)) \
  X(72, GetUIDByCertIdent, int32_t, O, Opt, (const char16_t* CertIdent, char16_t* UID), (CertIdent, UID), \
    Eng(aEngine).GetUIDByCertIdent(CertIdent, UID)) \
  X(73, InstallCertsInMyStore, int32_t, O, Opt, (const char16_t* aEKUoids), (aEKUoids), \
    Eng(aEngine).InstallCertsInMyStore(aEKUoids)) \
  X(74, RegisterOIDInfo, int32_t, O, Opt, (const char16_t* aOID, const char16_t* aOIDName), (aOID, aOIDName), \
    Eng(aEngine).RegisterOIDInfo(Str(aOID), Str(aOIDName))) \
  X(75, GetParamInfo, int32_t, O, Opt, \
    (int32_t aParamNum, int32_t* aParamType, void* aParamInfo, int32_t* aInfoLength), \
    (aParamNum, aParamType, aParamInfo, aInfoLength), \
    Eng(aEngine).GetParamInfo(aParamNum, Ref(aParamType), aParamInfo, Ref(aInfoLength))) \
  X(76, Import, int32_t, O, Opt, (int32_t aDataType, int32_t aFlags, const void* aData, int32_t aDataSize), \
    (aDataType, aFlags, aData, aDataSize), Eng(aEngine).Import(aDataType, aFlags, aData, aDataSize)) \
  X(77, CheckCompatibles, int32_t, L, Opt, (const char16_t* aEngineType), (aEngineType), \
    CheckCompatibleType(aEngineType)) \
  X(78, ExportObject, int32_t, O, Opt, \
    (int32_t aDataType, const void* aParamData, int32_t aParamDataSize, int32_t aFlags, void* aData, \
     int32_t* aDataSize), \
    (aDataType, aParamData, aParamDataSize, aFlags, aData, aDataSize), \
    Eng(aEngine).ExportObject(aDataType, aParamData, aParamDataSize, aFlags, aData, Ref(aDataSize)))
// clang-format on

// Helpers for generating code from the list.
#define KIT_EXPAND(...) __VA_ARGS__
#define KIT_PREPEND_(first, ...) (first __VA_OPT__(, ) __VA_ARGS__)
#define KIT_PREPEND_I(first, ...) KIT_PREPEND_(first, __VA_ARGS__)
// KIT_PREPEND(int x, (int a, int b)) -> (int x, int a, int b); KIT_PREPEND(int x, ()) -> (int x).
#define KIT_PREPEND(first, list) KIT_PREPEND_I(first, KIT_EXPAND list)

// The full C parameter list of an entry as the engine library exports it.
#define KIT_ENGINE_PARAMS_Q(Params) KIT_PREPEND(::eng::TEngineHandle aEngine, Params)
#define KIT_ENGINE_PARAMS_P(Params) KIT_PREPEND(::eng::TEngineHandle aEngine, Params)
#define KIT_ENGINE_PARAMS_O(Params) KIT_PREPEND(::eng::TEngineHandle aEngine, Params)
#define KIT_ENGINE_PARAMS_L(Params) Params
#define KIT_ENGINE_PARAMS(Kind, Params) KIT_ENGINE_PARAMS_##Kind(Params)
// The full argument list of an entry (aEngine first where it takes the engine).
#define KIT_ENGINE_ARGS_Q(Args) KIT_PREPEND(aEngine, Args)
#define KIT_ENGINE_ARGS_P(Args) KIT_PREPEND(aEngine, Args)
#define KIT_ENGINE_ARGS_O(Args) KIT_PREPEND(aEngine, Args)
#define KIT_ENGINE_ARGS_L(Args) Args
#define KIT_ENGINE_ARGS(Kind, Args) KIT_ENGINE_ARGS_##Kind(Args)

#define KIT_RESULT_KIND_Q ::eng::TResultKind::Query
#define KIT_RESULT_KIND_P ::eng::TResultKind::Procedure
#define KIT_RESULT_KIND_O ::eng::TResultKind::Operation
#define KIT_RESULT_KIND_L ::eng::TResultKind::Library
#define KIT_ENTRY_NEED_Req ::eng::TEntryNeed::Required
#define KIT_ENTRY_NEED_Opt ::eng::TEntryNeed::Optional

namespace eng {

// The function type of every entry: T + the entry's name, e.g. TSignData.
#define KIT_ENGINE_FUNCTION_TYPE(Index, Name, Result, Kind, Need, Params, Args, Call) \
  using T##Name = Result(KIT_STDCALL*) KIT_ENGINE_PARAMS(Kind, Params);
KIT_ENGINE_ENTRIES(KIT_ENGINE_FUNCTION_TYPE)
#undef KIT_ENGINE_FUNCTION_TYPE

// One row of the list as data: for binding by name, for tables and for tests.
struct TEngineEntryInfo {
  int Index;
  const char* Name;
  TResultKind Kind;
  TEntryNeed Need;
};

inline constexpr TEngineEntryInfo kEngineEntries[] = {
#define KIT_ENGINE_ENTRY_INFO(Index, Name, Result, Kind, Need, Params, Args, Call) \
  {Index, #Name, KIT_RESULT_KIND_##Kind, KIT_ENTRY_NEED_##Need},
    KIT_ENGINE_ENTRIES(KIT_ENGINE_ENTRY_INFO)
#undef KIT_ENGINE_ENTRY_INFO
};
static_assert(sizeof(kEngineEntries) / sizeof(kEngineEntries[0]) == kEngineEntryCount);

constexpr bool EngineEntriesInOrder() {
  for (int i = 0; i < kEngineEntryCount; ++i) {
    const TEngineEntryInfo& e = kEngineEntries[i];
    if (e.Index != i + 1) return false;
    if ((e.Need == TEntryNeed::Required) != (e.Index <= kRequiredEngineEntryCount)) return false;
  }
  return true;
}
static_assert(EngineEntriesInOrder(), "entries numbered 1..78, the first 68 required");

}  // namespace eng
