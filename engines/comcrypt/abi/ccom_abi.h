// The binary interface of the Crypto-COM 3.x toolkit (ccom.dll and, for toolkits up to 3.2, ccomio.dll):
// the entry points bound by name, their calling convention and argument types, the records and the
// callbacks exchanged with them. The engine's binding and the toolkit's stand-in compile against this one
// list, so a signature that drifts on either side fails to compile.
//
// Every entry point uses the standard Windows calling convention but the file and token entries from
// CADB_write_file to CADB_token_get_label, which use the C convention. The password callback the toolkit
// calls uses the C convention, the random callback the standard one. Lengths are 32-bit signed; text is
// zero-terminated 8-bit text in the system's code page.
//
// Result convention: entries answering int32_t answer 1 for success (GOSTH_update, GOSTE_update and
// GOSTE_mac_update the length processed, GOSTH_final 32, GOSTE_mac_final 4, RAND_bytes the count,
// CADB_read_file and CADB_write_file the bytes moved) and anything else for a failure; entries answering
// a pointer answer nil. The code of a failure is then ERR_get_last_error's (low 32 bits), its text
// ERR_get_errors' (released with CCLIB_mem_free). Codes are those of the engine's message table: 1 bad
// parameter, 4 generator not initialised, 5 container not readable, 7 signature not verified, 13 unknown
// parameter set or S-box, 19 key does not belong to the container, 22 operation refused, 25 no such
// object, 26 object exists, 28 access denied, 30 not supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define CCOM_STD __stdcall
#define CCOM_C __cdecl
#else
#define CCOM_STD
#define CCOM_C
#endif

