#include "otp_h.h"

#include <vector>

#include "platform.h"

namespace otp {

// Chosen once for the system: q a random prime of 255 bits, p = k*q + 1 the first prime of 511 bits
// met among random even k, a = h^((p-1)/q) mod p for the smallest h that gives a value other than 1 of
// 507 bits (h = 23). The core tests check every stated property.
const char kOTPPrimeP[] =
    "4154743531035863058537153885988126511388716281444905753901124278630118346698767369887052987407519050"
    "896617822737838908628751933358945995129985875052436889";
const char kOTPPrimeQ[] = "39780268623116455832293860517232461791250827844836712063520480341623186633313";
const char kOTPGeneratorA[] =
    "3189036529892095868224763908246090753637186768401377107675126461211719472908837573451021330782025302"
    "28233790346810270707027133796995182460134026062512487";

namespace {

using TSecretBytes = std::vector<uint8_t, TWipingAllocator<uint8_t>>;

void Random(void* buffer, std::size_t size) {
  if (!plat::RandomBytes(buffer, size)) throw ERandomSourceError("The system's random source failed");
}

// A nonce of 101 to 190 random bytes, read big-endian.
void DrawNonce(THInt& k) {
  uint8_t pick = 0;
  do Random(&pick, 1);
  while (pick >= 180);  // 180 = 2 * 90: keeps the length uniform
  TSecretBytes bytes(101 + pick % 90);
  Random(bytes.data(), bytes.size());
  BytesToHInt(bytes, k);
}

}  // namespace

TOTPCrypto::TOTPCrypto() {
  DecStrToHInt(kOTPPrimeP, I1);
  DecStrToHInt(kOTPPrimeQ, I2);
  DecStrToHInt(kOTPGeneratorA, I3);
}

void TOTPCrypto::PasswordToKey(std::string_view password, THInt& privateKey, THInt& publicKey) const {
  if (password.empty()) password = " ";
  TSecretBytes buffer(29, 0);
  for (std::size_t i = 0; i < 28; ++i) buffer[i] = static_cast<uint8_t>(password[i % password.size()]);
  buffer[28] = static_cast<uint8_t>(password.size() % 256);
  THInt x;
  BytesToHInt(buffer, x);
  HIntPowMod(I3, x, I1, publicKey);
  privateKey = std::move(x);
}

void TOTPCrypto::GetPasswordData(std::string_view password, THInt& publicKey) const {
  THInt x;
  PasswordToKey(password, x, publicKey);
  HIntWipe(x);
}

TGostDigest TOTPCrypto::CalcHash(std::string_view data) const {
  TGOSTHash hash;
  return hash.GetStrHash(data);
}

void TOTPCrypto::DigestNumber(std::span<const uint8_t> hash, THInt& e) const {
  BytesToHInt(hash, e);
  THInt rest;
  HIntMod(e, I2, rest);
  if (rest.IsZero()) HIntAssign(HIntOne(), e);
}

void TOTPCrypto::CalcSign(std::span<const uint8_t> hash, const THInt& privateKey, THInt& r, THInt& s) const {
  THInt e, k, gk, rr, ss, xr, ke;
  DigestNumber(hash, e);
  // A zero r or s would give no signature at all; a fresh nonce is drawn then (practically never).
  for (;;) {
    DrawNonce(k);
    HIntPowMod(I3, k, I1, gk);
    HIntMod(gk, I2, rr);
    if (rr.IsZero()) continue;
    HIntMulMod(privateKey, rr, I2, xr);
    HIntMulMod(k, e, I2, ke);
    HIntAddMod(xr, ke, I2, ss);
    if (!ss.IsZero()) break;
  }
  HIntWipe(k);
  HIntWipe(xr);
  HIntWipe(ke);
  r = std::move(rr);
  s = std::move(ss);
}

bool TOTPCrypto::VerifySign(std::span<const uint8_t> hash, const THInt& publicKey, const THInt& r,
                            const THInt& s) const {
  for (const THInt* v : {&r, &s}) {
    if (v->IsNegative() || v->IsZero() || HIntCompare(*v, I2) != 3) return false;
  }
  THInt e, v, z1, z2, qr, g1, g2, prod, u;
  DigestNumber(hash, e);
  HIntInvMod(e, I2, v);
  HIntMulMod(s, v, I2, z1);
  HIntSub(I2, r, qr);
  HIntMulMod(qr, v, I2, z2);
  HIntPowMod(I3, z1, I1, g1);
  HIntPowMod(publicKey, z2, I1, g2);
  HIntMulMod(g1, g2, I1, prod);
  HIntMod(prod, I2, u);
  return HIntCompare(u, r) == 1;
}

const TOTPCrypto& OTPCrypto() {
  static const TOTPCrypto instance;
  return instance;
}

}  // namespace otp
