// The "Ms Crypto API 2.0" engine through engfront under Wine: sign + verify and encrypt + decrypt of
// 1 KiB and 1 MiB between two installations of the test PKI, against the same CryptoAPI calls made
// directly (the message functions, the stored certificate's chain check, the message decryption), all
// in the same run, interleaved; the key caches are warm after the first call.
//
// A Windows program: run it in a prefix of its own, as it installs a CA into the user's Root store and
// makes key containers:
//   KIT_OWN_WINE_PREFIX=1 build/win64/wine-run build/win64/bin/wincrypt_bench.exe [--rounds N ...]
#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi_test_pki.h"
#include "compare.h"
#include "front_binding.h"
#include "platform.h"

namespace {

constexpr const char16_t* kAes = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
std::u16string U16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

struct Bench : kitfront::TFrontBinding {
  std::u16string folder;
  std::unique_ptr<capitest::TTestPki> pki;
  void* user = nullptr;
  void* abonent = nullptr;
  // The reference side: the user's certificate bound to its key, the correspondent's certificate and key.
  PCCERT_CONTEXT userCert = nullptr;
  PCCERT_CONTEXT abonentCert = nullptr;
  HCRYPTPROV abonentKey = 0;
  HCERTSTORE store = nullptr;  // the certificates the direct verification looks the signer up in
  // A chain engine configured as the engine's: the CA folder's certificates as the only roots, the
  // issuers' store beside them holding the CA and the correspondents again, as the engine's does (Wine
  // then weighs more candidate chains: about three times the work of a chain whose CA is a root only).
  HCERTSTORE roots = nullptr;
  HCERTSTORE issuers = nullptr;
  HCERTCHAINENGINE chainEngine = nullptr;
};

void* Engine(Bench& s, const std::u16string& dir, const std::wstring& container) {
  void* h = s.InitCryptoEngine(u"Ms Crypto API 2.0");
  if (!h) return nullptr;
  const std::u16string params[][2] = {{u"1", kAes},
                                      {u"3", dir + u"self.cer"},
                                      {u"4", dir + u"CA"},
                                      {u"5", dir + u"ABONENTS"},
                                      {u"6", u"SHA1"},
                                      {u"7", u"RC2CBC"},
                                      {u"9", u"3600"},
                                      {u"10", u"3600"},
                                      {u"22", u"CN"},
                                      {u"23", u"FIXED_NAME:" + U16(container)}};
  for (const auto& p : params)
    if (s.SetCryptoParamValue(h, std::stoi(plat::Utf16ToAnsi(p[0])), p[1].c_str()) != 0) {
      s.DoneCryptoEngine(h);
      return nullptr;
    }
  return h;
}

bool Setup(Bench& s) {
  unsigned char bytes[8] = {};
  plat::RandomBytes(bytes, sizeof bytes);
  std::u16string random;
  for (unsigned char c : bytes) random += static_cast<char16_t>(u'a' + c % 26);
  s.folder = plat::TempFolder() + u"kit-wincrypt-bench-" + random + u"\\";
  const std::u16string abonentDir = s.folder + u"abonent\\";
  for (const char16_t* sub : {u"", u"abonent\\", u"abonent\\CA", u"abonent\\ABONENTS"})
    CreateDirectoryW(W(s.folder + sub), nullptr);
  s.pki = std::make_unique<capitest::TTestPki>(std::wstring(s.folder.begin(), s.folder.end()));
  if (!s.pki->Ready()) return false;
  const capitest::TTestPki& p = *s.pki;
  const std::wstring abonent(abonentDir.begin(), abonentDir.end());
  if (!capitest::WriteFileBytes(abonent + L"self.cer", p.Abonent.Der) ||
      !capitest::WriteFileBytes(abonent + L"CA\\ca.cer", p.Ca.Der) ||
      !capitest::WriteFileBytes(abonent + L"ABONENTS\\user.cer", p.User.Der))
    return false;
  const std::u16string bin = plat::ExtractFilePath(plat::HostProgramFileName());
  if (!s.Bind(plat::LoadModule(bin + u"engfront.dll"))) return false;
  s.user = Engine(s, s.folder, p.User.Container);
  s.abonent = Engine(s, abonentDir, p.Abonent.Container);
  if (!s.user || !s.abonent) return false;

  s.userCert = CertCreateCertificateContext(kEncoding, p.User.Der.data(), static_cast<DWORD>(p.User.Der.size()));
  s.abonentCert =
      CertCreateCertificateContext(kEncoding, p.Abonent.Der.data(), static_cast<DWORD>(p.Abonent.Der.size()));
  if (!s.userCert || !s.abonentCert) return false;
  std::wstring container = p.User.Container, provider(kAes, kAes + std::char_traits<char16_t>::length(kAes));
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = container.data();
  info.pwszProvName = provider.data();
  info.dwProvType = PROV_RSA_AES;
  info.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(s.userCert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) return false;
  if (!CryptAcquireContextW(&s.abonentKey, p.Abonent.Container.c_str(), W(kAes), PROV_RSA_AES, 0)) return false;
  s.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PCCERT_CONTEXT ca = CertCreateCertificateContext(kEncoding, p.Ca.Der.data(), static_cast<DWORD>(p.Ca.Der.size()));
  const bool stored = s.store && ca && CertAddCertificateContextToStore(s.store, s.userCert, CERT_STORE_ADD_ALWAYS, nullptr) &&
                      CertAddCertificateContextToStore(s.store, ca, CERT_STORE_ADD_ALWAYS, nullptr);
  s.roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  s.issuers = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  const bool rooted = s.roots && s.issuers && ca &&
                      CertAddCertificateContextToStore(s.roots, ca, CERT_STORE_ADD_ALWAYS, nullptr) &&
                      CertAddCertificateContextToStore(s.issuers, ca, CERT_STORE_ADD_ALWAYS, nullptr) &&
                      CertAddCertificateContextToStore(s.issuers, s.userCert, CERT_STORE_ADD_ALWAYS, nullptr) &&
                      CertAddCertificateContextToStore(s.issuers, s.abonentCert, CERT_STORE_ADD_ALWAYS, nullptr);
  if (ca) CertFreeCertificateContext(ca);
  if (!stored || !rooted) return false;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
  config.hRestrictedRoot = s.roots;
  config.cAdditionalStore = 1;
  config.rghAdditionalStore = &s.issuers;
  return CertCreateCertificateChainEngine(&config, &s.chainEngine) != 0;
}

void TearDown(Bench& s) {
  if (s.user) s.DoneCryptoEngine(s.user);
  if (s.abonent) s.DoneCryptoEngine(s.abonent);
  if (s.Module) plat::UnloadModule(s.Module);
  if (s.chainEngine) CertFreeCertificateChainEngine(s.chainEngine);
  if (s.store) CertCloseStore(s.store, 0);
  if (s.roots) CertCloseStore(s.roots, 0);
  if (s.issuers) CertCloseStore(s.issuers, 0);
  if (s.userCert) CertFreeCertificateContext(s.userCert);
  if (s.abonentCert) CertFreeCertificateContext(s.abonentCert);
  if (s.abonentKey) CryptReleaseContext(s.abonentKey, 0);
  s.pki.reset();
}

std::string Label(std::size_t size) { return size < (1u << 20) ? "1 KiB" : "1 MiB"; }

bool ChainValid(Bench& s, PCCERT_CONTEXT cert) {
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const bool ok = CertGetCertificateChain(s.chainEngine, cert, nullptr, s.issuers, &chainPara,
                                          CERT_CHAIN_CACHE_END_CERT, nullptr, &chain) &&
                  chain->TrustStatus.dwErrorStatus == 0;
  if (chain) CertFreeCertificateChain(chain);
  return ok;
}

// The direct detached signature and its verification as the engine makes them: the own certificate's
// chain checked before signing ("Verify certificate on sign"), the signer found among the stored
// certificates, its encoding compared and its chain checked.
bool DirectSignVerify(Bench& s, const std::string& data, std::vector<BYTE>& sig) {
  if (!ChainValid(s, s.userCert)) return false;
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  para.pSigningCert = s.userCert;
  para.HashAlgorithm.pszObjId = const_cast<char*>(szOID_OIWSEC_sha1);
  para.cMsgCert = 1;
  para.rgpMsgCert = &s.userCert;
  const BYTE* parts[1] = {reinterpret_cast<const BYTE*>(data.data())};
  DWORD sizes[1] = {static_cast<DWORD>(data.size())};
  DWORD size = static_cast<DWORD>(sig.size());
  if (!CryptSignMessage(&para, TRUE, 1, parts, sizes, sig.data(), &size)) return false;
  CRYPT_VERIFY_MESSAGE_PARA vp{};
  vp.cbSize = sizeof vp;
  vp.dwMsgAndCertEncodingType = kEncoding;
  PCCERT_CONTEXT signer = nullptr;
  if (!CryptVerifyDetachedMessageSignature(&vp, 0, sig.data(), size, 1, parts, sizes, &signer) || !signer)
    return false;
  PCCERT_CONTEXT stored =
      CertFindCertificateInStore(s.store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, signer->pCertInfo, nullptr);
  bool ok = stored && stored->cbCertEncoded == signer->cbCertEncoded &&
            std::memcmp(stored->pbCertEncoded, signer->pbCertEncoded, signer->cbCertEncoded) == 0;
  ok = ok && ChainValid(s, stored);
  if (stored) CertFreeCertificateContext(stored);
  CertFreeCertificateContext(signer);
  return ok;
}

// The direct envelope for the correspondent, whose certificate's chain is checked first as the engine
// does, and its opening with the correspondent's key.
bool DirectEncryptDecrypt(Bench& s, const std::string& data, std::vector<BYTE>& envelope) {
  if (!ChainValid(s, s.abonentCert)) return false;
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_RC2CBC);
  PCCERT_CONTEXT recipients[1] = {s.abonentCert};
  DWORD size = static_cast<DWORD>(envelope.size());
  if (!CryptEncryptMessage(&para, 1, recipients, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()), envelope.data(), &size))
    return false;
  HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
  if (!msg) return false;
  CMSG_CTRL_DECRYPT_PARA decrypt{};
  decrypt.cbSize = sizeof decrypt;
  decrypt.hCryptProv = s.abonentKey;
  decrypt.dwKeySpec = AT_KEYEXCHANGE;
  decrypt.dwRecipientIndex = 0;
  DWORD length = 0;
  bool ok = CryptMsgUpdate(msg, envelope.data(), size, TRUE) &&
            CryptMsgControl(msg, 0, CMSG_CTRL_DECRYPT, &decrypt) &&
            CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &length);
  std::vector<BYTE> content(length);
  ok = ok && CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, content.data(), &length) && length == data.size();
  CryptMsgClose(msg);
  return ok;
}

