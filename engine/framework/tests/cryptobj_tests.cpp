// The engine base class: defaults, parameters, sizes, texts, paths, files; the last-error holder, the
// provider-wrapper base and the engine type names.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cryp_dll.h"
#include "cryptobj.h"
#include "engine_types.h"
#include "exceptions.h"
#include "kittest.h"
#include "platform.h"

namespace {

using eng::TCryptoEngine;
using kittest::U16;
using kittest::U8;

// Gives the operations every engine class must give, so the base class's other defaults can be used.
class TPlainEngine : public TCryptoEngine {
 public:
  using TCryptoEngine::ExpandRootDir;
  using TCryptoEngine::ExpandRootPath;
  using TCryptoEngine::FParamNames;
  using TCryptoEngine::FParamsChanged;
  using TCryptoEngine::FParamValues;
  using TCryptoEngine::GetRemoteGenDir;

  // Copies the configured UID and its terminator only when the result is 0, so a failing result
  // leaves the caller's buffer untouched.
  int32_t GetCurrentUID(char16_t* CurrentUID) override {
    if (!CurrentUIDResult)
      std::copy(CurrentUIDText.c_str(), CurrentUIDText.c_str() + CurrentUIDText.size() + 1, CurrentUID);
    return CurrentUIDResult;
  }
  // Encodes both sizes in the result as mSize * 1000 + mSignSize, so a test can see what a
  // base-class caller passed; sizes 3 and 2 give 3002.
  int32_t VerifyData(const void*, int32_t mSize, const void*, int32_t mSignSize, char16_t*) override {
    return mSize * 1000 + mSignSize;
  }

