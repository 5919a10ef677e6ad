// eng_wincrypt through engfront under Wine with the test PKI: certificate selection from the user's "MY"
// store (sizes, the texts of all certificates, the subject filter, the dialog's pick and cancel through
// the cryptui.dll stand-in in the system folder, exact and one-short buffers, the missing library), the
// reports by UID, by the remote-generation file, by file (a request in a signed-message envelope is
// unwrapped once) and by buffer, and public key transfers exchanged between two installations.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MIMECODE.h"
#include "capi_test_der.h"
#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;
using capitest::TTestPki;

constexpr char16_t kRsa[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";

// Folder the PKI environment is written into; PeerDir nests the correspondent's installation under
// it, so PeerDir()+u"SAVED\\..\\..\\" resolves back to Dir().
std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-select\\"; }
std::u16string PeerDir() { return Dir() + u"peer\\"; }
// The cast relies on wchar_t being 16 bits on Windows, like char16_t; the pointer lives only as
// long as s, so a temporary argument is good only until the end of the full call expression.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// GetSystemDirectoryW returns the length without the terminating zero, so the wstring built from
// (dir, n) carries no embedded zero before the appended file name.
std::wstring SystemCryptui() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\cryptui.dll";
}

// Puts the certificate into the current user's "MY" store, replacing an equal one so repeated
// preparations do not pile up copies, and, given a container, attaches a key-provider link
// (enhanced RSA/AES provider, exchange key) to it; false when the store cannot be opened or either
// step fails.
bool AddToMy(const std::vector<BYTE>& der, const wchar_t* container) {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return false;
  PCCERT_CONTEXT added = nullptr;
  bool ok =
      CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_REPLACE_EXISTING, &added) != FALSE;
  // Only the user's certificate gets a link; the correspondent's and the expired one stay keyless,
  // which is what the key filter (flag 2) later counts on.
  if (ok && container) {
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(container);
    info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = AT_KEYEXCHANGE;
    ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
  }
  if (added) CertFreeCertificateContext(added);
  CertCloseStore(my, 0);
  return ok;
}

// The correspondent's installation knows the user; "MY" holds the user's certificate (with its key), the
// correspondent's and the expired one; the cryptui.dll stand-in is in the system folder.
bool Prepare(const TTestPki& pki) {
  // The && chain stops at the first failing step, so a failed library copy leaves "MY" untouched;
  // CopyFileW with FALSE overwrites a copy left by an earlier run.
  const std::u16string bin = kittest::BinDir() + u"cryptui.dll";
  return CopyFileW(W(bin), SystemCryptui().c_str(), FALSE) &&
         capitest::WriteInstallation(PeerDir(), pki, pki.Abonent.Der, {u"TEMPLATE"}) &&
         kittest::WriteFile(PeerDir() + u"ABONENTS\\known.cer", pki.User.Der) &&
         AddToMy(pki.User.Der, pki.User.Container.c_str()) && AddToMy(pki.Abonent.Der, nullptr) &&
         AddToMy(pki.Expired.Der, nullptr);
}
// Registration happens during static initialisation; the pointer is kept only so that the call
// runs.
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment =
    capitest::AddPkiEnvironment(&Dir, &Prepare);

class WincryptSelectThroughFront : public TFrontTest {
 protected:
  // Each test gets two engines: the user on Dir() and the correspondent on PeerDir(), each with
  // its own fixed container; the dialog variables are cleared so a pick or log set by an earlier
  // test does not carry over.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TFrontTest::SetUp());
    user = Engine(Dir(), u"FIXED_NAME:kit-test-user");
    peer = Engine(PeerDir(), u"FIXED_NAME:kit-test-abonent");
    SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", nullptr);
    SetEnvironmentVariableW(L"KIT_CRYPTUI_LOG", nullptr);
  }
  // Parameters: 1 provider, 3 own certificate file, 4 CA folder, 5 correspondents' folder, 6 hash,
  // 7 cipher, 22 UID location, 23 container location; EXPECT rather than ASSERT because the helper
  // must return a value.
  void* Engine(const std::u16string& dir, const char16_t* container) {
    void* h = NewEngine();
    if (!h) return nullptr;
    EXPECT_EQ(f.SetCryptoParamValue(h, 1, kRsa), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 3, (dir + u"self.cer").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 4, (dir + u"CA").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 5, (dir + u"ABONENTS").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 6, u"SHA1"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 7, u"RC2CBC"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 22, u"CN"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 23, container), 0);
    return h;
  }
  // Export kind 45 on the user engine; param is "title|display|store" with its length in UTF-16
  // units. With text, the buffer is sized from size, so callers set size to the room first; with
  // null text only the needed size comes back.
  int32_t Select(const std::u16string& param, int32_t flags, std::string* text, int32_t& size) {
    if (text) text->assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    return f.ExportObject(user, 45, param.c_str(), static_cast<int32_t>(param.size()), flags,
                          text ? text->data() : nullptr, &size);
  }
  void* user = nullptr;
  void* peer = nullptr;
};

