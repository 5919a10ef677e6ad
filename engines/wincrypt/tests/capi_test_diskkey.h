// A test certificate's key as the engine's disk key files, for the tests of "DISK:" keys.
#pragma once

#include <string>

#include "capi_test_pki.h"

namespace capitest {

// The key of a test certificate (in its container of the AES provider) as disk key files without a
// password: the plain key blob in <folder>\<SHA-1 of the certificate's public key bits, upper-case hex>.key.
bool WriteDiskKey(const TTestCert& who, const std::u16string& folder);

}  // namespace capitest
