// The token stand-in as the engine meets it: loaded from <bin> under each flavour's file name and
// steered through its environment variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gost.h"
#include "gost_der.h"
#include "kittest.h"
#include "pkcs11_abi.h"
#include "platform.h"
#include "standin_ext.h"
#include "token_store.h"

namespace {

using namespace p11;
using kittest::U8;

// One flavour of the stand-in, loaded and initialised; finalised and unloaded at the end.
struct TLibrary {
  // Builds the library path from the test binary folder and the platform file name derived from
  // the given Windows name, then binds every standard entry point by its exported name. When
  // loading fails, Module stays null and so do all function fields, which is why each test asserts
  // on Module before calling through them. A standard function the module does not export also
  // stays null.
  explicit TLibrary(std::u16string_view windowsName) {
    Module = plat::LoadModule(kittest::BinDir() + plat::ExtractFileName(plat::MapLibraryName(windowsName)));
    if (!Module) return;
// Token pasting gives the pointer type (T plus the function name), and stringizing gives the
// symbol looked up. The same list macro later declares the fields and checks their presence, so
// the three uses stay in step.
#define P11_BIND(fn) fn = plat::FindFunction<T##fn>(Module, #fn);
    P11_STANDARD_FUNCTIONS(P11_BIND)
#undef P11_BIND
  }
  // C_Finalize is called whenever it is bound, even in tests that never initialised or already
  // finalised, and its result is ignored. It runs before the module is unloaded, so no code of the
  // module is entered after unmapping.
  ~TLibrary() {
    if (C_Finalize) C_Finalize(nullptr);
    if (Module) plat::UnloadModule(Module);
  }
  // Copying is refused because two copies would each finalise and unload the same module.
  TLibrary(const TLibrary&) = delete;
  TLibrary& operator=(const TLibrary&) = delete;
  // Looks up a flavour-specific export by name and casts it to the caller's pointer type. The
  // result is nullptr when this flavour does not export the name, which the tests check before
  // calling.
  template <class Fn>
  Fn Extension(const char* name) const {
    return plat::FindFunction<Fn>(Module, name);
  }

  plat::ModuleHandle Module = nullptr;
// Each field starts at nullptr so the destructor's checks hold when the module never loaded.
#define P11_FIELD(fn) T##fn fn = nullptr;
  P11_STANDARD_FUNCTIONS(P11_FIELD)
#undef P11_FIELD
};

class Standin : public ::testing::Test {
 protected:
  void SetUp() override {
    FTokens = FDir.path() + u"tokens";
    plat::SetEnv(u"P11_STANDIN_TOKENS", FTokens);
    plat::SetEnv(u"P11_STANDIN_LOG", FDir.path() + u"calls.log");
    plat::UnsetEnv(u"P11_STANDIN_INJECT");
    plat::UnsetEnv(u"P11_STANDIN_SLOT_EVENT");
    // The reader text becomes slot 3's description (checked in SlotsTokensAndInitialisation). A
    // blank reader, as on token b, is also allowed.
    AddToken("a", 3, "SAFETECH SAFETOUCH 0", "0000000012345678", "1234");
    AddToken("b", 7, "", "87654321", "5678");
  }
  // All four variables are cleared so no setting made by a test reaches later tests in the same
  // process.
  void TearDown() override {
    for (const char16_t* name :
         {u"P11_STANDIN_TOKENS", u"P11_STANDIN_LOG", u"P11_STANDIN_INJECT", u"P11_STANDIN_SLOT_EVENT"})
      plat::UnsetEnv(name);
  }
  // Dropped names the mechanisms this slot will not offer; an empty list keeps the full set. The
  // token is written straight into the folder through the token store, not through the library.
  void AddToken(const std::string& name, CK_SLOT_ID slot, const std::string& reader,
                const std::string& serial, const std::string& pin,
                std::vector<CK_MECHANISM_TYPE> dropped = {}) {
    p11standin::TTokenLayout layout;
    layout.Name = name;
    layout.Slot = slot;
    layout.Reader = reader;
    layout.Serial = serial;
    layout.Pin = pin;
    layout.Dropped = std::move(dropped);
    ASSERT_TRUE(p11standin::CreateToken(U8(FTokens), layout));
  }
  std::string Log() { return kittest::ReadFile(FDir.path() + u"calls.log"); }
  // A session on the slot, logged in with the PIN when one is given.
  static CK_SESSION_HANDLE Open(TLibrary& lib, CK_SLOT_ID slot, const char* pin = nullptr) {
    // EXPECT rather than ASSERT lets this value-returning helper go on, so after a failed open it
    // returns handle 0 and the test's later calls fail on that handle.
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(lib.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              CKR_OK);
    if (pin) {
      // The PIN length is taken from strlen, so the terminator is never passed as part of the PIN.
      EXPECT_EQ(lib.C_Login(session, CKU_USER, (CK_UTF8CHAR*)pin, static_cast<CK_ULONG>(std::strlen(pin))),
                CKR_OK);
    }
    return session;
  }

