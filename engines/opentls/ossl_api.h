// The part of libcrypto's C interface that the engine binds at run time: opaque handles, the few
// structures whose layout every library version shares, constants, and the table of entry points.
//
// The engine serves libraries from 0.9.7 to 3.x with one binary, so it never includes the library's
// headers: the prototypes below are those common to all versions (newer ones only added const), and
// every structure that 1.1 made opaque is read from its DER encoding instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace opentls::ossl {

struct X509;
struct X509_CRL;
struct X509_REQ;
struct X509_NAME;
struct X509_NAME_ENTRY;
struct X509_STORE;
struct X509_STORE_CTX;
struct X509_SIG;
struct ASN1_OBJECT;
struct EVP_PKEY;
struct EVP_MD;
struct RSA;
struct BIO;
struct BIO_METHOD;
struct BUF_MEM;
struct PKCS7;
struct PKCS7_SIGNER_INFO;
struct STACK;  // _STACK up to 1.0, OPENSSL_STACK from 1.1: the same untyped stack

// ASN1_STRING (and ASN1_INTEGER, ASN1_TIME, ...): public and unchanged from 0.9.7 to 3.x.
struct ASN1_STRING {
  int length;
  int type;
  unsigned char* data;
  long flags;
};
using ASN1_INTEGER = ASN1_STRING;
using ASN1_TIME = ASN1_STRING;

// Key schedules of the session ciphers, with room to spare over every version's layout (RC4 with
// 32-bit cells is 1032 bytes; RC2 256; RC5 with 16 rounds 140). The library writes them in place.
struct alignas(16) RC4_KEY {
  unsigned char room[2048];
};
struct alignas(16) RC2_KEY {
  unsigned char room[512];
};
struct alignas(16) RC5_32_KEY {
  unsigned char room[512];
};

inline constexpr int kEvpPkeyRsa = 6;  // EVP_PKEY_RSA, NID rsaEncryption
inline constexpr int kRsaPkcs1Padding = 1;
inline constexpr int kNidUndef = 0;
inline constexpr int kNidMd5 = 4;
inline constexpr int kNidMd5WithRsa = 8;
inline constexpr int kNidSha = 41;
inline constexpr int kNidSha1 = 64;
inline constexpr int kPkcs7Detached = 0x40;
inline constexpr int kPkcs7Binary = 0x80;
inline constexpr int kPkcs7NoVerify = 0x20;
inline constexpr int kPkcs7Partial = 0x4000;
inline constexpr int kBioCSetBufMem = 114;
inline constexpr int kBioNoClose = 0;
inline constexpr int kRc5_16Rounds = 16;
inline constexpr int kEncrypt = 1;
inline constexpr int kDecrypt = 0;

// OPENSSL_init_crypto options (1.1 and later).
inline constexpr uint64_t kInitLoadCryptoStrings = 0x02;
inline constexpr uint64_t kInitAddAllCiphers = 0x04;
inline constexpr uint64_t kInitAddAllDigests = 0x08;

using TFreeFunc = void (*)(void*);

}  // namespace opentls::ossl

