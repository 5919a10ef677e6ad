// The entry points the engine binds but never calls: each answers failure (0 or nil) with code 30.
#include "ccom_core.h"

using namespace ccom;

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {

// Routes a stub through ccs::Run with the entry's name and a lambda that fails that entry with
// kErrNotSupported and yields R{}, which is 0 for int32_t and nullptr for every pointer type used
// here.
template <typename R>
R Unsupported(const char* entry) {
  return ccs::Run<R>(entry, "", [entry] {
    ccs::Fail(entry, kErrNotSupported);
    return R{};
  });
}

// The counterpart for entries returning void: the recorded code is the only sign of failure a
// caller can see.
void UnsupportedVoid(const char* entry) {
  ccs::RunVoid(entry, "", [entry] { ccs::Fail(entry, kErrNotSupported); });
}

}  // namespace

void CCOM_STD ECGOST_SIGN_clean(ECGOST_SIGN* Ctx) { UnsupportedVoid("ECGOST_SIGN_clean"); }
// Answers 0 and leaves Sig and SigLen as the caller put them.
int32_t CCOM_STD ECGOST_sign_digest(PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                    const uint8_t* Digest, uint8_t* Sig, int32_t* SigLen) {
  return Unsupported<int32_t>("ECGOST_sign_digest");
}
// Answers 0 for every input, whatever Sig holds.
int32_t CCOM_STD ECGOST_verify_digest(int32_t ParamSet, const uint8_t* Pub, const uint8_t* Digest,
                                      const uint8_t* Sig, int32_t SigLen) {
  return Unsupported<int32_t>("ECGOST_verify_digest");
}
// Answers nullptr, so no GOSTS_SIGN context ever comes from here for the free and clean stubs to
// receive.
GOSTS_SIGN* CCOM_STD GOSTS_SIGN_new() { return Unsupported<GOSTS_SIGN*>("GOSTS_SIGN_new"); }
void CCOM_STD GOSTS_SIGN_free(GOSTS_SIGN* Ctx) { UnsupportedVoid("GOSTS_SIGN_free"); }
void CCOM_STD GOSTS_SIGN_clean(GOSTS_SIGN* Ctx) { UnsupportedVoid("GOSTS_SIGN_clean"); }
// Priv, Pub and PubLen stay as the caller left them; the answer is 0.
int32_t CCOM_STD GOSTS_generate_key(PSE* Pse, int32_t ParamSet, opaque_priv_key_t* Priv, uint8_t* Pub,
                                    int32_t* PubLen, int32_t Flags) {
  return Unsupported<int32_t>("GOSTS_generate_key");
}
// As with key generation, Pub and PubLen are untouched and the answer is 0.
int32_t CCOM_STD GOSTS_generate_public_key(PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                           uint8_t* Pub, int32_t* PubLen, int32_t Flags) {
  return Unsupported<int32_t>("GOSTS_generate_public_key");
}
// The init, update and final stubs share no state, so a caller running them in sequence sees each
// step fail under its own name.
int32_t CCOM_STD GOSTS_sign_init(GOSTS_SIGN* Ctx, PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                 int32_t Sbox, const uint8_t* Iv, int32_t Flags) {
  return Unsupported<int32_t>("GOSTS_sign_init");
}
int32_t CCOM_STD GOSTS_verify_init(GOSTS_SIGN* Ctx, int32_t ParamSet, const uint8_t* Pub, int32_t Sbox,
                                   const uint8_t* Iv) {
  return Unsupported<int32_t>("GOSTS_verify_init");
}
// There is no answer to return, so only the recorded code tells the caller the update did nothing.
void CCOM_STD GOSTS_update(GOSTS_SIGN* Ctx, const void* Data, int32_t Len) {
  UnsupportedVoid("GOSTS_update");
}
int32_t CCOM_STD GOSTS_sign_final(GOSTS_SIGN* Ctx, uint8_t* Sig, int32_t* SigLen) {
  return Unsupported<int32_t>("GOSTS_sign_final");
}
int32_t CCOM_STD GOSTS_verify_final(GOSTS_SIGN* Ctx, const uint8_t* Sig, int32_t SigLen) {
  return Unsupported<int32_t>("GOSTS_verify_final");
}
// One-shot digest signing and verifying, answering 0 like the streaming forms.
int32_t CCOM_STD GOSTS_sign_digest(PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                   const uint8_t* Digest, uint8_t* Sig, int32_t* SigLen) {
  return Unsupported<int32_t>("GOSTS_sign_digest");
}
int32_t CCOM_STD GOSTS_verify_digest(int32_t ParamSet, const uint8_t* Pub, const uint8_t* Digest,
                                     const uint8_t* Sig, int32_t SigLen) {
  return Unsupported<int32_t>("GOSTS_verify_digest");
}
// Answers nullptr for every ParamSet, so the DH compute and free stubs never see a context made
// here.
GOSTS_DH* CCOM_STD GOSTS_DH_new(int32_t ParamSet) { return Unsupported<GOSTS_DH*>("GOSTS_DH_new"); }
void CCOM_STD GOSTS_DH_free(GOSTS_DH* Ctx) { UnsupportedVoid("GOSTS_DH_free"); }
// Transport and TransportLen are left unwritten; the answer is 0.
int32_t CCOM_STD GOSTS_DH_generate_key(GOSTS_DH* Ctx, PSE* Pse, const opaque_priv_key_t* Priv,
                                       const uint8_t* Pub, uint8_t* Transport, int32_t* TransportLen,
                                       int32_t Flags) {
  return Unsupported<int32_t>("GOSTS_DH_generate_key");
}
int32_t CCOM_STD GOSTS_DH_compute_key(GOSTS_DH* Ctx, const uint8_t* PeerPub, uint8_t* Key, int32_t* KeyLen) {
  return Unsupported<int32_t>("GOSTS_DH_compute_key");
}
// Key, KeyLen, Transport and TransportLen all stay untouched; the answer is 0.
int32_t CCOM_STD GOSTS_EG_generate_key(PSE* Pse, int32_t ParamSet, const uint8_t* PeerPub, uint8_t* Key,
                                       int32_t* KeyLen, uint8_t* Transport, int32_t* TransportLen) {
  return Unsupported<int32_t>("GOSTS_EG_generate_key");
}
// Transport is not read, whatever TransportLen says; the answer is 0.
int32_t CCOM_STD GOSTS_EG_compute_key(PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                      const uint8_t* Transport, int32_t TransportLen, uint8_t* Key,
                                      int32_t* KeyLen) {
  return Unsupported<int32_t>("GOSTS_EG_compute_key");
}
// The GOSTE stubs below take Ctx without reading it, so a null or uninitialised context gives the
// same answer.
void CCOM_STD GOSTE_clean(GOSTE_CTX* Ctx) { UnsupportedVoid("GOSTE_clean"); }
int32_t CCOM_STD GOSTE_simple_subst_init(GOSTE_CTX* Ctx, int32_t Encrypt, const uint8_t* Key, int32_t Sbox) {
  return Unsupported<int32_t>("GOSTE_simple_subst_init");
}
// Out is not written and Len is not checked; the answer is 0.
int32_t CCOM_STD GOSTE_simple_subst_update(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("GOSTE_simple_subst_update");
}
// The underscore form is a separate export with its own name, so the recorded failure names it
// rather than the plain form.
int32_t CCOM_STD _GOSTE_simple_subst_update(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("_GOSTE_simple_subst_update");
}
// Gamma setup with Iv; neither Key nor Iv is read.
int32_t CCOM_STD GOSTE_gamma_init(GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox) {
  return Unsupported<int32_t>("GOSTE_gamma_init");
}
int32_t CCOM_STD GOSTE_gamma_update(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("GOSTE_gamma_update");
}
int32_t CCOM_STD GOSTE_gamma_fb_init(GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox) {
  return Unsupported<int32_t>("GOSTE_gamma_fb_init");
}
int32_t CCOM_STD GOSTE_gamma_fb_encrypt(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("GOSTE_gamma_fb_encrypt");
}
int32_t CCOM_STD GOSTE_gamma_fb_decrypt(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("GOSTE_gamma_fb_decrypt");
}
// MAC setup in two forms, with and without Iv, both answering 0.
int32_t CCOM_STD GOSTE_mac_init(GOSTE_CTX* Ctx, const uint8_t* Key, int32_t Sbox) {
  return Unsupported<int32_t>("GOSTE_mac_init");
}
int32_t CCOM_STD GOSTE_mac_init_ex(GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox) {
  return Unsupported<int32_t>("GOSTE_mac_init_ex");
}
// One-shot MAC: Mac is not written for any Bits value.
int32_t CCOM_STD GOSTE_mac(const uint8_t* Key, int32_t Sbox, const void* Data, int32_t Len, uint8_t* Mac,
                           int32_t Bits) {
  return Unsupported<int32_t>("GOSTE_mac");
}
// CBC setup; the Encrypt flag is ignored and the answer is 0.
int32_t CCOM_STD GOSTE_cbc_init(GOSTE_CTX* Ctx, int32_t Encrypt, const uint8_t* Key, const uint8_t* Iv,
                                int32_t Sbox) {
  return Unsupported<int32_t>("GOSTE_cbc_init");
}
int32_t CCOM_STD GOSTE_cbc_update(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("GOSTE_cbc_update");
}
// The underscore CBC form, failing under its own name.
int32_t CCOM_STD _GOSTE_cbc_update(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("_GOSTE_cbc_update");
}
void CCOM_STD GOSTH_clean(GOSTH_CTX* Ctx) { UnsupportedVoid("GOSTH_clean"); }
int32_t CCOM_STD GOSTH_init(GOSTH_CTX* Ctx) { return Unsupported<int32_t>("GOSTH_init"); }
// Digest is not written, whatever Len is.
int32_t CCOM_STD GOSTH(const void* Data, int32_t Len, uint8_t* Digest) {
  return Unsupported<int32_t>("GOSTH");
}
// Path is never opened or checked for existence.
int32_t CCOM_STD GOSTH_file_digest(const char* Path, uint8_t* Digest) {
  return Unsupported<int32_t>("GOSTH_file_digest");
}
// The CP_ gamma feedback forms take the same route as the plain ones, each under its own name.
int32_t CCOM_STD CP_GOSTE_gamma_fb_init(GOSTE_CTX* Ctx, const uint8_t* Key, const uint8_t* Iv, int32_t Sbox) {
  return Unsupported<int32_t>("CP_GOSTE_gamma_fb_init");
}
int32_t CCOM_STD CP_GOSTE_gamma_fb_encrypt(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("CP_GOSTE_gamma_fb_encrypt");
}
int32_t CCOM_STD CP_GOSTE_gamma_fb_decrypt(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return Unsupported<int32_t>("CP_GOSTE_gamma_fb_decrypt");
}
int32_t CCOM_STD CP_GOSTE_mac_init(GOSTE_CTX* Ctx, const uint8_t* Key, int32_t Sbox) {
  return Unsupported<int32_t>("CP_GOSTE_mac_init");
}
// The MAC update answers 0 rather than returning nothing, unlike GOSTS_update.
int32_t CCOM_STD CP_GOSTE_mac_update(GOSTE_CTX* Ctx, const void* Data, int32_t Len) {
  return Unsupported<int32_t>("CP_GOSTE_mac_update");
}
int32_t CCOM_STD CP_GOSTE_mac_final(GOSTE_CTX* Ctx, uint8_t* Mac, int32_t Bits) {
  return Unsupported<int32_t>("CP_GOSTE_mac_final");
}
// Out stays unwritten; Key and Ukm are not read.
int32_t CCOM_STD CP_GOSTE_key_diversify(const uint8_t* Key, const uint8_t* Ukm, uint8_t* Out) {
  return Unsupported<int32_t>("CP_GOSTE_key_diversify");
}
int32_t CCOM_STD CP_GOSTE_key_mesh(GOSTE_CTX* Ctx) { return Unsupported<int32_t>("CP_GOSTE_key_mesh"); }
// Nothing is printed to File or Path; only the code is recorded.
void CCOM_STD ERR_print_errors_fp(void* File) { UnsupportedVoid("ERR_print_errors_fp"); }
void CCOM_STD ERR_print_errors_file(const char* Path) { UnsupportedVoid("ERR_print_errors_file"); }
// PSE_init answers 0 without touching Path.
int32_t CCOM_STD PSE_init(const char* Path) { return Unsupported<int32_t>("PSE_init"); }
void CCOM_STD PSE_close() { UnsupportedVoid("PSE_close"); }
// Neither the kek nor the mkey stubs create or read a file at Path.
int32_t CCOM_STD PSE_generate_kek(const char* Path) { return Unsupported<int32_t>("PSE_generate_kek"); }
int32_t CCOM_STD PSE_load_kek(const char* Path) { return Unsupported<int32_t>("PSE_load_kek"); }
int32_t CCOM_STD PSE_generate_mkey(const char* Path) { return Unsupported<int32_t>("PSE_generate_mkey"); }
// The random setup stubs answer 0 for every Kind, Seed and Len.
int32_t CCOM_STD PSE_rand_init_hardware(int32_t Kind) {
  return Unsupported<int32_t>("PSE_rand_init_hardware");
}
int32_t CCOM_STD PSE_pseudo_rand_init_hardware(int32_t Kind) {
  return Unsupported<int32_t>("PSE_pseudo_rand_init_hardware");
}
int32_t CCOM_STD PSE_pseudo_rand_init(const void* Seed, int32_t Len) {
  return Unsupported<int32_t>("PSE_pseudo_rand_init");
}
// The type queries and the state save answer 0.
int32_t CCOM_STD PSE_get_rand_type() { return Unsupported<int32_t>("PSE_get_rand_type"); }
int32_t CCOM_STD PSE_rand_save_state() { return Unsupported<int32_t>("PSE_rand_save_state"); }
void CCOM_STD PSE_rand_close() { UnsupportedVoid("PSE_rand_close"); }
int32_t CCOM_STD PSE_get_hwrand_type() { return Unsupported<int32_t>("PSE_get_hwrand_type"); }
// The PSE_CTX setters store nothing into Ctx, so Ctx keeps its earlier values.
int32_t CCOM_STD PSE_CTX_set_masks_num(PSE_CTX* Ctx, int32_t Count) {
  return Unsupported<int32_t>("PSE_CTX_set_masks_num");
}
// The callback is not registered here, so it is never called through this entry.
int32_t CCOM_STD PSE_CTX_set_passwd_callback(PSE_CTX* Ctx, TETOKEN_passwd_callback Callback) {
  return Unsupported<int32_t>("PSE_CTX_set_passwd_callback");
}
int32_t CCOM_STD PSE_CTX_set_user_data(PSE_CTX* Ctx, void* UserData) {
  return Unsupported<int32_t>("PSE_CTX_set_user_data");
}
int32_t CCOM_STD PSE_CTX_set_etoken(PSE_CTX* Ctx, int32_t Slot) {
  return Unsupported<int32_t>("PSE_CTX_set_etoken");
}
// Password is not read and Len is not checked.
int32_t CCOM_STD PSE_CTX_set_passwd(PSE_CTX* Ctx, const char* Password, int32_t Len) {
  return Unsupported<int32_t>("PSE_CTX_set_passwd");
}
int32_t CCOM_STD PSE_CTX_set_mk_path(PSE_CTX* Ctx, const char* Path, int32_t Len) {
  return Unsupported<int32_t>("PSE_CTX_set_mk_path");
}
int32_t CCOM_STD PSE_CTX_set_masks_path(PSE_CTX* Ctx, const char* Path, int32_t Len) {
  return Unsupported<int32_t>("PSE_CTX_set_masks_path");
}
int32_t CCOM_STD PSE_CTX_set_kek_path(PSE_CTX* Ctx, const char* Path, int32_t Len) {
  return Unsupported<int32_t>("PSE_CTX_set_kek_path");
}
int32_t CCOM_STD PSE_CTX_set_rand_path(PSE_CTX* Ctx, const char* Path, int32_t Len) {
  return Unsupported<int32_t>("PSE_CTX_set_rand_path");
}
// Answers nullptr; the free stub below takes any pointer without releasing it.
opaque_priv_key_t* CCOM_STD OPAQUE_PRIV_KEY_new() {
  return Unsupported<opaque_priv_key_t*>("OPAQUE_PRIV_KEY_new");
}
void CCOM_STD OPAQUE_PRIV_KEY_free(opaque_priv_key_t* Key) { UnsupportedVoid("OPAQUE_PRIV_KEY_free"); }
// Out and Len stay unwritten; the answer is 0.
int32_t CCOM_STD OPAQUE_PRIV_KEY_get_priv_key(const opaque_priv_key_t* Key, uint8_t* Out, int32_t* Len) {
  return Unsupported<int32_t>("OPAQUE_PRIV_KEY_get_priv_key");
}
int32_t CCOM_STD OPAQUE_PRIV_KEY_get_mac(const opaque_priv_key_t* Key, uint8_t* Out, int32_t* Len) {
  return Unsupported<int32_t>("OPAQUE_PRIV_KEY_get_mac");
}
// The callback is not stored.
void CCOM_STD TOUCH_MEMORY_set_info_callback(TTOUCH_MEMORY_info_callback Callback) {
  UnsupportedVoid("TOUCH_MEMORY_set_info_callback");
}
// Data is not changed, for any Len.
int32_t CCOM_STD CCLIB_invert(void* Data, int32_t Len) { return Unsupported<int32_t>("CCLIB_invert"); }
int32_t CCOM_STD GOSTH_check() { return Unsupported<int32_t>("GOSTH_check"); }
// The environment check and CCOM_init answer 0; CCOM_close returns nothing.
int32_t CCOM_STD CCLIB_check_environment() { return Unsupported<int32_t>("CCLIB_check_environment"); }
int32_t CCOM_STD CCOM_init() { return Unsupported<int32_t>("CCOM_init"); }
void CCOM_STD CCOM_close() { UnsupportedVoid("CCOM_close"); }
// The parameter table getters answer nullptr for every ParamSet, so no table bytes are exposed.
const uint8_t* CCOM_STD GOSTS_get_p_parameter(int32_t ParamSet) {
  return Unsupported<const uint8_t*>("GOSTS_get_p_parameter");
}
const uint8_t* CCOM_STD GOSTS_get_q_parameter(int32_t ParamSet) {
  return Unsupported<const uint8_t*>("GOSTS_get_q_parameter");
}
const uint8_t* CCOM_STD GOSTS_get_a_parameter(int32_t ParamSet) {
  return Unsupported<const uint8_t*>("GOSTS_get_a_parameter");
}
// The parameterless test and DH table getters answer nullptr too.
const uint8_t* CCOM_STD GOSTS_get_test_p_parameter() {
  return Unsupported<const uint8_t*>("GOSTS_get_test_p_parameter");
}
const uint8_t* CCOM_STD GOSTS_get_test_q_parameter() {
  return Unsupported<const uint8_t*>("GOSTS_get_test_q_parameter");
}
const uint8_t* CCOM_STD GOSTS_get_test_a_parameter() {
  return Unsupported<const uint8_t*>("GOSTS_get_test_a_parameter");
}
const uint8_t* CCOM_STD GOSTS_get_dh_p_parameter() {
  return Unsupported<const uint8_t*>("GOSTS_get_dh_p_parameter");
}
const uint8_t* CCOM_STD GOSTS_get_dh_a_parameter() {
  return Unsupported<const uint8_t*>("GOSTS_get_dh_a_parameter");
}
// The S-box getters answer nullptr.
const uint8_t* CCOM_STD GOSTE_get_sbox() { return Unsupported<const uint8_t*>("GOSTE_get_sbox"); }
const uint8_t* CCOM_STD GOSTH_get_sbox() { return Unsupported<const uint8_t*>("GOSTH_get_sbox"); }
const uint8_t* CCOM_STD GOSTH_get_test_sbox() { return Unsupported<const uint8_t*>("GOSTH_get_test_sbox"); }
// The answer is nullptr rather than a text.
const char* CCOM_STD CCLIB_get_copyright() { return Unsupported<const char*>("CCLIB_get_copyright"); }
const char* CCOM_STD CCLIB_get_lastupdate() { return Unsupported<const char*>("CCLIB_get_lastupdate"); }
// nullptr for every Nid.
const uint8_t* CCOM_STD GOSTH_nid2sbox(int32_t Nid) { return Unsupported<const uint8_t*>("GOSTH_nid2sbox"); }
const uint8_t* CCOM_STD GOSTE_nid2sbox(int32_t Nid) { return Unsupported<const uint8_t*>("GOSTE_nid2sbox"); }
const uint8_t* CCOM_STD CP_GOSTH_get_sbox() { return Unsupported<const uint8_t*>("CP_GOSTH_get_sbox"); }
const uint8_t* CCOM_STD CP_GOSTE_get_sbox() { return Unsupported<const uint8_t*>("CP_GOSTE_get_sbox"); }
// Ctx is not written; the answer is 0 for any Nid.
int32_t CCOM_STD CP_GOSTE_set_sbox(GOSTE_CTX* Ctx, int32_t Nid) {
  return Unsupported<int32_t>("CP_GOSTE_set_sbox");
}
// The four lettered S-box getters all answer nullptr.
const uint8_t* CCOM_STD CP_GOSTE_get_sbox_A() { return Unsupported<const uint8_t*>("CP_GOSTE_get_sbox_A"); }
const uint8_t* CCOM_STD CP_GOSTE_get_sbox_B() { return Unsupported<const uint8_t*>("CP_GOSTE_get_sbox_B"); }
const uint8_t* CCOM_STD CP_GOSTE_get_sbox_C() { return Unsupported<const uint8_t*>("CP_GOSTE_get_sbox_C"); }
const uint8_t* CCOM_STD CP_GOSTE_get_sbox_D() { return Unsupported<const uint8_t*>("CP_GOSTE_get_sbox_D"); }
const uint8_t* CCOM_STD CP_GOSTE_nid2sbox(int32_t Nid) {
  return Unsupported<const uint8_t*>("CP_GOSTE_nid2sbox");
}
// Answers 0 for any Sbox pointer, null included.
int32_t CCOM_STD CP_GOSTE_sbox2nid(const uint8_t* Sbox) { return Unsupported<int32_t>("CP_GOSTE_sbox2nid"); }
// The R3410 parameter getters answer nullptr for every ParamSet, like the GOSTS ones.
const uint8_t* CCOM_STD CP_R3410_get_p_parameter(int32_t ParamSet) {
  return Unsupported<const uint8_t*>("CP_R3410_get_p_parameter");
}
const uint8_t* CCOM_STD CP_R3410_get_q_parameter(int32_t ParamSet) {
  return Unsupported<const uint8_t*>("CP_R3410_get_q_parameter");
}
const uint8_t* CCOM_STD CP_R3410_get_a_parameter(int32_t ParamSet) {
  return Unsupported<const uint8_t*>("CP_R3410_get_a_parameter");
}
