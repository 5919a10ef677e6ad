// engfront with its own emulation engines, through its exports, as a host uses it.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "front_api.h"
#include "kittest.h"

namespace fronte2e {
namespace {

// Fixture for the tests below. Each test loads its own copy of engfront from a fresh temporary
// folder. Handles from Open are kept so TearDown can close them. Log's lines live in static
// storage shared by every test in the process.
class FrontEmulation : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string file = kittest::LibraryFile(u"engfront");
    ASSERT_TRUE(plat::CopyFileTo(kittest::BinDir() + file, dir / file, false));
    // Drops lines that earlier tests left in the shared log.
    Log::Clear();
    ASSERT_TRUE(f.Bind(plat::LoadModule(dir / file)));
    // From here on every debug line the front sends lands in Log.
    f.SetCryptDebugCallBackProc(&Log::Callback);
    // Cleared again after installing the callback, so each test starts from an empty log.
    // OpensEmulationTypesWithoutLoadingAnything relies on this when it expects no lines at all.
    Log::Clear();
  }
  void TearDown() override {
    // Handles are closed before the module is unloaded, because f's entry points live in that
    // module.
    for (void* h : opened) f.DoneCryptoEngine(h);
    if (f.Module) plat::UnloadModule(f.Module);
  }
  void* Open(const char16_t* type) {
    void* h = f.InitCryptoEngine(type);
    // A null handle is not recorded, so TearDown never passes null to DoneCryptoEngine.
    if (h) opened.push_back(h);
    return h;
  }
  // Cuts at the first zero. A buffer with no zero comes back whole, so an untouched buffer of 100
  // '#' stays 100 '#'.
  static std::u16string Text(const std::u16string& buffer) { return buffer.substr(0, buffer.find(u'\0')); }

  kittest::TempDir dir;
  FrontApi f;
  std::vector<void*> opened;
};

