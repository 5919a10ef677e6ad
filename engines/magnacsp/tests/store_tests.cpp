// The parts without the library: the certificate store, numbered file names, message texts, token path
// forms, token-info records, key display texts and key algorithm OIDs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kittest.h"
#include "mpro_dll.h"
#include "mpro_messages.h"
#include "mpro_passwords.h"
#include "mpro_store.h"
#include "mpro_tokens.h"
#include "token_info_list.h"

namespace {

using magnacsp::TCertificatesStore;

TEST(CertStore, LookupBySerialCaseAndReplacement) {
  TCertificatesStore store;
  const std::string a = "cert-a", b = "cert-b";
  store.AddCertificate(u"A1", u"0F", a.data(), static_cast<int32_t>(a.size()));

  const void* buf = nullptr;
  int32_t size = 0;
  std::u16string real;
  // A lookup by serial succeeds and also returns the real UID; a successful lock stays held until
  // UnLockCertificate.
  ASSERT_TRUE(store.LockCertificateEx(u"0F", buf, size, real));
  EXPECT_EQ(real, u"A1");
  EXPECT_EQ(std::string(static_cast<const char*>(buf), static_cast<std::size_t>(size)), a);
  store.UnLockCertificate();

  // UID matching ignores case, so "a1" finds the entry "A1".
  ASSERT_TRUE(store.LockCertificate(u"a1", buf, size));  // case ignored
  store.UnLockCertificate();

  // The same UID again replaces the entry, whatever its bytes.
  store.AddCertificate(u"A1", u"", b.data(), static_cast<int32_t>(b.size()));
  EXPECT_EQ(store.Count(), 1);
  std::vector<uint8_t> copy;
  ASSERT_TRUE(store.CopyCertificate(u"0F", copy));
  EXPECT_EQ(std::string(copy.begin(), copy.end()), b);

  // Removing by UID leaves the serial entry; it then finds nothing.
  store.RemoveCertificate(u"A1");
  EXPECT_FALSE(store.IsCertificateExists(u"0F"));
  EXPECT_FALSE(store.LockCertificate(u"0F", buf, size));
  EXPECT_FALSE(store.CopyCertificate(u"A1", copy));
  EXPECT_TRUE(copy.empty());
}

TEST(CertStore, FailedLookupsHoldNoLock) {
  TCertificatesStore store;
  const std::string a = "x";
  store.AddCertificate(u"U", u"S", a.data(), 1);
  const void* buf = nullptr;
  int32_t size = 0;
  // With one entry, index 1 is out of range, as is -1.
  EXPECT_FALSE(store.LockCertificateByIndex(1, buf, size));  // at the count
  EXPECT_FALSE(store.LockCertificateByIndex(-1, buf, size));
  EXPECT_FALSE(store.LockCertificate(u"none", buf, size));
  // A writer on another thread gets through at once.
  std::atomic<bool> done{false};
  // The writer only finishes if none of the failed lookups above left a read lock held; otherwise
  // the join would wait forever.
  std::thread writer([&] {
    store.LockWrite();
    store.UnlockWrite();
    done = true;
  });
  writer.join();
  EXPECT_TRUE(done);
  ASSERT_TRUE(store.LockCertificateByIndex(0, buf, size));
  store.UnLockCertificate();
}

// Start followed by Commit marks the directory as loaded, Reset clears the mark, and Start
// followed by RollBack leaves it unset.
TEST(CertStore, DirLoadProtocol) {
  TCertificatesStore store;
  store.StartDirLoad();
  store.CommitDirLoad();
  EXPECT_TRUE(store.IsDirLoaded());
  store.ResetDirLoad();
  EXPECT_FALSE(store.IsDirLoaded());
  store.StartDirLoad();
  store.RollBackDirLoad();
  EXPECT_FALSE(store.IsDirLoaded());
}

TEST(NumberedNames, DigitsAndNextNumber) {
  EXPECT_EQ(magnacsp::IntToStr3Digits(7), u"007");
  // A number with more than three digits keeps only its first three: 1234 gives "123".
  EXPECT_EQ(magnacsp::IntToStr3Digits(1234), u"123");
  EXPECT_EQ(magnacsp::IntToStr5Digits(42), u"00042");
  kittest::TempDir dir;
  // A missing directory gives 0 and an empty one gives 1; with req.001 and req.017 present the
  // result is 18, the highest number plus one, while req.abc and other.099 are ignored.
  EXPECT_EQ(magnacsp::GetNextFileExtNumber(dir / u"missing", u"req"), 0);
  EXPECT_EQ(magnacsp::GetNextFileExtNumber(dir.path(), u"req"), 1);
  kittest::WriteFile(dir / u"req.001", "");
  kittest::WriteFile(dir / u"req.017", "");
  kittest::WriteFile(dir / u"req.abc", "");
  kittest::WriteFile(dir / u"other.099", "");
  EXPECT_EQ(magnacsp::GetNextFileExtNumber(dir.path(), u"req"), 18);
}

TEST(Messages, TextsOfTheTable) {
  struct Row {
    int32_t code;
    const char* text;
  } rows[] = {
      {-100, "Function not finalize"},
      {-9, "This type of card reader device not supported for hardware digest"},
      {-2, "An exception - "},
      {-1, "Library not initialized"},
      {2, "невозможно получить сертификат авторитета"},
      {13, "ошибка в формате поля сертификата \"NotBefore\""},
      {23, "сертификат отменен"},
      {103, "ошибка при выделении памяти"},
      {160, "размер заданного буфера меньше требуемого"},
      {196, "файл с сертификатом УЦ не найден"},
      {211,
       "назначение ключа, заданное в расширении сертификата Key Usage, исключает возможность зашифрования "
       "сообщений"},
      {216, "ошибка при записи объектов ключевого носителя СКЗИ"},
      {1001, "неверный индекс параметра"},
      {1007, "библиотека Message-PRO не поддерживает требуемый функционал"},
      {1009, "данная функция не поддерживает устройство SafeTouch (или аналогичное)"},
      {999, "Неизвестная ошибка 999"},
      {1, "Неизвестная ошибка 1"},
      {-8, "Неизвестная ошибка -8"},
  };
  for (const Row& row : rows) {
    char16_t buffer[256];
    // The limit is 255 characters in a 256-element buffer, leaving room for the terminating zero.
    magnacsp::MakeCryptoMessage(buffer, 255, row.code);
    EXPECT_EQ(kittest::U8(buffer), row.text) << row.code;
  }
}

TEST(Messages, ZeroUntouchedAndCut) {
  // Code 0 and a limit of 0 leave the buffer untouched; a limit of 5 cuts the text to five
  // characters plus a zero; a null buffer is ignored.
  char16_t buffer[8] = {u'x', u'y', 0};
  magnacsp::MakeCryptoMessage(buffer, 7, 0);
  EXPECT_EQ(std::u16string(buffer), u"xy");
  magnacsp::MakeCryptoMessage(buffer, 0, 160);
  EXPECT_EQ(std::u16string(buffer), u"xy");
  magnacsp::MakeCryptoMessage(buffer, 5, -1);
  EXPECT_EQ(std::u16string(buffer), u"Libra");
  magnacsp::MakeCryptoMessage(nullptr, 5, -1);  // nothing, no crash
}

TEST(TokenPaths, PrefixesAndNormalisation) {
  struct Row {
    // Recognised kinds come back in upper case; a PKCS11 prefix includes its module part, and the
    // module etpkcs11g maps to JCPKCS11; a path whose kind already carries a slot number, a disk
    // path and an empty path all give an empty prefix.
    std::u16string path, prefix;
  } rows[] = {
      {u"ETOKEN:\\KEYS", u"ETOKEN"},
      {u"rutoken:\\k", u"RUTOKEN"},
      {u"IKEY:\\K", u"IKEY"},
      {u"PKCS11:\\RTPKCS11ECP\\K", u"PKCS11:\\RTPKCS11ECP"},
      {u"pkcs11:\\etpkcs11g\\keys", u"PKCS11:\\JCPKCS11"},
      {u"PKCS11:\\JCPKCS11", u"PKCS11:\\JCPKCS11"},
      {u"ETOKEN0:\\KEYS", u""},
      {u"C:\\keys", u""},
      {u"", u""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(magnacsp::GetTokenPathPrefix(row.path), row.prefix) << kittest::U8(row.path);
  // IsTokenPath ignores case and accepts a slot number after the kind; a disk path that merely
  // contains a kind name is rejected.
  EXPECT_TRUE(magnacsp::IsTokenPath(u"ikey3:\\x"));
  EXPECT_FALSE(magnacsp::IsTokenPath(u"C:\\ETOKEN"));
  // Normalisation upper-cases the path and maps the etpkcs11g module to JCPKCS11 only under
  // PKCS11; under ETOKEN the same text is just upper-cased.
  EXPECT_EQ(magnacsp::NormalizeTokenPath(u"pkcs11:\\etPKCS11g\\Keys"), u"PKCS11:\\JCPKCS11\\KEYS");
  EXPECT_EQ(magnacsp::NormalizeTokenPath(u"etoken:\\etpkcs11g"), u"ETOKEN:\\ETPKCS11G");
}

TEST(TokenPaths, ParseTable) {
  struct Row {
    std::string path;
    bool ok;
    std::string prefix, rest;
    int32_t slot;
  } rows[] = {
      {"ETOKEN:\\KEYS", true, "ETOKEN", "\\KEYS", -1},
      {"RUTOKEN3:\\K", true, "RUTOKEN", "\\K", 3},
      {"pkcs1112:\\A:B", true, "PKCS11", "\\A:B", 12},
      {"IKEYx:\\K", true, "IKEY", "\\K", -1},
      {"ETOKEN", true, "ETOKEN", "", -1},
      {"C:\\KEYS", false, "", "", -1},
  };
  for (const Row& row : rows) {
    // The outputs are seeded with "?" and 99 to show that every case overwrites them, including
    // the failing one, which resets them to empty and -1.
    std::string prefix = "?", rest = "?";
    int32_t slot = 99;
    EXPECT_EQ(magnacsp::ParseTokenPath(row.path, prefix, rest, slot), row.ok) << row.path;
    EXPECT_EQ(prefix, row.prefix) << row.path;
    EXPECT_EQ(rest, row.rest) << row.path;
    EXPECT_EQ(slot, row.slot) << row.path;
  }
}

TEST(TokenPaths, SlotCandidatesAndKeyFolders) {
  // The slot number is inserted straight after the kind name, before the colon, as in
  // PKCS112:\RTPKCS11ECP\KEYS for slot 2.
  EXPECT_EQ(magnacsp::SlotCandidate(u"ETOKEN:\\KEYS", u"ETOKEN", 0), u"ETOKEN0:\\KEYS");
  EXPECT_EQ(magnacsp::SlotCandidate(u"PKCS11:\\RTPKCS11ECP\\KEYS", u"PKCS11:\\RTPKCS11ECP", 2),
            u"PKCS112:\\RTPKCS11ECP\\KEYS");
  EXPECT_EQ(magnacsp::SlotCandidate(u"PKCS11:\\JCPKCS11", u"PKCS11:\\JCPKCS11", 7), u"PKCS117:\\JCPKCS11");
  EXPECT_EQ(magnacsp::ExtractPSEDir(u"C:\\keys\\pse\\key.k"), u"C:\\keys\\");
  EXPECT_EQ(magnacsp::ExtractPSEDir(u"C:\\key.k"), u"C:\\");
  EXPECT_EQ(magnacsp::ExtractPSEDir(u"PKCS110:\\JCPKCS11\\key"), u"PKCS110:\\JCPKCS11\\");
  // A path with no drive or kind before its first backslash gives an empty directory.
  EXPECT_EQ(magnacsp::ExtractPSEDir(u"\\key"), u"");
  EXPECT_EQ(magnacsp::ExtractPSEDir(u"key"), u"");
}

TEST(TokenInfoList, RecordsAreEncoded) {
  smartcard::TSCard card;
  card.SerialNo = "0012ab";
  card.DeviceType = "eToken";
  card.DeviceName = "Token, one;two";
  card.DevicePath = "ETOKEN0:\\";
  card.SlotID = 0;
  card.ReaderName = "Reader 1 (x)*@._-$!'";
  // The fields are serial, type, name, path, slot and reader, joined by commas and ended by ';',
  // each form-encoded: comma as %2C, semicolon as %3B, colon as %3A, backslash as %5C, space as
  // '+', while ( ) * @ . _ - $ ! ' pass through unchanged.
  EXPECT_EQ(smartcard::TokenInfoRecord(card),
            "0012ab,eToken,Token%2C+one%3Btwo,ETOKEN0%3A%5C,0,Reader+1+(x)*@._-$!';");
  // A disk record has an empty serial, the type DISK, the folder as both name and path, slot 0 and
  // the reader DISK.
  EXPECT_EQ(smartcard::DiskTokenInfoRecord("C:\\My keys"), ",DISK,C%3A%5CMy+keys,C%3A%5CMy+keys,0,DISK;");
  // Non-Latin text goes out as UTF-8 bytes.
  EXPECT_EQ(smartcard::UrlFormEncode("\xD0\x98"), "%D0%98");
}

TEST(PasswordTexts, KeyDisplayTexts) {
  // The flag starts at 9 to show that every call writes it.
  uint8_t flag = 9;
  const std::u16string disk(80, u'k');
  // An 80-character disk path is split into lines of 35, 35 and 10 characters, each preceded by
  // CRLF, and the flag becomes 1; a token path gives 0.
  EXPECT_EQ(magnacsp::KeyDisplayText(disk, flag),
            u"\r\n" + disk.substr(0, 35) + u"\r\n" + disk.substr(35, 35) + u"\r\n" + disk.substr(70));
  EXPECT_EQ(flag, 1);
  // For the PKCS11 path the text is the last component; for the ETOKEN path it is the folder after
  // the root, with or without a trailing delimiter.
  EXPECT_EQ(magnacsp::KeyDisplayText(u"PKCS110:\\JCPKCS11\\mykey", flag), u"mykey");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(magnacsp::KeyDisplayText(u"ETOKEN0:\\store\\key.k", flag), u"store");
  EXPECT_EQ(magnacsp::KeyDisplayText(u"ETOKEN0:\\store\\key.k\\", flag), u"store");
}

TEST(Certificates, KeyAlgorithmOids) {
  // Names match regardless of case, and a name that is not known comes back upper-cased instead of
  // as an OID.
  EXPECT_EQ(magnacsp::KeyAlgNameToOID("r3410"), "1.3.6.1.4.1.5849.1.1.5");
  EXPECT_EQ(magnacsp::KeyAlgNameToOID("R3410-CP"), "1.2.643.2.2.20");
  EXPECT_EQ(magnacsp::KeyAlgNameToOID("ECR3410"), "1.3.6.1.4.1.5849.1.6.2");
  EXPECT_EQ(magnacsp::KeyAlgNameToOID("ecr3410-cp"), "1.2.643.2.2.19");
  EXPECT_EQ(magnacsp::KeyAlgNameToOID("rsaEncryption"), "RSAENCRYPTION");
}

}  // namespace