// The search resumes one past each hit, so overlapping occurrences are counted too.
int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The DER of the first PEM certificate in a text.
std::vector<BYTE> FirstPem(const std::string& text) {
  // 27 is the length of the BEGIN marker; when BEGIN is missing, searching END from npos also
  // yields npos, so both misses return an empty vector.
  const std::size_t b = text.find("-----BEGIN CERTIFICATE-----");
  const std::size_t e = text.find("-----END CERTIFICATE-----", b);
  if (b == std::string::npos || e == std::string::npos) return {};
  const std::string body = text.substr(b + 27, e - b - 27);
  return fnd::DecodeBuffer(body);
}

TEST_F(WincryptSelectThroughFront, SizesTextsAndTheSubjectFilter) {
  int32_t size = 0;
  // Flag 1 (the dialog) needs room for one certificate, 8192; flag 0 needs 8192 for each of the
  // three in "MY".
  ASSERT_EQ(Select(u"", 1, nullptr, size), 0);
  EXPECT_EQ(size, 8192);
  ASSERT_EQ(Select(u"||MY", 0, nullptr, size), 0);
  EXPECT_EQ(size, 3 * 8192);

  // Every certificate's text: the user's with its key's container and provider, the others with two
  // empty lines before the PEM.
  std::string text;
  // size still holds 3 * 8192 from the call above, so the buffer has room; on return it is the
  // text's length.
  ASSERT_EQ(Select(u"", 0, &text, size), 0);
  text.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(Count(text, "-----BEGIN CERTIFICATE-----"), 3);
  const std::string userText = fnd::EncodeUnicodeString(u"kit-test-user") + "\r\n" +
                               fnd::EncodeUnicodeString(kRsa) + "\r\n-----BEGIN CERTIFICATE-----";
  EXPECT_NE(text.find(userText), std::string::npos);
  // The END line's CRLF followed by two empty lines gives four CRLFs before the next BEGIN of a
  // keyless certificate.
  EXPECT_NE(text.find("-----END CERTIFICATE-----\r\n\r\n\r\n\r\n-----BEGIN"), std::string::npos);

  // Bit 2: only the subject the key-generation parameters name (any case; empty ones match anything).
  ASSERT_EQ(f.SetCryptoParamValue(user, 12, u"KIT TEST ABONENT"), 0);
  // Parameters 13 to 18 are emptied so that only the common name in 12 filters.
  for (int32_t param = 13; param <= 18; ++param) ASSERT_EQ(f.SetCryptoParamValue(user, param, u""), 0);
  ASSERT_EQ(Select(u"", 4, nullptr, size), 0);
  EXPECT_EQ(size, 8192);
  ASSERT_EQ(Select(u"", 4, &text, size), 0);
  text.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(Count(text, "-----BEGIN CERTIFICATE-----"), 1);
  EXPECT_EQ(FirstPem(text), Pki().Abonent.Der);
  // The keyless abonent's text starts with its two empty lines instead of a container and a
  // provider.
  EXPECT_EQ(text.rfind("\r\n\r\n-----BEGIN", 0), 0u);
  // Bit 1 with it: that certificate has no key here.
  ASSERT_EQ(Select(u"", 6, nullptr, size), 0);
  // Flag 6 is bits 2 and 1 together: the named subject and a reachable key, so nothing matches.
  EXPECT_EQ(size, 0);
}

