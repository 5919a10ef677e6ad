// File helpers of the Crypto-COM engine: keeping a replaced file or key set aside under a numbered name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace comcrypt {

// Copies a file to <name without extension><i><extension> with the first free i from 1, before the
// file is replaced. True also when there is no such file; the copy's name goes to Backup (empty when
// nothing was copied).
bool CopyAsideNumbered(std::u16string_view Name, std::u16string& Backup);

// Copies the key set of a secret key folder on disk (the toolkit's files in the folder itself, the private
// keys of its KEYS folder) and the own public-key file into the folder's first free sub-folder "OLD" + i,
// so that it stays usable as a key set of its own; with no key set in the folder, the own public-key file
// alone is copied beside itself (CopyAsideNumbered). True also when there is nothing to keep; Kept is
// the copy (empty then). On failure nothing of the copy is left.
bool KeepKeySetAside(std::u16string_view SKeyPath, std::u16string_view PKeyFile, std::u16string& Kept);

}  // namespace comcrypt
