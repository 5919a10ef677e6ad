// What the engine reads of certificates and revocation lists from their DER encoding: the parts that
// libcrypto 1.1 made opaque (revoked entries, the issuer of a list, RSA moduli), read the same way from
// every library version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "der.h"

namespace opentls {

// The magnitude of an INTEGER's content octets as libcrypto keeps it in an ASN1_INTEGER: big-endian,
// without the sign byte of a positive value; a negative value as the magnitude of its two's complement.
// Empty for empty content.
std::vector<uint8_t> IntegerMagnitude(der::TBytesView content);

// The hex text the engine identifies certificates by (upper case, no separators) of a magnitude.
std::string SerialText(const uint8_t* magnitude, std::size_t size);

struct TRevokedEntry {
  std::string Serial;  // SerialText of the revoked certificate's serial number
  der::TElement RevocationDate;
};

struct TCrlContent {
  der::TBytesView Issuer;  // the encoded issuer Name
  std::vector<TRevokedEntry> Revoked;
};

// Parses a CertificateList; views point into der, which must outlive the result.
bool ParseCrl(der::TBytesView der, TCrlContent& content);

// The modulus magnitude of an RSA SubjectPublicKeyInfo (as i2d_RSA_PUBKEY writes it).
bool RsaModulusFromSpki(der::TBytesView spki, std::vector<uint8_t>& modulus);

}  // namespace opentls
