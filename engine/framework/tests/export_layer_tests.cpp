// The export layer as the front library sees it: fixture engine libraries, one per library policy,
// loaded from their own folder and bound by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine_interface.h"
#include "export_table.h"
#include "kittest.h"
#include "platform.h"

namespace {

using kittest::U8;

// The fixture libraries sit in a folder under the test program's directory. The trailing delimiter
// lets a file name be appended directly.
std::u16string FixtureDir() {
  return kittest::TestProgramDir() + u"framework_fixtures" + plat::kPathDelimiter;
}

// operationResult is what entries of the operation kind answer on failure. installCertsResult is
// kept apart because wincrypt answers -1 there but 3 elsewhere. keepsLibraryRoot tells whether a
// second, different root is ignored and the first root's folders are put on the PATH.
struct TPolicyCase {
  const char16_t* library;
  int32_t operationResult;
  int32_t installCertsResult;
  bool keepsLibraryRoot;
};

// Only the p11token library adopts a later, different root.
const TPolicyCase kPolicies[] = {
    {u"fx_engine_wincrypt", 3, -1, true},   {u"fx_engine_magnacsp", -102, -102, true},
    {u"fx_engine_opentls", -14, -14, true}, {u"fx_engine_otp", -2, -2, true},
    {u"fx_engine_p11token", -2, -2, false},
};

// The 78 entry points of one library, bound by name as the front library binds them.
struct TBoundLibrary {
// One function-pointer field per entry of the engine entry table, typed from the entry's name.
#define KIT_TABLE_FIELD(Index, Name, Result, Kind, Need, Params, Args, Call) eng::T##Name Name = nullptr;
  KIT_ENGINE_ENTRIES(KIT_TABLE_FIELD)
#undef KIT_TABLE_FIELD
  plat::ModuleHandle Module = nullptr;

