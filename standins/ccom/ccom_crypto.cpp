// GOST R 34.10-2001 keys, signatures and key agreement, GOST R 34.11-94 hashing and GOST 28147-89
// encryption and MAC, on the parameter sets the engine asks for: 11 (1.2.643.2.2.35.1), S-box 21
// (1.2.643.2.2.30.1) for hashing, S-box 31 (1.2.643.2.2.31.1) for the cipher. A public value is 0x04, X
// and Y, each little-endian; a signature s and r, each big-endian; a shared key the GOST R 34.11-94
// digest of the agreed point's X and Y.
#include <cstring>
#include <memory>

#include "ccom_core.h"
#include "ccom_pse.h"
#include "gost.h"
#include "gost28147.h"

using namespace ccom;

namespace ccom {

// State of one signing or verifying session: init picks the mode and key, update feeds the digest,
// and final ends the session. Mode kNone makes update and both finals refuse the context, so a
// failed init leaves it unusable.
struct ECGOST_SIGN {
  enum { kNone, kSign, kVerify } Mode = kNone;
  gost::TBytes Key;  // the private key while signing, the public key (X, Y) while verifying
  gost::TDigestStream Digest{gost::THash::R3411_94};
  // Wiping on destruction keeps a private key loaded by sign_init, but never finalised, out of
  // freed memory.
  ~ECGOST_SIGN() { gost::Wipe(Key); }
};

// Filled by ECGOST_DH_generate_key; ECGOST_DH_compute_key refuses the context while the private
// part of the pair is empty.
struct ECGOST_DH {
  gost::TKeyPair Pair;  // empty until generated
};

// Digest is nil before GOSTH_hash_init, after a failed init and after GOSTH_final, and update and
// final refuse the context in each of those states.
struct GOSTH_CTX {
  std::unique_ptr<gost::TDigestStream> Digest;  // set by GOSTH_hash_init
};

// Holds a cipher stream and a MAC stream side by side. Mode says which one is live, so
// GOSTE_update works only after a gamma init and the MAC calls only after a MAC init.
struct GOSTE_CTX {
  int32_t Mode = 0;  // 0 until GOSTE_init
  gost::TCipherStream Cipher;
  gost::TMacStream Mac;
};

}  // namespace ccom

namespace {

constexpr gost::TCurve kCurve = gost::TCurve::CryptoProA;

// Only kParamSet2001 passes; any other set gives kErrParamSet.
uint32_t CheckParamSet(int32_t paramSet) { return paramSet == kParamSet2001 ? 0u : uint32_t{kErrParamSet}; }

// The X, Y of a 65-byte public value; false when it is not one.
bool PointOf(const uint8_t* pub, gost::TBytes& xy) {
  // The first byte must be 0x04, and the next kPublicKeySize - 1 bytes are copied as X followed by
  // Y. The length is not checked, so the caller must pass the whole value.
  if (!pub || pub[0] != 0x04) return false;
  xy.assign(pub + 1, pub + kPublicKeySize);
  return true;
}

// Writes a public value into an in/out length buffer; false (code 1 and the size) when it does not fit.
bool PutPublic(const char* entry, const gost::TBytes& xy, uint8_t* out, int32_t* len) {
  // This is a size query: with a nil or short buffer, the required size is written back when len
  // is given, so the caller can retry. A nil len just fails.
  if (!len || !out || *len < kPublicKeySize) {
    if (len) *len = kPublicKeySize;
    ccs::Fail(entry, kErrParameter);
    return false;
  }
  out[0] = 0x04;
  std::memcpy(out + 1, xy.data(), xy.size());
  *len = kPublicKeySize;
  return true;
}

// Opens a sealed key into a byte vector; false with the code recorded.
bool OpenInto(const char* entry, const PSE* pse, const opaque_priv_key_t* priv, gost::TBytes& d) {
  // Sized to 32 before opening because OpenKey writes 32 bytes into it. On failure the bytes are
  // wiped so a partly decrypted key is not left behind.
  d.assign(32, 0);
  if (const uint32_t code = ccs::OpenKey(pse, priv, d.data())) {
    gost::Wipe(d);
    ccs::Fail(entry, code);
    return false;
  }
  return true;
}

// The parameter set, the arguments and container readiness are checked first, and the key is
// sealed before the public value is written. *Priv is assigned only after PutPublic succeeds, so a
// too-small public buffer leaves *Priv unchanged and reports the needed size.
int32_t GenerateKey(const char* entry, PSE* Pse, int32_t ParamSet, opaque_priv_key_t* Priv, uint8_t* Pub,
                    int32_t* PubLen) {
  if (const uint32_t code = CheckParamSet(ParamSet)) {
    ccs::Fail(entry, code);
    return 0;
  }
  if (!Pse || !Priv) {
    ccs::Fail(entry, kErrParameter);
    return 0;
  }
  // A container not yet read or generated has no seal derived, so no key can be sealed under it.
  if (!Pse->Ready) {
    ccs::Fail(entry, kErrContainerRead);
    return 0;
  }
  gost::TKeyPair pair;
  // The private scalar must be exactly 32 bytes, the size SealKey seals.
  if (!gost::GenerateKeyPair(kCurve, pair) || pair.Private.size() != 32) {
    ccs::Fail(entry, 14);
    return 0;
  }
  // Sealed into a local first, so the caller's *Priv is touched only on full success.
  opaque_priv_key_t sealed{};
  if (!ccs::SealKey(*Pse, pair.Private.data(), sealed)) {
    ccs::Fail(entry, 14);
    return 0;
  }
  if (!PutPublic(entry, pair.Public, Pub, PubLen)) return 0;
  *Priv = sealed;
  return 1;
}

}  // namespace