  kittest::TempDir FDir;
  std::u16string FTokens;
};

// Fixed-width token fields carry no terminator, so exactly width bytes are copied and only
// trailing blanks are removed. For example, a 16-byte "87654321" followed by eight blanks gives
// "87654321"; leading blanks stay.
std::string Field(const CK_UTF8CHAR* field, std::size_t width) {
  std::string text(reinterpret_cast<const char*>(field), width);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Every flavour exports the full standard set, but only one family of extension names: the Rutoken
// file exports the C_EX_ names, and both JaCarta files export the lower-case names, including
// pkcs7Verify and useHardwareHash, which have no C_EX_ counterpart here.
TEST_F(Standin, FlavoursExportTheirExtensionNamesOnly) {
  const struct {
    const char16_t* file;
    std::vector<const char*> present, absent;
  } cases[] = {
      {kRutokenLibrary,
       {"C_EX_CreateCSR", "C_EX_FreeBuffer", "C_EX_PKCS7Sign"},
       {"createCSR", "freeBuffer", "pkcs7Sign", "pkcs7Verify", "useHardwareHash"}},
      {kJaCartaLibrary,
       {"createCSR", "freeBuffer", "pkcs7Sign", "pkcs7Verify", "useHardwareHash"},
       {"C_EX_CreateCSR", "C_EX_FreeBuffer", "C_EX_PKCS7Sign"}},
      {kJaCarta2Library,
       {"createCSR", "freeBuffer", "pkcs7Sign", "pkcs7Verify", "useHardwareHash"},
       {"C_EX_CreateCSR", "C_EX_FreeBuffer", "C_EX_PKCS7Sign"}},
  };
  for (const auto& c : cases) {
    TLibrary lib(c.file);
    ASSERT_NE(lib.Module, nullptr) << U8(c.file);
#define P11_PRESENT(fn) EXPECT_NE(lib.fn, nullptr) << #fn;
    P11_STANDARD_FUNCTIONS(P11_PRESENT)
#undef P11_PRESENT
    for (const char* name : c.present) EXPECT_NE(plat::FindSymbol(lib.Module, name), nullptr) << name;
    for (const char* name : c.absent) EXPECT_EQ(plat::FindSymbol(lib.Module, name), nullptr) << name;
  }
}

TEST_F(Standin, SlotsTokensAndInitialisation) {
  TLibrary lib(kRutokenLibrary);
  CK_ULONG count = 0;
  // Before C_Initialize, the listing is refused.
  EXPECT_EQ(lib.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  // A second C_Initialize without C_Finalize is refused.
  EXPECT_EQ(lib.C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  // A null buffer asks only for the count, which covers tokens a and b.
  ASSERT_EQ(lib.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, 2u);
  CK_SLOT_ID slots[2] = {};
  CK_ULONG small = 1;
  // The in/out length of 1 is below the 2 slots, so nothing is copied.
  EXPECT_EQ(lib.C_GetSlotList(CK_TRUE, slots, &small), CKR_BUFFER_TOO_SMALL);
  // count still holds 2 from the query, and the two slots come back as 3 then 7.
  ASSERT_EQ(lib.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  EXPECT_EQ(slots[0], 3u);
  EXPECT_EQ(slots[1], 7u);

  CK_SLOT_INFO slot{};
  ASSERT_EQ(lib.C_GetSlotInfo(3, &slot), CKR_OK);
  EXPECT_EQ(Field(slot.slotDescription, 64), "SAFETECH SAFETOUCH 0");
  EXPECT_TRUE(slot.flags & CKF_TOKEN_PRESENT);
  CK_TOKEN_INFO token{};
  ASSERT_EQ(lib.C_GetTokenInfo(7, &token), CKR_OK);
  // The serial is blank-padded to the 16-byte field rather than terminated.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(token.serialNumber), 16), "87654321        ");
  // No token lives on slot 5, so it is not a valid slot.
  EXPECT_EQ(lib.C_GetTokenInfo(5, &token), CKR_SLOT_ID_INVALID);
}

TEST_F(Standin, PinRetriesLockAndOneLoginPerToken) {
  TLibrary lib(kJaCartaLibrary);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  // s1 and s2 share token a, while other is on token b; the login checks below rely on this split.
  CK_SESSION_HANDLE s1 = Open(lib, 3), s2 = Open(lib, 3), other = Open(lib, 7);
  CK_UTF8CHAR wrong[] = "0000", right[] = "1234";
  // One try short of the limit leaves the token flagged as on its final try.
  for (int i = 0; i < p11standin::kMaxRetries - 1; ++i)
    ASSERT_EQ(lib.C_Login(s1, CKU_USER, wrong, 4), CKR_PIN_INCORRECT);
  CK_TOKEN_INFO info{};
  ASSERT_EQ(lib.C_GetTokenInfo(3, &info), CKR_OK);
  EXPECT_TRUE(info.flags & CKF_USER_PIN_FINAL_TRY);
  // The right PIN before the last try resets the count.
  ASSERT_EQ(lib.C_Login(s1, CKU_USER, right, 4), CKR_OK);
  // A login belongs to the token, not to the session: s2 shares it without logging in itself.
  EXPECT_EQ(lib.C_Login(s2, CKU_USER, right, 4), CKR_USER_ALREADY_LOGGED_IN);
  CK_SESSION_INFO session{};
  ASSERT_EQ(lib.C_GetSessionInfo(s2, &session), CKR_OK);
  EXPECT_EQ(session.state, CKS_RW_USER_FUNCTIONS);
  ASSERT_EQ(lib.C_GetSessionInfo(other, &session), CKR_OK);
  // The session on token b stays public while token a is logged in.
  EXPECT_EQ(session.state, CKS_RW_PUBLIC_SESSION);
  ASSERT_EQ(lib.C_Logout(s1), CKR_OK);
  // After logout, the full limit of wrong tries locks the PIN, and from then on even the right PIN
  // is refused.
  for (int i = 0; i < p11standin::kMaxRetries - 1; ++i)
    ASSERT_EQ(lib.C_Login(s1, CKU_USER, wrong, 4), CKR_PIN_INCORRECT);
  EXPECT_EQ(lib.C_Login(s1, CKU_USER, wrong, 4), CKR_PIN_LOCKED);
  EXPECT_EQ(lib.C_Login(s1, CKU_USER, right, 4), CKR_PIN_LOCKED);
  // The log names the calls, never the PIN.
  const std::string log = Log();
  // The log writes results in decimal: 160 is 0xA0, CKR_PIN_INCORRECT. Session handles are
  // numbered from 1, so s1 is 1, and user=1 is CKU_USER.
  EXPECT_NE(log.find("C_Login session=1 user=1 -> 160\n"), std::string::npos);
  EXPECT_EQ(log.find("1234"), std::string::npos);
  EXPECT_EQ(log.find("0000"), std::string::npos);
}

// For each key kind, n is the digest size in bytes: the public value is 2n bytes and the signature
// is 2n bytes. The 256-bit kind uses n = 32, giving a 64-byte public value, and the 512-bit kind
// uses n = 64, giving 128 bytes.
TEST_F(Standin, GostKeysSignDigestAndSearch) {
  TLibrary lib(kRutokenLibrary);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE s = Open(lib, 3, "1234");
  const struct {
    CK_MECHANISM_TYPE gen, sign, hash;
    std::size_t n;
  } kinds[] = {{CKM_GOSTR3410_KEY_PAIR_GEN, CKM_GOSTR3410, CKM_GOSTR3411, 32},
               {CKM_GOSTR3410_512_KEY_PAIR_GEN, CKM_GOSTR3410_512, CKM_GOSTR3411_12_512, 64}};
  std::vector<CK_OBJECT_HANDLE> created;
  for (const auto& k : kinds) {
    CK_MECHANISM gen{k.gen, nullptr, 0};
    CK_BYTE id[] = {1, 2, 3};
    // The identifier is set only on the public key's template; no private template is given.
    CK_ATTRIBUTE pubTemplate[] = {{CKA_ID, id, sizeof id}};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(lib.C_GenerateKeyPair(s, &gen, pubTemplate, 1, nullptr, 0, &pub, &priv), CKR_OK);
    created.push_back(pub);
    created.push_back(priv);
    std::vector<CK_BYTE> value(2 * k.n);
    CK_ATTRIBUTE get{CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())};
    // The buffer is exactly 2n bytes, so the call fills it and reports the length it used.
    ASSERT_EQ(lib.C_GetAttributeValue(s, pub, &get, 1), CKR_OK);
    EXPECT_EQ(get.ulValueLen, 2 * k.n);
    CK_ATTRIBUTE secret{CKA_VALUE, nullptr, 0};
    // The private value cannot be read: the length query itself is refused and ulValueLen is set
    // to CK_UNAVAILABLE_INFORMATION.
    EXPECT_EQ(lib.C_GetAttributeValue(s, priv, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);

    CK_MECHANISM hash{k.hash, nullptr, 0};
    ASSERT_EQ(lib.C_DigestInit(s, &hash), CKR_OK);
    CK_BYTE data[] = "payload";
    CK_BYTE digest[64];
    CK_ULONG digestLen = sizeof digest;
    ASSERT_EQ(lib.C_Digest(s, data, 7, digest, &digestLen), CKR_OK);
    ASSERT_EQ(digestLen, k.n);

    CK_MECHANISM sign{k.sign, nullptr, 0};
    ASSERT_EQ(lib.C_SignInit(s, &sign, priv), CKR_OK);
    CK_BYTE signature[128];
    CK_ULONG sigLen = sizeof signature;
    // A digest one byte short is refused. The failed C_Sign also ends the signing operation, so
    // C_SignInit has to be called again before retrying.
    EXPECT_EQ(lib.C_Sign(s, digest, digestLen - 1, signature, &sigLen), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(lib.C_SignInit(s, &sign, priv), CKR_OK);
    ASSERT_EQ(lib.C_Sign(s, digest, digestLen, signature, &sigLen), CKR_OK);
    ASSERT_EQ(sigLen, 2 * k.n);
    // The signature verifies by the token and independently of it.
    const gost::TCurve curve = k.n == 32 ? gost::TCurve::CryptoProA : gost::TCurve::Tc26_512A;
    EXPECT_TRUE(
        gost::Verify(curve, gost::TBytes(value.begin(), value.end()), digest, digestLen, signature, sigLen));
    ASSERT_EQ(lib.C_VerifyInit(s, &sign, pub), CKR_OK);
    EXPECT_EQ(lib.C_Verify(s, digest, digestLen, signature, sigLen), CKR_OK);
    // One flipped bit in the signature must make verification fail. Each C_Verify ends its
    // operation, so C_VerifyInit is repeated before it.
    signature[0] ^= 1;
    ASSERT_EQ(lib.C_VerifyInit(s, &sign, pub), CKR_OK);
    EXPECT_EQ(lib.C_Verify(s, digest, digestLen, signature, sigLen), CKR_SIGNATURE_INVALID);
  }

  // Searches answer in creation order; a second one while one is open is refused.
  CK_ATTRIBUTE none[1] = {};
  // A zero-length template matches every object. While that search is open, a second
  // C_FindObjectsInit on the same session is refused.
  ASSERT_EQ(lib.C_FindObjectsInit(s, none, 0), CKR_OK);
  EXPECT_EQ(lib.C_FindObjectsInit(s, none, 0), CKR_OPERATION_ACTIVE);
  CK_OBJECT_HANDLE found[8];
  CK_ULONG n = 0;
  // The buffer of 8 holds all four objects, which come back as public then private for each kind,
  // in generation order.
  ASSERT_EQ(lib.C_FindObjects(s, found, 8, &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(found, found + n), created);
  ASSERT_EQ(lib.C_FindObjectsFinal(s), CKR_OK);
  // A public session sees no private key.
  CK_SESSION_HANDLE anonymous = Open(lib, 7);
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE byClass{CKA_CLASS, &privateClass, sizeof privateClass};
  // Logging out s ends the login for token a, so s is public again and the search by private-key
  // class finds nothing.
  ASSERT_EQ(lib.C_Logout(s), CKR_OK);
  ASSERT_EQ(lib.C_FindObjectsInit(s, &byClass, 1), CKR_OK);
  ASSERT_EQ(lib.C_FindObjects(s, found, 8, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(lib.C_FindObjectsFinal(s), CKR_OK);
  (void)anonymous;
}

// A key pair is stored whole or not at all: when either object cannot be stored the call answers 48 and
// the token lists and keeps in its folder what it held before, with no cut or unplaced object file.
TEST_F(Standin, KeyPairThatCannotBeStoredLeavesNothingBehind) {
  // Each object is stored as a file named after its handle, so the first pair leaves files "1" and
  // "2" in token a's objects folder.
  TLibrary lib(kRutokenLibrary);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE s = Open(lib, 3, "1234");
  CK_MECHANISM gen{CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  ASSERT_EQ(lib.C_GenerateKeyPair(s, &gen, nullptr, 0, nullptr, 0, &pub, &priv), CKR_OK);
  const std::u16string objects = FTokens + u"/a/objects/";
  // Lists the folder's file names in sorted order, so the comparisons do not depend on directory
  // order.
  const auto files = [&objects] {
    std::vector<plat::DirEntry> entries;
    EXPECT_TRUE(plat::ListDirectory(objects, entries));
    std::vector<std::string> names;
    for (const plat::DirEntry& e : entries) names.push_back(U8(e.name));
    std::sort(names.begin(), names.end());
    return names;
  };
  // Returns the handles that a search with no template finds; 8 is enough room for the at most
  // four objects in this test.
  const auto listed = [&lib, s] {
    std::vector<CK_OBJECT_HANDLE> handles(8);
    CK_ULONG n = 0;
    EXPECT_EQ(lib.C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    EXPECT_EQ(lib.C_FindObjects(s, handles.data(), static_cast<CK_ULONG>(handles.size()), &n), CKR_OK);
    EXPECT_EQ(lib.C_FindObjectsFinal(s), CKR_OK);
    handles.resize(n);
    return handles;
  };
  const std::vector<std::string> before = files();
  ASSERT_EQ(before, (std::vector<std::string>{"1", "2"}));

  // A folder in the place of an object's file or of the copy it is written to first.
  const struct {
    const char* name;
    const char16_t* blocker;
  } cases[] = {
      {"the public key's copy cannot be made", u"3.new"},
      {"the public key's file cannot be placed", u"3"},
      {"the private key's copy cannot be made", u"4.new"},
      {"the private key's file cannot be placed", u"4"},
  };
  // For each case, a folder is placed where the next pair's files (handles 3 and 4) would go. The
  // call must fail with CKR_DEVICE_ERROR (48), and once the folder is removed, the files and the
  // listed handles must be exactly those from before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(plat::ForceDirectories(objects + c.blocker));
    EXPECT_EQ(lib.C_GenerateKeyPair(s, &gen, nullptr, 0, nullptr, 0, &pub, &priv), CKR_DEVICE_ERROR);
    ASSERT_TRUE(plat::RemoveDir(objects + c.blocker));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(listed(), (std::vector<CK_OBJECT_HANDLE>{1, 2}));
  }
  // Nothing of the failed attempts stands in the way of the next pair.
  ASSERT_EQ(lib.C_GenerateKeyPair(s, &gen, nullptr, 0, nullptr, 0, &pub, &priv), CKR_OK);
  EXPECT_EQ(pub, 3u);
  EXPECT_EQ(priv, 4u);
  EXPECT_EQ(listed(), (std::vector<CK_OBJECT_HANDLE>{1, 2, 3, 4}));
}

TEST_F(Standin, MechanismsAndTheOnesASlotDrops) {
  // Token c on slot 9 drops one key-pair mechanism and one digest; the other mechanisms stay on
  // offer.
  AddToken("c", 9, "", "3", "1", {CKM_GOSTR3410_512_KEY_PAIR_GEN, CKM_GOSTR3411_12_256});
  TLibrary lib(kRutokenLibrary);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  const struct {
    CK_SLOT_ID slot;
    CK_MECHANISM_TYPE type;
    CK_RV rv;
    CK_FLAGS flags;
  } cases[] = {
      {3, CKM_GOSTR3410_KEY_PAIR_GEN, CKR_OK, CKF_GENERATE_KEY_PAIR},
      {3, CKM_GOSTR3410_512_KEY_PAIR_GEN, CKR_OK, CKF_GENERATE_KEY_PAIR},
      {3, CKM_GOSTR3410, CKR_OK, CKF_SIGN},
      {3, CKM_GOSTR3411_12_256, CKR_OK, CKF_DIGEST},
      {3, CKM_SHA_1, CKR_OK, CKF_DIGEST},
      {3, CKM_RSA_PKCS_KEY_PAIR_GEN, CKR_MECHANISM_INVALID, 0},
      {9, CKM_GOSTR3410_512_KEY_PAIR_GEN, CKR_MECHANISM_INVALID, 0},
      {9, CKM_GOSTR3411_12_256, CKR_MECHANISM_INVALID, 0},
      {9, CKM_GOSTR3410_KEY_PAIR_GEN, CKR_OK, CKF_GENERATE_KEY_PAIR},
  };
  for (const auto& c : cases) {
    CK_MECHANISM_INFO info{};
    EXPECT_EQ(lib.C_GetMechanismInfo(c.slot, c.type, &info), c.rv) << std::hex << c.type;
    // For refused cases the expected flags are 0, so this check always passes for them and only
    // the result code counts.
    EXPECT_EQ(info.flags & c.flags, c.flags) << std::hex << c.type;
  }
  // Digests of the token match the primitives.
  CK_SESSION_HANDLE s = Open(lib, 3);
  CK_MECHANISM hash{CKM_GOSTR3411, nullptr, 0};
  ASSERT_EQ(lib.C_DigestInit(s, &hash), CKR_OK);
  CK_BYTE digest[32];
  CK_ULONG len = 0;
  // A null output buffer only asks for the length (32 bytes) and leaves the digest operation open,
  // so the second call digests without a new C_DigestInit.
  ASSERT_EQ(lib.C_Digest(s, nullptr, 0, nullptr, &len), CKR_OK);
  ASSERT_EQ(len, 32u);
  ASSERT_EQ(lib.C_Digest(s, nullptr, 0, digest, &len), CKR_OK);
  // The empty input's digest must equal the primitive's R3411_94 digest of empty data.
  EXPECT_EQ(gost::TBytes(digest, digest + 32), gost::Digest(gost::THash::R3411_94, "", 0));
}

TEST_F(Standin, CertificatesAreDerAndTheSecondJaCartaNeedsSerialAndSubject) {
  // der is a short well-formed DER value; pem is only a PEM header, which both flavours must
  // reject as a certificate value.
  const std::string der = "\x30\x03\x02\x01\x01", pem = "-----BEGIN CERTIFICATE-----";
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_BYTE serial[] = {2, 1, 1}, subject[] = {0x30, 0};
  // The pointer comparison below works because the loop runs over the same constants it is
  // compared with.
  for (const char16_t* file : {kRutokenLibrary, kJaCarta2Library}) {
    TLibrary lib(file);
    ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
    // The session on slot 7 is not logged in, so these certificate objects are created by a public
    // session.
    CK_SESSION_HANDLE s = Open(lib, 7);
    CK_OBJECT_HANDLE h = 0;
    CK_ATTRIBUTE pemCert[] = {{CKA_CLASS, &cls, sizeof cls},
                              {CKA_VALUE, (void*)pem.data(), (CK_ULONG)pem.size()}};
    EXPECT_EQ(lib.C_CreateObject(s, pemCert, 2, &h), CKR_ATTRIBUTE_VALUE_INVALID);
    CK_ATTRIBUTE bare[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_VALUE, (void*)der.data(), (CK_ULONG)der.size()}};
    const bool second = file == kJaCarta2Library;
    // The second JaCarta flavour insists on a serial number and subject; Rutoken accepts a
    // certificate with only class and value.
    EXPECT_EQ(lib.C_CreateObject(s, bare, 2, &h), second ? CKR_TEMPLATE_INCOMPLETE : CKR_OK);
    CK_ATTRIBUTE full[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_VALUE, (void*)der.data(), (CK_ULONG)der.size()},
                           {CKA_SERIAL_NUMBER, serial, sizeof serial},
                           {CKA_SUBJECT, subject, sizeof subject}};
    ASSERT_EQ(lib.C_CreateObject(s, full, 4, &h), CKR_OK);
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    // A null value pointer asks only for the length, which equals the DER size.
    ASSERT_EQ(lib.C_GetAttributeValue(s, h, &value, 1), CKR_OK);
    EXPECT_EQ(value.ulValueLen, der.size());
    CK_ATTRIBUTE missing{CKA_ISSUER, nullptr, 0};
    // An attribute the object was never given is answered as an invalid type.
    EXPECT_EQ(lib.C_GetAttributeValue(s, h, &missing, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    ASSERT_EQ(lib.C_DestroyObject(s, h), CKR_OK);
    EXPECT_EQ(lib.C_GetAttributeValue(s, h, &value, 1), CKR_OBJECT_HANDLE_INVALID);
  }
}

TEST_F(Standin, InjectedResultsAndTokensChangingBetweenTheListingCalls) {
  TLibrary lib(kJaCartaLibrary);
  // "@2" makes only the second C_GetTokenInfo call fail with 48 (CKR_DEVICE_ERROR). With no "@",
  // C_GetSlotInfo answers 5 (CKR_GENERAL_ERROR) on every call. The variable is set after loading
  // but before C_Initialize, and calls are counted per function.
  plat::SetEnv(u"P11_STANDIN_INJECT", u"C_GetTokenInfo@2=48;C_GetSlotInfo=5");
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  CK_TOKEN_INFO token{};
  CK_SLOT_INFO slot{};
  EXPECT_EQ(lib.C_GetTokenInfo(3, &token), CKR_OK);
  EXPECT_EQ(lib.C_GetTokenInfo(3, &token), CKR_DEVICE_ERROR);
  EXPECT_EQ(lib.C_GetTokenInfo(3, &token), CKR_OK);
  EXPECT_EQ(lib.C_GetSlotInfo(3, &slot), CKR_GENERAL_ERROR);
  EXPECT_EQ(lib.C_GetSlotInfo(3, &slot), CKR_GENERAL_ERROR);
  plat::UnsetEnv(u"P11_STANDIN_INJECT");

  // A token appearing after the count: the list call answers 336.
  AddToken("late", 11, "", "11", "1");
  plat::SetEnv(u"P11_STANDIN_SLOT_EVENT", u"appear:late");
  ASSERT_EQ(lib.C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  CK_ULONG count = 0;
  ASSERT_EQ(lib.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  CK_SLOT_ID slots[4];
  // The three slots would fit in 4 entries, but count still says 2, so the call answers
  // CKR_BUFFER_TOO_SMALL (336) and updates count to 3.
  EXPECT_EQ(lib.C_GetSlotList(CK_TRUE, slots, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);

  // A token vanishing after the listing: listed, then its slot reports no token.
  plat::SetEnv(u"P11_STANDIN_SLOT_EVENT", u"vanish:late");
  ASSERT_EQ(lib.C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(lib.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  ASSERT_EQ(count, 3u);
  ASSERT_EQ(lib.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
  ASSERT_EQ(lib.C_GetSlotInfo(11, &slot), CKR_OK);
  EXPECT_FALSE(slot.flags & CKF_TOKEN_PRESENT);
  ASSERT_EQ(lib.C_GetSlotInfo(3, &slot), CKR_OK);
  EXPECT_TRUE(slot.flags & CKF_TOKEN_PRESENT);
}

TEST(StandinStore, ObjectIdentifiersInDer) {
  EXPECT_EQ(p11standin::OidDer("1.2.643.2.2.35.1"),
            (p11standin::TBytes{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}));
  EXPECT_TRUE(p11standin::OidDer("1..2").empty());
  EXPECT_TRUE(p11standin::OidDer("").empty());
}

}  // namespace

namespace {

// The key-pair templates of the three key kinds, as the engine fills them.
struct TKeyTemplates {
  // Key-pair mechanism used for this kind of key.
  CK_MECHANISM_TYPE Mechanism;
  // For the 2012 kinds, the DER hash-parameter OID goes into the private template; the 2001 kind
  // leaves it empty and sends no attribute.
  std::vector<CK_BYTE> HashParams;  // DER, or empty
  // Key kind under which the test CA issues this key's certificate.
  gost::TKeyKind Kind;
};

std::vector<CK_BYTE> Der(const char* oid) {
  p11standin::TBytes der = p11standin::OidDer(oid);
  return std::vector<CK_BYTE>(der.begin(), der.end());
}

#if !defined(_WIN32)
// Output is discarded and std::system's status is returned, so 0 means the openssl command
// succeeded.
int OpenSsl(const std::string& arguments) {
  return std::system(("/usr/bin/openssl " + arguments + " >/dev/null 2>&1").c_str());
}
#endif

TEST_F(Standin, RequestsAndSignedMessagesOfEveryFlavourAndKeyKind) {
#if !defined(_WIN32)
  // "engine gost" succeeds only when the GOST engine loads; without it, the independent openssl
  // checks are not run.
  const bool tools = OpenSsl("engine gost") == 0;
#endif
  const TKeyTemplates kinds[] = {
      {CKM_GOSTR3410_KEY_PAIR_GEN, {}, gost::TKeyKind::Gost2001},
      {CKM_GOSTR3410_KEY_PAIR_GEN, Der("1.2.643.7.1.1.2.2"), gost::TKeyKind::Gost2012_256},
      {CKM_GOSTR3410_512_KEY_PAIR_GEN, Der("1.2.643.7.1.1.2.3"), gost::TKeyKind::Gost2012_512},
  };
  gost::TTestCA ca;
  ASSERT_TRUE(gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", ca));
  ASSERT_TRUE(kittest::WriteFile(FDir / u"ca.pem", gost::Pem(ca.Certificate, "CERTIFICATE")));
  const std::string dir = U8(FDir.path());
  // The Rutoken flavour uses the C_EX_ names and the first JaCarta flavour the lower-case ones;
  // both share the same pointer types.
  for (const char16_t* file : {kRutokenLibrary, kJaCartaLibrary}) {
    const bool rutoken = file == kRutokenLibrary;
    TLibrary lib(file);
    ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE s = Open(lib, 3, "1234");
    auto createCsr = lib.Extension<TC_EX_CreateCSR>(rutoken ? "C_EX_CreateCSR" : "createCSR");
    auto freeBuffer = lib.Extension<TC_EX_FreeBuffer>(rutoken ? "C_EX_FreeBuffer" : "freeBuffer");
    auto pkcs7Sign = lib.Extension<TC_EX_PKCS7Sign>(rutoken ? "C_EX_PKCS7Sign" : "pkcs7Sign");
    ASSERT_TRUE(createCsr && freeBuffer && pkcs7Sign);
    for (const TKeyTemplates& k : kinds) {
      SCOPED_TRACE(static_cast<int>(k.Kind));
      CK_MECHANISM gen{k.Mechanism, nullptr, 0};
      std::vector<CK_BYTE> hash = k.HashParams;
      CK_ATTRIBUTE privTemplate[] = {{CKA_GOSTR3411_PARAMS, hash.data(), static_cast<CK_ULONG>(hash.size())}};
      CK_OBJECT_HANDLE pub = 0, priv = 0;
      // With no hash parameters the count is 0, so the empty vector's data pointer is never read.
      ASSERT_EQ(lib.C_GenerateKeyPair(s, &gen, nullptr, 0, privTemplate, hash.empty() ? 0 : 1, &pub, &priv),
                CKR_OK);

      // The request: DER from the first flavour, PEM from the others.
      const char* dn[] = {"2.5.4.3", "Петров Пётр", "2.5.4.6", "RU"};
      const char* ext[] = {"keyUsage", "digitalSignature,keyEncipherment"};
      CK_BYTE* csr = nullptr;
      CK_ULONG csrLen = 0;
      ASSERT_EQ(createCsr(s, pub, const_cast<char**>(dn), 4, &csr, &csrLen, priv, nullptr, 0,
                          const_cast<char**>(ext), 2),
                CKR_OK);
      const std::string request(reinterpret_cast<char*>(csr), csrLen);
      // The request buffer is owned by the library and is returned through the flavour's
      // freeBuffer after it has been copied.
      EXPECT_EQ(freeBuffer(csr), CKR_OK);
      // Rutoken hands back DER and JaCarta hands back PEM, told apart by the PEM header at the
      // start.
      EXPECT_EQ(request.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0) == 0, !rutoken);
      // An odd count of 3 leaves a name without its value, and the call is refused.
      EXPECT_EQ(createCsr(s, pub, const_cast<char**>(dn), 3, &csr, &csrLen, priv, nullptr, 0, nullptr, 0),
                CKR_ARGUMENTS_BAD);

      // The signed message with a certificate object of the key.
      CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
      // The first call, with a null pointer, gets the length; the second fills a buffer of that
      // size.
      ASSERT_EQ(lib.C_GetAttributeValue(s, pub, &value, 1), CKR_OK);
      std::vector<CK_BYTE> publicKey(value.ulValueLen);
      value.pValue = publicKey.data();
      ASSERT_EQ(lib.C_GetAttributeValue(s, pub, &value, 1), CKR_OK);
      const gost::TBytes cert = gost::IssueCertificate(
          ca, k.Kind, {{"2.5.4.3", "Петров Пётр"}}, gost::TBytes(publicKey.begin(), publicKey.end()), {0x42});
      CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
      CK_ATTRIBUTE certTemplate[] = {
          {CKA_CLASS, &cls, sizeof cls},
          {CKA_VALUE, const_cast<uint8_t*>(cert.data()), static_cast<CK_ULONG>(cert.size())}};
      CK_OBJECT_HANDLE hCert = 0;
      // The CA-issued certificate for this key is stored as an object so that pkcs7Sign can name
      // it by handle.
      ASSERT_EQ(lib.C_CreateObject(s, certTemplate, 2, &hCert), CKR_OK);
      CK_BYTE data[] = "payment order";
      CK_BYTE* envelope = nullptr;
      CK_ULONG envelopeLen = 0;
      ASSERT_EQ(pkcs7Sign(s, data, sizeof data - 1, hCert, &envelope, &envelopeLen, priv, nullptr, 0, 1),
                CKR_OK);
      const std::string message(reinterpret_cast<char*>(envelope), envelopeLen);
      EXPECT_EQ(freeBuffer(envelope), CKR_OK);
      // The data is not inside the envelope, so it is passed separately for verification.
      EXPECT_TRUE(gost::VerifyDetached(reinterpret_cast<const uint8_t*>(message.data()), message.size(), data,
                                       sizeof data - 1));
#if !defined(_WIN32)
      if (tools) {
        ASSERT_TRUE(kittest::WriteFile(FDir / u"req", request));
        // The request is checked in the form this flavour produced; the CMS check uses the CA file
        // written above and the detached data.
        EXPECT_EQ(OpenSsl("req -engine gost -inform " + std::string(rutoken ? "DER" : "PEM") + " -in " + dir +
                          "req -verify -noout"),
                  0);
        ASSERT_TRUE(kittest::WriteFile(FDir / u"sig.der", message));
        ASSERT_TRUE(kittest::WriteFile(FDir / u"data.bin",
                                       std::string(reinterpret_cast<char*>(data), sizeof data - 1)));
        EXPECT_EQ(OpenSsl("cms -verify -engine gost -binary -inform DER -in " + dir + "sig.der -CAfile " +
                          dir + "ca.pem -out /dev/null -content " + dir + "data.bin"),
                  0);
      }
#endif
    }
  }
#if !defined(_WIN32)
  // The skip comes after all in-library checks have run, so their failures still count.
  if (!tools) GTEST_SKIP() << "the openssl GOST engine is missing: the independent checks did not run";
#endif
}

// No C_Initialize is called: pkcs7Verify checks the message in software. useHardwareHash answers
// and is logged as usual, and the destructor's C_Finalize result is ignored.
TEST_F(Standin, SoftwareVerificationNeedsNoInitialisation) {
  gost::TTestCA ca;
  ASSERT_TRUE(gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", ca));
  gost::TKeyPair user;
  ASSERT_TRUE(gost::GenerateKeyPair(gost::TCurve::CryptoProA, user));
  const gost::TBytes cert =
      gost::IssueCertificate(ca, gost::TKeyKind::Gost2001, {{"2.5.4.3", "U"}}, user.Public, {7});
  const std::string data = "data";
  gost::TBytes message = gost::SignDetached(gost::TKeyKind::Gost2001, cert, user.Private,
                                            (const uint8_t*)data.data(), data.size());
  TLibrary lib(kJaCarta2Library);
  auto verify = lib.Extension<TC_pkcs7Verify>("pkcs7Verify");
  auto hardwareHash = lib.Extension<TC_useHardwareHash>("useHardwareHash");
  ASSERT_TRUE(verify && hardwareHash);
  EXPECT_EQ(verify(message.data(), static_cast<CK_ULONG>(message.size()), (CK_BYTE*)data.data(), 4), CKR_OK);
  // Only the first 3 bytes of the data fail against the signature.
  EXPECT_EQ(verify(message.data(), static_cast<CK_ULONG>(message.size()), (CK_BYTE*)data.data(), 3),
            CKR_SIGNATURE_INVALID);
  // A message cut to 20 bytes is answered as an invalid signature, not as a bad argument.
  EXPECT_EQ(verify(message.data(), 20, (CK_BYTE*)data.data(), 4), CKR_SIGNATURE_INVALID);
  EXPECT_EQ(hardwareHash(CK_TRUE), CKR_OK);
  // Results are logged in decimal, and the flag as the number passed.
  EXPECT_NE(Log().find("useHardwareHash flag=1 -> 0\n"), std::string::npos);
}

}  // namespace

#include "token_fixture.h"

namespace {

TEST_F(Standin, IssuedKeysOfTheFixtureSignThroughTheToken) {
  gost::TTestCA ca;
  ASSERT_TRUE(gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", ca));
  p11standin::TIssuedKey issued;
  // The fixture writes a 512-bit key pair and its certificate, with identifier 0A 0B, straight
  // into token b's folder before any library is loaded. A token name with no folder makes it fail.
  ASSERT_TRUE(p11standin::IssueKeyOnToken(U8(FTokens), "b", gost::TKeyKind::Gost2012_512,
                                          {{"2.5.4.3", "User"}}, {0x0A, 0x0B}, "key", ca, issued));
  EXPECT_FALSE(p11standin::IssueKeyOnToken(U8(FTokens), "missing", gost::TKeyKind::Gost2001,
                                           {{"2.5.4.3", "U"}}, {1}, "key", ca, issued));
  TLibrary lib(kJaCarta2Library);
  ASSERT_EQ(lib.C_Initialize(nullptr), CKR_OK);
  CK_SESSION_HANDLE s = Open(lib, 7, "5678");
  // The certificate object is found by its identifier; the private key signs for it.
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_BYTE id[] = {0x0A, 0x0B};
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id, sizeof id}};
  ASSERT_EQ(lib.C_FindObjectsInit(s, search, 2), CKR_OK);
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG n = 0;
  ASSERT_EQ(lib.C_FindObjects(s, &found, 1, &n), CKR_OK);
  ASSERT_EQ(lib.C_FindObjectsFinal(s), CKR_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(found, issued.Certificate);
  // The first JaCarta names are reused with the C_EX_ pointer types, which the earlier test shows
  // fit the same calls.
  auto pkcs7Sign = lib.Extension<TC_EX_PKCS7Sign>("pkcs7Sign");
  auto freeBuffer = lib.Extension<TC_EX_FreeBuffer>("freeBuffer");
  CK_BYTE data[] = "order";
  CK_BYTE* envelope = nullptr;
  CK_ULONG length = 0;
  // The certificate handle found by class and identifier must be the one the fixture reported, and
  // its private key must sign for it.
  ASSERT_EQ(pkcs7Sign(s, data, 5, found, &envelope, &length, issued.PrivateKey, nullptr, 0, 1), CKR_OK);
  EXPECT_TRUE(gost::VerifyDetached(envelope, length, data, 5));
  EXPECT_EQ(freeBuffer(envelope), CKR_OK);
  // Logged out, the private key is out of reach.
  ASSERT_EQ(lib.C_Logout(s), CKR_OK);
  // After logout the private key is out of reach, and signing is refused before any envelope is
  // produced.
  EXPECT_EQ(pkcs7Sign(s, data, 5, found, &envelope, &length, issued.PrivateKey, nullptr, 0, 1),
            CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