namespace ccom {

// File names of the two libraries; the native build maps them to the Linux file names.
inline constexpr char16_t kLibraryName[] = u"ccom.dll";
inline constexpr char16_t kIoLibraryName[] = u"ccomio.dll";

// Parameters the engine passes.
inline constexpr int32_t kParamSet2001 = 11;  // GOST R 34.10-2001 on 1.2.643.2.2.35.1
inline constexpr int32_t kHashSbox = 21;      // GOST R 34.11-94 on 1.2.643.2.2.30.1
inline constexpr int32_t kCipherSbox = 31;    // GOST 28147-89 on 1.2.643.2.2.31.1
inline constexpr int32_t kModeGamma = 1;      // GOSTE_init modes
inline constexpr int32_t kModeGammaFeedback = 2;
inline constexpr int32_t kModeMac = 3;
inline constexpr int32_t kPublicKeySize = 65;  // 0x04, X, Y (X and Y little-endian)
inline constexpr int32_t kSignatureSize = 64;
inline constexpr int32_t kDigestSize = 32;
inline constexpr int32_t kSharedKeySize = 32;
inline constexpr int32_t kMacSize = 4;
// Sizes of the container parts that PSE_CTX_get_* hand out and PSE_CTX_set_* take.
inline constexpr int32_t kKekSize = 36;
inline constexpr int32_t kMasksSize = 224;
inline constexpr int32_t kRandSize = 36;
inline constexpr int32_t kMkeySize = 262;
// CADB_access modes.
inline constexpr int32_t kAccessRead = 4;
inline constexpr int32_t kAccessReadWrite = 6;

// Toolkit codes (texts in the engine's message table).
enum Code : uint32_t {
  kErrParameter = 1,
  kErrIo = 2,
  kErrMac = 3,
  kErrRandNotInited = 4,
  kErrContainerRead = 5,
  kErrSignatureBad = 7,
  kErrMode = 10,
  kErrParamSet = 13,
  kErrKeyMismatch = 19,
  kErrInterrupted = 22,
  kErrWriteFile = 24,
  kErrNotFound = 25,
  kErrExists = 26,
  kErrAccess = 28,
  kErrNotSupported = 30,
};

// A private key in the toolkit's protected form: readable only with the container that made it.
struct opaque_priv_key_t {
  uint8_t priv[32];
  uint8_t mac[4];
};
static_assert(sizeof(opaque_priv_key_t) == 36);

// Opaque contexts of the toolkit.
struct PSE_CTX;      // key container
struct PSE;          // the container as the key operations take it (PSE_CTX_get_pse)
struct ECGOST_SIGN;  // GOST R 34.10-2001 signing or verifying
struct ECGOST_DH;    // GOST R 34.10-2001 key agreement
struct GOSTS_SIGN;   // GOST R 34.10-94 (not supported)
struct GOSTS_DH;
struct GOSTE_CTX;  // GOST 28147-89
struct GOSTH_CTX;  // GOST R 34.11-94

// Asks for a token PIN: the PIN goes into Buf (at most Size bytes with its zero); the answer is the
// number of characters, 0 to refuse. UserData is the zero-terminated path of the object accessed.
using TETOKEN_passwd_callback = int32_t(CCOM_C*)(char* Buf, int32_t Size, int32_t RwFlag, void* UserData);
// Called once per step (1 to From) of a container's random initialisation; the answer is mixed into the
// generator, a negative one interrupts the generation or reading (code 22).
using TPSE_CTX_rand_callback = int32_t(CCOM_STD*)(int32_t C, int32_t Step, int32_t From, void* UserData);
using TTOUCH_MEMORY_info_callback = int32_t(CCOM_STD*)(int32_t Kind, void* UserData);

// The 169 entry points in the engine's field order. X(name, convention STD or C, result, parameter list).
// The password-callback setter stands under ccom.dll's name; older toolkits export it as
// ETOKEN_set_passwd_callback, ccomio.dll as CADB_set_token_passwd_callback (same type).
// clang-format off
#define CCOM_ENTRY_POINTS(X) \
  X(ECGOST_generate_key, STD, int32_t, (PSE* Pse, int32_t ParamSet, opaque_priv_key_t* Priv, uint8_t* Pub, int32_t* PubLen, int32_t Flags)) \
  X(ECGOST_generate_public_key, STD, int32_t, (PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, uint8_t* Pub, int32_t* PubLen, int32_t Flags)) \
  X(ECGOST_SIGN_new, STD, ECGOST_SIGN*, ()) \
  X(ECGOST_SIGN_free, STD, void, (ECGOST_SIGN* Ctx)) \
  X(ECGOST_SIGN_clean, STD, void, (ECGOST_SIGN* Ctx)) \
  X(ECGOST_sign_init, STD, int32_t, (ECGOST_SIGN* Ctx, PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, int32_t Sbox, const uint8_t* Iv, int32_t Flags)) \
  X(ECGOST_verify_init, STD, int32_t, (ECGOST_SIGN* Ctx, int32_t ParamSet, const uint8_t* Pub, int32_t Sbox, const uint8_t* Iv)) \
  X(ECGOST_update, STD, void, (ECGOST_SIGN* Ctx, const void* Data, int32_t Len)) \
  X(ECGOST_sign_final, STD, int32_t, (ECGOST_SIGN* Ctx, uint8_t* Sig, int32_t* SigLen)) \
  X(ECGOST_verify_final, STD, int32_t, (ECGOST_SIGN* Ctx, const uint8_t* Sig, int32_t SigLen)) \
  X(ECGOST_sign_digest, STD, int32_t, (PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, const uint8_t* Digest, uint8_t* Sig, int32_t* SigLen)) \
  X(ECGOST_verify_digest, STD, int32_t, (int32_t ParamSet, const uint8_t* Pub, const uint8_t* Digest, const uint8_t* Sig, int32_t SigLen)) \
  X(ECGOST_DH_new, STD, ECGOST_DH*, (int32_t ParamSet)) \
  X(ECGOST_DH_free, STD, void, (ECGOST_DH* Ctx)) \
  X(ECGOST_DH_generate_key, STD, int32_t, (ECGOST_DH* Ctx, PSE* Pse, const opaque_priv_key_t* Priv, const uint8_t* Pub, uint8_t* Transport, int32_t* TransportLen, int32_t Flags)) \
  X(ECGOST_DH_compute_key, STD, int32_t, (ECGOST_DH* Ctx, const uint8_t* PeerPub, uint8_t* Key, int32_t* KeyLen)) \
  X(GOSTS_SIGN_new, STD, GOSTS_SIGN*, ()) \
  X(GOSTS_SIGN_free, STD, void, (GOSTS_SIGN* Ctx)) \
  X(GOSTS_SIGN_clean, STD, void, (GOSTS_SIGN* Ctx)) \
  X(GOSTS_generate_key, STD, int32_t, (PSE* Pse, int32_t ParamSet, opaque_priv_key_t* Priv, uint8_t* Pub, int32_t* PubLen, int32_t Flags)) \
  X(GOSTS_generate_public_key, STD, int32_t, (PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, uint8_t* Pub, int32_t* PubLen, int32_t Flags)) \
  X(GOSTS_sign_init, STD, int32_t, (GOSTS_SIGN* Ctx, PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, int32_t Sbox, const uint8_t* Iv, int32_t Flags)) \
  X(GOSTS_verify_init, STD, int32_t, (GOSTS_SIGN* Ctx, int32_t ParamSet, const uint8_t* Pub, int32_t Sbox, const uint8_t* Iv)) \
  X(GOSTS_update, STD, void, (GOSTS_SIGN* Ctx, const void* Data, int32_t Len)) \
  X(GOSTS_sign_final, STD, int32_t, (GOSTS_SIGN* Ctx, uint8_t* Sig, int32_t* SigLen)) \
  X(GOSTS_verify_final, STD, int32_t, (GOSTS_SIGN* Ctx, const uint8_t* Sig, int32_t SigLen)) \
  X(GOSTS_sign_digest, STD, int32_t, (PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, const uint8_t* Digest, uint8_t* Sig, int32_t* SigLen)) \
  X(GOSTS_verify_digest, STD, int32_t, (int32_t ParamSet, const uint8_t* Pub, const uint8_t* Digest, const uint8_t* Sig, int32_t SigLen)) \
  X(GOSTS_DH_new, STD, GOSTS_DH*, (int32_t ParamSet)) \
  X(GOSTS_DH_free, STD, void, (GOSTS_DH* Ctx)) \
  X(GOSTS_DH_generate_key, STD, int32_t, (GOSTS_DH* Ctx, PSE* Pse, const opaque_priv_key_t* Priv, const uint8_t* Pub, uint8_t* Transport, int32_t* TransportLen, int32_t Flags)) \
  X(GOSTS_DH_compute_key, STD, int32_t, (GOSTS_DH* Ctx, const uint8_t* PeerPub, uint8_t* Key, int32_t* KeyLen)) \
  X(GOSTS_EG_generate_key, STD, int32_t, (PSE* Pse, int32_t ParamSet, const uint8_t* PeerPub, uint8_t* Key, int32_t* KeyLen, uint8_t* Transport, int32_t* TransportLen)) \
  X(GOSTS_EG_compute_key, STD, int32_t, (PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv, const uint8_t* Transport, int32_t TransportLen, uint8_t* Key, int32_t* KeyLen)) \
  X(GOSTE_new, STD, GOSTE_CTX*, ()) \
  X(GOSTE_clean, STD, void, (GOSTE_CTX* Ctx)) \
  X(GOSTE_free, STD, void, (GOSTE_CTX* Ctx)) \
  X(GOSTE_init, STD, int32_t, (GOSTE_CTX* Ctx, int32_t Mode, int32_t Encrypt, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox)) \
  X(GOSTE_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(GOSTE_simple_subst_init, STD, int32_t, (GOSTE_CTX* Ctx, int32_t Encrypt, const uint8_t* Key, int32_t Sbox)) \
  X(GOSTE_simple_subst_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(_GOSTE_simple_subst_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(GOSTE_gamma_init, STD, int32_t, (GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox)) \
  X(GOSTE_gamma_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(GOSTE_gamma_fb_init, STD, int32_t, (GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox)) \
  X(GOSTE_gamma_fb_encrypt, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(GOSTE_gamma_fb_decrypt, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(GOSTE_mac_init, STD, int32_t, (GOSTE_CTX* Ctx, const uint8_t* Key, int32_t Sbox)) \
  X(GOSTE_mac_init_ex, STD, int32_t, (GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox)) \
  X(GOSTE_mac_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* Data, int32_t Len)) \
  X(GOSTE_mac_final, STD, int32_t, (GOSTE_CTX* Ctx, uint8_t* Mac, int32_t Bits)) \
  X(GOSTE_mac, STD, int32_t, (const uint8_t* Key, int32_t Sbox, const void* Data, int32_t Len, uint8_t* Mac, int32_t Bits)) \
  X(GOSTE_cbc_init, STD, int32_t, (GOSTE_CTX* Ctx, int32_t Encrypt, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox)) \
  X(GOSTE_cbc_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(_GOSTE_cbc_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(RAND_bytes, STD, int32_t, (uint8_t* Buf, int32_t Count)) \
  X(GOSTH_new, STD, GOSTH_CTX*, ()) \
  X(GOSTH_free, STD, void, (GOSTH_CTX* Ctx)) \
  X(GOSTH_clean, STD, void, (GOSTH_CTX* Ctx)) \
  X(GOSTH_hash_init, STD, int32_t, (GOSTH_CTX* Ctx, const uint8_t* StartVector, int32_t Sbox)) \
  X(GOSTH_init, STD, int32_t, (GOSTH_CTX* Ctx)) \
  X(GOSTH_update, STD, int32_t, (GOSTH_CTX* Ctx, const void* Data, int32_t Len)) \
  X(GOSTH_final, STD, int32_t, (GOSTH_CTX* Ctx, uint8_t* Digest)) \
  X(GOSTH, STD, int32_t, (const void* Data, int32_t Len, uint8_t* Digest)) \
  X(GOSTH_file_digest, STD, int32_t, (const char* Path, uint8_t* Digest)) \
  X(CP_GOSTE_gamma_fb_init, STD, int32_t, (GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox)) \
  X(CP_GOSTE_gamma_fb_encrypt, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(CP_GOSTE_gamma_fb_decrypt, STD, int32_t, (GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len)) \
  X(CP_GOSTE_mac_init, STD, int32_t, (GOSTE_CTX* Ctx, const uint8_t* Key, int32_t Sbox)) \
  X(CP_GOSTE_mac_update, STD, int32_t, (GOSTE_CTX* Ctx, const void* Data, int32_t Len)) \
  X(CP_GOSTE_mac_final, STD, int32_t, (GOSTE_CTX* Ctx, uint8_t* Mac, int32_t Bits)) \
  X(CP_GOSTE_key_diversify, STD, int32_t, (const uint8_t* Key, const uint8_t* Ukm, uint8_t* Out)) \
  X(CP_GOSTE_key_mesh, STD, int32_t, (GOSTE_CTX* Ctx)) \
  X(ERR_set_last_error, STD, void, (uint32_t Code)) \
  X(ERR_get_last_error, STD, uint32_t, ()) \
  X(ERR_remove_state, STD, void, (uint32_t ThreadId)) \
  X(ERR_print_errors_fp, STD, void, (void* File)) \
  X(ERR_print_errors_file, STD, void, (const char* Path)) \
  X(ERR_get_errors, STD, char*, ()) \
  X(PSE_init, STD, int32_t, (const char* Path)) \
  X(PSE_close, STD, void, ()) \
  X(PSE_generate_kek, STD, int32_t, (const char* Path)) \
  X(PSE_load_kek, STD, int32_t, (const char* Path)) \
  X(PSE_generate_mkey, STD, int32_t, (const char* Path)) \
  X(PSE_rand_init_hardware, STD, int32_t, (int32_t Kind)) \
  X(PSE_pseudo_rand_init_hardware, STD, int32_t, (int32_t Kind)) \
  X(PSE_pseudo_rand_init, STD, int32_t, (const void* Seed, int32_t Len)) \
  X(PSE_rand_inited, STD, int32_t, ()) \
  X(PSE_get_rand_type, STD, int32_t, ()) \
  X(PSE_rand_save_state, STD, int32_t, ()) \
  X(PSE_rand_close, STD, void, ()) \
  X(PSE_get_hwrand_type, STD, int32_t, ()) \
  X(PSE_CTX_new, STD, PSE_CTX*, ()) \
  X(PSE_CTX_free, STD, void, (PSE_CTX* Ctx)) \
  X(PSE_CTX_get_pse, STD, PSE*, (PSE_CTX* Ctx)) \
  X(PSE_CTX_set_masks_num, STD, int32_t, (PSE_CTX* Ctx, int32_t Count)) \
  X(PSE_CTX_set_path, STD, int32_t, (PSE_CTX* Ctx, const char* Path, int32_t Len)) \
  X(PSE_CTX_set_rand_callback, STD, int32_t, (PSE_CTX* Ctx, TPSE_CTX_rand_callback Callback)) \
  X(PSE_CTX_set_passwd_callback, STD, int32_t, (PSE_CTX* Ctx, TETOKEN_passwd_callback Callback)) \
  X(PSE_CTX_set_user_data, STD, int32_t, (PSE_CTX* Ctx, void* UserData)) \
  X(PSE_CTX_set_rand_user_data, STD, int32_t, (PSE_CTX* Ctx, void* UserData)) \
  X(PSE_CTX_set_etoken, STD, int32_t, (PSE_CTX* Ctx, int32_t Slot)) \
  X(PSE_CTX_set_passwd, STD, int32_t, (PSE_CTX* Ctx, const char* Password, int32_t Len)) \
  X(PSE_CTX_set_mk_path, STD, int32_t, (PSE_CTX* Ctx, const char* Path, int32_t Len)) \
  X(PSE_CTX_set_masks_path, STD, int32_t, (PSE_CTX* Ctx, const char* Path, int32_t Len)) \
  X(PSE_CTX_set_kek_path, STD, int32_t, (PSE_CTX* Ctx, const char* Path, int32_t Len)) \
  X(PSE_CTX_set_rand_path, STD, int32_t, (PSE_CTX* Ctx, const char* Path, int32_t Len)) \
  X(PSE_CTX_set_mkey, STD, int32_t, (PSE_CTX* Ctx, const uint8_t* Data, int32_t Len)) \
  X(PSE_CTX_set_masks, STD, int32_t, (PSE_CTX* Ctx, const uint8_t* Data, int32_t Len)) \
  X(PSE_CTX_set_kek, STD, int32_t, (PSE_CTX* Ctx, const uint8_t* Data, int32_t Len)) \
  X(PSE_CTX_set_rand, STD, int32_t, (PSE_CTX* Ctx, const uint8_t* Data, int32_t Len)) \
  X(PSE_CTX_get_mkey, STD, int32_t, (PSE_CTX* Ctx, uint8_t* Data, int32_t* Len)) \
  X(PSE_CTX_get_masks, STD, int32_t, (PSE_CTX* Ctx, uint8_t* Data, int32_t* Len)) \
  X(PSE_CTX_get_kek, STD, int32_t, (PSE_CTX* Ctx, uint8_t* Data, int32_t* Len)) \
  X(PSE_CTX_get_rand, STD, int32_t, (PSE_CTX* Ctx, uint8_t* Data, int32_t* Len)) \
  X(PSE_CTX_generate, STD, int32_t, (PSE_CTX* Ctx)) \
  X(PSE_CTX_write, STD, int32_t, (PSE_CTX* Ctx)) \
  X(PSE_CTX_read, STD, int32_t, (PSE_CTX* Ctx)) \
  X(OPAQUE_PRIV_KEY_new, STD, opaque_priv_key_t*, ()) \
  X(OPAQUE_PRIV_KEY_free, STD, void, (opaque_priv_key_t* Key)) \
  X(OPAQUE_PRIV_KEY_get_priv_key, STD, int32_t, (const opaque_priv_key_t* Key, uint8_t* Out, int32_t* Len)) \
  X(OPAQUE_PRIV_KEY_get_mac, STD, int32_t, (const opaque_priv_key_t* Key, uint8_t* Out, int32_t* Len)) \
  X(CCOM_TokenSetPasswordCallback, STD, void, (TETOKEN_passwd_callback Callback)) \
  X(TOUCH_MEMORY_set_info_callback, STD, void, (TTOUCH_MEMORY_info_callback Callback)) \
  X(CCLIB_invert, STD, int32_t, (void* Data, int32_t Len)) \
  X(GOSTH_check, STD, int32_t, ()) \
  X(CCLIB_check_environment, STD, int32_t, ()) \
  X(CCOM_init, STD, int32_t, ()) \
  X(CCOM_close, STD, void, ()) \
  X(CCLIB_mem_free, STD, void, (void* Memory)) \
  X(CCLIB_mem_clear_free, STD, void, (void* Memory, int32_t Len)) \
  X(GOSTS_get_p_parameter, STD, const uint8_t*, (int32_t ParamSet)) \
  X(GOSTS_get_q_parameter, STD, const uint8_t*, (int32_t ParamSet)) \
  X(GOSTS_get_a_parameter, STD, const uint8_t*, (int32_t ParamSet)) \
  X(GOSTS_get_test_p_parameter, STD, const uint8_t*, ()) \
  X(GOSTS_get_test_q_parameter, STD, const uint8_t*, ()) \
  X(GOSTS_get_test_a_parameter, STD, const uint8_t*, ()) \
  X(GOSTS_get_dh_p_parameter, STD, const uint8_t*, ()) \
  X(GOSTS_get_dh_a_parameter, STD, const uint8_t*, ()) \
  X(GOSTE_get_sbox, STD, const uint8_t*, ()) \
  X(GOSTH_get_sbox, STD, const uint8_t*, ()) \
  X(GOSTH_get_test_sbox, STD, const uint8_t*, ()) \
  X(CCLIB_get_copyright, STD, const char*, ()) \
  X(CCLIB_get_lastupdate, STD, const char*, ()) \
  X(GOSTH_nid2sbox, STD, const uint8_t*, (int32_t Nid)) \
  X(GOSTE_nid2sbox, STD, const uint8_t*, (int32_t Nid)) \
  X(CP_GOSTH_get_sbox, STD, const uint8_t*, ()) \
  X(CP_GOSTE_get_sbox, STD, const uint8_t*, ()) \
  X(CP_GOSTE_set_sbox, STD, int32_t, (GOSTE_CTX* Ctx, int32_t Nid)) \
  X(CP_GOSTE_get_sbox_A, STD, const uint8_t*, ()) \
  X(CP_GOSTE_get_sbox_B, STD, const uint8_t*, ()) \
  X(CP_GOSTE_get_sbox_C, STD, const uint8_t*, ()) \
  X(CP_GOSTE_get_sbox_D, STD, const uint8_t*, ()) \
  X(CP_GOSTE_nid2sbox, STD, const uint8_t*, (int32_t Nid)) \
  X(CP_GOSTE_sbox2nid, STD, int32_t, (const uint8_t* Sbox)) \
  X(CP_R3410_get_p_parameter, STD, const uint8_t*, (int32_t ParamSet)) \
  X(CP_R3410_get_q_parameter, STD, const uint8_t*, (int32_t ParamSet)) \
  X(CP_R3410_get_a_parameter, STD, const uint8_t*, (int32_t ParamSet)) \
  X(CADB_write_file, C, int32_t, (const char* Path, const void* Buf, int32_t Len)) \
  X(CADB_read_file, C, int32_t, (const char* Path, void* Buf, int32_t Len)) \
  X(CADB_file_exists, C, int32_t, (const char* Path)) \
  X(CADB_is_dir, C, int32_t, (const char* Path)) \
  X(CADB_access, C, int32_t, (const char* Path, int32_t Mode)) \
  X(CADB_erase_file, C, int32_t, (const char* Path)) \
  X(CADB_mkdir, C, int32_t, (const char* Path, int32_t Mode)) \
  X(CADB_rmdir, C, int32_t, (const char* Path, int32_t Flags)) \
  X(CADB_token_logout, C, void, (const char* Path)) \
  X(CADB_token_get_id, C, int32_t, (const char* Path, char* Buf, int32_t* Len)) \
  X(CADB_token_get_label, C, int32_t, (const char* Path, char* Buf, int32_t* Len))
// (CADB_token_get_id and _get_label: a nil Buf sets *Len to the text's length; otherwise Buf holds *Len
// characters and the zero, and a shorter *Len answers 0 with code 1 and the length in *Len.)

// The set-up pair the loader binds before anything else.
#define CCOM_LOADER_ENTRY_POINTS(X) \
  X(CADB_init, STD, void, ()) \
  X(CADB_close, STD, void, ())

// ccomio.dll's 22 entry points, in the engine's binding order: the first 19 must all be there for the
// library to be used.
#define CCOMIO_ENTRY_POINTS(X) \
  X(PSE_CTX_new, STD, PSE_CTX*, ()) \
  X(PSE_CTX_write, STD, int32_t, (PSE_CTX* Ctx)) \
  X(PSE_CTX_read, STD, int32_t, (PSE_CTX* Ctx)) \
  X(ERR_set_last_error, STD, void, (uint32_t Code)) \
  X(ERR_get_last_error, STD, uint32_t, ()) \
  X(ERR_print_errors_file, STD, void, (const char* Path)) \
  X(ERR_get_errors, STD, char*, ()) \
  X(ERR_remove_state, STD, void, (uint32_t ThreadId)) \
  X(CCLIB_mem_free, STD, void, (void* Memory)) \
  X(CCLIB_mem_clear_free, STD, void, (void* Memory, int32_t Len)) \
  X(CADB_write_file, C, int32_t, (const char* Path, const void* Buf, int32_t Len)) \
  X(CADB_read_file, C, int32_t, (const char* Path, void* Buf, int32_t Len)) \
  X(CADB_file_exists, C, int32_t, (const char* Path)) \
  X(CADB_is_dir, C, int32_t, (const char* Path)) \
  X(CADB_access, C, int32_t, (const char* Path, int32_t Mode)) \
  X(CADB_erase_file, C, int32_t, (const char* Path)) \
  X(CADB_mkdir, C, int32_t, (const char* Path, int32_t Mode)) \
  X(CADB_rmdir, C, int32_t, (const char* Path, int32_t Flags)) \
  X(CADB_set_token_passwd_callback, STD, void, (TETOKEN_passwd_callback Callback)) \
  X(CADB_token_logout, C, void, (const char* Path)) \
  X(CADB_token_get_id, C, int32_t, (const char* Path, char* Buf, int32_t* Len)) \
  X(CADB_token_get_label, C, int32_t, (const char* Path, char* Buf, int32_t* Len))
// clang-format on

// One pointer type per entry point: T<name>.
#define CCOM_DECLARE_TYPE(name, conv, result, params) using T##name = result(CCOM_##conv*) params;
CCOM_ENTRY_POINTS(CCOM_DECLARE_TYPE)
CCOM_LOADER_ENTRY_POINTS(CCOM_DECLARE_TYPE)
#undef CCOM_DECLARE_TYPE
using TCADB_set_token_passwd_callback = TCCOM_TokenSetPasswordCallback;
// The setter's field type, whatever name it was bound by.
using TETOKEN_set_passwd_callback = TCCOM_TokenSetPasswordCallback;

// The other names of the setter.
inline constexpr const char* kSetterName = "CCOM_TokenSetPasswordCallback";
inline constexpr const char* kOldSetterName = "ETOKEN_set_passwd_callback";
inline constexpr const char* kIoSetterName = "CADB_set_token_passwd_callback";

#define CCOM_NAME(name, conv, result, params) #name,
inline constexpr const char* kEntryNames[] = {CCOM_ENTRY_POINTS(CCOM_NAME)};
inline constexpr const char* kIoEntryNames[] = {CCOMIO_ENTRY_POINTS(CCOM_NAME)};
#undef CCOM_NAME
inline constexpr std::size_t kEntryCount = sizeof(kEntryNames) / sizeof(kEntryNames[0]);
inline constexpr std::size_t kIoEntryCount = sizeof(kIoEntryNames) / sizeof(kIoEntryNames[0]);
static_assert(kEntryCount == 169);
static_assert(kIoEntryCount == 22);
// Of ccomio's 22, the first 19 must all be present for ccomio.dll to be used.
inline constexpr std::size_t kIoRequiredCount = 19;

// ccomio's entries have the same types as ccom's of the same name.
#define CCOM_CHECK_IO(name, conv, result, params) \
  static_assert(std::is_same_v<T##name, result(CCOM_##conv*) params>);
CCOMIO_ENTRY_POINTS(CCOM_CHECK_IO)
#undef CCOM_CHECK_IO

}  // namespace ccom
