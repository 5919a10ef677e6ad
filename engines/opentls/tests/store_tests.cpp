/*
 * Tests the wrapper's on-disk certificate and key stores through the StoreTest fixture. Covered
 * are lookups by UID, the size limit on a certificate file, the private-key cache with its two
 * time-outs, adding and removing abonents and CA certificates, and an own certificate held only in
 * memory. Many steps call ResetCash after changing files, because the wrapper answers from its
 * caches until they are emptied. The last test checks the serial texts that CertificateUID and
 * CertificateSN give for the same number.
 */
#include <gtest/gtest.h>

#include "cert_codec.h"
#include "hash_codes.h"
#include "opentls_codes.h"
#include "rsa_sign.h"
#include "store_fixture.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace opentls {
namespace {

using test::StoreTest;

// Reads a certificate's UID for comparison; the result code of CertificateUID is not checked here.
std::string UIDOf(const TOpenSSLFunctions& f, const TX509Ptr& cert) {
  std::string uid;
  CertificateUID(f, cert.get(), uid);
  return uid;
}

TEST_F(StoreTest, LookupByUID) {
  TX509Ptr cert;
  // SELF_USER_UID stands for the own certificate, whose UID is 1001.
  ASSERT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, cert), 0);
  EXPECT_EQ(UIDOf(FWrapper.F(), cert), "1001");
  // The own certificate is an abonent too, and abonents are found by their UID in any letter case.
  ASSERT_TRUE(plat::CreateDir(Path(u"ABONENTS/sub")));
  // Subfolders are searched too, and a file that is not a certificate does not stop the search.
  Write(u"ABONENTS/sub/other.cer", std::string(S().Other.Der.begin(), S().Other.Der.end()));
  Write(u"ABONENTS/junk.cer", "not a certificate");
  // The files were added after the first lookup filled the cache, so the cache is emptied to make
  // them visible.
  FWrapper.ResetCash();
  for (const char* uid : {"1001", "1002"}) {
    ASSERT_EQ(FWrapper.GetCertificateByUID(FParam, uid, false, cert), 0) << uid;
    EXPECT_EQ(UIDOf(FWrapper.F(), cert), uid);
  }
  struct Case {
    const char* uid;
    int32_t code;
  };
  // An empty UID and an unknown UID give different codes.
  for (const Case& c : {Case{"", kErrEmptyUID}, Case{"ABCD", kErrUIDNotAbonent}})
    EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, c.uid, false, cert), c.code) << c.uid;
}

TEST_F(StoreTest, OwnSerial) {
  std::string serial;
  EXPECT_EQ(FWrapper.GetSelfSN(FParam, serial), 0);
  EXPECT_EQ(serial, "1001");
  // With SVMode 5 the call still succeeds, but the own serial comes back empty.
  FParam.SVMode = u"5";
  EXPECT_EQ(FWrapper.GetSelfSN(FParam, serial), 0);
  EXPECT_EQ(serial, "");
}

TEST_F(StoreTest, CertificateFileSizeLimit) {
  // The text form with trailing line ends: 4096 bytes are read, 4097 refused before reading.
  std::string pem = S().User.Pem;
  // The PEM is padded with line ends to exactly 4096 bytes.
  std::string at4096 = pem + std::string(4096 - pem.size(), '\n');
  TX509Ptr cert;
  Write(u"self.cer", at4096);
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, cert), 0);
  Write(u"self.cer", at4096 + "\n");
  // Without the reset, the cached certificate would answer and the oversized file would never be
  // read.
  FWrapper.ResetCash();
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, cert), kErrCertFile);
  // A failed refresh leaves nothing cached and is tried again.
  Write(u"self.cer", pem);
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, cert), 0);
}

TEST_F(StoreTest, KeyCacheFollowsBothTimeOuts) {
  TSharedPkey key;
  ASSERT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), 0);
  // Without the files only the cache can answer.
  ASSERT_TRUE(plat::RemoveFile(Path(u"KEYS/user.key")));
  // The first call also left a copy under the UID, which is removed too, so no file can answer.
  ASSERT_TRUE(plat::RemoveFile(Path(u"KEYS/1001.key")));
  // Three seconds after loading is within both the 60 s load time-out and the 5 s request
  // time-out, so the cache answers.
  FClock.Advance(3);
  EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), 0);
  FClock.Advance(10);  // 10 seconds since the last use, beyond the 5 allowed
  // Thirteen seconds after loading is still under 60, so it is the request time-out that drops the
  // key.
  EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), kErrNoKeyFile);
}

