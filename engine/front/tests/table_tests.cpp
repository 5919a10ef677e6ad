// Engine types, function tables and the release of engine libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptSet.h"
#include "DbugIntf.h"
#include "engine_types.h"
#include "kittest.h"
#include "log_capture.h"

namespace {

using fronttest::LogCapture;

// Joins the test program's folder, the front_fixtures subfolder and the file name that
// kittest::LibraryFile gives for the base name, as for u"eng_t06".
std::u16string FixturePath(std::u16string_view baseName) {
  return kittest::TestProgramDir() + u"front_fixtures/" + kittest::LibraryFile(baseName);
}

class WithLog : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Clear();
    // Clearing both before and after installing the callback drops any line written during
    // installation, so each test sees only the lines its own calls produce.
    fnd::SetCryptDebugCallBackProc(&LogCapture::Callback);
    LogCapture::Clear();
  }
  // Removing the callback keeps later tests' output out of the shared capture.
  void TearDown() override { fnd::SetCryptDebugCallBackProc(nullptr); }
};

// Each row pairs a type name with the file of its family's library; a row with an empty file
// instead requires the emulation family.
TEST(EngineTypes, EveryTypeNamesItsLibrary) {
  struct Case {
    std::u16string_view type;
    std::u16string_view file;  // empty: the emulation table
  };
  const Case cases[] = {
      {u"Emulation/1.0", u""},
      {u"Emulation/2.0", u""},
      {u"Excellence/4.0", u"eng_t03.dll"},
      {u"LAN Crypto/2.35", u"eng_t04.dll"},
      {u"Verba-OW/4", u"eng_t05.dll"},
      {u"Message-PRO 1.1", u"eng_t06.dll"},
      {u"Crypto COM/2.2", u"eng_t07.dll"},
      {u"M-Pro v2.x", u"eng_magnacsp.dll"},
      {u"Ms Crypto API 2.0", u"eng_wincrypt.dll"},
      {u"M-Pro v1.34 (GOST PSE)", u"eng_t11.dll"},
      {u"CryptoPro CSP/1.1", u"eng_wincrypt.dll"},
      {u"Base Guard", u"eng_t12.dll"},
      {u"OpenSSL", u"eng_opentls.dll"},
      {u"Domain-K (c) Infotecs JSC.", u"eng_t14.dll"},
      {u"Validata Crypto Engine", u"eng_t15.dll"},
      {u"Crypto-C", u"eng_t16.dll"},
      {u"Tumar CSP", u"eng_t17.dll"},
      {u"CryptoCom 32x", u"eng_comcrypt.dll"},
      {u"Agava-C", u"eng_t19.dll"},
      {u"LirSSL", u"eng_t20.dll"},
      {u"SMS", u"eng_otptext.dll"},
      {u"Password", u"eng_otpword.dll"},
      {u"eToken Pass", u"eng_otptoken.dll"},
      {u"CryptoCom 33x", u"eng_t25.dll"},
      {u"ARD Token GOST", u"eng_p11token.dll"},
      {u"PayControl", u"eng_t27.dll"},
  };
  // ASSERT_NE stops the test at the first unknown type, because the branches below read
  // entry->Family.
  for (const Case& c : cases) {
    const front::TEngineTypeEntry* entry = front::FindEngineType(c.type);
    ASSERT_NE(entry, nullptr) << kittest::U8(c.type);
    if (c.file.empty()) {
      EXPECT_EQ(entry->Family, front::kEmulationFamily);
    } else {
      EXPECT_EQ(front::FamilyLibraryFile(entry->Family), c.file) << kittest::U8(c.type);
    }
  }
  // One family, one handle: the two CryptoAPI types share theirs.
  EXPECT_EQ(front::FindEngineType(u"CryptoPro CSP/1.1")->Family,
            front::FindEngineType(u"Ms Crypto API 2.0")->Family);
  // Every type the framework numbers is known here.
  for (int i = 1; i <= eng::kEngineTypeCount; ++i)
    EXPECT_NE(front::FindEngineType(eng::EngineTypeName(i)), nullptr);
  // The lookup is exact: other case, a trailing blank, the empty name and an unlisted version are
  // all refused.
  for (std::u16string_view unknown : {u"openssl", u"OpenSSL ", u"", u"Emulation/3.0", u"MS Crypto API 2.0"}) {
    EXPECT_EQ(front::FindEngineType(unknown), nullptr) << kittest::U8(unknown);
  }
}

