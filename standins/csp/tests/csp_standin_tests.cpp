// The stand-in provider under Wine: installed in the prefix's system folder under its provider names, it
// serves contexts, random bytes and hashes through rsaenh, logs its calls and fails or delays the calls
// its environment names.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "csp_fixture.h"
#include "kittest.h"

namespace {

// Each char16_t unit is copied into one wchar_t unit, without any conversion.
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

class CspStandin : public ::testing::Test {
 protected:
  // The provider is installed once for the whole suite. If installation fails, every test in the
  // suite fails.
  static void SetUpTestSuite() { ASSERT_TRUE(cspfixture::InstallStandinProvider(W(kittest::BinDir()))); }
  // The provider reads its environment at every call, so variables set here steer it within this
  // same process. Deleting the log first means Log() sees only this test's calls.
  void SetUp() override {
    log = W(kittest::TestProgramDir()) + L"kitcsp-calls.log";
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"KIT_CSP_LOG", log.c_str());
  }
  void TearDown() override {
    // Every steering variable is cleared so that a failure, delay or scenario set by one test
    // cannot reach the next.
    for (const wchar_t* v : {L"KIT_CSP_LOG", L"KIT_CSP_FAIL", L"KIT_CSP_DELAY", L"KIT_CSP_DEVICE",
                             L"KIT_CSP_CARRIER_TYPES", L"KIT_CSP_CERT_DIR", L"KIT_CSP_SHOWN"})
      SetEnvironmentVariableW(v, nullptr);
    DeleteFileW(log.c_str());
  }
  std::string Log() { return kittest::ReadFile(std::u16string(log.begin(), log.end())); }
  std::wstring log;
};

TEST_F(CspStandin, EveryNameServesItsTypeThroughTheRealProvider) {
  // Each listed name is acquired with its own provider type and must serve random bytes and a
  // SHA-1 hash through rsaenh.
  for (const cspfixture::TProviderName& p : cspfixture::kStandinProviders) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(
        CryptAcquireContextW(&prov, nullptr, std::wstring(p.Name).c_str(), p.Type, CRYPT_VERIFYCONTEXT))
        << GetLastError();
    BYTE random[16] = {};
    EXPECT_TRUE(CryptGenRandom(prov, sizeof random, random));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    const BYTE data[] = {'a', 'b', 'c'};
    EXPECT_TRUE(CryptHashData(hash, data, sizeof data, 0));
    BYTE digest[20];
    DWORD size = sizeof digest;
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0));
    EXPECT_EQ(digest[0], 0xA9);  // SHA-1 of "abc" begins A9 99 3E
    EXPECT_EQ(digest[1], 0x99);
    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
  }
  HCRYPTPROV named = 0;  // a verification context under a name
  // rsaenh refuses names on verification contexts, so the name reaches only the log and the
  // acquire must still succeed.
  ASSERT_TRUE(CryptAcquireContextW(&named, L"DHKeySender", L"Tumar CSP", 25, CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(named, 0);
  const std::string calls = Log();
  // 0xF0000000 is CRYPT_VERIFYCONTEXT as the log writes flags in hex.
  EXPECT_NE(calls.find("CPAcquireContext \"DHKeySender\" flags=0xF0000000 -> TRUE"), std::string::npos);
  // A context acquired without a name is logged with an empty quoted name.
  EXPECT_NE(calls.find("CPAcquireContext \"\" flags=0xF0000000 -> TRUE"), std::string::npos);
  EXPECT_NE(calls.find("CPGenRandom -> TRUE"), std::string::npos);
  EXPECT_NE(calls.find("CPReleaseContext -> TRUE"), std::string::npos);
}

TEST_F(CspStandin, TheNamedCallFailsWithTheNamedCodeOnce) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, L"Tumar CSP", 25, CRYPT_VERIFYCONTEXT));
  BYTE random[8];
  // This fails the second CPGenRandom with code 0x80090020. The code is parsed with base 0, so the
  // hex prefix is accepted, and counting starts when this value is first seen.
  SetEnvironmentVariableW(L"KIT_CSP_FAIL", L"CPGenRandom:2:0x80090020");
  // This call is counted as 1 and passes.
  EXPECT_TRUE(CryptGenRandom(prov, sizeof random, random));
  // This call is counted as 2 and fails with the named code.
  EXPECT_FALSE(CryptGenRandom(prov, sizeof random, random));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_FAIL));
  // The count is now 3, so the failure happens only once.
  EXPECT_TRUE(CryptGenRandom(prov, sizeof random, random));
  // A new value restarts the count. A code of 0 makes the first call fail with last error 0.
  SetEnvironmentVariableW(L"KIT_CSP_FAIL", L"CPGenRandom:1:0");
  EXPECT_FALSE(CryptGenRandom(prov, sizeof random, random));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_NE(Log().find("CPGenRandom -> FALSE 0x80090020"), std::string::npos);

  // The provider sleeps 400 ms before serving each CPGenRandom.
  SetEnvironmentVariableW(L"KIT_CSP_DELAY", L"CPGenRandom:400");
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(CryptGenRandom(prov, sizeof random, random));
  // The bound is set below 400 ms to leave room for tick-count granularity.
  EXPECT_GE(GetTickCount64() - start, 350u);
  CryptReleaseContext(prov, 0);
}

