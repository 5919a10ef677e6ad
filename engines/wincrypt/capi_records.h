// The records every key and certificate operation of the CryptoAPI engine is driven by: the key and
// certificate locations of one call (filled from the engine's parameters per call) and the parameters
// of one key generation.
#pragma once

#include <cstdint>
#include <string>

namespace capi {

// Where the key and the certificates of one call are.
struct TPubKeyIdentifiers {
  std::u16string aUIDLocation;             // "SN", "Morvay_SN" or an attribute OID such as "2.5.4.3"
  std::u16string aContainerNameLocation;   // a location keyword, "DISK:" + folder, or an attribute OID
  std::u16string aCACertificate;           // folder of the trusted CA certificates, or "ROOT"
  std::u16string aCurrentUserCertificate;  // file of the user's own certificate, or empty
  std::u16string aAbonentCertPath;         // folder of the correspondents' certificates, or "MY"
  std::u16string aCRLPath;                 // folder of the revocation lists, or empty
  bool aVerifyCert = false;                // certificates found by UID are checked
  bool aVerifyCertOnSign = false;          // the own certificate is checked when loaded for signing
  bool aRemoveBadCertFromStore = false;
  bool aCRLVerifyChain = false;    // revocation checks over the whole chain
  bool aCRLVerifyDir = false;      // revocation checks from the CRL folder
  bool CashVerifyContext = false;  // the signing key is copied into an ephemeral context
  int32_t aIteratorLocation = 0;   // where a container's free-name number lives (0 or 1)
  int32_t UseHardwareDigest = 0;
  bool aKetrelKey = false;
};

// One key generation.
struct TKeyGenParameters {
  uint32_t KeyLength = 0;  // bits
  std::u16string CN, C, L, S, O, OU, E, T;
  std::u16string OGRN, SNILS, INN, OGRNIP;
  std::u16string ST, FIO, SurName, GivenName;
  std::u16string PKPeriod, PPKPeriod, BKart, aEnrollCertType;
  std::u16string RequestType;  // OID of the request's signature algorithm
  int32_t Period = 0;          // validity of the new key in days
  std::u16string aKeyUsageOIDs;
  std::u16string aSecretKeyUsages;
  std::u16string aSMIMECapabilities;
  bool MakeExportableKey = false;
  int32_t UseHardwareDigest = 0;
  std::string TokenID;  // in: the expected token identifier; out: the one read from the token
  int32_t TokenErrorCode = 0;
};

}  // namespace capi
