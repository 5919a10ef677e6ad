// Token path forms of the M-Pro library: a token prefix, an optional slot number, a colon and a path
// inside the token (ETOKEN0:\KEYS). Prefixes are compared ignoring case.
#pragma once

#include <cstdint>
#include <string>

namespace magnacsp {

// The location begins with "ETOKEN", "RUTOKEN", "IKEY" or "PKCS11".
bool IsTokenPath(const std::u16string& Path);
// The token kind of a configured key location ("ETOKEN", "RUTOKEN", "IKEY", "PKCS11:\RTPKCS11ECP",
// "PKCS11:\JCPKCS11"), empty for a folder, a key file or a path that already names a slot.
std::u16string GetTokenPathPrefix(const std::u16string& Path);
// The path in capitals; in a PKCS11 path every "ETPKCS11G" first becomes "JCPKCS11".
std::u16string NormalizeTokenPath(const std::u16string& Path);
// Splits a token path: Prefix the kind word in capitals, Slot the number before the first ":" (-1 when
// absent or not a number), Rest what follows that colon. False for a path of no token kind.
bool ParseTokenPath(const std::string& Path, std::string& Prefix, std::string& Rest, int32_t& Slot);
// The path with slot n put in after the prefix: ETOKEN:\KEYS, ETOKEN, 0 gives ETOKEN0:\KEYS.
std::u16string SlotCandidate(const std::u16string& Path, const std::u16string& TokenPrefix, int32_t Slot);
// The folder that holds the key of a location: for a PKCS11 path up to and including the last separator,
// else up to and including the second-to-last (the last when there is only one); empty when that is the
// first character or there is no separator.
std::u16string ExtractPSEDir(const std::u16string& Path);

}  // namespace magnacsp