TEST_F(CspStandin, KeyDeviceNameAndCarrierTypesFromTheScenario) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, L"GOST R 34.10-2001 eToken CSP", 75, CRYPT_VERIFYCONTEXT));
  DWORD size = 0;
  // With KIT_CSP_DEVICE unset, parameter 111 reaches rsaenh, which does not know it.
  EXPECT_FALSE(CryptGetProvParam(prov, 111, nullptr, &size, 0));  // no scenario: rsaenh does not know it
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", L"\\\\.\\Stand-in reader 3\\container");
  // A size query returns the name's length including its terminating zero.
  ASSERT_TRUE(CryptGetProvParam(prov, 111, nullptr, &size, 0));
  std::string name(size, '#');
  // A 4-byte buffer is too small, so the call fails with ERROR_MORE_DATA.
  DWORD small = 4;
  EXPECT_FALSE(CryptGetProvParam(prov, 111, reinterpret_cast<BYTE*>(name.data()), &small, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptGetProvParam(prov, 111, reinterpret_cast<BYTE*>(name.data()), &size, 0));
  // The terminator is part of the returned bytes.
  EXPECT_EQ(name, std::string("\\\\.\\Stand-in reader 3\\container") + '\0');
  SetEnvironmentVariableW(L"KIT_CSP_DEVICE", nullptr);

  // The values are preset to 9 so that a filled answer can be told apart from an untouched buffer.
  DWORD carrier[2] = {9, 9};
  size = sizeof carrier;
  // With KIT_CSP_CARRIER_TYPES unset, parameter 217 goes to rsaenh and fails.
  EXPECT_FALSE(CryptGetProvParam(prov, 217, reinterpret_cast<BYTE*>(carrier), &size, 0));
  SetEnvironmentVariableW(L"KIT_CSP_CARRIER_TYPES", L"1");
  const DWORD setup[2] = {2, 1};
  // The pair is stored in one process-wide record that every context shares.
  ASSERT_TRUE(CryptSetProvParam(prov, 217, reinterpret_cast<const BYTE*>(setup), 0));
  ASSERT_TRUE(CryptGetProvParam(prov, 217, reinterpret_cast<BYTE*>(carrier), &size, 0));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(carrier[0], 2u);
  EXPECT_EQ(carrier[1], 1u);
  SetEnvironmentVariableW(L"KIT_CSP_CARRIER_TYPES", nullptr);
  // Parameter 107 is accepted and logged whether or not the carrier variable is set.
  BYTE block[20] = {4};
  EXPECT_TRUE(CryptSetProvParam(prov, 107, block, 0));
  const std::string calls = Log();
  // The log detail shows the pair that was set.
  EXPECT_NE(calls.find("CPSetProvParam param=217 (2, 1) -> TRUE"), std::string::npos) << calls;
  EXPECT_NE(calls.find("CPSetProvParam param=107 size=20 -> TRUE"), std::string::npos) << calls;
  CryptReleaseContext(prov, 0);
}

