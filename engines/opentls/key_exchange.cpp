// Key renewal: the check that a new key matches the certificate issued for it, and the exchange of the
// old key and certificate for the new ones.
#include <utility>
#include <vector>

#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "cert_codec.h"
#include "hash_codes.h"
#include "openssl_dll.h"
#include "opentls_codes.h"
#include "ossl_keygen.h"
#include "platform.h"
#include "rsa_sign.h"

namespace opentls {

namespace {

bool MoveFile(std::u16string_view from, std::u16string_view to) {
  if (plat::RenameFile(from, to)) return true;
  if (!fnd::CopyFileByStream(from, to)) return false;
  plat::RemoveFile(from);
  return true;
}

}  // namespace

int32_t TOpenSSL_DLL::CheckCertAndPrivateKeyPair(const TOSSLParam& param, const void* cert, int32_t certSize,
                                                 std::string_view keyText) {
  const TOpenSSLFunctions& f = F();
  TWipedBuffer der;
  if (!DecodeBase64Text(keyText, der) || der.empty()) return kErrKeyFormat;
  const unsigned char* p = der.data();
  TEvpPkeyPtr key =
      OwnPkey(f, f.Fd2i_PrivateKey(ossl::kEvpPkeyRsa, nullptr, &p, static_cast<long>(der.size())));
  if (!key) return LibraryFailure(f, kErrKeyFormat);
  TRsaPtr rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key.get()));
  if (!rsa) return LibraryFailure(f, kErrNotRsaKey);
  if (!cert || certSize < 1) return kErrCertFormat;
  TX509Ptr x;
  if (int32_t rc = DecodeCertificate(f, cert, static_cast<std::size_t>(certSize), x)) return rc;
  if (int32_t rc = VerifyCertificateChain(param, x.get())) return rc;

  // A signature of a test value made with the key must verify with the certificate's key.
  const THashAlg* alg = FindHashAlg(4);
  if (!alg) return kErrHashAlg;
  const std::vector<uint8_t> value(alg->DigestSize, 0x5A);
  std::vector<uint8_t> signature;
  if (int32_t rc = RsaSignDigest(f, rsa.get(), alg->RsaNid, value, signature)) return rc;
  TEvpPkeyPtr certKey = OwnPkey(f, f.FX509_get_pubkey(x.get()));
  if (!certKey) return LibraryFailure(f, kErrNoPublicKey);
  TRsaPtr certRsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(certKey.get()));
  if (!certRsa) return LibraryFailure(f, kErrNotRsaKey);
  return RsaVerifyDigest(f, certRsa.get(), alg->RsaNid, value, signature)
             ? 0
             : LibraryFailure(f, kErrKeyMismatch);
}

int32_t TOpenSSL_DLL::ExchangeKeysInCash(const TOSSLParam& param, const void* cert, int32_t certSize,
                                         std::u16string_view newKeyFile) {
  const TOpenSSLFunctions& f = F();
  if (!cert || certSize < 1) return kErrCertFormat;
  TX509Ptr x;
  if (int32_t rc = DecodeCertificate(f, cert, static_cast<std::size_t>(certSize), x)) return rc;
  std::string uid;
  if (int32_t rc = CertificateUID(f, x.get(), uid)) return rc;

  std::lock_guard<std::recursive_mutex> keyLock(FSKSection);
  std::lock_guard<std::recursive_mutex> certLock(FOtherCertSection);
  // What can be checked before anything moves is checked first.
  const std::u16string& own = param.SelfCertFilename;
  const bool keepInAbonents = !own.empty() && !param.AbonentsDirName.empty();
  if (!own.empty()) {
    if (!plat::FileExists(own)) return kErrWriteFailed;
    if (keepInAbonents && !plat::DirectoryExists(param.AbonentsDirName)) return kErrWriteFailed;
  }
  if (!plat::FileExists(newKeyFile)) return kErrWriteFailed;

  // Every step that moves a file records how to move it back: a step that fails undoes the ones
  // before it, so that a refused exchange leaves the new key where the next attempt looks for it and
  // the old key and certificate in force.
  std::vector<std::pair<std::u16string, std::u16string>> moved;  // from, to
  auto undo = [&moved] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) MoveFile(it->second, it->first);
    return kErrWriteFailed;
  };
  auto step = [&moved](std::u16string_view from, std::u16string_view to) {
    if (!MoveFile(from, to)) return false;
    moved.emplace_back(from, to);
    return true;
  };
  auto aside = [&moved](const std::u16string& file) {
    std::u16string backup;
    if (MoveAsideExistingFile(file, &backup) != 0) return false;
    if (!backup.empty()) moved.emplace_back(file, backup);
    return true;
  };

  // A key file already under the new UID is kept aside, like every key file the engine replaces.
  const std::u16string keyFile = param.SKDir + plat::Utf8ToUtf16(uid) + u".key";
  if (!aside(keyFile)) return undo();
  if (!step(newKeyFile, keyFile) || !plat::FileExists(keyFile)) return undo();

  if (!own.empty()) {
    std::u16string restore;
    if (keepInAbonents) {
      const int32_t number = fnd::GetNextFileNumber(param.AbonentsDirName, u"c*.cer");
      restore = param.AbonentsDirName + u"c" + plat::Utf8ToUtf16(std::to_string(number)) + u".cer";
    } else {
      // The old certificate of an earlier renewal stays too, under a numbered name.
      restore = plat::ExtractFilePath(own) + u"oldcer.cer";
      if (!aside(restore)) return undo();
    }
    if (!step(own, restore)) return undo();
    if (!fnd::SaveBufferToFile(own, cert, certSize)) return undo();
  }
  DropKeyCache();
  ClearCertCaches();
  FSelfCertFilename.clear();
  FSelfCertificate.reset();
  return own.empty() ? IncludeSelfPKeyFromBufferInCash(param, cert, certSize) : 0;
}

}  // namespace opentls