TEST_F(WincryptSelectThroughFront, DialogPickCancelBuffersAndTheMissingLibrary) {
  const std::u16string log = Dir() + u"cryptui.log";
  SetEnvironmentVariableW(L"KIT_CRYPTUI_LOG", W(log));
  SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", L"Kit Test User");
  // 8192 is the room for the one picked certificate; the returned size is the text's length.
  int32_t size = 8192;
  std::string text;
  ASSERT_EQ(Select(u"Pick one|Please pick|MY", 1, &text, size), 0);
  const int32_t length = size;
  text.resize(static_cast<std::size_t>(length));
  // The picked certificate is the linked one, so its text starts with the container name line.
  EXPECT_EQ(text.rfind(fnd::EncodeUnicodeString(u"kit-test-user") + "\r\n", 0), 0u);
  EXPECT_EQ(FirstPem(text), Pki().User.Der);
  const std::string logged = kittest::ReadFile(log);
  EXPECT_NE(logged.find("title=\"Pick one\" display=\"Please pick\""), std::string::npos) << logged;
  // The dialog was offered all three certificates of "MY".
  EXPECT_NE(logged.find("certificates=3"), std::string::npos) << logged;

  // One byte more than the text: the text and its zero; the text's length: 2 and the room needed.
  std::string exact(static_cast<std::size_t>(length) + 1, 'x');
  size = length + 1;
  // With an empty parameter the same pick happens, since KIT_CRYPTUI_PICK still names the user.
  ASSERT_EQ(f.ExportObject(user, 45, u"", 0, 1, exact.data(), &size), 0);
  EXPECT_EQ(size, length);
  EXPECT_EQ(exact.substr(0, static_cast<std::size_t>(length)), text);
  EXPECT_EQ(exact.back(), '\0');
  std::string shortBuffer(static_cast<std::size_t>(length), 'x');
  size = length;
  // Room equal to the text's length is one short of its terminating zero: 2 with size set to
  // length + 1, and the buffer is left untouched.
  EXPECT_EQ(f.ExportObject(user, 45, u"", 0, 1, shortBuffer.data(), &size), 2);
  EXPECT_EQ(size, length + 1);
  EXPECT_EQ(shortBuffer, std::string(static_cast<std::size_t>(length), 'x'));

  // Cancelled: 0 and nothing.
  SetEnvironmentVariableW(L"KIT_CRYPTUI_PICK", L"cancel");
  size = 8192;
  // A cancelled dialog is not an error: 0 with size 0.
  EXPECT_EQ(Select(u"", 1, &text, size), 0);
  EXPECT_EQ(size, 0);

  // Without the system's library: -1 (a copy beside the program is not used).
  ASSERT_TRUE(DeleteFileW(SystemCryptui().c_str()));
  size = 8192;
  EXPECT_EQ(Select(u"", 1, &text, size), -1);
  // The library is copied back so later tests find it.
  EXPECT_TRUE(CopyFileW(W(kittest::BinDir() + u"cryptui.dll"), SystemCryptui().c_str(), FALSE));
}

TEST_F(WincryptSelectThroughFront, KeyFilterCountsTheCertificateWithAReachableKey) {
  int32_t size = 0;
  // Flag 2 alone keeps only certificates whose key is reachable; the user's is the only linked
  // one, so room for one.
  ASSERT_EQ(Select(u"", 2, nullptr, size), 0);
  EXPECT_EQ(size, 8192);
}

// ---------------------------------------------------------------------------------------------------
// Reports

// A signed-message envelope (no signers) around the bytes.
std::vector<BYTE> Envelope(const std::vector<BYTE>& content) {
  // Version 1, id-data content type, and no signers.
  return capitest::SignedDataWithoutSigners(1, "1.2.840.113549.1.7.1",
                                            der::TBytesView(content.data(), content.size()));
}

