// The signature scheme of the one-time-password engines. A one-time password is turned, always the same
// way, into a private key x and its public key y = a^x mod p; a signature is the pair (r, s) over the
// GOST R 34.11-94 digest of the signed content, made and checked by the equations of GOST R 34.10-94
// over the system's own domain parameters p, q and a.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "GostHash.h"
#include "LIntLib.h"

namespace otp {

// The operating system's random source failed while a nonce was drawn.
FND_DECLARE_EXCEPTION(ERandomSourceError, Exception);

// The domain parameters as decimal texts: p, a prime of 511 bits; q, a prime of 255 bits dividing p - 1;
// a, an element of order q modulo p. They are the same in every library and at every side that checks
// the signatures, so they never change.
extern const char kOTPPrimeP[];
extern const char kOTPPrimeQ[];
extern const char kOTPGeneratorA[];

class TOTPCrypto {
 public:
  TOTPCrypto();

  // x from the password (at most 232 bits), y = a^x mod p. The caller wipes x (HIntWipe) when done.
  void PasswordToKey(std::string_view password, THInt& privateKey, THInt& publicKey) const;
  // PasswordToKey with the private key wiped at once: only y is returned.
  void GetPasswordData(std::string_view password, THInt& publicKey) const;
  TGostDigest CalcHash(std::string_view data) const;
  // A signature (r, s) of the digest (read big-endian) with a fresh nonce from the OS's random source;
  // raises ERandomSourceError when that source fails.
  void CalcSign(std::span<const uint8_t> hash, const THInt& privateKey, THInt& r, THInt& s) const;
  // True when (r, s) is a signature of the digest under the public key; r and s must lie in 1..q-1.
  bool VerifySign(std::span<const uint8_t> hash, const THInt& publicKey, const THInt& r,
                  const THInt& s) const;

  const THInt& P() const { return I1; }
  const THInt& Q() const { return I2; }
  const THInt& A() const { return I3; }

 private:
  // The digest as a number; 1 when it is 0 modulo q.
  void DigestNumber(std::span<const uint8_t> hash, THInt& e) const;

  THInt I1;  // p
  THInt I2;  // q
  THInt I3;  // a
};

// The library's one instance, made on first use; it is only read afterwards, so engine objects on
// several threads may sign and verify at the same time.
const TOTPCrypto& OTPCrypto();

}  // namespace otp