TEST_F(CspStandin, EachContainerKeepsTheCertificateOfItsKey) {
  const std::wstring certs = W(kittest::TestProgramDir()) + L"kitcsp-certs";
  CreateDirectoryW(certs.c_str(), nullptr);
  SetEnvironmentVariableW(L"KIT_CSP_CERT_DIR", certs.c_str());
  HCRYPTPROV prov = 0;
  // This removes a container left over from an earlier run, and its result is deliberately
  // ignored.
  CryptAcquireContextW(&prov, L"kitcsp-cert-test", L"Tumar CSP", 25, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&prov, L"kitcsp-cert-test", L"Tumar CSP", 25, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  // The upper 16 bits of the flags carry the key length in bits, here 512.
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 512u << 16, &key));
  DWORD size = 0;
  // No certificate file exists yet, so the call fails with SCARD_E_NO_SUCH_CERTIFICATE.
  EXPECT_FALSE(CryptGetKeyParam(key, 26, nullptr, &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(SCARD_E_NO_SUCH_CERTIFICATE));
  const BYTE der[] = {0x30, 0x03, 0x02, 0x01, 0x05, 0xEE};  // one DER element; the byte after it is not kept
  // Only the DER length taken from the header is written, 2 + 3 = 5 bytes.
  ASSERT_TRUE(CryptSetKeyParam(key, 26, der, 0));
  CryptDestroyKey(key);
  // The fresh handle is mapped to its context by the after-call hook, so the same container file
  // is found again.
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  ASSERT_TRUE(CryptGetKeyParam(key, 26, nullptr, &size, 0));
  EXPECT_EQ(size, 5u);
  BYTE back[8] = {};
  ASSERT_TRUE(CryptGetKeyParam(key, 26, back, &size, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 5),
            std::string(reinterpret_cast<const char*>(der), 5));
  const BYTE notDer[] = {0x04, 0x01, 0x00};
  // The first byte is not 0x30, so no DER length is found and the call fails with NTE_BAD_DATA.
  EXPECT_FALSE(CryptSetKeyParam(key, 26, notDer, 0));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  CryptAcquireContextW(&prov, L"kitcsp-cert-test", L"Tumar CSP", 25, CRYPT_DELETEKEYSET);
  // The file is named after the container, with ".cer" appended, inside the certificate folder.
  DeleteFileW((certs + L"\\kitcsp-cert-test.cer").c_str());
  RemoveDirectoryW(certs.c_str());
  SetEnvironmentVariableW(L"KIT_CSP_CERT_DIR", nullptr);
}

// This returns 0 only when hash creation fails. A failure of CryptHashData is not reported.
HCRYPTHASH GostHash(HCRYPTPROV prov, const char* text) {
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(prov, 0x801E, 0, 0, &hash)) return 0;
  CryptHashData(hash, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)), 0);
  return hash;
}