TEST_F(WincryptSelectThroughFront, Reports) {
  std::u16string report(4097, u'\0');
  ASSERT_EQ(f.GetPublicKeyProperties(user, u"Kit Test Abonent", report.data()), 0);
  EXPECT_NE(report[0], u'\0');
  // A null output buffer gives 23.
  EXPECT_EQ(f.GetPublicKeyProperties(user, u"Kit Test Abonent", nullptr), 23);

  // By buffer (kind 14) and by file give the same report; the size protocol of kind 14.
  const std::vector<BYTE>& der = Pki().Abonent.Der;
  int32_t size = 0;
  // With a null buffer kind 14 only reports the room in bytes; the report is UTF-16, hence the
  // even size.
  ASSERT_EQ(f.ExportObject(user, 14, der.data(), static_cast<int32_t>(der.size()), 0, nullptr, &size), 0);
  ASSERT_GT(size, 0);
  ASSERT_EQ(size % 2, 0);
  std::u16string byBuffer(static_cast<std::size_t>(size) / 2, u'\0');
  // One byte short gives 5 and resets the size to the room needed.
  int32_t shorter = size - 1;
  EXPECT_EQ(
      f.ExportObject(user, 14, der.data(), static_cast<int32_t>(der.size()), 0, byBuffer.data(), &shorter),
      5);
  EXPECT_EQ(shorter, size);
  ASSERT_EQ(f.ExportObject(user, 14, der.data(), static_cast<int32_t>(der.size()), 0, byBuffer.data(), &size),
            0);
  ASSERT_EQ(kittest::WriteFile(Dir() + u"abonent-copy.cer", der), true);
  std::u16string byFile(4097, u'\0');
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(user, (Dir() + u"abonent-copy.cer").c_str(), byFile.data()), 0);
  EXPECT_EQ(std::u16string(byFile.c_str()), byBuffer);
  // An unreadable file gives 15.
  EXPECT_EQ(f.GetPublicKeyPropertiesByFile(user, (Dir() + u"missing.cer").c_str(), byFile.data()), 15);

  // A request in one envelope is reported as the request; in two it is not.
  const std::vector<BYTE> request = capitest::Request({{"2.5.4.3", 0x0C, "Kit Test Request"}}, {});
  std::u16string plain(4097, u'\0'), wrapped(4097, u'\0');
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"plain.req", request));
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"signed.req", Envelope(request)));
  ASSERT_TRUE(kittest::WriteFile(Dir() + u"twice.req", Envelope(Envelope(request))));
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(user, (Dir() + u"plain.req").c_str(), plain.data()), 0);
  ASSERT_EQ(f.GetPublicKeyPropertiesByFile(user, (Dir() + u"signed.req").c_str(), wrapped.data()), 0);
  EXPECT_EQ(std::u16string(wrapped.c_str()), std::u16string(plain.c_str()));
  EXPECT_NE(std::u16string(plain.c_str()).find(u"Kit Test Request"), std::u16string::npos);
  // Only one envelope is unwrapped, so the doubly wrapped request is refused.
  EXPECT_NE(f.GetPublicKeyPropertiesByFile(user, (Dir() + u"twice.req").c_str(), wrapped.data()), 0);
}

TEST_F(WincryptSelectThroughFront, ReportOfTheNewKeyFromItsFile) {
  std::u16string report(4097, u'\0');
  // The remote-generation report is "RG" + UID + ".txt" in the correspondents' folder.
  const std::u16string file = PeerDir() + u"ABONENTS\\RGKit Test Abonent.txt";
  DeleteFileW(W(file));
  // Neither the file nor a template folder: 17.
  EXPECT_EQ(f.GetReport(peer, nullptr, report.data()), 17);
  // Written as raw UTF-16 with no byte-order mark, which is what the report reads back unchanged.
  const std::u16string text = u"Новый ключ: отчёт";
  ASSERT_TRUE(kittest::WriteFile(
      file, std::string_view(reinterpret_cast<const char*>(text.data()), 2 * text.size())));
  ASSERT_EQ(f.GetReport(peer, u"", report.data()), 0);
  EXPECT_EQ(std::u16string(report.c_str()), text);
  // Larger than the report: 18.
  ASSERT_TRUE(kittest::WriteFile(file, std::string(4098, 'a')));
  // A 4098-byte file gives 18.
  EXPECT_EQ(f.GetReport(peer, nullptr, report.data()), 18);
  // Without the file, the key template folder's report.
  DeleteFileW(W(file));
  // "o\0k\0" is "ok" in little-endian UTF-16; the explicit length 4 keeps the embedded zeros.
  ASSERT_TRUE(kittest::WriteFile(PeerDir() + u"TEMPLATE\\report.txt", std::string("o\0k\0", 4)));
  // With no RG file, the report.txt of the folder set here is used.
  f.SetRemoteGeneratePath(peer, (PeerDir() + u"TEMPLATE").c_str());
  ASSERT_EQ(f.GetReport(peer, nullptr, report.data()), 0);
  EXPECT_EQ(std::u16string(report.c_str()), u"ok");
  EXPECT_EQ(f.GetReport(peer, nullptr, nullptr), 23);
}

// ---------------------------------------------------------------------------------------------------
// Transfers between two installations