TEST_F(StoreTest, KeyOutlivesTheCacheThatDropsIt) {
  TSharedPkey first, second;
  ASSERT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, first), 0);
  ASSERT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, second), 0);
  EXPECT_EQ(first, second);  // decoded once, not for every use
  // After the reset and the release of second, first is the only holder left.
  FWrapper.ResetCash();
  second.reset();
  // The holder can still sign with it.
  const TOpenSSLFunctions& f = FWrapper.F();
  // get1 hands out its own reference to the RSA key, which OwnRsa releases.
  TRsaPtr rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(first.get()));
  ASSERT_NE(rsa, nullptr);
  std::vector<uint8_t> signature;
  const THashAlg* sha1 = FindHashAlg(4);
  ASSERT_NE(sha1, nullptr);
  // Any 20 bytes serve as a SHA-1-sized digest. The signature must be as long as the modulus.
  EXPECT_EQ(RsaSignDigest(f, rsa.get(), sha1->RsaNid, std::vector<uint8_t>(20, 7), signature), 0);
  EXPECT_EQ(signature.size(), static_cast<std::size_t>(f.FRSA_size(rsa.get())));
}

TEST_F(StoreTest, ZeroTimeOutReadsTheFileEveryTime) {
  for (int zero : {0, 1}) {
    TSharedPkey key;
    // Round 0 sets the load time-out to 0 and round 1 the request time-out. Either one makes the
    // second call read the file, which is gone by then.
    const int loadTimeOut = zero == 0 ? 0 : 60, requestTimeOut = zero == 1 ? 0 : 5;
    // Round 0 removed the key files, so each round restores the file and empties the cache first.
    Write(u"KEYS/user.key", S().UserKey->KeyFileText);
    FWrapper.ResetCash();
    ASSERT_EQ(FWrapper.GetCachedPrivateKey(FParam, loadTimeOut, requestTimeOut, key), 0);
    plat::RemoveFile(Path(u"KEYS/user.key"));
    plat::RemoveFile(Path(u"KEYS/1001.key"));
    EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, loadTimeOut, requestTimeOut, key), kErrNoKeyFile) << zero;
  }
}

TEST_F(StoreTest, KeyFoundUnderAnotherNameIsCopiedToItsUID) {
  // Another user's key comes first in the folder; it does not match the own certificate.
  Write(u"KEYS/a_other.key", S().OtherKey->KeyFileText);
  // The configured file holds the user's key. The key taken must match the own certificate, not
  // whichever file the folder lists first.
  FParam.SKFile = Path(u"KEYS/user.key");
  TSharedPkey key;
  ASSERT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), 0);
  EXPECT_NE(key, nullptr);
  // The configured file stays where the parameters name it; the copy carries the same text.
  EXPECT_EQ(Read(u"KEYS/user.key"), S().UserKey->KeyFileText);
  EXPECT_EQ(Read(u"KEYS/1001.key"), S().UserKey->KeyFileText);
  EXPECT_EQ(Read(u"KEYS/a_other.key"), S().OtherKey->KeyFileText);
#if !defined(_WIN32)
  // On POSIX, the copy may be read and written only by its owner.
  struct stat st {};
  ASSERT_EQ(stat(kittest::U8(Path(u"KEYS/1001.key")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // No other file appeared in the key folder.
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(Path(u"KEYS"), entries));
  // The three entries are user.key, a_other.key and the new 1001.key.
  EXPECT_EQ(entries.size(), 3u);
}

TEST_F(StoreTest, NoMatchingKeyIsMinus28) {
  // No usable key remains: one file belongs to another certificate and one cannot be decoded, so
  // the lookup ends with kErrNoKeyFile.
  plat::RemoveFile(Path(u"KEYS/user.key"));
  Write(u"KEYS/other.key", S().OtherKey->KeyFileText);
  Write(u"KEYS/bad.key", "@@@ not base64 @@@");
  TSharedPkey key;
  EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), kErrNoKeyFile);
  // With no key folder configured, the same code comes back.
  FParam.SKDir.clear();
  EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), kErrNoKeyFile);
}