TEST_F(CspStandin, GostHashesAreComputedAndSignable) {
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, L"kitcsp-gost-test", L"GOST R 34.10-2001 eToken CSP", 75, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(
      CryptAcquireContextW(&prov, L"kitcsp-gost-test", L"GOST R 34.10-2001 eToken CSP", 75, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0;
  // This generates a 1024-bit signature key, with the length in the upper 16 bits of the flags.
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 1024u << 16, &key));

  HCRYPTHASH hash = GostHash(prov, "abc");
  ASSERT_NE(hash, 0u) << GetLastError() << Log();
  HCRYPTHASH copy = 0;
  // The duplicate is taken before the value is read, so it carries the same hashed data.
  ASSERT_TRUE(CryptDuplicateHash(hash, nullptr, 0, &copy));
  BYTE value[32];
  DWORD size = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  ASSERT_EQ(size, 32u);
  // GOST R 34.11-94 with the CryptoPro parameters, as libgcrypt and OpenSSL's GOST engine give it.
  const BYTE expected[32] = {0xb2, 0x85, 0x05, 0x6d, 0xbf, 0x18, 0xd7, 0x39, 0x2d, 0x76, 0x77,
                             0x36, 0x95, 0x24, 0xdd, 0x14, 0x74, 0x74, 0x59, 0xed, 0x81, 0x43,
                             0x99, 0x7e, 0x16, 0x3b, 0x29, 0x86, 0xf9, 0x2f, 0xd4, 0x2c};
  EXPECT_EQ(std::memcmp(value, expected, 32), 0);
  DWORD alg = 0;
  size = sizeof alg;
  ASSERT_TRUE(CryptGetHashParam(copy, HP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0));
  EXPECT_EQ(alg, 0x801Eu);
  BYTE copied[32];
  size = sizeof copied;
  ASSERT_TRUE(CryptGetHashParam(copy, HP_HASHVAL, copied, &size, 0));
  EXPECT_EQ(std::memcmp(copied, expected, 32), 0);
  // Once its value has been read, the hash takes no more data.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));  // finished

  BYTE signature[256];
  DWORD sigSize = sizeof signature;
  // The finished hash is signed with the container's signature key, giving a 128-byte signature.
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature, &sigSize));
  EXPECT_EQ(sigSize, 128u);
  HCRYPTKEY pub = 0;
  ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &pub));
  HCRYPTHASH same = GostHash(prov, "abc"), other = GostHash(prov, "abd");
  // A fresh hash of the same text verifies, while a hash of a different text must not.
  EXPECT_TRUE(CryptVerifySignatureW(same, signature, sigSize, pub, nullptr, 0));
  EXPECT_FALSE(CryptVerifySignatureW(other, signature, sigSize, pub, nullptr, 0));
  for (HCRYPTHASH h : {hash, copy, same, other}) CryptDestroyHash(h);
  CryptDestroyKey(pub);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  // The test container is deleted so that the next run starts from a clean state.
  CryptAcquireContextW(&prov, L"kitcsp-gost-test", L"GOST R 34.10-2001 eToken CSP", 75, CRYPT_DELETEKEYSET);
}

TEST_F(CspStandin, GostHashOnTheReaderShowsWhatItHashes) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, L"GOST R 34.10-2001 eToken CSP", 75, CRYPT_VERIFYCONTEXT));
  const std::wstring shown = W(kittest::TestProgramDir()) + L"kitcsp-shown.bin";
  DeleteFileW(shown.c_str());
  // KIT_CSP_SHOWN names the file that receives the hashed bytes.
  SetEnvironmentVariableW(L"KIT_CSP_SHOWN", shown.c_str());
  const BYTE one = 1;
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(prov, 0x801E, 0, 0, &hash));
  // Hash parameter 20 with value 1 is set before any data is hashed.
  ASSERT_TRUE(CryptSetHashParam(hash, 20, &one, 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("ab"), 2, 0));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));
  // Too late once data was hashed.
  EXPECT_FALSE(CryptSetHashParam(hash, 20, &one, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));
  // The file holds every hashed chunk in order, so "ab" and "c" arrive as "abc".
  EXPECT_EQ(kittest::ReadFile(std::u16string(shown.begin(), shown.end())), "abc");
  // The digest is the ordinary one.
  BYTE value[32], plain[32];
  DWORD size = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
  HCRYPTHASH reference = GostHash(prov, "abc");
  size = sizeof plain;
  ASSERT_TRUE(CryptGetHashParam(reference, HP_HASHVAL, plain, &size, 0));
  EXPECT_EQ(std::memcmp(value, plain, 32), 0);
  // Without the parameter nothing is shown.
  DeleteFileW(shown.c_str());
  HCRYPTHASH quiet = GostHash(prov, "abc");
  // Without the parameter, no file is created at all.
  EXPECT_EQ(GetFileAttributesW(shown.c_str()), INVALID_FILE_ATTRIBUTES);
  // The log shows the parameter's value in parentheses.
  EXPECT_NE(Log().find("CPSetHashParam param=20 (1) -> TRUE"), std::string::npos) << Log();
  for (HCRYPTHASH h : {hash, reference, quiet}) CryptDestroyHash(h);
  CryptReleaseContext(prov, 0);
}

// The password key of the disk key files: MD5 of the password, derived into an exportable RC4 key.
HCRYPTKEY PasswordKey(HCRYPTPROV prov, const char* password) {
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  if (CryptCreateHash(prov, CALG_MD5, 0, 0, &hash)) {
    CryptHashData(hash, reinterpret_cast<const BYTE*>(password), static_cast<DWORD>(std::strlen(password)),
                  0);
    // The derived key stays 0 when derivation fails, and that 0 is what the caller sees.
    CryptDeriveKey(prov, CALG_RC4, hash, CRYPT_EXPORTABLE, &key);
    CryptDestroyHash(hash);
  }
  return key;
}