TEST(FunctionTables, ReadyWhenEveryRequiredEntryIsThere) {
  front::TCryptEngineFunctions table;
  // A default-built table has no bound entries, so it must not count as ready.
  EXPECT_FALSE(front::FunctionsReady(table));
  // Any non-null value stands for a bound entry here; nothing is called.
  auto fake = [&table](auto& field) {
    // Casts the table's own address to the field's pointer type, which gives each entry a distinct
    // non-null value of the right type.
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(&table);
  };
// KIT_ENGINE_ENTRIES expands FILL once per entry, so every field is filled whatever its Need
// column says.
#define FILL(Index, Name, Result, Kind, Need, Params, Args, Call) fake(table.Name);
  KIT_ENGINE_ENTRIES(FILL)
#undef FILL
  EXPECT_TRUE(front::FunctionsReady(table));
  front::TCryptEngineFunctions optionalMissing = table;
  // HashData and ExportObject are optional: nulling both still leaves the table ready.
  optionalMissing.HashData = nullptr;
  optionalMissing.ExportObject = nullptr;
  EXPECT_TRUE(front::FunctionsReady(optionalMissing));
  front::TCryptEngineFunctions requiredMissing = table;
  // Nulling a single required entry, whether ConvertTransferToSignedRequest or GetCryptObj, is
  // enough to make the table not ready.
  requiredMissing.ConvertTransferToSignedRequest = nullptr;
  EXPECT_FALSE(front::FunctionsReady(requiredMissing));
  requiredMissing = table;
  requiredMissing.GetCryptObj = nullptr;
  EXPECT_FALSE(front::FunctionsReady(requiredMissing));
}

TEST(FunctionTables, BindingByNameLeavesMissingExportsNull) {
  struct Case {
    std::u16string_view library;
    bool ready;
    bool hasSignFile;
    bool hasHashData;
  };
  // eng_t03 lacks a required export, so it has no SignFile and its table is not ready; eng_t04 has
  // no HashData, yet its table is ready.
  const Case cases[] = {
      {u"eng_wincrypt", true, true, true},
      {u"eng_t03", false, false, true},
      {u"eng_t04", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kittest::U8(c.library));
    plat::ModuleHandle module = plat::LoadModule(FixturePath(c.library));
    ASSERT_NE(module, nullptr);
    front::TCryptEngineFunctions table;
    front::BindEngineFunctions(module, table);
    EXPECT_EQ(front::FunctionsReady(table), c.ready);
    EXPECT_EQ(table.SignFile != nullptr, c.hasSignFile);
    EXPECT_EQ(table.HashData != nullptr, c.hasHashData);
    // These two checks hold for all three fixtures, the unready eng_t03 included;
    // GetMaxFilePathLength is really called, with a null argument, and must answer 255.
    EXPECT_NE(table.ExportObject, nullptr);
    EXPECT_EQ(table.GetMaxFilePathLength(nullptr), 255);
    // Each case unloads the module it loaded, so the cases do not share a module reference.
    plat::UnloadModule(module);
  }
}

TEST_F(WithLog, EmulationTypesNeedNoLibrary) {
  front::TCryptoCollections collections;
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0"}) {
    front::TCryptEngineFunctions table;
    EXPECT_TRUE(collections.GetFunctionsForEngineType(type, table));
    EXPECT_TRUE(front::FunctionsReady(table));
  }
  // No family may hold a library handle: the emulation tables are produced without loading
  // anything.
  for (int family = 0; family < front::kFamilyCount; ++family)
    EXPECT_EQ(collections.FamilyHandle(family), nullptr);
  // Neither a successful lookup nor a ready check may write to the debug channel.
  EXPECT_TRUE(LogCapture::Snapshot().empty());
}

TEST_F(WithLog, UnknownTypesAreRefusedWithTheLogLine) {
  front::TCryptoCollections collections;
  front::TCryptEngineFunctions table;
  // "openssl" differs in case from the listed name, so it is refused and logs exactly one line
  // that names it.
  EXPECT_FALSE(collections.GetFunctionsForEngineType(u"openssl", table));
  EXPECT_FALSE(front::FunctionsReady(table));
  EXPECT_EQ(LogCapture::Snapshot(),
            std::vector<std::u16string>{u"GetFunctionsForEngineType - Functions not Ready for openssl"});
  LogCapture::Clear();
  // The empty name is refused without any log line.
  EXPECT_FALSE(collections.GetFunctionsForEngineType(u"", table));
  EXPECT_TRUE(LogCapture::Snapshot().empty());
}

