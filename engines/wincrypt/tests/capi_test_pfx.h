// Test support: the provider name the system's PFX import puts its keys under, pointed at the stand-in
// provider (rsaenh writes RC4-wrapped keys in the clear and has no SYMMETRICWRAPKEYBLOB; the stand-in
// wraps them).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include "csp_fixture.h"

namespace capitest {

// The system's PFX import keeps keys under its enhanced provider's name, and the stand-in records them
// under rsaenh's AES provider's name with the type it was called with: in this test program's own prefix
// both names are served by the stand-in, which passes every call on to rsaenh.
inline bool PfxKeysIntoStandin() {
  return cspfixture::RegisterProvider(MS_ENHANCED_PROV_W, PROV_RSA_FULL, cspfixture::kStandinFile) &&
         cspfixture::RegisterProvider(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, cspfixture::kStandinFile);
}

}  // namespace capitest