// This uses the two-call pattern, first size then data. Either failure gives an empty vector, and
// the blob is trimmed to the size the second call reports.
std::vector<BYTE> Export(HCRYPTKEY key, HCRYPTKEY wrap, DWORD type) {
  DWORD size = 0;
  if (!CryptExportKey(key, wrap, type, 0, nullptr, &size)) return {};
  std::vector<BYTE> blob(size);
  if (!CryptExportKey(key, wrap, type, 0, blob.data(), &size)) return {};
  blob.resize(size);
  return blob;
}

TEST_F(CspStandin, WrappedKeysTravelWithAnIntegrityCheck) {
  HCRYPTPROV source = 0, target = 0;
  // Leftover containers from an earlier run are removed, with source serving only as a scratch
  // handle.
  for (const wchar_t* c : {L"kitcsp-wrap-source", L"kitcsp-wrap-target"})
    CryptAcquireContextW(&source, c, L"Tumar CSP", 25, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&source, L"kitcsp-wrap-source", L"Tumar CSP", 25, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptAcquireContextW(&target, L"kitcsp-wrap-target", L"Tumar CSP", 25, CRYPT_NEWKEYSET));
  HCRYPTKEY key = 0, session = 0;
  ASSERT_TRUE(CryptGenKey(source, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key));
  ASSERT_TRUE(CryptGenKey(source, CALG_RC4, CRYPT_EXPORTABLE, &session));
  HCRYPTKEY password = PasswordKey(source, "secret");
  ASSERT_NE(password, 0u);

  // With wrapping key 0, the RC4 check does not apply, so rsaenh exports the key in the clear.
  const std::vector<BYTE> plain = Export(key, 0, PRIVATEKEYBLOB);
  // The session key is RC4, so the export is wrapped and gains the 20-byte digest.
  const std::vector<BYTE> wrapped = Export(key, session, PRIVATEKEYBLOB);
  // Blob type 11 wraps the session key under the password key.
  const std::vector<BYTE> wrappedSession = Export(session, password, 11);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(wrapped.size(), plain.size() + 20);
  ASSERT_FALSE(wrappedSession.empty());
  EXPECT_EQ(wrapped[0], PRIVATEKEYBLOB);
  EXPECT_EQ(wrappedSession[0], 11);
  // The payload past the 8-byte header must differ from the clear export.
  EXPECT_NE(std::memcmp(wrapped.data() + 8, plain.data() + 8, plain.size() - 8), 0);  // not in the clear

  // The other side: the password key again, the session key, then the private key.
  HCRYPTKEY password2 = PasswordKey(target, "secret"), session2 = 0, key2 = 0;
  // The same password gives the same RC4 key in the target context, so the digest matches and the
  // import succeeds.
  ASSERT_TRUE(CryptImportKey(target, wrappedSession.data(), static_cast<DWORD>(wrappedSession.size()),
                             password2, CRYPT_EXPORTABLE, &session2));
  ASSERT_TRUE(CryptImportKey(target, wrapped.data(), static_cast<DWORD>(wrapped.size()), session2,
                             CRYPT_EXPORTABLE, &key2));
  // Equal public blobs show that the private key arrived intact.
  EXPECT_EQ(Export(key2, 0, PUBLICKEYBLOB), Export(key, 0, PUBLICKEYBLOB));

  HCRYPTKEY wrongPassword = PasswordKey(target, "wrong"), refused = 0;
  // A wrong password yields a different keystream, so the digest check refuses the blob.
  EXPECT_FALSE(CryptImportKey(target, wrappedSession.data(), static_cast<DWORD>(wrappedSession.size()),
                              wrongPassword, 0, &refused));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
  std::vector<BYTE> damaged = wrapped;
  // Flipping one encrypted bit flips the same bit of the clear payload under RC4, and the digest
  // then no longer matches.
  damaged[40] ^= 1;
  EXPECT_FALSE(
      CryptImportKey(target, damaged.data(), static_cast<DWORD>(damaged.size()), session2, 0, &refused));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));

  for (HCRYPTKEY k : {key, session, password, password2, session2, key2, wrongPassword}) CryptDestroyKey(k);
  CryptReleaseContext(source, 0);
  CryptReleaseContext(target, 0);
  for (const wchar_t* c : {L"kitcsp-wrap-source", L"kitcsp-wrap-target"})
    CryptAcquireContextW(&source, c, L"Tumar CSP", 25, CRYPT_DELETEKEYSET);
}

