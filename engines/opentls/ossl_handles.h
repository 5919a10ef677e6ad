// Owning handles of libcrypto objects: each frees its object through the bound free function.
#pragma once

#include <memory>

#include "openssl_library.h"

namespace opentls {

template <class T>
struct TOsslFree {
  void (*Free)(T*) = nullptr;
  void operator()(T* object) const noexcept {
    if (object && Free) Free(object);
  }
};

template <class T>
using TOsslPtr = std::unique_ptr<T, TOsslFree<T>>;

using TX509Ptr = TOsslPtr<ossl::X509>;
using TX509CrlPtr = TOsslPtr<ossl::X509_CRL>;
using TX509NamePtr = TOsslPtr<ossl::X509_NAME>;
using TEvpPkeyPtr = TOsslPtr<ossl::EVP_PKEY>;
using TRsaPtr = TOsslPtr<ossl::RSA>;
using TX509StorePtr = TOsslPtr<ossl::X509_STORE>;
using TX509StoreCtxPtr = TOsslPtr<ossl::X509_STORE_CTX>;
// A key shared between a cache and the operations using it: freed when the last holder lets go.
using TSharedPkey = std::shared_ptr<ossl::EVP_PKEY>;

inline TX509Ptr OwnX509(const TOpenSSLFunctions& f, ossl::X509* x) { return TX509Ptr(x, {f.FX509_free}); }
inline TX509CrlPtr OwnCrl(const TOpenSSLFunctions& f, ossl::X509_CRL* x) {
  return TX509CrlPtr(x, {f.FX509_CRL_free});
}
inline TX509NamePtr OwnName(const TOpenSSLFunctions& f, ossl::X509_NAME* x) {
  return TX509NamePtr(x, {f.FX509_NAME_free});
}
inline TEvpPkeyPtr OwnPkey(const TOpenSSLFunctions& f, ossl::EVP_PKEY* x) {
  return TEvpPkeyPtr(x, {f.FEVP_PKEY_free});
}
inline TRsaPtr OwnRsa(const TOpenSSLFunctions& f, ossl::RSA* x) { return TRsaPtr(x, {f.FRSA_free}); }

}  // namespace opentls
