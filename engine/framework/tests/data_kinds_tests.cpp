// Import and ExportObject: every kind reaches its operation with its arguments; the framework's own
// handlers of kinds 20, 27 and 33.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DbugIntf.h"
#include "cryptobj.h"
#include "kittest.h"

namespace {

using eng::TCryptoEngine;

// Records which operation a kind reached and the arguments it got, answering 1000 + a call number.
struct TCall {
  // Name of the recording operation, taken from the macro's stringised operation name, so each
  // case compares it with the name it expects.
  std::string Op;
  // DataType is filled only by the five-argument outputs, which take a type first. DataSize keeps
  // the size as it came in, before the output macros overwrite the caller's variable with
  // SizeAnswer.
  int32_t DataType = 0, Flags = 0, ParamDataSize = 0, DataSize = 0;
  const void* ParamData = nullptr;
  const void* Data = nullptr;
};

// Overrides every operation that Import and ExportObject hand a kind to, so a test can see which
// one a kind reached and with what. Calls is never cleared, so a fresh engine per case keeps
// Calls[0] the call under test.
class TRecordingEngine : public TCryptoEngine {
 public:
  std::vector<TCall> Calls;
  // The value -7 is unlike any size a test passes in, so finding it in the caller's variable
  // proves the size went by reference.
  int32_t SizeAnswer = -7;  // written into var sizes by the output operations

  // The arguments come in a different order from the fields. The brace list below is ordered by
  // field (Op, DataType, Flags, ParamDataSize, DataSize, ParamData, Data), so type lands in
  // DataType and size in DataSize.
  int32_t Record(const char* op, int32_t flags, const void* param, int32_t paramSize, const void* data,
                 int32_t size, int32_t type = 0) {
    Calls.push_back({op, type, flags, paramSize, size, param, data});
    // Counted after the push, so the first call answers 1001 and a second would answer 1002. A
    // test seeing 1001 knows exactly one operation ran and its answer came back unchanged.
    return 1000 + static_cast<int32_t>(Calls.size());
  }