void SignAndEncrypt(kitbench::TComparison& bench, Bench& s) {
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    const std::string data(size, 'c');
    const auto n = static_cast<int32_t>(size);
    std::vector<BYTE> sig(static_cast<std::size_t>(s.GetMaxSignatureLength(s.user)));
    std::vector<BYTE> direct(sig.size());
    std::vector<char16_t> uid(256);
    bench.Compare("CryptoAPI SignData + VerifyData " + Label(size), kitbench::TMeasure::Speed, 0.9,
                  kitbench::Calls([&] {
                    int32_t len = 0;
                    if (s.SignData(s.user, data.data(), n, sig.data(), &len, nullptr) != 0) return false;
                    uid[0] = u'\0';
                    return s.VerifyData(s.abonent, data.data(), n, sig.data(), len, uid.data()) == 0;
                  }),
                  kitbench::Calls([&] { return DirectSignVerify(s, data, direct); }));
    const int32_t addition = s.GetMaxAdditionEx(s.user, u"Kit Test Abonent");
    std::vector<BYTE> buffer(size + static_cast<std::size_t>(addition));
    std::vector<BYTE> envelope(buffer.size());
    char16_t recipient[] = u"Kit Test Abonent";
    bench.Compare("CryptoAPI EncodeData + DecodeData " + Label(size), kitbench::TMeasure::Speed, 0.9,
                  kitbench::Calls([&] {
                    std::memcpy(buffer.data(), data.data(), size);
                    int32_t len = n;
                    return s.EncodeData(s.user, buffer.data(), &len, recipient) == 0 &&
                           s.DecodeData(s.abonent, buffer.data(), &len, nullptr) == 0 && len == n;
                  }),
                  kitbench::Calls([&] { return DirectEncryptDecrypt(s, data, envelope); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kitbench::TComparison bench(argc, argv);
  Bench s;
  if (Setup(s))
    SignAndEncrypt(bench, s);
  else
    bench.Fail("CryptoAPI engine", "the test PKI, engfront or eng_wincrypt could not be set up");
  TearDown(s);
  return bench.Finish();
}
