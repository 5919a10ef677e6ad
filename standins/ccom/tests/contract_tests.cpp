// The toolkit contract the engine relies on: containers on disk and their clones, keys sealed by their
// container, signatures, key agreement, hashing against an independent GOST R 34.11-94, the cipher
// modes and the MAC, the random callback and generator, errors, injected codes and the call log.
#include <GostHash.h>

#include <cstring>

#include "ccom_library.h"

namespace {

using namespace cctest;

// Random callback: records the steps and answers a steerable value.
struct RandRecord {
  // Each callback call appends its step argument, so after one generate or read the vector holds
  // the whole sequence of steps the toolkit reported, for example {1, 2, 3} for a fresh container.
  std::vector<int32_t> steps;
  // Overwritten on every call, so it keeps only the from argument of the last call.
  int32_t from = 0;
  // A nonzero answer replaces c in every reply; the test sets -1 on a read so the toolkit aborts.
  int32_t answer = 0;  // 0: echo c
};
// user is the pointer given to PSE_CTX_set_rand_user_data, so it must point to a RandRecord that
// stays alive until the context is freed.
int32_t CCOM_STD RecordingRand(int32_t c, int32_t step, int32_t from, void* user) {
  auto* record = static_cast<RandRecord*>(user);
  record->steps.push_back(step);
  record->from = from;
  return record->answer ? record->answer : c;
}

// Signs data with the key blob priv opened in pse and returns the 64 signature bytes. A failing
// step is only recorded by EXPECT and is not returned, so the caller gets the vector either way.
std::vector<uint8_t> Sign(Library& lib, PSE* pse, const opaque_priv_key_t& priv,
                          const std::vector<uint8_t>& data) {
  ECGOST_SIGN* ctx = lib.ECGOST_SIGN_new();
  EXPECT_EQ(lib.ECGOST_sign_init(ctx, pse, kParamSet2001, &priv, kHashSbox, nullptr, 0), 1);
  // In two pieces: the digest runs over both.
  const auto half = static_cast<int32_t>(data.size() / 2);
  // For 1000 bytes, half is 500, so the updates cover bytes 0..499 and 500..999; for an empty
  // message both updates have length 0.
  lib.ECGOST_update(ctx, data.data(), half);
  lib.ECGOST_update(ctx, data.data() + half, static_cast<int32_t>(data.size()) - half);
  std::vector<uint8_t> sig(64);
  // len goes in as the buffer capacity and comes out as the written length, which must be 64.
  int32_t len = 64;
  EXPECT_EQ(lib.ECGOST_sign_final(ctx, sig.data(), &len), 1);
  EXPECT_EQ(len, 64);
  lib.ECGOST_SIGN_free(ctx);
  return sig;
}

// Returns the raw verify_final result instead of asserting on it, so callers can check both a good
// signature (1) and tampered input (not 1, code 7).
int32_t Verify(Library& lib, const uint8_t* pub, const std::vector<uint8_t>& data,
               const std::vector<uint8_t>& sig) {
  ECGOST_SIGN* ctx = lib.ECGOST_SIGN_new();
  // Verification needs only the public point and no container; it uses the same parameter set and
  // hash S-box constants as Sign.
  EXPECT_EQ(lib.ECGOST_verify_init(ctx, kParamSet2001, pub, kHashSbox, nullptr), 1);
  lib.ECGOST_update(ctx, data.data(), static_cast<int32_t>(data.size()));
  const int32_t r = lib.ECGOST_verify_final(ctx, sig.data(), static_cast<int32_t>(sig.size()));
  lib.ECGOST_SIGN_free(ctx);
  return r;
}

// Runs on a private file copy because FreshCopy gives the library a fresh process-wide state,
// while the shared Toolkit() may already be seeded by earlier tests.
TEST(CcomContract, GeneratorStartsWithTheFirstContainer) {
  // A copy of its own: the process-wide generator state starts afresh.
  Library lib(FreshCopy());
  // found counts the names that resolved to non-null pointers; a lower count means some entry
  // point is nullptr, so the test stops before calling through it.
  ASSERT_EQ(lib.found, 171);
  uint8_t buf[16];
  // Before any container exists, the generator reports not initialized and RAND_bytes yields 0
  // bytes with code 4.
  EXPECT_EQ(lib.PSE_rand_inited(), 0);
  EXPECT_EQ(lib.RAND_bytes(buf, 16), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 4u);
  PSE_CTX* ctx = lib.PSE_CTX_new();
  // Generating the first container seeds the generator; after that, RAND_bytes fills all 16 bytes.
  ASSERT_EQ(lib.PSE_CTX_generate(ctx), 1);
  EXPECT_NE(lib.PSE_rand_inited(), 0);
  EXPECT_EQ(lib.RAND_bytes(buf, 16), 16);
  lib.PSE_CTX_free(ctx);
}

TEST(CcomContract, ContainersOnDiskAndTheRandomCallback) {
  Library& lib = Toolkit();
  kittest::TempDir dir;
  // The trailing backslash makes this a folder path; the container files are then expected under
  // keys/ in the temp folder.
  const std::string folder = kittest::U8(dir.path()) + "keys\\";
  RandRecord record;
  PSE_CTX* ctx = lib.PSE_CTX_new();
  ASSERT_EQ(lib.PSE_CTX_set_path(ctx, folder.c_str(), -1), 1);
  // record must outlive ctx because the callback writes into it on every generate or read.
  ASSERT_EQ(lib.PSE_CTX_set_rand_user_data(ctx, &record), 1);
  ASSERT_EQ(lib.PSE_CTX_set_rand_callback(ctx, &RecordingRand), 1);
  ASSERT_EQ(lib.PSE_CTX_generate(ctx), 1);
  // Generation walks the callback through steps 1, 2, 3, and the last call reports from as 3.
  EXPECT_EQ(record.steps, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(record.from, 3);
  ASSERT_EQ(lib.PSE_CTX_write(ctx), 1);
  opaque_priv_key_t priv{};
  uint8_t pub[65];
  int32_t len = 65;
  ASSERT_EQ(lib.ECGOST_generate_key(lib.PSE_CTX_get_pse(ctx), kParamSet2001, &priv, pub, &len, 0), 1);
  // 0x04 is the uncompressed point prefix, with 1 + 32 + 32 = 65 bytes.
  EXPECT_EQ(pub[0], 0x04);
  // Writing produces four files; each one is checked by name so a missing file is reported on its
  // own.
  for (const char16_t* file : {u"keys/mk.opq", u"keys/masks.opq", u"keys/kek.opq", u"keys/rand.opq"})
    EXPECT_TRUE(plat::FileExists(dir / file)) << kittest::U8(file);

  // Read back with a steered step count: the key opens and gives the same public value.
  kittest::EnvScope steps(u"CCOM_STANDIN_RAND_STEPS", u"5");
  // The environment variable set above raises the read to five steps, so this record expects {1,
  // 2, 3, 4, 5}; the scope restores the variable when the test ends.
  RandRecord second;
  PSE_CTX* again = lib.PSE_CTX_new();
  ASSERT_EQ(lib.PSE_CTX_set_path(again, folder.c_str(), -1), 1);
  ASSERT_EQ(lib.PSE_CTX_set_rand_user_data(again, &second), 1);
  ASSERT_EQ(lib.PSE_CTX_set_rand_callback(again, &RecordingRand), 1);
  // Reading opens the container written above, so the same priv blob must give the same public
  // value.
  ASSERT_EQ(lib.PSE_CTX_read(again), 1);
  EXPECT_EQ(second.steps, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  uint8_t pub2[65];
  len = 65;
  ASSERT_EQ(lib.ECGOST_generate_public_key(lib.PSE_CTX_get_pse(again), kParamSet2001, &priv, pub2, &len, 0),
            1);
  EXPECT_EQ(0, std::memcmp(pub, pub2, 65));

  // A negative answer interrupts (22); no container in a folder: 5; write replaces the container.
  second.answer = -1;
  // The callback now returns -1, which aborts the read with code 22.
  EXPECT_EQ(lib.PSE_CTX_read(again), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 22u);
  PSE_CTX* none = lib.PSE_CTX_new();
  // This folder holds no container files, so the read fails with code 5.
  const std::string empty = kittest::U8(dir.path()) + "none\\";
  ASSERT_EQ(lib.PSE_CTX_set_path(none, empty.c_str(), -1), 1);
  EXPECT_EQ(lib.PSE_CTX_read(none), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 5u);
  // A new container is generated and then written into the folder of the first one, replacing it.
  ASSERT_EQ(lib.PSE_CTX_generate(none), 1);
  ASSERT_EQ(lib.PSE_CTX_set_path(none, folder.c_str(), -1), 1);
  ASSERT_EQ(lib.PSE_CTX_write(none), 1);
  PSE_CTX* replaced = lib.PSE_CTX_new();
  ASSERT_EQ(lib.PSE_CTX_set_path(replaced, folder.c_str(), -1), 1);
  ASSERT_EQ(lib.PSE_CTX_read(replaced), 1);
  len = 65;
  // The old priv blob was sealed by the replaced container and no longer opens: code 19.
  EXPECT_EQ(
      lib.ECGOST_generate_public_key(lib.PSE_CTX_get_pse(replaced), kParamSet2001, &priv, pub2, &len, 0), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 19u);
  for (PSE_CTX* c : {ctx, again, none, replaced}) lib.PSE_CTX_free(c);
}

TEST(CcomContract, KeysBelongToTheirContainerAndClonesSign) {
  Library& lib = Toolkit();
  // Two independent containers, each generated in memory with its own key pair.
  Container a(lib), b(lib);
  uint8_t pub[65];
  int32_t len = 65;
  ASSERT_EQ(lib.ECGOST_generate_public_key(a.pse(), kParamSet2001, &a.priv, pub, &len, 0), 1);
  EXPECT_EQ(0, std::memcmp(pub, a.pub, 65));
  // a's key blob presented to b's container is refused with code 19, so a key only opens in the
  // container that sealed it.
  EXPECT_EQ(lib.ECGOST_generate_public_key(b.pse(), kParamSet2001, &a.priv, pub, &len, 0), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 19u);
  // ErrorText fetches and frees the error text, which must name the failing function and the code.
  const std::string text = ErrorText(lib);
  EXPECT_NE(text.find("ECGOST_generate_public_key"), std::string::npos) << text;
  EXPECT_NE(text.find("19"), std::string::npos) << text;
  // Wrong parameter set or S-box: 13.
  EXPECT_EQ(lib.ECGOST_generate_public_key(a.pse(), 12, &a.priv, pub, &len, 0), 0);
  // An unknown parameter set gives code 13.
  EXPECT_EQ(lib.ERR_get_last_error(), 13u);

  // The clone: the four parts (sizes answered to a short buffer), set into a new context, read without
  // path or callback.
  struct PartCase {
    // All four getters and setters have the kek signatures, so one table can drive them all.
    TPSE_CTX_get_kek get;
    TPSE_CTX_set_kek set;
    int32_t size;
  };
  // Expected part sizes: kek 36, masks 224, rand 36, mkey 262 bytes.
  const PartCase parts[] = {{lib.PSE_CTX_get_kek, lib.PSE_CTX_set_kek, 36},
                            {lib.PSE_CTX_get_masks, lib.PSE_CTX_set_masks, 224},
                            {lib.PSE_CTX_get_rand, lib.PSE_CTX_set_rand, 36},
                            {lib.PSE_CTX_get_mkey, lib.PSE_CTX_set_mkey, 262}};
  PSE_CTX* clone = lib.PSE_CTX_new();
  for (const PartCase& p : parts) {
    std::vector<uint8_t> buf(300);
    // One byte short: the getter fails but writes the needed size into n. For the kek, 35 goes in
    // and 36 comes out.
    int32_t n = p.size - 1;
    EXPECT_EQ(p.get(a.ctx, buf.data(), &n), 0);
    EXPECT_EQ(n, p.size);
    // 300 is larger than every part size, so this call succeeds and reports the exact length.
    n = 300;
    ASSERT_EQ(p.get(a.ctx, buf.data(), &n), 1);
    ASSERT_EQ(n, p.size);
    // A setter given one byte less than the part is refused, so only complete parts reach the
    // clone.
    EXPECT_EQ(p.set(clone, buf.data(), n - 1), 0);
    ASSERT_EQ(p.set(clone, buf.data(), n), 1);
  }
  // With all four parts set, the clone reads with no path and no callback.
  ASSERT_EQ(lib.PSE_CTX_read(clone), 1);
  const std::vector<uint8_t> data = Bytes(1000, 7);
  // The data is signed through the clone and checked against a's public key, which proves the
  // clone holds a's key material.
  std::vector<uint8_t> sig = Sign(lib, lib.PSE_CTX_get_pse(clone), a.priv, data);
  EXPECT_EQ(Verify(lib, a.pub, data, sig), 1);
  // Tampered signature or data: not 1, code 7; an empty message signs too.
  sig[10] ^= 1;
  EXPECT_NE(Verify(lib, a.pub, data, sig), 1);
  EXPECT_EQ(lib.ERR_get_last_error(), 7u);
  sig[10] ^= 1;
  std::vector<uint8_t> changed = data;
  // Changing only the last message byte must also fail verification.
  changed[999] ^= 0x80;
  EXPECT_NE(Verify(lib, a.pub, changed, sig), 1);
  EXPECT_EQ(lib.ERR_get_last_error(), 7u);
  // b's public key must not verify a's signature.
  EXPECT_NE(Verify(lib, b.pub, data, sig), 1);
  const std::vector<uint8_t> none;
  // Empty message: both Sign updates have length 0, and the signature still verifies.
  EXPECT_EQ(Verify(lib, a.pub, none, Sign(lib, a.pse(), a.priv, none)), 1);
  // A clone missing a part is no container.
  PSE_CTX* partial = lib.PSE_CTX_new();
  std::vector<uint8_t> kek(36);
  int32_t n = 36;
  ASSERT_EQ(lib.PSE_CTX_get_kek(a.ctx, kek.data(), &n), 1);
  ASSERT_EQ(lib.PSE_CTX_set_kek(partial, kek.data(), n), 1);
  EXPECT_EQ(lib.PSE_CTX_read(partial), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 5u);
  lib.PSE_CTX_free(partial);
  lib.PSE_CTX_free(clone);
}

TEST(CcomContract, KeyAgreementGivesOneSecretOnBothSides) {
  Library& lib = Toolkit();
  Container recipient(lib);
  // Sender: an ephemeral key, without container and key.
  ECGOST_DH* sender = lib.ECGOST_DH_new(kParamSet2001);
  ASSERT_NE(sender, nullptr);
  uint8_t ephemeral[65];
  int32_t len = 65;
  ASSERT_EQ(lib.ECGOST_DH_generate_key(sender, nullptr, nullptr, nullptr, ephemeral, &len, 0), 1);
  uint8_t s1[32], s2[32];
  int32_t n1 = 32, n2 = 32;
  // The sender's secret comes from its ephemeral private key and the recipient's public point.
  ASSERT_EQ(lib.ECGOST_DH_compute_key(sender, recipient.pub, s1, &n1), 1);
  // Recipient: its own key in its container.
  ECGOST_DH* own = lib.ECGOST_DH_new(kParamSet2001);
  uint8_t scratch[65];
  len = 65;
  // The recipient opens its stored key, and the point written to scratch must equal its known
  // public value.
  ASSERT_EQ(
      lib.ECGOST_DH_generate_key(own, recipient.pse(), &recipient.priv, recipient.pub, scratch, &len, 0), 1);
  EXPECT_EQ(0, std::memcmp(scratch, recipient.pub, 65));
  ASSERT_EQ(lib.ECGOST_DH_compute_key(own, ephemeral, s2, &n2), 1);
  EXPECT_EQ(n1, 32);
  EXPECT_EQ(n2, 32);
  // Both sides must arrive at the same 32 bytes.
  EXPECT_EQ(0, std::memcmp(s1, s2, 32));
  // Another ephemeral key gives another secret; a damaged point is refused.
  ECGOST_DH* other = lib.ECGOST_DH_new(kParamSet2001);
  uint8_t e2[65], s3[32];
  len = 65;
  int32_t n3 = 32;
  ASSERT_EQ(lib.ECGOST_DH_generate_key(other, nullptr, nullptr, nullptr, e2, &len, 0), 1);
  ASSERT_EQ(lib.ECGOST_DH_compute_key(other, recipient.pub, s3, &n3), 1);
  // A second ephemeral key with the same recipient gives a different secret.
  EXPECT_NE(0, std::memcmp(s1, s3, 32));
  // One bit of byte 5 of the point is flipped, and compute_key must reject the point.
  e2[5] ^= 1;
  EXPECT_EQ(lib.ECGOST_DH_compute_key(own, e2, s3, &n3), 0);
  // An unknown parameter set fails at creation with code 13.
  EXPECT_EQ(lib.ECGOST_DH_new(12), nullptr);
  EXPECT_EQ(lib.ERR_get_last_error(), 13u);
  for (ECGOST_DH* d : {sender, own, other}) lib.ECGOST_DH_free(d);
}

TEST(CcomContract, DigestsEqualTheIndependentHash) {
  Library& lib = Toolkit();
  otp::TGOSTHash reference;
  uint32_t seed = 12345;
  // The sizes straddle the 32-byte block: empty, 1, one under, exact, one over, two blocks, and
  // two lengths that are not multiples of 32.
  for (std::size_t size : {0u, 1u, 31u, 32u, 33u, 64u, 1000u, 4099u}) {
    std::vector<uint8_t> data(size);
    // Bytes come from a linear congruential generator with a fixed seed, so every run hashes the
    // same data; the seed keeps advancing from one size to the next.
    for (uint8_t& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    GOSTH_CTX* ctx = lib.GOSTH_new();
    ASSERT_EQ(lib.GOSTH_hash_init(ctx, nullptr, kHashSbox), 1);
    // The data is split at a third: 31 bytes give 10 then 21; sizes 0 and 1 give a first update of
    // length 0.
    const auto part = static_cast<int32_t>(size / 3);
    ASSERT_EQ(lib.GOSTH_update(ctx, data.data(), part), part);
    ASSERT_EQ(lib.GOSTH_update(ctx, data.data() + part, static_cast<int32_t>(size) - part),
              static_cast<int32_t>(size) - part);
    uint8_t digest[32];
    // final returns the digest length, 32.
    ASSERT_EQ(lib.GOSTH_final(ctx, digest), 32);
    const otp::TGostDigest expected = reference.GetHash(data);
    EXPECT_EQ(0, std::memcmp(digest, expected.data(), 32)) << size;
    // Reinitializing with an unknown S-box is refused with code 13; after that the context is only
    // freed.
    EXPECT_EQ(lib.GOSTH_hash_init(ctx, nullptr, 22), 0);
    EXPECT_EQ(lib.ERR_get_last_error(), 13u);
    lib.GOSTH_free(ctx);
  }
}

TEST(CcomContract, CipherModesRoundTripAndTheMac) {
  Library& lib = Toolkit();
  const std::vector<uint8_t> key = Bytes(32, 3), iv = Bytes(8, 9), plain = Bytes(3000, 1);
  GOSTE_CTX* ctx = lib.GOSTE_new();
  std::vector<std::vector<uint8_t>> ciphers;
  // Each mode encrypts in two uneven pieces (1001 + 1999) and decrypts in one, so the mode must
  // carry its state across updates.
  for (int32_t mode : {kModeGamma, kModeGammaFeedback}) {
    std::vector<uint8_t> out(plain.size());
    // Third argument 1 encrypts; the 0 below decrypts the same bytes back.
    ASSERT_EQ(lib.GOSTE_init(ctx, mode, 1, key.data(), iv.data(), kCipherSbox), 1);
    ASSERT_EQ(lib.GOSTE_update(ctx, plain.data(), out.data(), 1001), 1001);
    ASSERT_EQ(lib.GOSTE_update(ctx, plain.data() + 1001, out.data() + 1001, 1999), 1999);
    EXPECT_NE(out, plain);
    std::vector<uint8_t> back = out;
    ASSERT_EQ(lib.GOSTE_init(ctx, mode, 0, key.data(), iv.data(), kCipherSbox), 1);
    // Decrypts in place, with the same buffer as input and output.
    ASSERT_EQ(lib.GOSTE_update(ctx, back.data(), back.data(), 3000), 3000);
    EXPECT_EQ(back, plain) << mode;
    ciphers.push_back(out);
  }
  // Same key and IV but different modes give different ciphertexts.
  EXPECT_NE(ciphers[0], ciphers[1]);
  // Returns the 4-byte MAC of plain, fed in two updates split at split. MAC mode gets no IV, and
  // final is offered 32 bytes but writes 4.
  auto mac = [&](const std::vector<uint8_t>& k, std::size_t split) {
    std::vector<uint8_t> m(4);
    EXPECT_EQ(lib.GOSTE_init(ctx, kModeMac, 1, k.data(), nullptr, kCipherSbox), 1);
    EXPECT_EQ(lib.GOSTE_mac_update(ctx, plain.data(), static_cast<int32_t>(split)),
              static_cast<int32_t>(split));
    EXPECT_EQ(lib.GOSTE_mac_update(ctx, plain.data() + split, static_cast<int32_t>(plain.size() - split)),
              static_cast<int32_t>(plain.size() - split));
    EXPECT_EQ(lib.GOSTE_mac_final(ctx, m.data(), 32), 4);
    return m;
  };
  // Splitting at 5 or at 2000 must give the same MAC.
  EXPECT_EQ(mac(key, 5), mac(key, 2000));
  EXPECT_NE(mac(key, 5), mac(Bytes(32, 4), 5));
  // Unknown S-box 13, unknown mode 10, a cipher call after the MAC mode: refused.
  EXPECT_EQ(lib.GOSTE_init(ctx, kModeGamma, 1, key.data(), iv.data(), 21), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 13u);
  // Mode 0 is unknown: code 10.
  EXPECT_EQ(lib.GOSTE_init(ctx, 0, 1, key.data(), iv.data(), kCipherSbox), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 10u);
  lib.GOSTE_free(ctx);
}

TEST(CcomContract, UnsupportedEntriesInjectedCodesAndTheLog) {
  Library& lib = Toolkit();
  // Entries the engine never calls answer failure with 30.
  lib.ERR_remove_state(0);
  uint8_t digest[32];
  // An entry the engine never calls answers 0 with code 30.
  EXPECT_EQ(lib.GOSTH_file_digest("x", digest), 0);
  EXPECT_EQ(lib.ERR_get_last_error(), 30u);
  EXPECT_EQ(lib.GOSTS_SIGN_new(), nullptr);
  EXPECT_EQ(lib.ERR_get_last_error(), 30u);
  // After remove_state there is no error text, so ERR_get_errors returns nullptr.
  lib.ERR_remove_state(0);
  EXPECT_EQ(lib.ERR_get_errors(), nullptr);

  kittest::TempDir dir;
  const std::u16string log = dir / u"calls.log";
  // Calls made while this variable is set are logged to calls.log, which is read after the context
  // is freed.
  kittest::EnvScope logging(u"CCOM_STANDIN_LOG", log);
  const std::string folder = kittest::U8(dir.path()) + "c\\";
  PSE_CTX* ctx = lib.PSE_CTX_new();
  ASSERT_EQ(lib.PSE_CTX_generate(ctx), 1);
  ASSERT_EQ(lib.PSE_CTX_set_path(ctx, folder.c_str(), -1), 1);
  {
    // Once: the first write fails with 24, the second succeeds.
    kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", u"PSE_CTX_write@1=24");
    // @1 injects code 24 into the first write only, so the retry below succeeds.
    EXPECT_EQ(lib.PSE_CTX_write(ctx), 0);
    EXPECT_EQ(lib.ERR_get_last_error(), 24u);
    EXPECT_EQ(lib.PSE_CTX_write(ctx), 1);
  }
  {
    // Always.
    kittest::EnvScope inject(u"CCOM_STANDIN_INJECT", u"GOSTH_new=11");
    // Without @ the code hits every call: both return nullptr and leave code 11.
    EXPECT_EQ(lib.GOSTH_new(), nullptr);
    EXPECT_EQ(lib.GOSTH_new(), nullptr);
    EXPECT_EQ(lib.ERR_get_last_error(), 11u);
  }
  lib.PSE_CTX_free(ctx);
  const std::string text = kittest::ReadFile(log);
  // The log must show the write call and the injected error 24 attached to it.
  EXPECT_NE(text.find("PSE_CTX_write("), std::string::npos) << text;
  EXPECT_NE(text.find("[last error 24]"), std::string::npos) << text;
}

}  // namespace