// The last, unnamed argument is not used.
int32_t CCOM_STD ECGOST_generate_key(PSE* Pse, int32_t ParamSet, opaque_priv_key_t* Priv, uint8_t* Pub,
                                     int32_t* PubLen, int32_t) {
  return ccs::Run<int32_t>("ECGOST_generate_key", std::to_string(ParamSet), [&] {
    return GenerateKey("ECGOST_generate_key", Pse, ParamSet, Priv, Pub, PubLen);
  });
}

int32_t CCOM_STD ECGOST_generate_public_key(PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                            uint8_t* Pub, int32_t* PubLen, int32_t) {
  // The key is opened, its public point derived, and the opened scalar wiped before the result is
  // checked, so it is cleared on both paths.
  static const char* const entry = "ECGOST_generate_public_key";
  return ccs::Run<int32_t>(entry, std::to_string(ParamSet), [&]() -> int32_t {
    if (const uint32_t code = CheckParamSet(ParamSet)) {
      ccs::Fail(entry, code);
      return 0;
    }
    gost::TBytes d, xy;
    if (!OpenInto(entry, Pse, Priv, d)) return 0;
    const bool ok = gost::PublicFromPrivate(kCurve, d, xy);
    gost::Wipe(d);
    if (!ok) {
      ccs::Fail(entry, kErrKeyMismatch);
      return 0;
    }
    return PutPublic(entry, xy, Pub, PubLen) ? 1 : 0;
  });
}

ECGOST_SIGN* CCOM_STD ECGOST_SIGN_new() {
  return ccs::Run<ECGOST_SIGN*>("ECGOST_SIGN_new", "", [] { return new ECGOST_SIGN; });
}

void CCOM_STD ECGOST_SIGN_free(ECGOST_SIGN* Ctx) {
  ccs::RunVoid("ECGOST_SIGN_free", "", [&] { delete Ctx; });
}