// How an entry point is bound:
//   Required  must be found (under its name or its 1.1+/3.x replacement);
//   Optional  may be missing; the caller tests the field;
//   Gate      the version number, bound and checked by the version gate, not counted as required;
//   Own       the engine's own implementation takes the place of a missing name (SHA-0);
//   Init      became a macro or a no-op in 1.1: a library that has OPENSSL_init_crypto initialises
//             itself, and our no-op stands in for the missing name.
//   ExtraRequired / ExtraOptional
//             not in the classic list: newer libraries' initialisation, and reads of structures that
//             1.1 made opaque; present in every version from 0.9.7 on unless optional.
//
// X(kind, name, return type, (parameters), replacement name or nullptr)
// The order is the binding order. Entry points that are bound but never called carry an empty
// parameter list: the binding only proves that the library has them.
// clang-format off
#define OPENTLS_ENTRY_POINTS(X) \
  /* error texts and digests */ \
  X(Init, ERR_load_crypto_strings, void, (), nullptr) \
  X(Init, ERR_free_strings, void, (), nullptr) \
  X(Own, SHA, unsigned char*, (const unsigned char*, std::size_t, unsigned char*), nullptr) \
  X(Required, SHA1, unsigned char*, (const unsigned char*, std::size_t, unsigned char*), nullptr) \
  X(Required, MD5, unsigned char*, (const unsigned char*, std::size_t, unsigned char*), nullptr) \
  /* DSA: bound, never called */ \
  X(Required, DSA_new, void, (), nullptr) \
  X(Required, DSA_free, void, (), nullptr) \
  X(Required, DSA_generate_parameters, void, (), nullptr) \
  X(Required, DSA_generate_key, void, (), nullptr) \
  X(Required, DSA_size, void, (), nullptr) \
  X(Required, DSA_sign_setup, void, (), nullptr) \
  X(Required, DSA_sign, void, (), nullptr) \
  X(Required, DSA_verify, void, (), nullptr) \
  X(Optional, DSA_get_ex_new_index, void, (), nullptr) \
  X(Required, DSA_set_ex_data, void, (), nullptr) \
  X(Required, DSA_get_ex_data, void, (), nullptr) \
  X(Required, i2d_DSAPublicKey, void, (), nullptr) \
  X(Required, i2d_DSAPrivateKey, void, (), nullptr) \
  X(Required, i2d_DSAparams, void, (), nullptr) \
  X(Required, d2i_DSAPublicKey, void, (), nullptr) \
  X(Required, d2i_DSAPrivateKey, void, (), nullptr) \
  X(Required, d2i_DSAparams, void, (), nullptr) \
  X(Required, ERR_load_DSA_strings, void, (), nullptr) \
  /* RSA */ \
  X(Required, RSA_new, ossl::RSA*, (), nullptr) \
  X(Required, RSA_free, void, (ossl::RSA*), nullptr) \
  X(Required, RSA_size, int, (const ossl::RSA*), nullptr) \
  X(Required, RSA_public_encrypt, int, (int, const unsigned char*, unsigned char*, ossl::RSA*, int), nullptr) \
  X(Required, RSA_private_encrypt, int, (int, const unsigned char*, unsigned char*, ossl::RSA*, int), nullptr) \
  X(Required, RSA_public_decrypt, int, (int, const unsigned char*, unsigned char*, ossl::RSA*, int), nullptr) \
  X(Required, RSA_private_decrypt, int, (int, const unsigned char*, unsigned char*, ossl::RSA*, int), nullptr) \
  X(Required, RSA_generate_key, ossl::RSA*, (int, unsigned long, void (*)(int, int, void*), void*), nullptr) \
  X(Required, RSA_sign, int, (int, const unsigned char*, unsigned, unsigned char*, unsigned*, ossl::RSA*), nullptr) \
  X(Required, RSA_verify, int, (int, const unsigned char*, unsigned, const unsigned char*, unsigned, ossl::RSA*), nullptr) \
  X(Required, ERR_get_error, unsigned long, (), nullptr) \
  X(Required, ERR_error_string, char*, (unsigned long, char*), nullptr) \
  X(Required, ERR_load_RSA_strings, void, (), nullptr) \
  X(Optional, d2i_X509_SIG, ossl::X509_SIG*, (ossl::X509_SIG**, const unsigned char**, long), nullptr) \
  /* session ciphers */ \
  X(Required, RC4_set_key, void, (ossl::RC4_KEY*, int, const unsigned char*), nullptr) \
  X(Required, RC4, void, (ossl::RC4_KEY*, std::size_t, const unsigned char*, unsigned char*), nullptr) \
  X(Required, RC2_set_key, void, (ossl::RC2_KEY*, int, const unsigned char*, int), nullptr) \
  X(Required, RC2_ecb_encrypt, void, (const unsigned char*, unsigned char*, ossl::RC2_KEY*, int), nullptr) \
  X(Required, RC2_cbc_encrypt, void, (const unsigned char*, unsigned char*, long, ossl::RC2_KEY*, unsigned char*, int), nullptr) \
  X(Optional, RC5_32_set_key, void, (ossl::RC5_32_KEY*, int, const unsigned char*, int), nullptr) \
  X(Optional, RC5_32_ecb_encrypt, void, (const unsigned char*, unsigned char*, ossl::RC5_32_KEY*, int), nullptr) \
  X(Optional, RC5_32_cbc_encrypt, void, (const unsigned char*, unsigned char*, long, ossl::RC5_32_KEY*, unsigned char*, int), nullptr) \
  /* certificates */ \
  X(Required, d2i_X509, ossl::X509*, (ossl::X509**, const unsigned char**, long), nullptr) \
  X(Required, i2d_X509, int, (ossl::X509*, unsigned char**), nullptr) \
  X(Required, X509_free, void, (ossl::X509*), nullptr) \
  X(Required, X509_verify, int, (ossl::X509*, ossl::EVP_PKEY*), nullptr) \
  X(Required, X509_CRL_verify, int, (ossl::X509_CRL*, ossl::EVP_PKEY*), nullptr) \
  X(Required, X509_get_pubkey, ossl::EVP_PKEY*, (ossl::X509*), nullptr) \
  X(Required, X509_dup, ossl::X509*, (ossl::X509*), nullptr) \
  X(Required, PEM_read_X509, void, (), nullptr) \
  X(Required, X509_get_serialNumber, ossl::ASN1_INTEGER*, (ossl::X509*), nullptr) \
  X(Required, X509_get_issuer_name, ossl::X509_NAME*, (ossl::X509*), nullptr) \
  X(Required, X509_get_subject_name, ossl::X509_NAME*, (ossl::X509*), nullptr) \
  X(Required, X509_certificate_type, void, (), nullptr) \
  X(Optional, i2c_ASN1_INTEGER, int, (ossl::ASN1_INTEGER*, unsigned char**), nullptr) \
  X(Required, X509_REQ_set_version, int, (ossl::X509_REQ*, long), nullptr) \
  X(Required, X509_REQ_set_subject_name, int, (ossl::X509_REQ*, ossl::X509_NAME*), nullptr) \
  X(Required, X509_REQ_set_pubkey, int, (ossl::X509_REQ*, ossl::EVP_PKEY*), nullptr) \
  X(Required, X509_REQ_get_pubkey, ossl::EVP_PKEY*, (ossl::X509_REQ*), nullptr) \
  /* objects */ \
  X(Required, OBJ_dup, void, (), nullptr) \
  X(Required, OBJ_nid2obj, ossl::ASN1_OBJECT*, (int), nullptr) \
  X(Required, OBJ_nid2ln, const char*, (int), nullptr) \
  X(Required, OBJ_nid2sn, const char*, (int), nullptr) \
  X(Required, OBJ_obj2nid, int, (const ossl::ASN1_OBJECT*), nullptr) \
  X(Required, OBJ_txt2obj, ossl::ASN1_OBJECT*, (const char*, int), nullptr) \
  X(Required, OBJ_obj2txt, int, (char*, int, const ossl::ASN1_OBJECT*, int), nullptr) \
  X(Required, OBJ_txt2nid, int, (const char*), nullptr) \
  X(Required, OBJ_ln2nid, int, (const char*), nullptr) \
  X(Required, OBJ_sn2nid, int, (const char*), nullptr) \
  X(Required, OBJ_cmp, int, (const ossl::ASN1_OBJECT*, const ossl::ASN1_OBJECT*), nullptr) \
  X(Required, OBJ_new_nid, void, (), nullptr) \
  X(Required, OBJ_add_object, void, (), nullptr) \
  X(Required, OBJ_create, void, (), nullptr) \
  X(Init, OBJ_cleanup, void, (), nullptr) \
  X(Required, OBJ_create_objects, void, (), nullptr) \
  X(Required, EVP_get_digestbyname, const ossl::EVP_MD*, (const char*), nullptr) \
  X(Required, OBJ_NAME_init, void, (), nullptr) \
  /* library start */ \
  X(Optional, SSL_library_init, int, (), nullptr) \
  X(Init, OpenSSL_add_all_ciphers, void, (), nullptr) \
  X(Init, OpenSSL_add_all_digests, void, (), nullptr) \
  /* keys */ \
  X(Required, EVP_DigestInit, void, (), nullptr) \
  X(Required, EVP_DigestUpdate, void, (), nullptr) \
  X(Required, EVP_DigestFinal, void, (), nullptr) \
  X(Required, EVP_SignFinal, void, (), nullptr) \
  X(Required, EVP_PKEY_new, ossl::EVP_PKEY*, (), nullptr) \
  X(Required, EVP_PKEY_free, void, (ossl::EVP_PKEY*), nullptr) \
  X(Required, EVP_PKEY_decrypt, void, (), nullptr) \
  X(Required, EVP_PKEY_encrypt, void, (), nullptr) \
  X(Required, EVP_PKEY_type, int, (int), nullptr) \
  X(Required, EVP_PKEY_bits, int, (ossl::EVP_PKEY*), "EVP_PKEY_get_bits") \
  X(Required, EVP_PKEY_size, int, (ossl::EVP_PKEY*), "EVP_PKEY_get_size") \
  X(Required, EVP_PKEY_assign, int, (ossl::EVP_PKEY*, int, void*), nullptr) \
  X(Required, EVP_PKEY_get1_RSA, ossl::RSA*, (ossl::EVP_PKEY*), nullptr) \
  X(Required, i2d_PrivateKey, int, (ossl::EVP_PKEY*, unsigned char**), nullptr) \
  X(Required, d2i_PrivateKey, ossl::EVP_PKEY*, (int, ossl::EVP_PKEY**, const unsigned char**, long), nullptr) \
  X(Required, i2d_RSA_PUBKEY, int, (ossl::RSA*, unsigned char**), nullptr) \
  X(Required, d2i_RSA_PUBKEY, ossl::RSA*, (ossl::RSA**, const unsigned char**, long), nullptr) \
  /* requests */ \
  X(Required, X509_REQ_new, ossl::X509_REQ*, (), nullptr) \
  X(Required, X509_REQ_free, void, (ossl::X509_REQ*), nullptr) \
  X(Required, i2d_X509_REQ, int, (ossl::X509_REQ*, unsigned char**), nullptr) \
  X(Required, d2i_X509_REQ, ossl::X509_REQ*, (ossl::X509_REQ**, const unsigned char**, long), nullptr) \
  X(Required, X509_REQ_verify, int, (ossl::X509_REQ*, ossl::EVP_PKEY*), nullptr) \
  X(Required, X509_REQ_sign, int, (ossl::X509_REQ*, ossl::EVP_PKEY*, const ossl::EVP_MD*), nullptr) \
  X(Required, X509_REQ_extension_nid, void, (), nullptr) \
  X(Required, X509_REQ_get_extension_nids, void, (), nullptr) \
  X(Required, X509_REQ_set_extension_nids, void, (), nullptr) \
  X(Required, X509_REQ_get_extensions, void, (), nullptr) \
  X(Required, X509_REQ_add_extensions, void, (), nullptr) \
  X(Required, X509_REQ_get_attr_count, void, (), nullptr) \
  X(Required, X509_REQ_get_attr_by_NID, void, (), nullptr) \
  X(Required, X509_REQ_get_attr_by_OBJ, void, (), nullptr) \
  X(Required, X509_REQ_get_attr, void, (), nullptr) \
  X(Required, X509_REQ_delete_attr, void, (), nullptr) \
  X(Required, X509_REQ_add1_attr, void, (), nullptr) \
  X(Required, X509_REQ_add1_attr_by_OBJ, void, (), nullptr) \
  X(Required, X509_REQ_add1_attr_by_NID, void, (), nullptr) \
  X(Required, X509_REQ_add1_attr_by_txt, void, (), nullptr) \
  /* names */ \
  X(Required, X509_NAME_new, ossl::X509_NAME*, (), nullptr) \
  X(Required, X509_NAME_free, void, (ossl::X509_NAME*), nullptr) \
  X(Required, X509_NAME_cmp, int, (const ossl::X509_NAME*, const ossl::X509_NAME*), nullptr) \
  X(Required, X509_NAME_get_index_by_NID, int, (ossl::X509_NAME*, int, int), nullptr) \
  X(Required, X509_NAME_get_index_by_OBJ, void, (), nullptr) \
  X(Required, X509_NAME_get_entry, ossl::X509_NAME_ENTRY*, (ossl::X509_NAME*, int), nullptr) \
  X(Required, X509_NAME_delete_entry, void, (), nullptr) \
  X(Required, X509_NAME_add_entry, int, (ossl::X509_NAME*, ossl::X509_NAME_ENTRY*, int, int), nullptr) \
  X(Required, X509_NAME_add_entry_by_OBJ, void, (), nullptr) \
  X(Required, X509_NAME_add_entry_by_NID, int, (ossl::X509_NAME*, int, int, const unsigned char*, int, int, int), nullptr) \
  X(Required, X509_NAME_ENTRY_create_by_txt, void, (), nullptr) \
  X(Required, X509_NAME_ENTRY_create_by_NID, ossl::X509_NAME_ENTRY*, (ossl::X509_NAME_ENTRY**, int, int, const unsigned char*, int), nullptr) \
  X(Required, X509_NAME_add_entry_by_txt, void, (), nullptr) \
  X(Required, X509_NAME_ENTRY_create_by_OBJ, void, (), nullptr) \
  X(Required, X509_NAME_ENTRY_set_object, void, (), nullptr) \
  X(Required, X509_NAME_ENTRY_set_data, void, (), nullptr) \
  X(Required, X509_NAME_ENTRY_get_object, ossl::ASN1_OBJECT*, (ossl::X509_NAME_ENTRY*), nullptr) \
  X(Required, X509_NAME_ENTRY_get_data, ossl::ASN1_STRING*, (ossl::X509_NAME_ENTRY*), nullptr) \
  /* memory buffers and I/O */ \
  X(Required, BUF_MEM_new, ossl::BUF_MEM*, (), nullptr) \
  X(Required, BUF_MEM_free, void, (ossl::BUF_MEM*), nullptr) \
  X(Required, BUF_MEM_grow, void, (), nullptr) \
  X(Required, BIO_new, ossl::BIO*, (const ossl::BIO_METHOD*), nullptr) \
  X(Required, BIO_free, int, (ossl::BIO*), nullptr) \
  X(Required, BIO_s_mem, const ossl::BIO_METHOD*, (), nullptr) \
  X(Required, BIO_new_file, void, (), nullptr) \
  X(Required, BIO_free_all, void, (ossl::BIO*), nullptr) \
  X(Required, BIO_read, int, (ossl::BIO*, void*, int), nullptr) \
  X(Required, BIO_write, int, (ossl::BIO*, const void*, int), nullptr) \
  /* PKCS#7 */ \
  X(Required, PKCS7_sign, ossl::PKCS7*, (ossl::X509*, ossl::EVP_PKEY*, ossl::STACK*, ossl::BIO*, int), nullptr) \
  X(Required, PKCS7_free, void, (ossl::PKCS7*), nullptr) \
  X(Required, i2d_PKCS7, int, (ossl::PKCS7*, unsigned char**), nullptr) \
  X(Required, i2d_PKCS7_bio, void, (), nullptr) \
  X(Required, d2i_PKCS7, ossl::PKCS7*, (ossl::PKCS7**, const unsigned char**, long), nullptr) \
  X(Required, d2i_PKCS7_bio, void, (), nullptr) \
  X(Required, PKCS7_get0_signers, ossl::STACK*, (ossl::PKCS7*, ossl::STACK*, int), nullptr) \
  X(Required, PKCS7_verify, int, (ossl::PKCS7*, ossl::STACK*, ossl::X509_STORE*, ossl::BIO*, ossl::BIO*, int), nullptr) \
  X(Required, X509_print, void, (), nullptr) \
  X(Required, BIO_ctrl, long, (ossl::BIO*, int, long, void*), nullptr) \
  /* stacks and printing */ \
  X(Required, sk_num, int, (const ossl::STACK*), "OPENSSL_sk_num") \
  X(Required, sk_value, void*, (const ossl::STACK*, int), "OPENSSL_sk_value") \
  X(Required, sk_push, int, (ossl::STACK*, const void*), "OPENSSL_sk_push") \
  X(Required, sk_new_null, ossl::STACK*, (), "OPENSSL_sk_new_null") \
  X(Required, sk_free, void, (ossl::STACK*), "OPENSSL_sk_free") \
  X(Required, sk_pop_free, void, (ossl::STACK*, ossl::TFreeFunc), "OPENSSL_sk_pop_free") \
  X(Required, ASN1_UTCTIME_print, int, (ossl::BIO*, const ossl::ASN1_TIME*), nullptr) \
  X(Required, RSA_print, int, (ossl::BIO*, const ossl::RSA*, int), nullptr) \
  /* verification */ \
  X(Required, X509_STORE_new, ossl::X509_STORE*, (), nullptr) \
  X(Required, X509_STORE_free, void, (ossl::X509_STORE*), nullptr) \
  X(Required, X509_STORE_set_flags, void, (), nullptr) \
  X(Required, X509_STORE_CTX_new, ossl::X509_STORE_CTX*, (), nullptr) \
  X(Required, X509_STORE_CTX_free, void, (ossl::X509_STORE_CTX*), nullptr) \
  X(Required, X509_STORE_CTX_init, int, (ossl::X509_STORE_CTX*, ossl::X509_STORE*, ossl::X509*, ossl::STACK*), nullptr) \
  X(Required, X509_STORE_CTX_trusted_stack, void, (ossl::X509_STORE_CTX*, ossl::STACK*), "X509_STORE_CTX_set0_trusted_stack") \
  X(Required, X509_STORE_CTX_cleanup, void, (ossl::X509_STORE_CTX*), nullptr) \
  X(Required, X509_STORE_add_cert, int, (ossl::X509_STORE*, ossl::X509*), nullptr) \
  X(Required, X509_STORE_add_crl, int, (ossl::X509_STORE*, ossl::X509_CRL*), nullptr) \
  X(Required, X509_STORE_CTX_get_error, int, (ossl::X509_STORE_CTX*), nullptr) \
  X(Required, X509_STORE_CTX_get_error_depth, int, (ossl::X509_STORE_CTX*), nullptr) \
  X(Required, X509_STORE_CTX_set_cert, void, (ossl::X509_STORE_CTX*, ossl::X509*), nullptr) \
  X(Required, X509_STORE_CTX_set_chain, void, (ossl::X509_STORE_CTX*, ossl::STACK*), "X509_STORE_CTX_set0_untrusted") \
  X(Required, X509_STORE_CTX_set_purpose, int, (ossl::X509_STORE_CTX*, int), nullptr) \
  X(Required, X509_STORE_CTX_set_trust, int, (ossl::X509_STORE_CTX*, int), nullptr) \
  X(Required, X509_STORE_CTX_set_flags, void, (ossl::X509_STORE_CTX*, unsigned long), nullptr) \
  X(Required, X509_verify_cert, int, (ossl::X509_STORE_CTX*), nullptr) \
  /* revocation lists */ \
  X(Required, X509_CRL_new, void, (), nullptr) \
  X(Required, X509_CRL_dup, ossl::X509_CRL*, (ossl::X509_CRL*), nullptr) \
  X(Required, X509_CRL_free, void, (ossl::X509_CRL*), nullptr) \
  X(Required, i2d_X509_CRL, int, (ossl::X509_CRL*, unsigned char**), nullptr) \
  X(Required, d2i_X509_CRL, ossl::X509_CRL*, (ossl::X509_CRL**, const unsigned char**, long), nullptr) \
  /* beyond the classic list: newer libraries' initialisation and reads of opaque structures */ \
  X(ExtraOptional, OPENSSL_init_crypto, int, (uint64_t, const void*), nullptr) \
  X(ExtraOptional, i2d_ASN1_INTEGER, int, (ossl::ASN1_INTEGER*, unsigned char**), nullptr) \
  X(ExtraRequired, d2i_X509_NAME, ossl::X509_NAME*, (ossl::X509_NAME**, const unsigned char**, long), nullptr) \
  X(ExtraRequired, X509_NAME_ENTRY_free, void, (ossl::X509_NAME_ENTRY*), nullptr) \
  /* PKCS#7 with a chosen digest (1.0 and later; older libraries sign with SHA-1 anyway) */ \
  X(ExtraOptional, PKCS7_sign_add_signer, ossl::PKCS7_SIGNER_INFO*, (ossl::PKCS7*, ossl::X509*, ossl::EVP_PKEY*, const ossl::EVP_MD*, int), nullptr) \
  X(ExtraOptional, PKCS7_final, int, (ossl::PKCS7*, ossl::BIO*, int), nullptr) \
  X(ExtraRequired, EVP_sha1, const ossl::EVP_MD*, (), nullptr) \
  /* a second reference to a certificate instead of a copy (1.1 and later) */ \
  X(ExtraOptional, X509_up_ref, int, (ossl::X509*), nullptr) \
  /* a buffering filter before the content of a PKCS#7 verification (see VerifyPkcs7) */ \
  X(ExtraOptional, BIO_f_buffer, const ossl::BIO_METHOD*, (), nullptr) \
  X(ExtraOptional, BIO_push, ossl::BIO*, (ossl::BIO*, ossl::BIO*), nullptr)
// clang-format on