  // The UID that GetCurrentUID reports; tests swap in texts that try to leave the user folder.
  std::u16string CurrentUIDText = u"U1";
  // A nonzero value makes GetCurrentUID fail with that code.
  int32_t CurrentUIDResult = 0;
};

std::u16string Text(const char16_t* buffer) { return buffer; }

// New folder names end with the build's path delimiter ("\" on win32).
const std::u16string kSep(1, plat::kPathDelimiter);

// Every default is called once from a table, and the out arguments w, a, n, match and token are
// shared, so their final values are checked after the loop.
TEST(CryptoEngineDefaults, FreshEngineAnswersItsDefaults) {
  TPlainEngine e;
  char16_t w[8] = u"x";
  char a[8] = "x";
  int32_t n = 0;
  eng::LongBool match = 0;
  std::string token = "old";
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  // Most size limits default to 255; the exceptions are the value limit at 1024, the transfer
  // limit at 4096, the sign addition at 510 and three encode additions at 765 (3 x 255).
  // Unsupported operations return -1.
  const Case cases[] = {
      {"GetMaxEncodeAddition", [&] { return e.GetMaxEncodeAddition(); }, 255},
      {"GetMaxSignatureLength", [&] { return e.GetMaxSignatureLength(); }, 255},
      {"GetMaxUIDLength", [&] { return e.GetMaxUIDLength(); }, 255},
      {"GetMaxCryptoParamNameLength", [&] { return e.GetMaxCryptoParamNameLength(); }, 255},
      {"GetMaxCryptoParamValueLength", [&] { return e.GetMaxCryptoParamValueLength(); }, 1024},
      {"GetMaxErrorStringLength", [&] { return e.GetMaxErrorStringLength(); }, 255},
      {"GetMaxPasswordLength", [&] { return e.GetMaxPasswordLength(); }, 255},
      {"GetMaxPublicKeyTransferSize", [&] { return e.GetMaxPublicKeyTransferSize(); }, 4096},
      {"GetMaxSignAddition", [&] { return e.GetMaxSignAddition(); }, 510},
      {"GetMaxMultiEncodeAddition(3)", [&] { return e.GetMaxMultiEncodeAddition(3); }, 765},
      {"GetMaxFilePathLength", [&] { return TCryptoEngine::GetMaxFilePathLength(); }, 255},
      {"GetRemoteGenType", [&] { return e.GetRemoteGenType(); }, 1},
      {"GetCryptoParamNumber", [&] { return e.GetCryptoParamNumber(); }, 0},
      {"GetMaxReportSize", [&] { return e.GetMaxReportSize(); }, -1},
      {"IsDifferentKeys", [&] { return e.IsDifferentKeys() ? 1 : 0; }, 0},
      {"SetCryptoParamValue(1)", [&] { return e.SetCryptoParamValue(1, u"v"); }, -1},
      {"IncludePublicKey", [&] { return e.IncludePublicKey(u"f"); }, -1},
      {"UpdateCertificateCash", [&] { return e.UpdateCertificateCash(u"u"); }, -1},
      {"RemoveCertificate", [&] { return e.RemoveCertificate(u"u"); }, -1},
      {"IncludeCRL", [&] { return e.IncludeCRL(u"f"); }, -1},
      {"GenerateNewSSK", [&] { return e.GenerateNewSSK(); }, -1},
      {"GenerateNewSEK", [&] { return e.GenerateNewSEK(); }, -1},
      {"IncludePublicEncodeKey", [&] { return e.IncludePublicEncodeKey(u"f"); }, -1},
      {"SignFile", [&] { return e.SignFile(u"f"); }, -1},
      {"VerifyFile", [&] { return e.VerifyFile(u"f", w); }, -1},
      {"RemoveSignaturesFromFile", [&] { return e.RemoveSignaturesFromFile(u"f"); }, -1},
      {"TransPrivateKeyFromFileToTM", [&] { return e.TransPrivateKeyFromFileToTM(); }, -1},
      {"TransSignatureFromFileToTM", [&] { return e.TransSignatureFromFileToTM(); }, -1},
      {"RemoteGenerateStart", [&] { return e.RemoteGenerateStart(a); }, -1},
      {"RemoteGenerateFinish", [&] { return e.RemoteGenerateFinish("t"); }, -1},
      {"ExcludeSelfPublicKeyTransfer", [&] { return e.ExcludeSelfPublicKeyTransfer(a); }, -1},
      {"IncludePublicKeyTransfer", [&] { return e.IncludePublicKeyTransfer("t"); }, -1},
      {"GetPublicKeyTransfer", [&] { return e.GetPublicKeyTransfer(u"u", a); }, -1},
      {"SavePublicKeyFromTransfer", [&] { return e.SavePublicKeyFromTransfer(u"d", "t"); }, -1},
      {"RemoteGenerateStartEx", [&] { return e.RemoteGenerateStartEx(u"u", a, n); }, -1},
      {"RemoteGenerateFinishEx", [&] { return e.RemoteGenerateFinishEx("t", n); }, -1},
      {"GetPublicKeyTransferByFile", [&] { return e.GetPublicKeyTransferByFile(a, u"f"); }, -1},
      {"IncludeCACertificateFromTransfer", [&] { return e.IncludeCACertificateFromTransfer("t"); }, -1},
      {"AddSign", [&] { return e.AddSign(a, n, w); }, -1},
      {"RemoveSignature", [&] { return e.RemoveSignature(a, n, w); }, -1},
      {"GetReport", [&] { return e.GetReport(u"u", w); }, -1},
      {"GetUIDByPublicKeyTransfer", [&] { return e.GetUIDByPublicKeyTransfer("t", w); }, -1},
      {"GetReportByTransfer", [&] { return e.GetReportByTransfer("t", w); }, -1},
      {"GetReportByFile", [&] { return e.GetReportByFile(u"f", w); }, -1},
      {"CreateDirStructure", [&] { return e.CreateDirStructure(u"s", u"c"); }, -1},
      {"CertAndRequestTransferMatch", [&] { return e.CertAndRequestTransferMatch("c", "r", match); }, 0},
      {"ConvertTransferToSignedRequest", [&] { return e.ConvertTransferToSignedRequest(a); }, -1},
      {"HashData", [&] { return e.HashData("x", 1, 0, a, n); }, -1},
      {"ShowCertificate", [&] { return e.ShowCertificate(u"u"); }, -1},
      {"GetUIDByCertIdent", [&] { return e.GetUIDByCertIdent(u"c", w); }, -1},
      {"InstallCertsInMyStore", [&] { return e.InstallCertsInMyStore(u"1.2"); }, -1},
      {"RegisterOIDInfo", [&] { return e.RegisterOIDInfo(u"1.2", u"n"); }, -1},
      {"GetParamInfo", [&] { return e.GetParamInfo(1, n, w, n); }, -1},
      {"GetTokenID", [&] { return e.GetTokenID(token); }, -1},
  };
  // Each failure is tagged with its case name, since a bare loop would not show which call failed.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // CertAndRequestTransferMatch returns 0 yet sets the flag to -1, the all-bits-set true value.
  EXPECT_EQ(match, -1) << "a match (all bits set)";
  EXPECT_EQ(token, "") << "GetTokenID empties the identifier";

  char16_t name[8] = u"junk";
  e.GetCryptoParamName(1, name);
  EXPECT_EQ(Text(name), u"");
  char16_t message[8] = u"junk";
  e.GetLastErrorMessage(message);
  EXPECT_EQ(Text(message), u"");
  // A fresh engine counts its parameters as changed.
  EXPECT_TRUE(e.FParamsChanged);
  EXPECT_EQ(e.RootPath(), u"");
  EXPECT_EQ(e.KeyTemplatePath(), u"");
  EXPECT_EQ(e.OnPasswordRequest(), nullptr);
  EXPECT_EQ(e.OnPasswordRequestEx(), nullptr);
  EXPECT_EQ(e.TMRequest(), nullptr);
  EXPECT_EQ(e.FiledCause().LastExceptionInfo(), u"");
}

// Uses TCryptoEngine itself, not the subclass, so each of these six operations reaches the base
// body that throws EAbstractError.
TEST(CryptoEngineDefaults, OperationsEveryEngineGivesRaiseInTheBaseClass) {
  TCryptoEngine e;
  char16_t uid[4] = u"";
  int32_t size = 0;
  char buffer[4] = {};
  EXPECT_THROW(e.GetEncodeUIDBySignUID(u"a", uid), eng::EAbstractError);
  EXPECT_THROW(e.GetCurrentUID(uid), eng::EAbstractError);
  EXPECT_THROW(e.EncodeData(buffer, size, uid), eng::EAbstractError);
  EXPECT_THROW(e.DecodeData(buffer, size, uid), eng::EAbstractError);
  EXPECT_THROW(e.SignData(buffer, 1, buffer, size, uid), eng::EAbstractError);
  EXPECT_THROW(e.VerifyData(buffer, 1, buffer, 1, uid), eng::EAbstractError);
}

// The base call passes its sizes through to VerifyData, so 3 data bytes and 2 sign bytes come back
// as 3002 through TPlainEngine's encoding.
TEST(CryptoEngineDefaults, VerifyWithoutValidityCheckVerifiesFully) {
  TPlainEngine e;
  EXPECT_EQ(e.VerifySignWOCheckValidity("abc", 3, "sg", 2, nullptr), 3002);
}

TEST(CryptoEngineTexts, ErrorStringNamesTheCode) {
  TCryptoEngine e;
  // Zero, a negative and both int32 limits, so the code must be printed as signed 32-bit with no
  // overflow.
  for (int32_t code : {-5, 0, 2147483647, -2147483647 - 1}) {
    char16_t text[64];
    e.GetCryptoErrorString(code, text);
    EXPECT_EQ(U8(text), "CRYPTO ENGINE ERROR : " + std::to_string(code));
  }
  e.GetCryptoErrorString(1, nullptr);  // no buffer: nothing happens
}

TEST(CryptoEngineParameters, NamesValuesAndRanges) {
  TPlainEngine e;
  // The second name and value are empty, and the third value is 2000 units long, beyond the 1024
  // maximum.
  e.FParamNames = {u"Alpha", u"", u"Gamma"};
  e.FParamValues = {u"1", u"", std::u16string(2000, u'v')};
  e.FParamsChanged = false;
  EXPECT_EQ(e.GetCryptoParamNumber(), 3);

  struct Case {
    int32_t index;
    std::u16string name, value;
  };
  // Indexes are one-based: 0 and 4 fall outside and read as empty, and the long value comes back
  // cut to 1023 units plus its terminator.
  const Case cases[] = {
      {0, u"", u""}, {1, u"Alpha", u"1"}, {2, u"", u""}, {3, u"Gamma", std::u16string(1023, u'v')},
      {4, u"", u""},
  };
  for (const Case& c : cases) {
    // Buffers are prefilled with '#' so the check at index 1024 catches any write past the 1023
    // units and terminator.
    std::u16string name(300, u'#'), value(1100, u'#');
    e.GetCryptoParamName(c.index, name.data());
    e.GetCryptoParamValue(c.index, value.data());
    EXPECT_EQ(Text(name.c_str()), c.name) << c.index;
    EXPECT_EQ(Text(value.c_str()), c.value) << c.index;
    EXPECT_EQ(value[1024], u'#') << "nothing written past the value's maximum";
  }

  // Setting a value marks the parameters changed again, and a null value stores an empty string.
  EXPECT_EQ(e.SetCryptoParamValue(2, u"new"), 0);
  EXPECT_TRUE(e.FParamsChanged);
  EXPECT_EQ(e.FParamValues[1], u"new");
  EXPECT_EQ(e.SetCryptoParamValue(2, nullptr), 0);
  EXPECT_EQ(e.FParamValues[1], u"");
  // Indexes outside 1..3, including 0 and negatives, fail with -1.
  for (int32_t outside : {0, 4, -1}) EXPECT_EQ(e.SetCryptoParamValue(outside, u"x"), -1);
}

TEST(CryptoEngineSizes, AdditionsFollowTheVirtualSizes) {
  // TSmall shrinks both sizes so the test can tell that the additions call the virtual overrides;
  // 1000 + 255 = 1255 shows the sign addition is the signature length plus 255.
  struct TSmall : TPlainEngine {
    int32_t GetMaxEncodeAddition() override { return 100; }
    int32_t GetMaxSignatureLength() override { return 1000; }
  } small;
  TPlainEngine plain;
  struct Case {
    const char16_t* uids;
    int32_t pieces;
  };
  // Pieces count as semicolons plus one: null and empty count as one, a trailing ';' adds an empty
  // piece, and ";;" gives three.
  const Case cases[] = {{nullptr, 1}, {u"", 1}, {u"A", 1}, {u"A;B;C", 3}, {u"A;", 2}, {u";;", 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(plain.GetMaxAdditionEx(c.uids), 255 * c.pieces);
    EXPECT_EQ(small.GetMaxAdditionEx(c.uids), 100 * c.pieces);
  }
  EXPECT_EQ(small.GetMaxSignAddition(), 1255);
  EXPECT_EQ(small.GetMaxMultiEncodeAddition(4), 400);
  // 100 x 100000000 does not fit in int32, so the result is clamped at INT32_MAX.
  EXPECT_EQ(small.GetMaxMultiEncodeAddition(100000000), INT32_MAX) << "no overflow";
}

TEST(CryptoEngineMoveSafe, CopiesAtMostTheLimit) {
  char16_t dest[8];
  // A null source, a null destination or a zero limit each return false.
  EXPECT_FALSE(TCryptoEngine::MoveSafe(nullptr, dest, 4));
  EXPECT_FALSE(TCryptoEngine::MoveSafe(u"abc", nullptr, 4));
  EXPECT_FALSE(TCryptoEngine::MoveSafe(u"abc", dest, 0));
  std::fill(std::begin(dest), std::end(dest), u'#');
  // A limit of 4 copies four units and puts the terminator at dest[4]; dest[5] keeps its '#', so
  // nothing is written past the terminator.
  EXPECT_TRUE(TCryptoEngine::MoveSafe(u"abcdef", dest, 4));
  EXPECT_EQ(Text(dest), u"abcd");
  EXPECT_EQ(dest[5], u'#');
  EXPECT_TRUE(TCryptoEngine::MoveSafe(u"ab", dest, 4));
  EXPECT_EQ(Text(dest), u"ab");
}

TEST(CryptoEnginePureSign, HexTextWithSizeProtocol) {
  TCryptoEngine e;
  const uint8_t sign[] = {0x0A, 0xFF, 0x00};
  int32_t len = 0;
  // A null output asks for the size: 3 bytes give 6 hex digits plus a terminator, so 7.
  EXPECT_EQ(e.GetPureSign(sign, 3, 0, nullptr, len), 0);
  EXPECT_EQ(len, 7);

  char out[16];
  std::memset(out, '#', sizeof out);
  len = 6;
  // A length that is too small fails, reports the needed 7 and leaves the buffer unwritten.
  EXPECT_EQ(e.GetPureSign(sign, 3, 0, out, len), -1);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(out[0], '#');
  len = 7;
  EXPECT_EQ(e.GetPureSign(sign, 3, 0, out, len), 0);
  // Upper-case hex, two digits per byte, with the terminator at out[6]; out[7] stays untouched.
  EXPECT_STREQ(out, "0AFF00");
  EXPECT_EQ(out[7], '#');

  // A null signature or a zero size fails with -1.
  EXPECT_EQ(e.GetPureSign(nullptr, 3, 0, out, len), -1);
  EXPECT_EQ(e.GetPureSign(sign, 0, 0, out, len), -1);

  std::vector<uint8_t> big(256, 0x11);
  len = 0;
  ASSERT_EQ(e.GetPureSign(big.data(), 256, 0, nullptr, len), 0);
  std::string text(static_cast<std::size_t>(len), '\0');
  ASSERT_EQ(e.GetPureSign(big.data(), 256, 0, text.data(), len), 0);
  // Of the 256 bytes, the first 255 fill 510 hex digits, then the separator follows, then the
  // 256th byte's digits.
  EXPECT_EQ(text.substr(510, 5), " \r\n11") << "a new group of 255 bytes starts with a blank and CR LF";
}

class CryptoEngineFiles : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder and a fresh engine.
  kittest::TempDir dir;
  TPlainEngine e;
};

TEST_F(CryptoEngineFiles, SaveSignedDataToFileWritesDataThenSignature) {
  const std::u16string file = dir / u"signed.bin";
  // Zero data size, a negative sign size, null data and an empty file name all return 0 without
  // writing; the first two are also checked for an absent file.
  EXPECT_EQ(e.SaveSignedDataToFile("abc", 0, "sg", 2, file.c_str()), 0);
  EXPECT_FALSE(plat::FileExists(file)) << "no data: nothing written";
  EXPECT_EQ(e.SaveSignedDataToFile("abc", 3, "sg", -1, file.c_str()), 0);
  EXPECT_FALSE(plat::FileExists(file));
  EXPECT_EQ(e.SaveSignedDataToFile(nullptr, 3, "sg", 2, file.c_str()), 0);
  EXPECT_EQ(e.SaveSignedDataToFile("abc", 3, "sg", 2, u""), 0);

  // A zero sign size writes the data alone.
  EXPECT_EQ(e.SaveSignedDataToFile("abc", 3, "sg", 0, file.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(file), "abc");
  // The file is replaced, not appended to: "abcd" plus "sg" overwrites the earlier "abc".
  EXPECT_EQ(e.SaveSignedDataToFile("abcd", 4, "sg", 2, file.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(file), "abcdsg");
  EXPECT_EQ(e.SaveSignedDataToFile("xy", 2, nullptr, 5, file.c_str()), 0);
  EXPECT_EQ(kittest::ReadFile(file), "xy") << "no signature pointer: the data alone, never stray bytes";

  const std::u16string missingFolder = dir / u"missing\\sub\\file.bin";
  // A path whose folders do not exist fails with -106 instead of creating them.
  EXPECT_EQ(e.SaveSignedDataToFile("abc", 3, "sg", 2, missingFolder.c_str()), -106);
}

TEST_F(CryptoEngineFiles, SaveSignedDataToFileExpandsTheRootMacro) {
  // SetRootPath adds the delimiter, and %OrvelRoot% is replaced by the root before the file is
  // written.
  e.SetRootPath(dir.path());
  EXPECT_EQ(e.SaveSignedDataToFile("abc", 3, "d", 1, u"%OrvelRoot%\\out.bin"), 0);
  // On win32 the expanded path is upper-cased; the file system there ignores case.
  EXPECT_EQ(kittest::ReadFile(dir / u"out.bin"), "abcd");
}

TEST_F(CryptoEngineFiles, RemoteGenDirIsTheUsersFolderWhenItExists) {
  // The template folder is the fallback answer whenever no usable user folder exists.
  e.SetKeyTemplatePath(dir / u"tmpl");
  const std::u16string folder = dir.path();
  EXPECT_EQ(e.GetRemoteGenDir(folder), e.KeyTemplatePath()) << "no RGU1 folder yet";
  // Once RGU1 exists (RG followed by the current UID U1), the answer becomes that folder with a
  // trailing delimiter.
  ASSERT_TRUE(plat::CreateDir(folder + u"RGU1"));
  EXPECT_EQ(e.GetRemoteGenDir(folder), folder + u"RGU1" + kSep);
  ASSERT_TRUE(plat::CreateDir(folder + u"RGU1" + kSep + u"x"));
  // Each UID here would reach a folder below or outside the user's own; even though RGU1\x now
  // exists, every one of them falls back to the template.
  for (const char16_t* escaping : {u"U1\\x", u"U1/x", u"..", u"C:x"}) {
    e.CurrentUIDText = escaping;
    EXPECT_EQ(e.GetRemoteGenDir(folder), e.KeyTemplatePath()) << U8(escaping);
  }
  // A failing GetCurrentUID also falls back to the template.
  e.CurrentUIDResult = 5;
  EXPECT_EQ(e.GetRemoteGenDir(folder), e.KeyTemplatePath()) << "no current UID";
}

TEST(CryptoEnginePaths, RootAndTemplateFoldersEndWithADelimiter) {
  TPlainEngine e;
  // A delimiter is appended only when the path lacks one, and an empty root stays empty rather
  // than becoming a lone delimiter.
  e.SetRootPath(u"C:\\Bank");
  EXPECT_EQ(e.RootPath(), u"C:\\Bank" + kSep);
  e.SetRootPath(u"C:\\Bank\\");
  EXPECT_EQ(e.RootPath(), u"C:\\Bank\\");
  e.SetRootPath(u"/srv/bank/");
  EXPECT_EQ(e.RootPath(), u"/srv/bank/") << "either delimiter ends a folder";
  e.SetRootPath(u"");
  EXPECT_EQ(e.RootPath(), u"");

  e.SetKeyTemplatePath(u"D:\\tmpl");
  EXPECT_EQ(e.KeyTemplatePath(), u"D:\\tmpl" + kSep);
  e.SetKeyTemplatePath(u"");
  EXPECT_EQ(e.KeyTemplatePath(), u"") << "an empty folder is cleared, not the drive's root";
}

TEST(CryptoEnginePaths, RootMacroExpansion) {
  TPlainEngine e;
  e.SetRootPath(u"C:\\Bank\\");
  // Expanded paths are upper-cased where the file system ignores case.
  auto expanded = [](std::u16string_view path) {
    return plat::kWindows ? plat::UpperCasePath(path) : std::u16string(path);
  };
  struct Case {
    std::u16string path, expected;
  };
  const Case cases[] = {
      {u"%orvelroot%\\keys\\a.key", expanded(u"C:\\Bank\\keys\\a.key")},
      {u"%OrvelRoot%keys", expanded(u"C:\\Bank\\keys")},
      {u"%OrvelRoot%", expanded(u"C:\\Bank\\")},
      {u"D:\\Keys\\a.key", u"D:\\Keys\\a.key"},
      {u"x%OrvelRoot%", u"x%OrvelRoot%"},
      {u"%OrvelRoo", u"%OrvelRoo"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(e.ExpandRootPath(c.path), c.expected) << U8(c.path);
  EXPECT_EQ(plat::UpperCasePath(u"C:\\Bank\\keys"), plat::kWindows ? u"C:\\BANK\\KEYS" : u"C:\\Bank\\keys");

  // A lone letter becomes that drive's root (c gives c:\), a missing delimiter is added, and empty
  // stays empty.
  const Case dirs[] = {{u"", u""}, {u"c", u"c:\\"}, {u"D:\\x\\", u"D:\\x\\"}, {u"D:\\x", u"D:\\x" + kSep}};
  for (const Case& c : dirs) EXPECT_EQ(e.ExpandRootDir(c.path), c.expected) << U8(c.path);
  e.SetKeyTemplatePath(u"%OrvelRoot%\\tmpl");
  EXPECT_EQ(e.KeyTemplatePath(), expanded(u"C:\\Bank\\tmpl" + kSep));
}

TEST(SyncExceptStr, KeepsTheLastTextWhole) {
  eng::TSyncExceptStr holder;
  EXPECT_EQ(holder.LastExceptionInfo(), u"");
  holder.SetLastExceptionInfo(u"first");
  holder.SetLastExceptionInfo(u"second");
  EXPECT_EQ(holder.LastExceptionInfo(), u"second");

  // Two writers alternate texts of 500 and 700 units while two readers check that each read is one
  // whole text; "second" is allowed because a reader may run before any write.
  const std::u16string a(500, u'a'), b(700, u'b');
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) holder.SetLastExceptionInfo(t ? a : b);
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::u16string s = holder.LastExceptionInfo();
        if (s != a && s != b && s != u"second") torn = true;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(torn);
}

TEST(SyncExceptStr, ExceptionInfoText) {
  try {
    // MakeExceptionInfo reads the exception in flight, so it is called inside the catch block; its
    // text takes the form "Class.Method: ExceptionType: message".
    throw fnd::Exception("bad thing");
  } catch (...) {
    EXPECT_EQ(eng::MakeExceptionInfo(u"TOSSLEngine", u"CheckSignAlgCompatible"),
              u"TOSSLEngine.CheckSignAlgCompatible: Exception: bad thing");
  }
}

TEST(SyncExceptStr, EngineStoresTheFailureOfAnOperation) {
  struct TFailing : TPlainEngine {
    int32_t SignFile(const char16_t*) override {
      try {
        // A standard bad_alloc is reported under the name EOutOfMemory, and StoreLastException
        // records the text and returns the code it was given.
        throw std::bad_alloc();
      } catch (...) {
        return StoreLastException(u"TFailing", u"SignFile", -14);
      }
    }
  } e;
  EXPECT_EQ(e.SignFile(u"f"), -14);
  EXPECT_EQ(e.FiledCause().LastExceptionInfo(), u"TFailing.SignFile: EOutOfMemory: Out of memory");
}

TEST(EngineTypes, NamesByNumber) {
  struct Case {
    int64_t index;
    std::u16string name;
  };
  // Covers both ends of the range (1 and 27), the repeated name at 21, and indexes just outside on
  // each side.
  const Case cases[] = {
      {0, u""},
      {28, u""},
      {-1, u""},
      {1, u"Emulation/1.0"},
      {2, u"Emulation/2.0"},
      {9, u"Ms Crypto API 2.0"},
      {10, u"M-Pro v2.x"},
      {13, u"OpenSSL"},
      {21, u"Emulation/1.0"},
      {26, u"ARD Token GOST"},
      {27, u"PayControl"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::u16string(eng::EngineTypeName(c.index)), c.name) << c.index;
}

TEST(CryptoDll, FreshWrapperReportsNothingLoaded) {
  // An empty subclass gives a wrapper that has not loaded any library.
  struct TWrapper : eng::TCrypto_DLL {
  } wrapper;
  // Both checks report false before any library is loaded.
  EXPECT_FALSE(wrapper.IsLibraryLoaded());
  EXPECT_FALSE(wrapper.IsAllFunctionInited());
}

}  // namespace
