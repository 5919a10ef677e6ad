// Key renewal: the check that a new key matches the certificate issued for it, and the exchange of the
// old key and certificate for the new ones.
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
  return plat::CopyFileTo(from, to, false) && plat::RemoveFile(from);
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
  {
    std::lock_guard<std::recursive_mutex> lock(FOtherCertSection);
    if (int32_t rc = RefreshCertCaches(param)) return rc;
  }
  if (int32_t rc = VerifyCertificateChain(x.get())) return rc;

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
  // What can be checked before anything moves is checked first: an exchange refused for a missing file
  // or folder leaves the new key file where the next attempt looks for it.
  const std::u16string& own = param.SelfCertFilename;
  const bool keepInAbonents = !own.empty() && !param.AbonentsDirName.empty();
  std::u16string oldName;
  if (!own.empty()) {
    if (!plat::FileExists(own)) return kErrWriteFailed;
    if (keepInAbonents && !plat::DirectoryExists(param.AbonentsDirName)) return kErrWriteFailed;
    oldName = plat::ExtractFilePath(own) + u"oldcer.cer";
    if (plat::FileExists(oldName) && !plat::RemoveFile(oldName)) return kErrWriteFailed;
  }

  // A key file already under the new UID is kept aside, like every key file the engine replaces.
  const std::u16string keyFile = param.SKDir + plat::Utf8ToUtf16(uid) + u".key";
  if (int32_t rc = MoveAsideExistingFile(keyFile)) return rc;
  if (!MoveFile(newKeyFile, keyFile) || !plat::FileExists(keyFile)) return kErrWriteFailed;

  std::u16string restore;
  if (!own.empty()) {
    if (keepInAbonents) {
      const int32_t number = fnd::GetNextFileNumber(param.AbonentsDirName, u"c*.cer");
      restore = param.AbonentsDirName + u"c" + plat::Utf8ToUtf16(std::to_string(number)) + u".cer";
    } else {
      restore = oldName;
    }
    if (!MoveFile(own, restore)) return kErrWriteFailed;
    if (!fnd::SaveBufferToFile(own, cert, certSize)) {
      plat::RemoveFile(own);
      MoveFile(restore, own);
      return kErrWriteFailed;
    }
  }
  DropKeyCache();
  ClearCertCaches();
  FSelfCertFilename.clear();
  FSelfCertificate.reset();
  return own.empty() ? IncludeSelfPKeyFromBufferInCash(param, cert, certSize) : 0;
}

}  // namespace opentls
