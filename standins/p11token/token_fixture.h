// Token folders with keys and certificates on them, for tests and the example: a key pair of one of
// the three GOST kinds written as the stand-in's objects (public key, private key, certificate of a
// test CA, all under one CKA_ID and label), as a token that generated the key and stored its
// certificate would hold them.
#pragma once

#include <string>

#include "gost_der.h"
#include "token_store.h"

namespace p11standin {

struct TIssuedKey {
  p11::CK_OBJECT_HANDLE PublicKey = 0, PrivateKey = 0, Certificate = 0;
  TBytes CertificateDer;
};

// Generates a key pair of the kind, has the CA issue its certificate for the subject with the serial,
// and writes the three objects into the token folder root/tokenName. False when the token folder is
// missing or a file cannot be written.
bool IssueKeyOnToken(const std::string& root, const std::string& tokenName, gost::TKeyKind kind,
                     const gost::TNamePairs& subject, const TBytes& serial, const std::string& label,
                     const gost::TTestCA& ca, TIssuedKey& issued);

}  // namespace p11standin