TEST_F(StoreTest, AddingAbonents) {
  const std::string other(S().Other.Der.begin(), S().Other.Der.end());
  // The own certificate is accepted and ignored.
  EXPECT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, S().User.Pem.data(),
                                           static_cast<int32_t>(S().User.Pem.size()), true),
            0);
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(Path(u"ABONENTS"), entries));
  EXPECT_TRUE(entries.empty());
  // A new abonent is saved under its UID, unchanged.
  ASSERT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, other.data(), static_cast<int32_t>(other.size()), true),
            0);
  // The file is saved in the form it was given, here DER.
  EXPECT_EQ(Read(u"ABONENTS/1002.cer"), other);
  // Added again: the older files of that UID go first, so the name is free again.
  Write(u"ABONENTS/copy.cer", S().Other.Pem);
  // The cache is emptied so that copy.cer, written outside the wrapper, is read as another file of
  // UID 1002.
  FWrapper.ResetCash();
  ASSERT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, S().Other.Pem.data(),
                                           static_cast<int32_t>(S().Other.Pem.size()), true),
            0);
  EXPECT_FALSE(Exists(u"ABONENTS/copy.cer"));
  // The PEM form now takes the name that held the DER form.
  EXPECT_EQ(Read(u"ABONENTS/1002.cer"), S().Other.Pem);
  // A name taken by a file of another certificate gives the next numbered name.
  Write(u"ABONENTS/1002.cer", S().Ca.Pem);
  // 1002.cer now holds the CA certificate and c7.cer is taken. The new file becomes c8.cer, the
  // number after c7, even though lower numbers such as c0 are free.
  Write(u"ABONENTS/c7.cer", S().Ca.Pem);
  FWrapper.ResetCash();
  ASSERT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, other.data(), static_cast<int32_t>(other.size()), true),
            0);
  EXPECT_EQ(Read(u"ABONENTS/c8.cer"), other);
  TX509Ptr cert;
  // The abonent is still found by its UID under the numbered name.
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1002", false, cert), 0);
  // Malformed input is refused even when no file is to be written.
  EXPECT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, "junk", 4, false), kErrCertFormat);
}

TEST_F(StoreTest, CacheOnlyAbonentAndRemoval) {
  const std::string other = S().Other.Pem;
  // With the last argument false, the abonent is kept only in the cache, and no file appears.
  ASSERT_EQ(FWrapper.IncludePKeyFromBuffer(FParam, other.data(), static_cast<int32_t>(other.size()), false),
            0);
  std::vector<plat::DirEntry> entries;
  ASSERT_TRUE(plat::ListDirectory(Path(u"ABONENTS"), entries));
  EXPECT_TRUE(entries.empty());
  // The own UID cannot be removed, while removing an unknown UID is not an error.
  EXPECT_EQ(FWrapper.RemoveAbonent(FParam, "1001"), kErrOwnCertificate);
  EXPECT_EQ(FWrapper.RemoveAbonent(FParam, "FFFF"), 0);
  Write(u"ABONENTS/1002.cer", other);
  // Removal deletes both the file and the cached entry, so the later lookup fails.
  EXPECT_EQ(FWrapper.RemoveAbonent(FParam, "1002"), 0);
  EXPECT_FALSE(Exists(u"ABONENTS/1002.cer"));
  TX509Ptr cert;
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1002", false, cert), kErrUIDNotAbonent);
}

TEST_F(StoreTest, ReloadingOneAbonent) {
  // Without a file for the UID, reload fails. A UID shaped like a relative path does not reach
  // self.cer either.
  EXPECT_EQ(FWrapper.ReloadCertInCash(FParam, "1002"), kErrNoFileForUID);
  EXPECT_EQ(FWrapper.ReloadCertInCash(FParam, "..\\self"), kErrNoFileForUID);
  // The file name does not matter, because the UID is read from the certificate itself.
  Write(u"ABONENTS/somename.cer", S().Other.Pem);
  EXPECT_EQ(FWrapper.ReloadCertInCash(FParam, "1002"), 0);
  TX509Ptr cert;
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1002", false, cert), 0);
  // The own UID empties every cache and reads them again.
  EXPECT_EQ(FWrapper.ReloadCertInCash(FParam, "1001"), 0);
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "SELF_USER_UID", false, cert), 0);
}