int32_t CCOM_STD ECGOST_sign_init(ECGOST_SIGN* Ctx, PSE* Pse, int32_t ParamSet, const opaque_priv_key_t* Priv,
                                  int32_t Sbox, const uint8_t* Iv, int32_t) {
  static const char* const entry = "ECGOST_sign_init";
  return ccs::Run<int32_t>(entry, std::to_string(ParamSet) + ", " + std::to_string(Sbox), [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // Session state is cleared before any check, so a failed init cannot leave the previous
    // session's key or mode usable.
    Ctx->Mode = ECGOST_SIGN::kNone;
    gost::Wipe(Ctx->Key);
    // Both the parameter set and the hash S-box must match; either mismatch gives kErrParamSet.
    if (CheckParamSet(ParamSet) || Sbox != kHashSbox) {
      ccs::Fail(entry, kErrParamSet);
      return 0;
    }
    if (Iv) {
      ccs::Fail(entry, kErrNotSupported);  // a starting vector of the hash
      return 0;
    }
    if (!OpenInto(entry, Pse, Priv, Ctx->Key)) return 0;
    // Finishing the digest throws away whatever an earlier, unfinished session fed into it.
    Ctx->Digest.Final();  // starts afresh
    Ctx->Mode = ECGOST_SIGN::kSign;
    return 1;
  });
}

int32_t CCOM_STD ECGOST_verify_init(ECGOST_SIGN* Ctx, int32_t ParamSet, const uint8_t* Pub, int32_t Sbox,
                                    const uint8_t* Iv) {
  static const char* const entry = "ECGOST_verify_init";
  return ccs::Run<int32_t>(entry, std::to_string(ParamSet) + ", " + std::to_string(Sbox), [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    Ctx->Mode = ECGOST_SIGN::kNone;
    gost::Wipe(Ctx->Key);
    if (CheckParamSet(ParamSet) || Sbox != kHashSbox) {
      ccs::Fail(entry, kErrParamSet);
      return 0;
    }
    if (Iv) {
      ccs::Fail(entry, kErrNotSupported);
      return 0;
    }
    // In verify mode the key field holds the public X and Y taken from a 0x04 value, not a private
    // scalar.
    if (!PointOf(Pub, Ctx->Key)) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    Ctx->Digest.Final();
    Ctx->Mode = ECGOST_SIGN::kVerify;
    return 1;
  });
}

void CCOM_STD ECGOST_update(ECGOST_SIGN* Ctx, const void* Data, int32_t Len) {
  ccs::RunVoid("ECGOST_update", std::to_string(Len), [&] {
    // Refused unless a sign or verify init succeeded; a nil Data is allowed only with Len 0.
    if (!Ctx || Ctx->Mode == ECGOST_SIGN::kNone || Len < 0 || (!Data && Len)) {
      ccs::Fail("ECGOST_update", kErrParameter);
      return;
    }
    Ctx->Digest.Update(Data, static_cast<std::size_t>(Len));
  });
}