// This reads the size, then the value, then sets it on the other key, stopping with false at the
// first failure.
bool CopyKeyParam(DWORD param, HCRYPTKEY from, HCRYPTKEY to) {
  DWORD size = 0;
  if (!CryptGetKeyParam(from, param, nullptr, &size, 0)) return false;
  std::vector<BYTE> value(size);
  return CryptGetKeyParam(from, param, value.data(), &size, 0) &&
         CryptSetKeyParam(to, param, value.data(), 0);
}

// The key transfer of a generated key: exchange pairs on both sides, agreed keys, the key wrapped by the
// sender's agreed key and imported with the receiver's.
TEST_F(CspStandin, KeyAgreementCarriesAGeneratedKeyIntoTheContainer) {
  const wchar_t* provider = L"GOST R 34.10-2001 eToken CSP";
  HCRYPTPROV d = 0, t = 0;
  CryptAcquireContextW(&d, L"kitcsp-dh-dest", provider, 75, CRYPT_DELETEKEYSET);
  ASSERT_TRUE(CryptAcquireContextW(&d, L"kitcsp-dh-dest", provider, 75, CRYPT_NEWKEYSET));
  ASSERT_TRUE(CryptAcquireContextW(&t, nullptr, provider, 75, CRYPT_VERIFYCONTEXT));
  HCRYPTKEY k = 0, r = 0, s = 0, ar = 0, as = 0, imported = 0;
  ASSERT_TRUE(CryptGenKey(t, 0xAA24, CRYPT_EXPORTABLE, &k));
  ASSERT_TRUE(CryptGenKey(d, 0xAA25, 0x41, &r));
  ASSERT_TRUE(CryptGenKey(t, 0xAA25, 1, &s));
  // The sender's values of key parameters 103 and 106 are copied onto the receiver's pair.
  ASSERT_TRUE(CopyKeyParam(103, s, r));
  ASSERT_TRUE(CopyKeyParam(106, s, r));
  // KP_X carries no data, but Wine's advapi32 refuses a null data pointer (87) before the provider sees
  // the call, so the call here hands one over.
  BYTE none = 0;
  EXPECT_FALSE(CryptSetKeyParam(r, 14, nullptr, 0));
  ASSERT_TRUE(CryptSetKeyParam(r, 14, &none, 0));
  const std::vector<BYTE> sPublic = Export(s, 0, PUBLICKEYBLOB), rPublic = Export(r, 0, PUBLICKEYBLOB);
  // Each side imports the other side's public blob under its own pair, which yields the agreed
  // keys ar and as.
  ASSERT_TRUE(CryptImportKey(d, sPublic.data(), static_cast<DWORD>(sPublic.size()), r, 0, &ar));
  ASSERT_TRUE(CryptImportKey(t, rPublic.data(), static_cast<DWORD>(rPublic.size()), s, 0, &as));
  const ALG_ID agreed = 0x661F;
  // Both agreed keys get the same algorithm id. The log shows these calls as parameter 7.
  ASSERT_TRUE(CryptSetKeyParam(as, KP_ALGID, reinterpret_cast<const BYTE*>(&agreed), 0));
  ASSERT_TRUE(CryptSetKeyParam(ar, KP_ALGID, reinterpret_cast<const BYTE*>(&agreed), 0));
  const std::vector<BYTE> wrapped = Export(k, as, PRIVATEKEYBLOB);
  ASSERT_FALSE(wrapped.empty());
  BYTE block[20] = {4};
  // The transfer block is handed over through parameter 107 before the wrapped key is imported, as
  // the provider expects.
  ASSERT_TRUE(CryptSetProvParam(d, 107, block, 0));
  ASSERT_TRUE(CryptImportKey(d, wrapped.data(), static_cast<DWORD>(wrapped.size()), ar, 0, &imported));
  HCRYPTKEY user = 0;
  ASSERT_TRUE(CryptGetUserKey(d, AT_KEYEXCHANGE, &user));
  // The container's exchange key now has the same public part as the generated key k.
  EXPECT_EQ(Export(user, 0, PUBLICKEYBLOB), Export(k, 0, PUBLICKEYBLOB));
  const std::string calls = Log();
  EXPECT_NE(calls.find("CPGenKey alg=0xAA25 -> TRUE"), std::string::npos) << calls;
  EXPECT_NE(calls.find("CPSetKeyParam param=103 \"1.2.643.2.2.36.0\" -> TRUE"), std::string::npos) << calls;
  EXPECT_NE(calls.find("CPSetKeyParam param=7 alg=0x661F -> TRUE"), std::string::npos) << calls;
  for (HCRYPTKEY key : {user, imported, as, ar, s, r, k}) CryptDestroyKey(key);
  CryptReleaseContext(t, 0);
  CryptReleaseContext(d, 0);
  CryptAcquireContextW(&d, L"kitcsp-dh-dest", provider, 75, CRYPT_DELETEKEYSET);
}

