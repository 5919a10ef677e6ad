// The test CA at work: certificates issued from PKCS#10 requests with the key of the test PKI's CA, for the
// tests that carry a new key from its request to its installed certificate.
#pragma once

#include <windows.h>

#include <vector>

#include "capi_test_pki.h"

namespace capitest {

// The test CA's certificate for a PKCS#10 request (DER): the request's subject and key and every extension
// it asks for (a CA that grants them all), valid from a day ago for a year, signed with SHA-1 and RSA. The
// serial number is 01 55 44 33 22 11 <series> <number> (the series keeps the certificates of one program
// apart from another's). Empty when the request cannot be read or the CA's key cannot sign.
std::vector<BYTE> IssueFromRequest(const TTestPki& Pki, const std::vector<BYTE>& Request, BYTE Series,
                                   BYTE Number);

}  // namespace capitest
