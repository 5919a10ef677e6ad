// The private key cache of a wrapper: the key file that matches the own certificate, held as DER bytes
// and as the key decoded once, and the two time-outs after which it is read again.
#include <cstdlib>

#include "KtGenUtil.h"
#include "cert_codec.h"
#include "opentls_codes.h"
#include "ossl_keygen.h"
#include "openssl_dll.h"
#include "platform.h"

namespace opentls {

namespace {

bool Within(int32_t timeOutSeconds, int64_t elapsedMs) {
  return timeOutSeconds > 0 && elapsedMs <= int64_t{timeOutSeconds} * 1000;
}

bool SamePath(std::u16string_view a, std::u16string_view b) {
  return plat::UpperCasePath(plat::ExpandFileName(a)) == plat::UpperCasePath(plat::ExpandFileName(b));
}

}  // namespace

int32_t TOpenSSL_DLL::LoadMatchingKeyFile(std::u16string_view fileName, ossl::X509* cert) {
  const TOpenSSLFunctions& f = F();
  // A failed step leaves its reason in the library's queue, which is not this call's result.
  auto fail = [&f](int32_t code) {
    TakeLibraryError(f);
    return code;
  };
  FDerPrivateKey.Clear();
  FPrivateKey.reset();
  TWipedBuffer der;
  if (int32_t rc = ReadKeyFileDer(fileName, der)) return rc;
  const unsigned char* p = der.data();
  TEvpPkeyPtr key =
      OwnPkey(f, f.Fd2i_PrivateKey(ossl::kEvpPkeyRsa, nullptr, &p, static_cast<long>(der.size())));
  if (!key) return fail(kErrKeyFormat);
  TEvpPkeyPtr certKey = OwnPkey(f, f.FX509_get_pubkey(cert));
  if (!certKey) return fail(kErrNoPublicKey);
  TRsaPtr rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key.get()));
  TRsaPtr certRsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(certKey.get()));
  if (!rsa || !certRsa) return fail(kErrNotRsaKey);
  std::vector<uint8_t> modulus, certModulus;
  if (!RsaModulus(f, rsa.get(), modulus) || !RsaModulus(f, certRsa.get(), certModulus))
    return fail(kErrNotRsaKey);
  if (modulus != certModulus) return kErrKeyMismatch;
  FDerPrivateKey = std::move(der);
  FPrivateKey = TSharedPkey(key.release(), TOsslFree<ossl::EVP_PKEY>{f.FEVP_PKEY_free});
  return 0;
}

int32_t TOpenSSL_DLL::FindPrivateKeyFile(const TOSSLParam& param, ossl::X509* cert) {
  std::string uid;
  if (int32_t rc = CertificateUID(F(), cert, uid)) return rc;
  const std::u16string target = param.SKDir + plat::Utf8ToUtf16(uid) + u".key";
  if (LoadMatchingKeyFile(target, cert) == 0) return 0;

  std::vector<std::u16string> candidates;
  if (!param.SKFile.empty()) candidates.push_back(param.SKFile);
  fnd::FindFilesByExtension(param.SKDir, u"key", candidates, false);
  for (const std::u16string& file : candidates) {
    if (SamePath(file, target) || LoadMatchingKeyFile(file, cert) != 0) continue;
    // From now on the key is found under its UID. The file it came from stays where it is: the
    // parameters may name it, and the next search must still find it there.
    TWipedBuffer bytes(kMaxKeyFileSize);
    int32_t size = kMaxKeyFileSize;
    // A file already under that name holds another key: it is kept aside, as every replaced key file.
    if (fnd::LoadFileToBuffer(file, bytes.data(), size) && MoveAsideExistingFile(target) == 0)
      WriteOwnerOnlyFile(target, bytes.data(), static_cast<std::size_t>(size));
    return 0;
  }
  return kErrNoKeyFile;
}

int32_t TOpenSSL_DLL::GetCachedPrivateKey(const TOSSLParam& param, int32_t loadTimeOut,
                                          int32_t requestTimeOut, TSharedPkey& key) {
  key.reset();
  if (param.SKDir.empty()) return kErrNoKeyFile;
  std::lock_guard<std::recursive_mutex> lock(FSKSection);
  const int64_t now = TimeOfDayMs();
  const int64_t sinceLoad = std::llabs(now - LastLoadKeyTime);
  const int64_t sinceUse = std::llabs(now - LastKeyRequestTime);
  const bool fresh =
      (FDerPrivateKey.empty() || (Within(loadTimeOut, sinceLoad) && Within(requestTimeOut, sinceUse))) &&
      Within(PreviousLoadKeyTimeOut, sinceLoad) && Within(PreviousKeyRequestTimeOut, sinceUse);
  if (!fresh) DropKeyCache();

  if (FSKDir.empty() || FSKDir != param.SKDir) {
    TX509Ptr own;
    if (int32_t rc = GetCertificateByUID(param, kSelfUserUID, false, own)) return rc;
    if (int32_t rc = FindPrivateKeyFile(param, own.get())) {
      DropKeyCache();
      return rc;
    }
    PreviousLoadKeyTimeOut = loadTimeOut;
    LastLoadKeyTime = now;
    FSKDir = param.SKDir;
  }

  if (!FPrivateKey) {
    DropKeyCache();
    return kErrKeyFormat;
  }
  key = FPrivateKey;
  PreviousKeyRequestTimeOut = requestTimeOut;
  LastKeyRequestTime = now;
  return 0;
}

}  // namespace opentls
