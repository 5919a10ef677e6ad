// The information of a certificate request before it is signed (the PKCS#10 CertificationRequestInfo that
// key generation fills) and its DER encoding. A SafeTouch reader hashes and shows exactly these bytes, so
// they are made by the engine itself on the portable DER writer: the same bytes on every build, whatever
// the system's codecs do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "der.h"

namespace capi {

using der::TBytesView;

struct TRequestAttribute {
  std::string OID;
  std::vector<TBytesView> Values;  // each value one encoded element
};

// Views into the caller's bytes, which outlive the encoding.
struct TRequestToBeSigned {
  uint32_t Version = 0;  // 0 for version 1
  TBytesView Subject;    // an encoded name
  std::string KeyAlgOID;
  TBytesView KeyAlgParameters;  // encoded parameters; empty: the algorithm has none
  TBytesView PublicKey;         // the key bits
  uint8_t UnusedBits = 0;       // unused bits in the key's last byte
  std::vector<TRequestAttribute> Attributes;
};

// SEQUENCE { version, subject, subjectPKInfo, [0] SET OF attributes }, both sets in DER order. 0; 87 for
// an OID that is not one or more than 7 unused bits (any for an empty key); 0x80093100 for a subject,
// parameters or an attribute value that is not exactly one DER element (Out is left as it was).
uint32_t EncodeRequestToBeSigned(const TRequestToBeSigned& Info, std::vector<uint8_t>& Out);

}  // namespace capi