  // Inputs
#define REC_IN(Op) \
  int32_t Op(int32_t f, const void* d, int32_t n) override { return Record(#Op, f, nullptr, 0, d, n); }
  // Buffer inputs take flags, data and size, and have no parameter block, so ParamData stays null
  // and ParamDataSize 0.
  REC_IN(IncludeCRLBuffer)
  REC_IN(IncludePKBuffer)
  REC_IN(IncludeCABuffer)
  REC_IN(IncludePKBufferCashOnly)
  REC_IN(IncludeSelfPKBufferCashOnly)
  REC_IN(IncludeCAKeyBufferCashOnly)
  REC_IN(DeleteSelfKey)
#undef REC_IN
  int32_t IncludeCAFile(int32_t f, const char16_t* d) override {
    // The file name is only a pointer with no length, so DataSize is recorded as 0.
    return Record("IncludeCAFile", f, nullptr, 0, d, 0);
  }
  int32_t ImportTokenLogoutFlag() override {
    // Nothing is passed, so Data is null; the kind-14 case therefore skips the data check.
    return Record("ImportTokenLogoutFlag", 0, nullptr, 0, nullptr, 0);
  }
  int32_t SetCallBackFunction(int32_t f, const void* d) override {
    // Only flags and the pointer are recorded; the size Import got is not passed on.
    return Record("SetCallBackFunction", f, nullptr, 0, d, 0);
  }
  int32_t ImportNeedThreadFlag(bool v) override {
    // The bool is kept in Flags as 1 or 0, which is what the thread-mode test reads back.
    return Record("ImportNeedThreadFlag", v ? 1 : 0, nullptr, 0, nullptr, 0);
  }
  int32_t IncludePublicKey(const char16_t* d) override {
    // Key-text inputs take the pointer alone, so Flags and DataSize stay 0 and the import test
    // does not check them.
    return Record("IncludePublicKey", 0, nullptr, 0, d, 0);
  }
  int32_t IncludePublicEncodeKey(const char16_t* d) override {
    return Record("IncludePublicEncodeKey", 0, nullptr, 0, d, 0);
  }
  int32_t IncludePublicKeyTransfer(const char* d) override {
    return Record("IncludePublicKeyTransfer", 0, nullptr, 0, d, 0);
  }
  int32_t IncludeCACertificateFromTransfer(const char* d) override {
    return Record("IncludeCACertificateFromTransfer", 0, nullptr, 0, d, 0);
  }
  int32_t IncludeCRL(const char16_t* d) override { return Record("IncludeCRL", 0, nullptr, 0, d, 0); }

  // Outputs
#define REC_A(Op)                                       \
  int32_t Op(int32_t f, void* d, int32_t& s) override { \
    int32_t r = Record(#Op, f, nullptr, 0, d, s);       \
    s = SizeAnswer;                                     \
    return r;                                           \
  }
// Shape B: a parameter pointer without its size, so ParamDataSize is recorded as 0.
#define REC_B(Op)                                                      \
  int32_t Op(int32_t f, const void* p, void* d, int32_t& s) override { \
    int32_t r = Record(#Op, f, p, 0, d, s);                            \
    s = SizeAnswer;                                                    \
    return r;                                                          \
  }
// Shape C: parameter pointer and its size follow the flags.
#define REC_C(Op)                                                                  \
  int32_t Op(int32_t f, const void* p, int32_t ps, void* d, int32_t& s) override { \
    int32_t r = Record(#Op, f, p, ps, d, s);                                       \
    s = SizeAnswer;                                                                \
    return r;                                                                      \
  }
// Shape D puts the parameter block before the flags. It is recorded in the same fields as C, so
// the test checks C and D alike.
#define REC_D(Op)                                                                  \
  int32_t Op(const void* p, int32_t ps, int32_t f, void* d, int32_t& s) override { \
    int32_t r = Record(#Op, f, p, ps, d, s);                                       \
    s = SizeAnswer;                                                                \
    return r;                                                                      \
  }
// Shape E takes a data type first and keeps it in DataType. The test expects it to equal the kind,
// so kinds 101, 102 and 103 can share one operation.
#define REC_E(Op)                                                                             \
  int32_t Op(int32_t t, const void* p, int32_t ps, int32_t f, void* d, int32_t& s) override { \
    int32_t r = Record(#Op, f, p, ps, d, s, t);                                               \
    s = SizeAnswer;                                                                           \
    return r;                                                                                 \
  }
  // The letter of each macro is the shape the ExportObject test lists for the kind that reaches
  // this operation.
  REC_A(ExportCrlsReport)
  REC_B(ExportCrlReportByFile)
  REC_C(ExportCrlReportByBuffer)
  REC_A(ExportSelfOpenKeyPresenFlag)
  REC_A(ExportCashOpenKeySupport)
  REC_B(ExportOpenKey)
  REC_C(ExportCertUIDBySign)
  REC_E(ExportObjectType18)
  REC_A(ExportRG_WO_dir_support)
  REC_C(ExportSignReportByBuffer)
  REC_C(ExportSignerDeviceName)
  REC_E(ETokenReport)
  REC_A(ExportRequestForNewKey)
  REC_C(ExportKeyReportByBuffer)
  REC_C(ExportKeyTextByBuffer)
  REC_C(ExportTransferByBuffer)
  REC_A(ExportParamCheckRes)
  REC_A(ExportCheckDeviceList)
  REC_D(ExportUIDByFile)
  REC_E(OpenSSLSignData)
  REC_D(ExportCertificateFromSign)
  REC_D(ExportDecryptedData)
  REC_D(ExportOTPCertificate)
  REC_D(ReplaceOTPSignCertData)
  REC_D(ExportOTPSignReport)
  REC_E(ExportTokenSerialList)
  REC_E(ExportTokensInfo)
  REC_E(ExportKeyDeviceInfo)
  REC_E(ExportSecKeyPath)
  REC_E(ExportKeyGenParams)
  REC_E(ExportTokenNameList)
  REC_D(PureSignData)
  REC_E(ExportContainerNamesList)
  REC_E(ExportCertificatesFromContainer)
  REC_E(SelectCertificate)
  REC_E(ExportFromPFX)
  REC_E(ExportKeyName)
  REC_E(ExportProvVersion)
  REC_E(SetKeyNewPassword)
  REC_E(GetPKeyAlgOID)
  REC_E(ExportTokenMechanismInfo)
  REC_D(ExportSignReader)
  REC_D(InstallSelfCertAndKey)
  REC_C(ExportCertIssuerName)
  REC_C(ExportCertName)
#undef REC_A
#undef REC_B
#undef REC_C
#undef REC_D
#undef REC_E
  int32_t ExportTransferContent(int32_t f, const char* t, void* d, int32_t& s) override {
    // The text pointer is recorded as ParamData with no size, which is why kind 6 is listed as
    // shape B.
    int32_t r = Record("ExportTransferContent", f, t, 0, d, s);
    s = SizeAnswer;
    return r;
  }
  // The size comes by value and is never written back; kind 26 relies on this.
  int32_t ExportRandomBuffer(void* d, int32_t s) override {
    return Record("ExportRandomBuffer", 0, nullptr, 0, d, s);
  }
};

// A fresh engine per case isolates Calls. Kind 16 and kinds 18 to 20 are left to their own tests.
TEST(ImportKinds, EachKindReachesItsOperation) {
  struct Case {
    int32_t kind;
    const char* op;
    bool passesFlagsAndSize;
  };
  const Case cases[] = {
      {1, "IncludePKBuffer", true},
      {2, "IncludePublicKey", false},
      {3, "IncludePKBuffer", true},  // the default of IncludeEncodePKBuffer
      {4, "IncludePublicEncodeKey", false},
      {5, "IncludeCABuffer", true},
      {6, "IncludeCAFile", false},
      {7, "IncludePublicKeyTransfer", false},
      {8, "IncludeCACertificateFromTransfer", false},
      {9, "IncludeCRLBuffer", true},
      {10, "IncludeCRL", false},
      {11, "IncludePKBufferCashOnly", true},
      {12, "IncludeCAKeyBufferCashOnly", true},
      {13, "IncludeSelfPKBufferCashOnly", true},
      {14, "ImportTokenLogoutFlag", false},
      {15, "SetCallBackFunction", false},
      {17, "DeleteSelfKey", true},
  };
  // The payload pointer is checked by identity only; flags 5 and size 7 are values no operation
  // would produce by itself.
  const char data[] = "payload";
  for (const Case& c : cases) {
    TRecordingEngine e;
    EXPECT_EQ(e.Import(c.kind, 5, data, 7), 1001) << c.kind;
    ASSERT_EQ(e.Calls.size(), 1u) << c.kind;
    EXPECT_EQ(e.Calls[0].Op, c.op) << c.kind;
    // Kind 14's operation takes no data, so there is no pointer to compare.
    if (c.kind != 14) {
      EXPECT_EQ(e.Calls[0].Data, data) << c.kind;
    }
    // Only the buffer inputs forward flags and size. The text and callback inputs take just the
    // pointer.
    if (c.passesFlagsAndSize) {
      EXPECT_EQ(e.Calls[0].Flags, 5) << c.kind;
      EXPECT_EQ(e.Calls[0].DataSize, 7) << c.kind;
    }
  }
  TRecordingEngine e;
  // One shared engine here: an empty Calls after all six kinds proves that none of them, the gap
  // at 21 and 22 and the extremes included, reached any operation, and each answered -1.
  for (int32_t kind : {0, 21, 22, 100, -1, INT32_MIN}) EXPECT_EQ(e.Import(kind, 0, data, 7), -1) << kind;
  EXPECT_TRUE(e.Calls.empty());
}

// Kind 16 turns the flags into a bool that is true for exactly 1. So 2 and -1, though non-zero,
// give false.
TEST(ImportKinds, ThreadModeOnlyForFlagOne) {
  for (int32_t flags : {1, 0, 2, -1}) {
    TRecordingEngine e;
    e.Import(16, flags, nullptr, 0);
    EXPECT_EQ(e.Calls.at(0).Flags, flags == 1 ? 1 : 0) << flags;
  }
  // The unmodified engine answers 0 for kind 16.
  TCryptoEngine base;
  EXPECT_EQ(base.Import(16, 1, nullptr, 0), 0);
}

// Signatures the engine stores as callbacks; Import receives their addresses through its data
// pointer.
int32_t KIT_STDCALL DelKeyCallback(const char16_t*, const void*, int32_t) { return 1; }
int32_t KIT_STDCALL ShowInfoCallback(int32_t, const char16_t*) { return 0; }

// The using declarations make these inherited members public, so the test can read what Import
// stored.
class TExposedEngine : public TCryptoEngine {
 public:
  using TCryptoEngine::FDelKeyRequestFunc;
  using TCryptoEngine::FhWindow;
  using TCryptoEngine::FShowInfoFunc;
};

// A global because the debug callback is a plain function with no context argument; each test
// clears it before installing the callback.
std::vector<std::u16string> gLogLines;
void KIT_STDCALL CollectLog(const char16_t* text) { gLogLines.emplace_back(text); }

TEST(ImportKinds, BaseClassStoresCallbacksAndWindow) {
  TExposedEngine e;
  // For kind 18 the data pointer is itself the function, not a pointer to one.
  EXPECT_EQ(e.Import(18, 0, reinterpret_cast<const void*>(&DelKeyCallback), 0), 0);
  EXPECT_EQ(e.FDelKeyRequestFunc, &DelKeyCallback);

  eng::TWindowHandle window = 0x1234;
  // Kind 19 reads the handle through the pointer, so the local variable must outlive the call.
  EXPECT_EQ(e.Import(19, 0, &window, 0), 0);
  EXPECT_EQ(e.FhWindow, 0x1234u) << "the handle aData points to, not aData itself";
  // A null pointer for kind 19 ends in an exception rather than a return code.
  EXPECT_THROW(e.Import(19, 0, nullptr, 0), std::exception) << "no pointer: a failure of the call";

  gLogLines.clear();
  // The callback is installed just around the kind-20 call and removed at once, so later code does
  // not log into gLogLines.
  fnd::SetCryptDebugCallBackProc(&CollectLog);
  EXPECT_EQ(e.Import(20, 0, reinterpret_cast<const void*>(&ShowInfoCallback), 0), 0);
  fnd::SetCryptDebugCallBackProc(nullptr);
  EXPECT_EQ(e.FShowInfoFunc, &ShowInfoCallback);
  // Kind 20 reports its own name through the debug log as well as storing the function.
  EXPECT_NE(std::find(gLogLines.begin(), gLogLines.end(), u"SetShowInfoCallBackFunction"), gLogLines.end());
}

// Every case uses distinct values: parameter size 5, flags 9, size 40. A mix-up between any two
// arguments would therefore show in the recorded call.
TEST(ExportObjectKinds, EachKindReachesItsOperationWithItsShape) {
  struct Case {
    int32_t kind;
    const char* op;
    char shape;  // A B C D E as in the operations' declarations
  };
  // Kinds 101 to 103 all reach ETokenReport and differ only in the type passed along. Kinds 20,
  // 26, 27 and 33 have their own tests.
  const Case cases[] = {
      {1, "ExportOpenKey", 'B'},
      {4, "ExportCrlsReport", 'A'},
      {5, "ExportCrlReportByFile", 'B'},
      {6, "ExportTransferContent", 'B'},
      {7, "ExportCertUIDBySign", 'C'},
      {8, "ExportRG_WO_dir_support", 'A'},
      {10, "ExportSignerDeviceName", 'C'},
      {11, "ExportRequestForNewKey", 'A'},
      {12, "ExportSelfOpenKeyPresenFlag", 'A'},
      {13, "ExportCashOpenKeySupport", 'A'},
      {14, "ExportKeyReportByBuffer", 'C'},
      {15, "ExportSignReportByBuffer", 'C'},
      {16, "ExportTransferByBuffer", 'C'},
      {17, "ExportParamCheckRes", 'A'},
      {18, "ExportObjectType18", 'E'},
      {19, "ExportCertificateFromSign", 'D'},
      {21, "ExportCheckDeviceList", 'A'},
      {22, "ExportDecryptedData", 'D'},
      {25, "ExportUIDByFile", 'D'},
      {28, "ExportOTPCertificate", 'D'},
      {29, "ReplaceOTPSignCertData", 'D'},
      {30, "ExportOTPSignReport", 'D'},
      {35, "ExportTokenSerialList", 'E'},
      {36, "ExportTokensInfo", 'E'},
      {37, "ExportSecKeyPath", 'E'},
      {38, "ExportKeyDeviceInfo", 'E'},
      {39, "ExportKeyGenParams", 'E'},
      {40, "ExportTokenNameList", 'E'},
      {41, "ExportKeyTextByBuffer", 'C'},
      {42, "PureSignData", 'D'},
      {43, "ExportContainerNamesList", 'E'},
      {44, "ExportCertificatesFromContainer", 'E'},
      {45, "SelectCertificate", 'E'},
      {46, "ExportFromPFX", 'E'},
      {47, "ExportKeyName", 'E'},
      {48, "ExportProvVersion", 'E'},
      {49, "SetKeyNewPassword", 'E'},
      {50, "GetPKeyAlgOID", 'E'},
      {51, "ExportTokenMechanismInfo", 'E'},
      {52, "ExportSignReader", 'D'},
      {53, "InstallSelfCertAndKey", 'D'},
      {54, "ExportCertIssuerName", 'C'},
      {55, "ExportCertName", 'C'},
      {56, "ExportCrlReportByBuffer", 'C'},
      {101, "ETokenReport", 'E'},
      {102, "ETokenReport", 'E'},
      {103, "ETokenReport", 'E'},
      {201, "OpenSSLSignData", 'E'},
  };
  const char param[] = "param";
  // The recording engine never writes to out; only its address is compared.
  char out[4];
  for (const Case& c : cases) {
    TRecordingEngine e;
    int32_t size = 40;
    EXPECT_EQ(e.ExportObject(c.kind, param, 5, 9, out, size), 1001) << c.kind;
    ASSERT_EQ(e.Calls.size(), 1u) << c.kind;
    const TCall& call = e.Calls[0];
    EXPECT_EQ(call.Op, c.op) << c.kind;
    EXPECT_EQ(call.Flags, 9) << c.kind;
    EXPECT_EQ(call.Data, out) << c.kind;
    EXPECT_EQ(call.DataSize, 40) << c.kind;
    // -7 is SizeAnswer, written by the operation into the caller's variable.
    EXPECT_EQ(size, -7) << c.kind << ": the size is passed by reference";
    // Shape A has no parameter block, so the parameter pointer must not be passed.
    EXPECT_EQ(call.ParamData, c.shape == 'A' ? nullptr : param) << c.kind;
    const bool passesParamSize = c.shape == 'C' || c.shape == 'D' || c.shape == 'E';
    EXPECT_EQ(call.ParamDataSize, passesParamSize ? 5 : 0) << c.kind;
    // Only shape E forwards a type, and it is the kind itself.
    EXPECT_EQ(call.DataType, c.shape == 'E' ? c.kind : 0) << c.kind;
  }
}

// The kinds tried are the gaps between listed kinds, the ends of each range and the extremes. The
// engine is shared, so the final check covers all of them.
TEST(ExportObjectKinds, UnlistedKindsAnswerMinusOneAndKeepTheSize) {
  TRecordingEngine e;
  char out[4];
  for (int32_t kind : {0, 2, 3, 9, 23, 24, 31, 32, 34, 57, 100, 104, 200, 202, -1, INT32_MAX}) {
    int32_t size = 33;
    EXPECT_EQ(e.ExportObject(kind, "p", 1, 0, out, size), -1) << kind;
    // A refused kind leaves the caller's size as it was.
    EXPECT_EQ(size, 33) << kind;
  }
  EXPECT_TRUE(e.Calls.empty());

  // The base class's own versions of these operations also answer -1 and keep the size, so an
  // engine that overrides nothing fails every listed kind.
  TCryptoEngine base;
  for (int32_t kind : {1, 4, 18, 35, 101, 201}) {
    int32_t size = 33;
    EXPECT_EQ(base.ExportObject(kind, "p", 1, 0, out, size), -1) << kind;
    EXPECT_EQ(size, 33) << kind;
  }
}

TEST(ExportObjectKinds, RandomBufferTakesTheSizeByValue) {
  TRecordingEngine e;
  char out[8];
  int32_t size = 8;
  // Kind 26 needs no parameter block; null with size 0 is accepted.
  EXPECT_EQ(e.ExportObject(26, nullptr, 0, 0, out, size), 1001);
  EXPECT_EQ(e.Calls.at(0).Op, "ExportRandomBuffer");
  EXPECT_EQ(e.Calls.at(0).DataSize, 8);
  // Unlike the other outputs, the caller's size is not overwritten.
  EXPECT_EQ(size, 8);
}

// Kind 27
class TCompatEngine : public TCryptoEngine {
 public:
  // Keeps what CheckSignAlgCompatible received and answers with the configured flag and result.
  std::u16string SeenName, SeenUID;
  int32_t Answer = 0;
  bool Compatible = true;
  int32_t CheckSignAlgCompatible(const std::u16string& EngineName, const std::u16string& UID,
                                 bool& bCompatible) override {
    SeenName = EngineName;
    SeenUID = UID;
    bCompatible = Compatible;
    return Answer;
  }
};

// The kind-27 trace. A null buffer is a size query that answers 4. A 3-byte buffer fails with -1
// and gets the needed size 4 without calling the engine. An 8-byte buffer gets 1 or 0 in its first
// four bytes only.
TEST(ExportObjectKinds, SignAlgCompatibleWritesAFourByteFlag) {
  TCompatEngine e;
  int32_t size = 0;
  // The parameter is UTF-16 text with its size in bytes: "UID7" plus its zero is 5 units of 2
  // bytes, giving 10.
  EXPECT_EQ(e.ExportObject(27, u"UID7", 10, 12, nullptr, size), 0);
  EXPECT_EQ(size, 4);
  size = 3;
  int32_t flag = -5;
  EXPECT_EQ(e.ExportObject(27, u"UID7", 10, 12, &flag, size), -1);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(flag, -5);
  EXPECT_EQ(e.SeenName, u"") << "not called for a short buffer";

  // The second element stays -5, showing that exactly four bytes are written.
  int32_t buffer[2] = {-5, -5};
  size = 8;
  EXPECT_EQ(e.ExportObject(27, u"UID7", 10, 12, buffer, size), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], -5);
  EXPECT_EQ(size, 8) << "the size is left as it was";
  EXPECT_EQ(e.SeenName, u"OpenSSL") << "aFlags is the 0-based number of the engine type";
  EXPECT_EQ(e.SeenUID, u"UID7");

  e.Compatible = false;
  // INT32_MAX is not an engine number, yet the call still succeeds and writes the flag.
  EXPECT_EQ(e.ExportObject(27, nullptr, 0, INT32_MAX, buffer, size), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(e.SeenName, u"") << "an unknown number gives an empty name";

  e.Answer = 9;
  buffer[0] = -5;
  // A non-zero engine result is returned as is, and the flag is left unwritten.
  EXPECT_EQ(e.ExportObject(27, u"U", 2, 0, buffer, size), 9);
  EXPECT_EQ(buffer[0], -5) << "nothing written on failure";

  TCryptoEngine base;
  // Without an override of CheckSignAlgCompatible, kind 27 fails with -1.
  EXPECT_EQ(base.ExportObject(27, u"U", 2, 0, buffer, size), -1);
}

// Kind 33
class TTokenEngine : public TCryptoEngine {
 public:
  // Answers a fixed 8-character ID so the expected sizes can be counted: "TOKEN-42" is 8 bytes.
  int32_t GetTokenID(std::string& sID) override {
    sID = "TOKEN-42";
    return 0;
  }
};

// The kind-33 trace. A null buffer asks the size, 8. A 7-byte buffer fails with -1 and gets 8. A
// 12-byte buffer receives the 8 bytes and size 8. Both the ID line and an error line must reach
// the debug log; the test does not tie the error line to one particular call.
TEST(ExportObjectKinds, TokenIDWithoutTerminator) {
  gLogLines.clear();
  fnd::SetCryptDebugCallBackProc(&CollectLog);
  TTokenEngine e;
  int32_t size = 0;
  EXPECT_EQ(e.ExportObject(33, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 8);
  char out[12];
  // Filling with '#' makes any byte written past the ID visible.
  std::memset(out, '#', sizeof out);
  size = 7;
  EXPECT_EQ(e.ExportObject(33, nullptr, 0, 0, out, size), -1);
  EXPECT_EQ(size, 8);
  size = 12;
  EXPECT_EQ(e.ExportObject(33, nullptr, 0, 0, out, size), 0);
  EXPECT_EQ(size, 8);
  // The ninth byte is still '#': no terminating zero is written.
  EXPECT_EQ(std::string(out, 9), "TOKEN-42#");

  TCryptoEngine base;
  size = 12;
  EXPECT_EQ(base.ExportObject(33, nullptr, 0, 0, out, size), -1);
  EXPECT_EQ(size, 12) << "unchanged without token support";
  fnd::SetCryptDebugCallBackProc(nullptr);

  auto logged = [](std::u16string_view line) {
    return std::find(gLogLines.begin(), gLogLines.end(), line) != gLogLines.end();
  };
  EXPECT_TRUE(logged(u"ExportTokenID - ID=TOKEN-42"));
  EXPECT_TRUE(logged(u"ExportTokenID - Error -1"));
}

// Kind 20: an engine whose signature is the UID's text and whose verification returns the signer.
class TCheckEngine : public TCryptoEngine {
 public:
  // The query size follows from this: 255 UTF-16 units at 2 bytes give 510.
  int32_t MaxUID = 255;
  int32_t SignResult = 0;
  std::u16string Signer = u"SIGNER";
  std::string SignedData;
  std::u16string SignedUID;

  int32_t GetMaxUIDLength() override { return MaxUID; }
  // Records the data and the UID it was asked to sign. A non-zero SignResult makes it fail before
  // anything is written; otherwise it checks the offered size and returns the 3-byte signature
  // "SIG".
  int32_t SignData(const void* mData, int32_t mSize, void* mSignData, int32_t& mSignSize,
                   char16_t* UID) override {
    SignedData.assign(static_cast<const char*>(mData), static_cast<std::size_t>(mSize));
    SignedUID = UID;
    if (SignResult) return SignResult;
    EXPECT_EQ(mSignSize, GetMaxSignatureLength());
    std::memcpy(mSignData, "SIG", 3);
    mSignSize = 3;
    return 0;
  }
  int32_t VerifyData(const void*, int32_t mSize, const void* mSignData, int32_t mSignSize,
                     char16_t* UID) override {
    // The signed text "Data for sign to check secret key ready" is 39 bytes long. Any other
    // length, or a signature other than the one SignData made, answers 77.
    if (mSize != 39 || mSignSize != 3 || std::memcmp(mSignData, "SIG", 3) != 0) return 77;
    EXPECT_EQ(UID[0], u'\0') << "verification starts with an empty UID";
    // Writes the signer and its zero, as engines do, up to their maximum.
    std::copy(Signer.c_str(), Signer.c_str() + Signer.size() + 1, UID);
    return 0;
  }
};

// The kind-20 trace. A null buffer queries 2 x MaxUID bytes. A smaller size fails with -1 and gets
// the needed size. On success, the UID in the buffer is signed with a fixed text, the signature is
// verified, and the signer found replaces the UID.
TEST(ExportObjectKinds, CheckedUIDSignsAndVerifiesWithinTheBuffer) {
  TCheckEngine e;
  int32_t size = 0;
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, nullptr, size), 0);
  EXPECT_EQ(size, 510) << "2 x the maximal UID length";
  size = 509;
  // 300 UTF-16 units are 600 bytes, more than any size passed; the size, not the vector's length,
  // is the limit under test.
  std::vector<char16_t> buffer(300, u'#');
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, buffer.data(), size), -1);
  EXPECT_EQ(size, 510);

  std::u16string uid = u"MYUID";
  std::copy(uid.c_str(), uid.c_str() + uid.size() + 1, buffer.begin());
  size = 510;  // the size the query gave is accepted
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, buffer.data(), size), 0);
  EXPECT_EQ(e.SignedData, "Data for sign to check secret key ready");
  EXPECT_EQ(e.SignedUID, u"MYUID");
  EXPECT_EQ(std::u16string(buffer.data()), u"SIGNER");
  // "SIGNER" is 6 units, so 12 bytes.
  EXPECT_EQ(size, 12) << "bytes of the UID without its zero";

  // A UID one short of the maximum fits with its zero in the minimal buffer of 2 x 20 bytes.
  e.MaxUID = 20;
  // 19 units need 20 with the zero, exactly the 40 bytes of a minimal buffer; the size then
  // reports 19 x 2 = 38.
  e.Signer = std::u16string(19, u'S');
  std::vector<char16_t> minimal(22, u'#');
  minimal[0] = u'\0';
  size = 40;
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, minimal.data(), size), 0);
  EXPECT_EQ(size, 38);
  EXPECT_EQ(std::u16string(minimal.data()), e.Signer);
  // Size 40 covers units 0 to 19, so unit 20 must keep its '#'.
  EXPECT_EQ(minimal[20], u'#') << "nothing written past the buffer";