  // If loading fails, Module and every entry stay null; each test checks Module before calling
  // anything.
  explicit TBoundLibrary(const char16_t* library) {
    Module = plat::LoadModule(FixtureDir() + kittest::LibraryFile(library));
    if (!Module) return;
#define KIT_BIND_FIELD(Index, Name, Result, Kind, Need, Params, Args, Call) \
  Name = plat::FindFunction<eng::T##Name>(Module, #Name);
    KIT_ENGINE_ENTRIES(KIT_BIND_FIELD)
#undef KIT_BIND_FIELD
  }
  // Copying is deleted below, so the module is unloaded exactly once.
  ~TBoundLibrary() {
    if (Module) plat::UnloadModule(Module);
  }
  TBoundLibrary(const TBoundLibrary&) = delete;
  TBoundLibrary& operator=(const TBoundLibrary&) = delete;
};

// Calls an entry with every argument value-initialised: null engine, null pointers, zero numbers.
template <class R, class... A>
R CallWithDefaults(R(KIT_STDCALL* fn)(A...)) {
  // A{}... value-initialises each parameter type: pointers become null and numbers zero.
  return fn(A{}...);
}

// Calls an entry with default arguments and checks the answer its kind gives on failure.
template <class R, class... A>
void CheckFailureResult(const char* name, int index, eng::TResultKind kind, R(KIT_STDCALL* fn)(A...),
                        const TPolicyCase& policy) {
  // Void entries have no answer to check; the call only has to return. Pointer-returning entries
  // must answer null.
  if constexpr (std::is_void_v<R>) {
    CallWithDefaults(fn);
  } else if constexpr (std::is_pointer_v<R>) {
    EXPECT_EQ(CallWithDefaults(fn), nullptr) << name;
  } else {
    // Queries fail with -1, operations with the policy's code, and other kinds with 0. For
    // fx_engine_wincrypt, for example, an operation entry must answer 3.
    int32_t expected = kind == eng::TResultKind::Query       ? -1
                       : kind == eng::TResultKind::Operation ? policy.operationResult
                                                             : 0;
    if (index == 47) expected = 255;  // GetMaxFilePathLength needs no engine
    // Entry 73 answers the policy's own install result rather than its kind's.
    if (index == 73) expected = policy.installCertsResult;
    EXPECT_EQ(CallWithDefaults(fn), expected) << name;
  }
}

// Each test below runs once for every entry of kPolicies.
class ExportLayer : public ::testing::TestWithParam<TPolicyCase> {};

// Read from the library file itself: the exported names must be the entry table plus the
// debug-callback setter. Sorted differences in both directions report extra and missing names
// apart.
TEST_P(ExportLayer, ExportsTheInterfaceUndecorated) {
  std::vector<std::string> expected;
  for (const eng::TEngineEntryInfo& entry : eng::kEngineEntries) expected.emplace_back(entry.Name);
  expected.emplace_back("SetCryptDebugCallBackProc");
  std::sort(expected.begin(), expected.end());

  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(fxtest::ReadExportNames(FixtureDir() + kittest::LibraryFile(GetParam().library), names, error))
      << error;
  std::sort(names.begin(), names.end());
  std::vector<std::string> extra, missing;
  std::set_difference(names.begin(), names.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), names.begin(), names.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  // The count also catches a name that is exported twice.
  EXPECT_EQ(names.size(), std::size_t{eng::kEngineEntryCount} + 1) << "each name once";
}

TEST_P(ExportLayer, EveryExportAnswersAFailureWithItsKindsResult) {
  const TPolicyCase& policy = GetParam();
  TBoundLibrary lib(policy.library);
  // On a failed load the platform's last error is shown.
  ASSERT_NE(lib.Module, nullptr) << plat::LastError();
  // A null engine makes every call that reaches an engine fail inside the library.
#define KIT_CHECK_ENTRY(Index, Name, Result, Kind, Need, Params, Args, Call) \
  ASSERT_NE(lib.Name, nullptr) << #Name;                                     \
  CheckFailureResult(#Name, Index, KIT_RESULT_KIND_##Kind, lib.Name, policy);
  KIT_ENGINE_ENTRIES(KIT_CHECK_ENTRY)
#undef KIT_CHECK_ENTRY
}

TEST_P(ExportLayer, ExceptionsOfTheEngineStayInsideTheLibrary) {
  const TPolicyCase& policy = GetParam();
  TBoundLibrary lib(policy.library);
  ASSERT_NE(lib.Module, nullptr);
  // Neither a constructor that throws nor an unknown type name escapes the library; both give a
  // null engine.
  EXPECT_EQ(lib.GetCryptObj(u"Throw on create"), nullptr);
  EXPECT_EQ(lib.GetCryptObj(u"No such type"), nullptr);

  void* e = lib.GetCryptObj(u"Throwing");
  ASSERT_NE(e, nullptr);
  // Queries
  EXPECT_EQ(lib.GetMaxUIDLength(e), -1);
  EXPECT_EQ(lib.GetCryptoParamNumber(e), -1) << "out of memory";
  EXPECT_EQ(lib.IsDifferentKeys(e), -1) << "a non-standard exception; reads as true";
  // Procedures
  char16_t name[8] = u"keep";
  // A failing procedure leaves the caller's output buffer untouched.
  lib.GetCryptoParamName(e, 1, name);
  EXPECT_EQ(std::u16string(name), u"keep");
  lib.ClearCash(e);
  // Operations
  int32_t size = 10;
  char16_t uid[8] = u"";
  char sign[16];
  EXPECT_EQ(lib.SignData(e, "abc", 3, sign, &size, uid), policy.operationResult);
  // EncodeData fails with the policy's code even though the engine does not produce it.
  EXPECT_EQ(lib.EncodeData(e, sign, &size, uid), policy.operationResult) << "not given by the engine";
  EXPECT_EQ(lib.UpdateCertificateCash(e, uid), policy.operationResult);
  EXPECT_EQ(lib.Import(e, 1, 0, "x", 1), policy.operationResult);
  EXPECT_EQ(lib.ExportObject(e, 1, nullptr, 0, 0, sign, &size), policy.operationResult);
  int32_t type = 0;
  EXPECT_EQ(lib.GetParamInfo(e, 1, &type, nullptr, &size), policy.operationResult);
  // This entry answers the install result, which for wincrypt differs from operationResult.
  EXPECT_EQ(lib.InstallCertsInMyStore(e, u"1.2"), policy.installCertsResult);
  lib.DoneEngine(e);
}

TEST_P(ExportLayer, ShapesOfTheLayer) {
  const TPolicyCase& policy = GetParam();
  TBoundLibrary lib(policy.library);
  ASSERT_NE(lib.Module, nullptr);
  // Destroying a null engine must simply return.
  lib.DoneEngine(nullptr);
  EXPECT_EQ(lib.GetMaxFilePathLength(reinterpret_cast<void*>(uintptr_t{0x1234})), 255) << "any pointer";

  // Only exact engine names are compatible; a case difference or a null name answers 0.
  EXPECT_EQ(lib.CheckCompatibles(u"OpenSSL"), 1);
  EXPECT_EQ(lib.CheckCompatibles(u"Ms Crypto API 2.0"), 1);
  EXPECT_EQ(lib.CheckCompatibles(u"openssl"), 0) << "exact comparison";
  EXPECT_EQ(lib.CheckCompatibles(u"M-Pro v2.x"), 0);
  EXPECT_EQ(lib.CheckCompatibles(nullptr), 0);

  void* e = lib.GetCryptObj(u"Fixture");
  ASSERT_NE(e, nullptr);
  // GetReport is the fixture engine's window onto its state: the text asked for names the value
  // returned in a 512-unit buffer.
  auto report = [&](const char16_t* what) {
    char16_t text[512] = u"";
    EXPECT_EQ(lib.GetReport(e, what, text), 0);
    return std::u16string(text);
  };
  EXPECT_EQ(lib.IsDifferentKeys(e), -1) << "true is all bits set";
  EXPECT_EQ(lib.UpdateCertificateCash(e, u"UID"), 0) << "not supported: the caches are cleared instead";
  // "resets" counts the cache clears, and after one UpdateCertificateCash it is 1.
  EXPECT_EQ(report(u"resets"), u"1");
  lib.SetRemoteGeneratePath(e, u"D:\\tmpl");
  // The template path is stored with a trailing delimiter added.
  EXPECT_EQ(report(u"template"), u"D:\\tmpl" + std::u16string(1, plat::kPathDelimiter));

  eng::LongBool match = 0;
  EXPECT_EQ(lib.CertAndRequestTransferMatch(e, "c", "r", &match), 0);
  // A true LongBool reads back as -1.
  EXPECT_EQ(match, -1);
  EXPECT_EQ(lib.CertAndRequestTransferMatch(e, "c", "r", nullptr), policy.operationResult)
      << "a null by-reference argument fails the call, never the process";
  // Registering with null arguments answers -1.
  EXPECT_EQ(lib.RegisterOIDInfo(e, nullptr, nullptr), -1);
  lib.DoneEngine(e);
}

// Three engines from one loaded library share its root. The first root is set without its
// delimiter; the second engine gives the same root with one; the third gives a different folder.
TEST_P(ExportLayer, SetRootPathSetsTheLibraryRootOnce) {
  const TPolicyCase& policy = GetParam();
  TBoundLibrary lib(policy.library);
  ASSERT_NE(lib.Module, nullptr);
  kittest::TempDir first, second;
  void* a = lib.GetCryptObj(u"Fixture");
  void* b = lib.GetCryptObj(u"Fixture");
  void* c = lib.GetCryptObj(u"Fixture");
  auto root = [&](void* e) {
    char16_t text[512] = u"";
    lib.GetReport(e, u"root", text);
    return std::u16string(text);
  };
  const std::u16string firstRoot = plat::ExcludeTrailingDelimiter(first.path());
  lib.SetRootPath(a, firstRoot.c_str());
  EXPECT_EQ(root(a), first.path()) << "stored with its delimiter";
  lib.SetRootPath(b, first.path().c_str());
  EXPECT_EQ(root(b), first.path()) << "the same root with its delimiter";

  lib.SetRootPath(c, second.path().c_str());
  // Where the library keeps its first root, the third engine's root report stays empty. p11token
  // stores the second root instead.
  EXPECT_EQ(root(c), policy.keepsLibraryRoot ? u"" : second.path())
      << "a different root: the library keeps the first and the engine's root is not changed";

  std::u16string path;
  plat::GetEnv(plat::kPathVarName, path);
  // The PATH is searched for the first root's EXE folder, which only root-keeping policies add.
  const bool onPath = path.find(first.path() + u"EXE") != std::u16string::npos;
  EXPECT_EQ(onPath, policy.keepsLibraryRoot) << "the library root's folders lead the PATH";
  for (void* e : {a, b, c}) lib.DoneEngine(e);
}

INSTANTIATE_TEST_SUITE_P(Policies, ExportLayer, ::testing::ValuesIn(kPolicies),
                         [](const ::testing::TestParamInfo<TPolicyCase>& info) {
                           // Test names are the part after the last underscore, so
                           // fx_engine_wincrypt runs as "wincrypt".
                           std::string name = U8(info.param.library);
                           return name.substr(name.find_last_of('_') + 1);
                         });

}  // namespace