TEST_F(FrontEmulation, ExportsAForwarderForEveryEngineEntryThatTakesAnEngine) {
  // Bind() has found the ten own exports; of the 78 engine entries only these three are not forwarded.
  std::vector<std::string> notExported;
// Expanded once per engine entry in KIT_ENGINE_ENTRIES. It records each entry whose bound pointer
// stayed null.
#define NOT_EXPORTED(Index, Name, Result, Kind, Need, Params, Args, Call) \
  if (f.Name == nullptr) notExported.push_back(#Name);
  KIT_ENGINE_ENTRIES(NOT_EXPORTED)
#undef NOT_EXPORTED
  EXPECT_EQ(notExported, (std::vector<std::string>{"GetCryptObj", "DoneEngine", "CheckCompatibles"}));
}

TEST_F(FrontEmulation, ListsEngineTypesByNumber) {
  EXPECT_EQ(f.GetMaxCryptoEngineTypeLength(), 100);
  struct Case {
    int32_t index;
    std::u16string name;
  };
  // Indexes 0, 28 and -1 expect an empty name. Because the buffer starts as 100 '#', an empty Text
  // proves the front wrote a zero at position 0 rather than leaving the buffer alone. Index 21
  // names the same type as index 1.
  const Case cases[] = {{0, u""},
                        {1, u"Emulation/1.0"},
                        {2, u"Emulation/2.0"},
                        {13, u"OpenSSL"},
                        {21, u"Emulation/1.0"},
                        {27, u"PayControl"},
                        {28, u""},
                        {-1, u""}};
  for (const Case& c : cases) {
    std::u16string buffer(100, u'#');
    f.GetCryptoEngineTypes(c.index, buffer.data());
    EXPECT_EQ(Text(buffer), c.name) << c.index;
  }
  // With a null buffer the call must return without writing anything.
  f.GetCryptoEngineTypes(13, nullptr);  // nothing to write into
}

TEST_F(FrontEmulation, OpensEmulationTypesWithoutLoadingAnything) {
  for (const char16_t* type : {u"Emulation/1.0", u"Emulation/2.0"}) {
    void* h = Open(type);
    ASSERT_NE(h, nullptr);
    std::u16string buffer(100, u'#');
    f.GetCryptoEngineType(h, buffer.data());
    EXPECT_EQ(Text(buffer), type);
    EXPECT_EQ(f.GetCryptoEngineStatus(type), 1);
  }
  // Emulation types are served inside the front, so no library load is logged.
  EXPECT_EQ(Log::CountStartingWith(u"Start exec LoadLibrary"), 0);
  EXPECT_EQ(Log::Snapshot().size(), 0u);

  // An unknown type fails with exactly these two debug lines, in this order.
  EXPECT_EQ(Open(u"Emulation/3.0"), nullptr);
  EXPECT_EQ(Log::Snapshot(), (std::vector<std::u16string>{
                                 u"GetFunctionsForEngineType - Functions not Ready for Emulation/3.0",
                                 u"InitCryptoEngine - Can not GetFunctionsForEngineType Emulation/3.0"}));
  EXPECT_EQ(Open(u""), nullptr);
  EXPECT_EQ(Open(nullptr), nullptr);
  EXPECT_EQ(f.GetCryptoEngineStatus(u"Emulation/3.0"), 0);
  EXPECT_EQ(f.GetCryptoEngineStatus(nullptr), 0);
}

// A 300-character value is stored and then read back as 255 characters.
TEST_F(FrontEmulation, CutsParameterValuesToTheEnginesMaximum) {
  void* h = Open(u"Emulation/2.0");
  const std::u16string value300(300, u'v');
  EXPECT_EQ(f.SetCryptoParamValue(h, 3, value300.c_str()), 0);
  std::u16string buffer(400, u'#');
  f.GetCryptoParamValue(h, 3, buffer.data());
  EXPECT_EQ(Text(buffer), std::u16string(255, u'v'));
  // Parameter numbers 0 and 7 are refused with 10. A null handle gives -1, and a null value is
  // accepted as empty.
  EXPECT_EQ(f.SetCryptoParamValue(h, 0, u"x"), 10);
  EXPECT_EQ(f.SetCryptoParamValue(h, 7, u"x"), 10);
  EXPECT_EQ(f.SetCryptoParamValue(nullptr, 1, u"Yes"), -1);
  EXPECT_EQ(f.SetCryptoParamValue(h, 1, nullptr), 0);  // an empty value
}

TEST_F(FrontEmulation, SignsVerifiesEncryptsAndDecryptsEndToEnd) {
  void* h = Open(u"Emulation/2.0");
  ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Yes"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 4, u"nodeqx_2"), 0);
  ASSERT_EQ(f.SetCryptoParamValue(h, 6, u"kq7hub"), 0);
  const std::string document = "Payment order No. 1";
  const int32_t size = static_cast<int32_t>(document.size());

  // The buffer is sized by the engine's maximum, then shrunk to the length SignData reports.
  std::string signature(static_cast<std::size_t>(f.GetMaxSignatureLength(h)), '\0');
  int32_t signatureSize = static_cast<int32_t>(signature.size());
  ASSERT_EQ(f.SignData(h, document.data(), size, signature.data(), &signatureSize, nullptr), 0);
  signature.resize(static_cast<std::size_t>(signatureSize));
  // The emulation's signature is exactly the value set for parameter 4.
  EXPECT_EQ(signature, "nodeqx_2");
  std::u16string signer(256, u'#');
  EXPECT_EQ(f.VerifyData(h, document.data(), size, signature.data(), signatureSize, signer.data()), 0);
  EXPECT_EQ(Text(signer), u"nodeqx_2");
  EXPECT_EQ(f.VerifyData(h, document.data(), size, "forged", 6, signer.data()), 100);

  std::string buffer = document;
  int32_t bufferSize = size;
  // Encoding works in place, with bufferSize passed in and out. Decoding the same buffer must give
  // back the document.
  ASSERT_EQ(f.EncodeData(h, buffer.data(), &bufferSize, nullptr), 0);
  EXPECT_NE(buffer, document);
  ASSERT_EQ(f.DecodeData(h, buffer.data(), &bufferSize, nullptr), 0);
  EXPECT_EQ(buffer, document);

  std::u16string text(256, u'#');
  f.GetCryptoErrorString(h, 101, text.data());
  EXPECT_EQ(Text(text), u"CRYPTO ENGINE ERROR : 101");
}

TEST_F(FrontEmulation, KeyNotReadyAndOwnSignatureCodes) {
  void* h = Open(u"Emulation/2.0");  // defaults: no key, verify word not in the sign word
  char signature[255];
  int32_t signatureSize = 255;
  // Parameter 1 is never set to "Yes" in this test, and signing then returns 101.
  EXPECT_EQ(f.SignData(h, "d", 1, signature, &signatureSize, nullptr), 101);
  std::u16string signer(256, u'#');
  EXPECT_EQ(f.VerifyData(h, "d", 1, signature, signatureSize, signer.data()), 100);
}

TEST_F(FrontEmulation, MissingBuffersGiveMinusOne) {
  void* h = Open(u"Emulation/2.0");
  ASSERT_EQ(f.SetCryptoParamValue(h, 1, u"Yes"), 0);
  char data[8] = "payload";
  int32_t size = 7;
  // Each missing buffer or length pointer makes the call return -1. The check below confirms that
  // data was not changed by any of these calls.
  EXPECT_EQ(f.SignData(h, data, size, nullptr, &size, nullptr), -1);
  EXPECT_EQ(f.SignData(h, data, size, data, nullptr, nullptr), -1);
  EXPECT_EQ(f.VerifyData(h, data, size, "kq7hub", 6, nullptr), -1);
  EXPECT_EQ(f.EncodeData(h, data, nullptr, nullptr), -1);
  EXPECT_EQ(f.DecodeData(h, nullptr, &size, nullptr), -1);
  EXPECT_EQ(std::string(data), "payload");
  // Null output buffers must be ignored without a crash.
  f.GetCryptoParamName(h, 1, nullptr);
  f.GetCryptoErrorString(h, 5, nullptr);
}

TEST_F(FrontEmulation, HandlesThatAreNotLiveAreRefused) {
  // Opened without Open, so TearDown does not close this handle a second time.
  void* closed = f.InitCryptoEngine(u"Emulation/2.0");
  ASSERT_NE(closed, nullptr);
  f.DoneCryptoEngine(closed);
  char notIssued[64] = {};
  // Three handles that are not live: null, one already closed, and the address of a local array
  // the front never issued. Calls that return a number give -1, except IsDifferentKeys, which
  // gives 0. Buffers must stay all '#'.
  for (void* h : {static_cast<void*>(nullptr), closed, static_cast<void*>(notIssued)}) {
    char signature[255];
    int32_t size = 255;
    EXPECT_EQ(f.SignData(h, "d", 1, signature, &size, nullptr), -1);
    EXPECT_EQ(f.GetMaxSignatureLength(h), -1);
    EXPECT_EQ(f.SetCryptoParamValue(h, 1, u"Yes"), -1);
    EXPECT_EQ(f.UpdateCertificateCash(h, u"uid"), -1);  // the front cannot reach an engine
    EXPECT_EQ(f.IsDifferentKeys(h), 0);
    EXPECT_EQ(f.HashData(h, "d", 1, 0, signature, &size), -1);
    std::u16string buffer(100, u'#');
    f.GetCryptoEngineType(h, buffer.data());
    EXPECT_EQ(buffer, std::u16string(100, u'#'));
    f.GetCryptoParamValue(h, 1, buffer.data());
    EXPECT_EQ(buffer, std::u16string(100, u'#'));
    f.SetRootPath(h, u"C:\\nowhere");
    f.DoneCryptoEngine(h);  // nothing to close
  }
}

TEST_F(FrontEmulation, EngineAnswersPassThrough) {
  void* h = Open(u"Emulation/1.0");
  EXPECT_EQ(f.UpdateCertificateCash(h, u"uid"), 0);  // not supported by the engine: caches cleared
  EXPECT_EQ(f.IsDifferentKeys(h), 0);
  // These values come straight from the Emulation/1.0 engine.
  EXPECT_EQ(f.GetMaxEncodeAddition(h), 100);
  EXPECT_EQ(f.GetMaxFilePathLength(h), 255);
  char hash[64];
  int32_t hashSize = 64;
  // HashData and GenerateNewSSK give -1 on this engine.
  EXPECT_EQ(f.HashData(h, "d", 1, 0, hash, &hashSize), -1);
  EXPECT_EQ(f.GenerateNewSSK(h), -1);
}

TEST_F(FrontEmulation, CompatibilityOfTypes) {
  // Names that are equal count as compatible; the check at 710 shows nothing was loaded for them.
  EXPECT_EQ(f.CheckEngineCompatibles(u"OpenSSL", u"OpenSSL"), 1);
  EXPECT_EQ(f.CheckEngineCompatibles(u"Emulation/1.0", u"Emulation/1.0"), 1);
  EXPECT_EQ(Log::CountStartingWith(u"Start exec LoadLibrary"), 0);  // equal names load nothing
  // Two different emulation versions, or a null name on either side, give 0.
  EXPECT_EQ(f.CheckEngineCompatibles(u"Emulation/1.0", u"Emulation/2.0"), 0);
  EXPECT_EQ(f.CheckEngineCompatibles(nullptr, u"OpenSSL"), 0);
  EXPECT_EQ(f.CheckEngineCompatibles(u"OpenSSL", nullptr), 0);
}

TEST_F(FrontEmulation, GenerateNewSEKMDMIsNotSupported) {
  // Every argument, including the extremes, gives -1.
  for (int32_t argument : {0, 1, -1, INT_MAX}) EXPECT_EQ(f.GenerateNewSEKMDM(argument), -1);
}

}  // namespace
}  // namespace fronte2e