TEST_F(WincryptSelectThroughFront, TransferFromTheUserLetsTheCorrespondentEncryptForIt) {
  const std::vector<BYTE>& der = Pki().User.Der;
  int32_t size = f.GetMaxPublicKeyTransferSize(user);
  std::string transfer(static_cast<std::size_t>(size) + 1, '\0');
  // Kind 16 builds a transfer from the certificate's DER; size goes in as the room and comes back
  // as the transfer's length.
  const int32_t rc =
      f.ExportObject(user, 16, der.data(), static_cast<int32_t>(der.size()), 0, transfer.data(), &size);
  ASSERT_EQ(rc, 0);
  transfer.resize(static_cast<std::size_t>(size));

  char16_t uid[256] = {};
  ASSERT_EQ(f.GetUIDByPublicKeyTransfer(peer, transfer.c_str(), uid), 0);
  EXPECT_EQ(std::u16string(uid), u"Kit Test User");
  int32_t content = 0;
  std::vector<BYTE> bytes(der.size());
  // Kind 6 with a room of 0 gives 5 and the content's size, which equals the certificate's DER
  // length.
  EXPECT_EQ(f.ExportObject(peer, 6, transfer.c_str(), 0, 0, bytes.data(), &content), 5);
  EXPECT_EQ(content, static_cast<int32_t>(der.size()));

  // Included (or, before the correspondents' inclusion is joined, filed) by the correspondent.
  int32_t included = f.IncludePublicKeyTransfer(peer, transfer.c_str());
  // -1 means inclusion is not available, so the transfer is saved into the correspondents' folder
  // instead, which lets the peer find the user's certificate by UID.
  if (included == -1)
    included = f.SavePublicKeyFromTransfer(peer, (PeerDir() + u"ABONENTS").c_str(), transfer.c_str());
  ASSERT_EQ(included, 0);
  std::vector<BYTE> data(100, 0x42);
  const std::vector<BYTE> plain = data;
  data.resize(data.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(peer, u"Kit Test User")));
  int32_t n = 100;
  ASSERT_EQ(f.EncodeData(peer, data.data(), &n, const_cast<char16_t*>(u"Kit Test User")), 0);
  // The user engine decrypts with the key in its own container, proving the transfer carried the
  // user's certificate.
  ASSERT_EQ(f.DecodeData(user, data.data(), &n, nullptr), 0);
  EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + n), plain);

  std::u16string report(4097, u'\0');
  EXPECT_EQ(f.GetPublicKeyPropertiesByTransfer(peer, transfer.c_str(), report.data()), 0);
}

TEST_F(WincryptSelectThroughFront, HostileTransferNameLandsInTheFolderUnderItsNamePart) {
  const std::vector<BYTE>& der = Pki().Abonent.Der;
  // Block layout: UID at 0, file name at 256, DER length at 512, DER from 516, zero-padded to
  // 13828 bytes.
  std::vector<BYTE> block(13828, 0);
  std::memcpy(block.data(), "Kit Test Abonent", 16);
  const char evil[] = "..\\..\\evil.cer";
  std::memcpy(block.data() + 256, evil, sizeof evil - 1);
  const int32_t length = static_cast<int32_t>(der.size());
  std::memcpy(block.data() + 512, &length, 4);
  std::memcpy(block.data() + 516, der.data(), der.size());
  int32_t size = static_cast<int32_t>(block.size());
  // Room for the signature AddSign appends; size still holds the unsigned length.
  block.resize(block.size() + static_cast<std::size_t>(f.GetMaxSignAddition(user)));
  const int32_t rc = f.AddSign(user, block.data(), &size, nullptr);
  ASSERT_EQ(rc, 0);
  // The signed block, Base64-encoded, is the transfer text.
  const std::string transfer = fnd::EncodeBuffer(block.data(), size);
  CreateDirectoryW(W(PeerDir() + u"SAVED"), nullptr);
  ASSERT_EQ(f.SavePublicKeyFromTransfer(peer, (PeerDir() + u"SAVED").c_str(), transfer.c_str()), 0);
  // Only the name part of "..\\..\\evil.cer" is kept, so the file lands in SAVED; resolved as
  // written it would be Dir()+"evil.cer", which must not exist.
  EXPECT_EQ(kittest::ReadFile(PeerDir() + u"SAVED\\evil.cer"), std::string(der.begin(), der.end()));
  EXPECT_EQ(GetFileAttributesW(W(Dir() + u"evil.cer")), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