int32_t CCOM_STD ECGOST_sign_final(ECGOST_SIGN* Ctx, uint8_t* Sig, int32_t* SigLen) {
  static const char* const entry = "ECGOST_sign_final";
  return ccs::Run<int32_t>(entry, "", [&]() -> int32_t {
    // SigLen is checked before Sig, so a call with a nil Sig can still learn the size.
    if (!Ctx || Ctx->Mode != ECGOST_SIGN::kSign || !SigLen) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // A size query leaves the session as it was, so the caller can retry with a large enough
    // buffer without feeding the data again.
    if (!Sig || *SigLen < kSignatureSize) {
      *SigLen = kSignatureSize;
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // From here the session ends whatever the outcome: the digest is used up, the key wiped and
    // the mode cleared. A failed signing therefore needs a new init and the data fed again.
    const gost::TBytes digest = Ctx->Digest.Final();
    gost::TBytes signature;
    const bool ok = gost::Sign(kCurve, Ctx->Key, digest.data(), digest.size(), signature) &&
                    signature.size() == static_cast<std::size_t>(kSignatureSize);
    gost::Wipe(Ctx->Key);
    Ctx->Mode = ECGOST_SIGN::kNone;
    if (!ok) {
      ccs::Fail(entry, 16);
      return 0;
    }
    std::memcpy(Sig, signature.data(), signature.size());
    *SigLen = kSignatureSize;
    return 1;
  });
}

int32_t CCOM_STD ECGOST_verify_final(ECGOST_SIGN* Ctx, const uint8_t* Sig, int32_t SigLen) {
  static const char* const entry = "ECGOST_verify_final";
  return ccs::Run<int32_t>(entry, std::to_string(SigLen), [&]() -> int32_t {
    if (!Ctx || Ctx->Mode != ECGOST_SIGN::kVerify) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // The mode is cleared right after the digest is taken, so every outcome ends the session. A
    // length other than kSignatureSize counts as a bad signature, not as a parameter error.
    const gost::TBytes digest = Ctx->Digest.Final();
    Ctx->Mode = ECGOST_SIGN::kNone;
    if (!Sig || SigLen != kSignatureSize ||
        !gost::Verify(kCurve, Ctx->Key, digest.data(), digest.size(), Sig,
                      static_cast<std::size_t>(SigLen))) {
      ccs::Fail(entry, kErrSignatureBad);
      return 0;
    }
    return 1;
  });
}

ECGOST_DH* CCOM_STD ECGOST_DH_new(int32_t ParamSet) {
  return ccs::Run<ECGOST_DH*>("ECGOST_DH_new", std::to_string(ParamSet), [&]() -> ECGOST_DH* {
    // The parameter set is checked only here; the DH context carries no set of its own afterwards.
    if (CheckParamSet(ParamSet)) {
      ccs::Fail("ECGOST_DH_new", kErrParamSet);
      return nullptr;
    }
    return new ECGOST_DH;
  });
}

void CCOM_STD ECGOST_DH_free(ECGOST_DH* Ctx) {
  ccs::RunVoid("ECGOST_DH_free", "", [&] { delete Ctx; });
}

int32_t CCOM_STD ECGOST_DH_generate_key(ECGOST_DH* Ctx, PSE* Pse, const opaque_priv_key_t* Priv,
                                        const uint8_t* Pub, uint8_t* Transport, int32_t* TransportLen,
                                        int32_t) {
  static const char* const entry = "ECGOST_DH_generate_key";
  return ccs::Run<int32_t>(entry, Pse ? "own key" : "ephemeral", [&]() -> int32_t {
    // A container and a sealed key go together. Both given selects the own key and both nil an
    // ephemeral one; one without the other fails.
    if (!Ctx || (!Pse != !Priv)) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    gost::TKeyPair pair;
    if (!Pse) {
      // Without a container and key: an ephemeral key.
      if (!gost::GenerateKeyPair(kCurve, pair)) {
        ccs::Fail(entry, 14);
        return 0;
      }
    } else {
      // With the own key, the public point is derived from the opened scalar. A Pub given by the
      // caller must be a 0x04 value equal to that point, otherwise kErrKeyMismatch.
      if (!OpenInto(entry, Pse, Priv, pair.Private)) return 0;
      gost::TBytes given;
      if (!gost::PublicFromPrivate(kCurve, pair.Private, pair.Public) ||
          (Pub && (!PointOf(Pub, given) || given != pair.Public))) {
        ccs::Fail(entry, kErrKeyMismatch);
        return 0;
      }
    }
    // The pair is stored only after the transport value is written, so a short transport buffer
    // keeps any earlier pair and reports the needed size.
    if (!PutPublic(entry, pair.Public, Transport, TransportLen)) return 0;
    Ctx->Pair = pair;
    return 1;
  });
}

int32_t CCOM_STD ECGOST_DH_compute_key(ECGOST_DH* Ctx, const uint8_t* PeerPub, uint8_t* Key,
                                       int32_t* KeyLen) {
  static const char* const entry = "ECGOST_DH_compute_key";
  return ccs::Run<int32_t>(entry, "", [&]() -> int32_t {
    gost::TBytes peer, point;
    // An empty private part means generate_key has not succeeded on this context; the peer value
    // must carry the 0x04 tag.
    if (!Ctx || Ctx->Pair.Private.empty() || !PointOf(PeerPub, peer) || !KeyLen) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // As with the other outputs, a nil or short buffer gets kSharedKeySize written back for a
    // retry.
    if (!Key || *KeyLen < kSharedKeySize) {
      *KeyLen = kSharedKeySize;
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    if (!gost::MultiplyPoint(kCurve, Ctx->Pair.Private, gost::TBytes{1}, peer, point)) {
      ccs::Fail(entry, kErrParameter);  // not a point of the curve
      return 0;
    }
    // The agreed point's X and Y are hashed, and only the first kSharedKeySize bytes of the digest
    // are copied out; both intermediates are wiped.
    gost::TBytes secret = gost::Digest(gost::THash::R3411_94, point.data(), point.size());
    gost::Wipe(point);
    std::memcpy(Key, secret.data(), kSharedKeySize);
    gost::Wipe(secret);
    *KeyLen = kSharedKeySize;
    return 1;
  });
}

GOSTH_CTX* CCOM_STD GOSTH_new() {
  return ccs::Run<GOSTH_CTX*>("GOSTH_new", "", [] { return new GOSTH_CTX; });
}

void CCOM_STD GOSTH_free(GOSTH_CTX* Ctx) {
  ccs::RunVoid("GOSTH_free", "", [&] { delete Ctx; });
}

int32_t CCOM_STD GOSTH_hash_init(GOSTH_CTX* Ctx, const uint8_t* StartVector, int32_t Sbox) {
  return ccs::Run<int32_t>("GOSTH_hash_init", std::to_string(Sbox), [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail("GOSTH_hash_init", kErrParameter);
      return 0;
    }
    // The old stream is dropped first, so a failed init leaves the context refusing update and
    // final.
    Ctx->Digest.reset();
    if (Sbox != kHashSbox || StartVector) {
      // The S-box error takes precedence: a wrong S-box together with a start vector reports
      // kErrParamSet.
      ccs::Fail("GOSTH_hash_init", Sbox != kHashSbox ? kErrParamSet : kErrNotSupported);
      return 0;
    }
    Ctx->Digest = std::make_unique<gost::TDigestStream>(gost::THash::R3411_94);
    return 1;
  });
}

int32_t CCOM_STD GOSTH_update(GOSTH_CTX* Ctx, const void* Data, int32_t Len) {
  return ccs::Run<int32_t>("GOSTH_update", std::to_string(Len), [&]() -> int32_t {
    if (!Ctx || !Ctx->Digest || Len < 0 || (!Data && Len)) {
      ccs::Fail("GOSTH_update", kErrParameter);
      return 0;
    }
    Ctx->Digest->Update(Data, static_cast<std::size_t>(Len));
    // Answers with the count of bytes taken in.
    return Len;
  });
}

int32_t CCOM_STD GOSTH_final(GOSTH_CTX* Ctx, uint8_t* Digest) {
  return ccs::Run<int32_t>("GOSTH_final", "", [&]() -> int32_t {
    if (!Ctx || !Ctx->Digest || !Digest) {
      ccs::Fail("GOSTH_final", kErrParameter);
      return 0;
    }
    const gost::TBytes digest = Ctx->Digest->Final();
    // The stream is released after Final, so another final or update needs a new GOSTH_hash_init.
    Ctx->Digest.reset();
    if (digest.size() != static_cast<std::size_t>(kDigestSize)) {
      ccs::Fail("GOSTH_final", 12);
      return 0;
    }
    std::memcpy(Digest, digest.data(), digest.size());
    // Answers with the digest length; kDigestSize bytes have been written to Digest.
    return kDigestSize;
  });
}

GOSTE_CTX* CCOM_STD GOSTE_new() {
  return ccs::Run<GOSTE_CTX*>("GOSTE_new", "", [] { return new GOSTE_CTX; });
}

void CCOM_STD GOSTE_free(GOSTE_CTX* Ctx) {
  ccs::RunVoid("GOSTE_free", "", [&] { delete Ctx; });
}

int32_t CCOM_STD GOSTE_init(GOSTE_CTX* Ctx, int32_t Mode, int32_t Encrypt, const uint8_t* Key,
                            const uint8_t* Iv, int32_t Sbox) {
  static const char* const entry = "GOSTE_init";
  return ccs::Run<int32_t>(entry, std::to_string(Mode) + ", " + std::to_string(Sbox), [&]() -> int32_t {
    if (!Ctx || !Key) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // Cleared before the checks, so a failed init disables update and the MAC calls until a later
    // init succeeds.
    Ctx->Mode = 0;
    if (Sbox != kCipherSbox) {
      ccs::Fail(entry, kErrParamSet);
      return 0;
    }
    bool ok = false;
    // Both gamma modes take a 32-byte key and an 8-byte IV, and a nil Iv makes ok false, reported
    // as kErrParameter. A non-zero Encrypt selects encryption.
    if (Mode == kModeGamma || Mode == kModeGammaFeedback) {
      const auto mode = Mode == kModeGamma ? gost::TCipherMode::Gamma : gost::TCipherMode::Feedback;
      ok = Iv && Ctx->Cipher.Init(mode, Encrypt != 0, Key, 32, Iv, 8);
    } else if (Mode == kModeMac) {
      // The MAC mode takes no IV; passing one is kErrNotSupported.
      if (Iv) {
        ccs::Fail(entry, kErrNotSupported);
        return 0;
      }
      ok = Ctx->Mac.Init(Key, 32);
    } else {
      ccs::Fail(entry, kErrMode);
      return 0;
    }
    if (!ok) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    Ctx->Mode = Mode;
    return 1;
  });
}

int32_t CCOM_STD GOSTE_update(GOSTE_CTX* Ctx, const void* In, void* Out, int32_t Len) {
  return ccs::Run<int32_t>("GOSTE_update", std::to_string(Len), [&]() -> int32_t {
    if (!Ctx || (Ctx->Mode != kModeGamma && Ctx->Mode != kModeGammaFeedback) || Len < 0 ||
        ((!In || !Out) && Len)) {
      ccs::Fail("GOSTE_update", kErrParameter);
      return 0;
    }
    // Data is copied to Out and then transformed in place, so In and Out may be the same buffer;
    // memmove also keeps an overlapping copy correct.
    if (Len && In != Out) std::memmove(Out, In, static_cast<std::size_t>(Len));
    if (!Ctx->Cipher.Update(static_cast<uint8_t*>(Out), static_cast<std::size_t>(Len))) {
      ccs::Fail("GOSTE_update", 33);
      return 0;
    }
    return Len;
  });
}

int32_t CCOM_STD GOSTE_mac_update(GOSTE_CTX* Ctx, const void* Data, int32_t Len) {
  return ccs::Run<int32_t>("GOSTE_mac_update", std::to_string(Len), [&]() -> int32_t {
    // Mac.Update runs only when every earlier check passes, because || stops at the first true
    // operand. Its failure is also reported as kErrParameter.
    if (!Ctx || Ctx->Mode != kModeMac || Len < 0 || (!Data && Len) ||
        !Ctx->Mac.Update(static_cast<const uint8_t*>(Data), static_cast<std::size_t>(Len))) {
      ccs::Fail("GOSTE_mac_update", kErrParameter);
      return 0;
    }
    return Len;
  });
}

int32_t CCOM_STD GOSTE_mac_final(GOSTE_CTX* Ctx, uint8_t* Mac, int32_t Bits) {
  return ccs::Run<int32_t>("GOSTE_mac_final", std::to_string(Bits), [&]() -> int32_t {
    // Only a 32-bit MAC is produced; any other Bits value fails.
    if (!Ctx || Ctx->Mode != kModeMac || !Mac || Bits != 32) {
      ccs::Fail("GOSTE_mac_final", kErrParameter);
      return 0;
    }
    const gost::TBytes mac = Ctx->Mac.Final();
    // The MAC session ends with Final, so a second mac_final or mac_update needs a new GOSTE_init.
    Ctx->Mode = 0;
    if (mac.size() != static_cast<std::size_t>(kMacSize)) {
      ccs::Fail("GOSTE_mac_final", 12);
      return 0;
    }
    std::memcpy(Mac, mac.data(), mac.size());
    return kMacSize;
  });
}