TEST_F(CspStandin, Hash8028AndKeyParameters67And1001) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, L"Avest CSP Base", 421, CRYPT_VERIFYCONTEXT));
  BYTE vector[32];
  // The vector's bytes run 0, 7, 14, and so on up to 217.
  for (int i = 0; i < 32; ++i) vector[i] = static_cast<BYTE>(i * 7);
  HCRYPTHASH model = 0, reference = 0;
  ASSERT_TRUE(CryptCreateHash(prov, 0x8028, 0, 0, &model));
  // The vector and the output length are set before any data is hashed; once data has been hashed,
  // setting them is refused.
  ASSERT_TRUE(CryptSetHashParam(model, 1001, vector, 0));
  const DWORD bits = 160;
  ASSERT_TRUE(CryptSetHashParam(model, 1002, reinterpret_cast<const BYTE*>(&bits), 0));
  ASSERT_TRUE(CryptHashData(model, reinterpret_cast<const BYTE*>("key"), 3, 0));
  EXPECT_FALSE(CryptSetHashParam(model, 1002, reinterpret_cast<const BYTE*>(&bits), 0));  // too late
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));
  // The model is GOST R 34.11-94 over the vector and the data, cut to 160 bits.
  ASSERT_TRUE(CryptCreateHash(prov, 0x801E, 0, 0, &reference));
  ASSERT_TRUE(CryptHashData(reference, vector, 32, 0));
  ASSERT_TRUE(CryptHashData(reference, reinterpret_cast<const BYTE*>("key"), 3, 0));
  BYTE a[32], b[32];
  DWORD sizeA = sizeof a, sizeB = sizeof b;
  ASSERT_TRUE(CryptGetHashParam(model, HP_HASHVAL, a, &sizeA, 0));
  ASSERT_TRUE(CryptGetHashParam(reference, HP_HASHVAL, b, &sizeB, 0));
  // 160 bits gives 20 bytes of value.
  EXPECT_EQ(sizeA, 20u);
  EXPECT_EQ(std::memcmp(a, b, 20), 0);
  CryptDestroyHash(model);
  CryptDestroyHash(reference);

  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 512u << 16, &key));
  const BYTE dummy = 0;
  // Parameter 67 is accepted and logged without any check of its data.
  EXPECT_TRUE(CryptSetKeyParam(key, 67, &dummy, 0));
  DWORD size = 0;
  // KIT_CSP_KEY_PARAMS is not set here, so the default parameter text, with its terminating zero,
  // comes back.
  ASSERT_TRUE(CryptGetKeyParam(key, 1001, nullptr, &size, 0));
  std::string params(size, '#');
  ASSERT_TRUE(CryptGetKeyParam(key, 1001, reinterpret_cast<BYTE*>(params.data()), &size, 0));
  EXPECT_EQ(params, std::string("1.2.643.2.2.35.1") + '\0');
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
}

}  // namespace
