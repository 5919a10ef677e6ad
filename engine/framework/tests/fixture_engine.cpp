// A fixture engine library: the export layer over two engine classes, built once per library policy
// (FX_EXCEPTION_RESULT, FX_KEEPS_ROOT, FX_INSTALL_CERTS_RESULT). It exports nothing of its own.
//
// Engine types: "Fixture" reports its state through GetReport; "Throwing" raises from a selection of
// operations of every kind; "Throw on create" raises in the factory.
#include <new>
#include <string>

#include "engine_exports.h"
#include "exceptions.h"

namespace {

class TFixtureEngine : public eng::TCryptoEngine {
 public:
  // GetReport (UID, Report): "root", "template" and "resets" report the engine's state.
  int32_t GetReport(const char16_t* UID, char16_t* Report) override {
    std::u16string_view what = UID ? UID : u"";
    std::u16string text;
    if (what == u"root")
      text = RootPath();
    else if (what == u"template")
      text = KeyTemplatePath();
    else if (what == u"resets")
      text = std::u16string(1, static_cast<char16_t>(u'0' + FResets));
    else
      return -1;
    text.push_back(u'\0');
    std::copy(text.begin(), text.end(), Report);
    return 0;
  }
  void ResetAllKeys() override { ++FResets; }
  bool IsDifferentKeys() override { return true; }

 private:
  int FResets = 0;
};

class TThrowingEngine : public eng::TCryptoEngine {
 public:
  int32_t GetMaxUIDLength() override { throw fnd::Exception("query"); }
  int32_t GetCryptoParamNumber() override { throw std::bad_alloc(); }
  bool IsDifferentKeys() override { throw 42; }
  void GetCryptoParamName(int32_t, char16_t*) override { throw fnd::Exception("procedure"); }
  void ResetAllKeys() override { throw fnd::Exception("procedure"); }
  int32_t SignData(const void*, int32_t, void*, int32_t&, char16_t*) override { throw fnd::Exception("op"); }
  int32_t InstallCertsInMyStore(const char16_t*) override { throw fnd::Exception("op"); }
  int32_t UpdateCertificateCash(const char16_t*) override { throw std::bad_alloc(); }
  int32_t Import(int32_t, int32_t, const void*, int32_t) override { throw fnd::Exception("import"); }
  int32_t ExportObject(int32_t, const void*, int32_t, int32_t, void*, int32_t&) override { throw 7; }
  int32_t GetParamInfo(int32_t, int32_t&, void*, int32_t&) override { throw fnd::Exception("info"); }
};

eng::TCryptoEngine* CreateFixtureEngine(const char16_t* EngineType) {
  std::u16string_view type = EngineType ? EngineType : u"";
  if (type == u"Fixture") return new TFixtureEngine;
  if (type == u"Throwing") return new TThrowingEngine;
  if (type == u"Throw on create") throw fnd::Exception("cannot create");
  return nullptr;
}

constexpr std::u16string_view kCompatibleTypes[] = {u"Ms Crypto API 2.0", u"OpenSSL"};
#if defined(FX_INSTALL_CERTS_RESULT)
constexpr eng::TExceptionResultOverride kOverrides[] = {{73, FX_INSTALL_CERTS_RESULT}};
#else
constexpr std::span<const eng::TExceptionResultOverride> kOverrides = {};
#endif

}  // namespace

const eng::TExportPolicy eng::kLibraryExportPolicy = {
    .OperationExceptionResult = FX_EXCEPTION_RESULT,
    .ExceptionResultOverrides = kOverrides,
    .KeepsLibraryRoot = FX_KEEPS_ROOT != 0,
    .CreateEngine = &CreateFixtureEngine,
    .CompatibleTypes = kCompatibleTypes,
};