  // A UID of the full maximum length: its zero does not fit in 40 bytes, so the call asks for 42 and
  // writes nothing; with 42 bytes it succeeds.
  e.Signer = std::u16string(20, u'S');
  // 20 units plus the zero need 21 x 2 = 42 bytes. The failing call reports 42, and the retry
  // reuses that size.
  minimal.assign(22, u'#');
  minimal[0] = u'\0';
  size = 40;
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, minimal.data(), size), -1);
  EXPECT_EQ(size, 42);
  EXPECT_EQ(minimal[1], u'#');
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, minimal.data(), size), 0);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(std::u16string(minimal.data()), e.Signer);

  // A UID on entry without a zero inside the buffer is read no further than the buffer.
  std::fill(minimal.begin(), minimal.end(), u'Q');
  // With 42 bytes the UID is read to at most 21 units, all of them 'Q', since no zero is found.
  size = 42;
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, minimal.data(), size), 0);
  EXPECT_EQ(e.SignedUID, std::u16string(21, u'Q'));

  e.SignResult = 31;
  size = 42;
  // The signing failure code is returned as is, and the size is not touched.
  EXPECT_EQ(e.ExportObject(20, nullptr, 0, 0, minimal.data(), size), 31);
  EXPECT_EQ(size, 42);
}

}  // namespace