TEST_F(WithLog, ReadyTablesAreReadInPlace) {
  front::TCryptoCollections collections;
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0"}) {
    const front::TEngineTypeEntry* entry = front::FindEngineType(type);
    ASSERT_NE(entry, nullptr);
    // Unlike GetFunctionsForEngineType, which copies into a caller's table, ReadyFunctions returns
    // a pointer to the table held by the collections object.
    const front::TCryptEngineFunctions* table = collections.ReadyFunctions(entry, type);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(front::FunctionsReady(*table));
    // The same table on every call, and the one a lookup copies.
    EXPECT_EQ(collections.ReadyFunctions(entry, type), table);
    front::TCryptEngineFunctions copy;
    ASSERT_TRUE(collections.GetFunctionsForEngineType(type, copy));
    EXPECT_EQ(copy.SignData, table->SignData);
    EXPECT_EQ(copy.ExportObject, table->ExportObject);
  }
  EXPECT_TRUE(LogCapture::Snapshot().empty());

  // Types without a ready table answer nullptr the way the lookup answers false, log line included.
  EXPECT_EQ(collections.ReadyFunctions(nullptr, u"openssl"), nullptr);
  EXPECT_EQ(collections.ReadyFunctions(nullptr, u"openssl"), nullptr);
  EXPECT_EQ(LogCapture::Snapshot(),
            (std::vector<std::u16string>{u"GetFunctionsForEngineType - Functions not Ready for openssl",
                                         u"GetFunctionsForEngineType - Functions not Ready for openssl"}));
  LogCapture::Clear();
  // As with the lookup, an empty name gives nullptr and no line.
  EXPECT_EQ(collections.ReadyFunctions(nullptr, u""), nullptr);
  EXPECT_TRUE(LogCapture::Snapshot().empty());
}

TEST_F(WithLog, ReleaseGivesBackOnlyTheReferenceTheFrontTook) {
  const std::u16string path = FixturePath(u"eng_t06");
  const std::u16string fileName = plat::ExtractFileName(path);
  // This is the host's own reference, which keeps the module loaded through the whole test.
  plat::ModuleHandle hostReference = plat::LoadModule(path);
  ASSERT_NE(hostReference, nullptr);

  // Not the front's: untouched.
  front::FreeEngineLibrary(hostReference, false);
  // With false, FreeEngineLibrary only logs its start line; the module stays loaded.
  EXPECT_NE(plat::FindLoadedModule(fileName), nullptr);
  const std::u16string name = plat::ModuleFileName(hostReference);
  // The handle is printed as the decimal integer value of its address; a handle at 4096 would
  // print as "4096".
  const std::u16string handleText =
      kittest::U16(std::to_string(reinterpret_cast<std::intptr_t>(hostReference)));
  EXPECT_EQ(LogCapture::Snapshot(), std::vector<std::u16string>{u"Start exec FrontLibFreeLibrary: \"" + name +
                                                                u"\" Handle: " + handleText});

  // The front's own reference: released once; the host's keeps the module.
  LogCapture::Clear();
  // Loading the same path again returns the same handle and adds a second reference, which
  // FreeEngineLibrary(…, true) then gives back.
  plat::ModuleHandle frontReference = plat::LoadModule(path);
  ASSERT_EQ(frontReference, hostReference);
  front::FreeEngineLibrary(frontReference, true);
  EXPECT_NE(plat::FindLoadedModule(fileName), nullptr);
  auto lines = LogCapture::Snapshot();
  // Expects four lines: the start line, before, after and check; only the last three are compared
  // below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], u"Before FreeLibrary \"" + name + u"\" Handle: " + handleText + u" Attempt: 1");
  // rfind(x, 0) == 0 is a starts-with test: the system error text after the prefix varies between
  // runs.
  EXPECT_EQ(
      lines[2].rfind(
          u"After FreeLibrary \"" + name + u"\" Handle: " + handleText + u" Attempt: 1. System error ", 0),
      0u);
  EXPECT_EQ(lines[3].rfind(
                u"Check loaded library \"" + fileName + u"\" Handle: " + handleText + u" Attempt: 1. ", 0),
            0u);

  plat::UnloadModule(hostReference);
  // Only after the host's unload is the module gone, which shows the front released exactly one
  // reference.
  EXPECT_EQ(plat::FindLoadedModule(fileName), nullptr);
}

}  // namespace