TEST_F(StoreTest, AddingCACertificates) {
  const std::string foreign = S().ForeignCa.Pem;
  // c4.cer is taken, so the added CA certificate is written as c5.cer.
  Write(u"CA/c4.cer", S().Ca.Pem);
  ASSERT_EQ(
      FWrapper.IncludeCACertFromBuffer(FParam, foreign.data(), static_cast<int32_t>(foreign.size()), true),
      0);
  EXPECT_EQ(Read(u"CA/c5.cer"), foreign);
  // With false the certificate is added only in memory, so no c6.cer appears.
  ASSERT_EQ(
      FWrapper.IncludeCACertFromBuffer(FParam, foreign.data(), static_cast<int32_t>(foreign.size()), false),
      0);
  EXPECT_FALSE(Exists(u"CA/c6.cer"));
  // Without a CA folder, saving is refused with kErrNoCAFolder.
  FParam.CADirName.clear();
  EXPECT_EQ(
      FWrapper.IncludeCACertFromBuffer(FParam, foreign.data(), static_cast<int32_t>(foreign.size()), true),
      kErrNoCAFolder);
}

TEST_F(StoreTest, OwnCertificateInMemory) {
  // With neither a path nor a file, the own certificate exists only in memory.
  FParam.SelfCertFilename.clear();
  plat::RemoveFile(Path(u"self.cer"));
  const std::string other = S().Other.Pem;
  ASSERT_EQ(
      FWrapper.IncludeSelfPKeyFromBufferInCash(FParam, other.data(), static_cast<int32_t>(other.size())), 0);
  std::string serial;
  ASSERT_EQ(FWrapper.GetSelfSN(FParam, serial), 0);
  // The other certificate, serial 1002, becomes the own one.
  EXPECT_EQ(serial, "1002");
  // Its key is found in the key folder.
  Write(u"KEYS/other.key", S().OtherKey->KeyFileText);
  TSharedPkey key;
  EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), 0);
  // Replacing it drops the key cache.
  const std::string user = S().User.Pem;
  ASSERT_EQ(FWrapper.IncludeSelfPKeyFromBufferInCash(FParam, user.data(), static_cast<int32_t>(user.size())),
            0);
  ASSERT_EQ(FWrapper.GetSelfSN(FParam, serial), 0);
  EXPECT_EQ(serial, "1001");
  TX509Ptr cert;
  // 1002 was held only as the in-memory own certificate, so after the replacement it is no longer
  // found.
  EXPECT_EQ(FWrapper.GetCertificateByUID(FParam, "1002", false, cert), kErrUIDNotAbonent);
  // The key is looked up again for the new own certificate: user.key matches and is copied to
  // 1001.key.
  EXPECT_EQ(FWrapper.GetCachedPrivateKey(FParam, 60, 5, key), 0);
  EXPECT_TRUE(Exists(u"KEYS/1001.key"));
}

}  // namespace
}  // namespace opentls

namespace opentls {
namespace {

// UID and SN differ when the serial's top bit is set. For example, 0xC8 gives UID "C8" but SN
// "00C8", because its DER integer carries a leading zero byte. 0x7F needs no such byte, and 0
// prints as "00" in both.
TEST_F(StoreTest, SerialTextsOfUIDAndReport) {
  struct Case {
    long serial;
    const char* uid;
    const char* sn;
  };
  const Case cases[] = {{0x1001, "1001", "1001"}, {0xC8, "C8", "00C8"}, {0x7F, "7F", "7F"}, {0, "00", "00"}};
  for (const Case& c : cases) {
    // Each certificate is issued by the standard CA over the other key, with only the serial
    // varying.
    test::TTestCert made = Pki().MakeCert("Serial", c.serial, *S().OtherKey, &S().Ca);
    TX509Ptr cert;
    ASSERT_EQ(DecodeCertificate(FWrapper.F(), made.Der.data(), made.Der.size(), cert), 0);
    std::string uid, sn;
    EXPECT_EQ(CertificateUID(FWrapper.F(), cert.get(), uid), 0);
    EXPECT_EQ(CertificateSN(FWrapper.F(), cert.get(), sn), 0);
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(sn, c.sn);
  }
}

}  // namespace
}  // namespace opentls
