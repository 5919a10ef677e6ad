// The process-wide lists of the provider's algorithm and key-usage names (OID groups 1, 2, 4 and 7) and
// the provider list, from which the parameter choices of GetParamInfo and the name-to-OID translation are
// taken. A list is asked from the system's default provider once, on first use, and stays; when the
// provider cannot be asked it stays empty and is asked again next time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StrPair.h"

namespace capi {

// A copy of the list of a group (1, 2, 4, 7), filled from the provider on first use.
void CopyOIDNameList(uint32_t group, fnd::TStringPairList& copy);

// The choices of a group as lines of display name, " (", OID and ")" joined by CR LF. 1 when the group
// has entries, else 0 (text left as it was). Groups other than 1, 2, 4, 7 are asked every time.
int32_t GetOIDGroupText(uint32_t group, std::u16string& text);

// The installed providers' names joined by CR LF; false when they cannot be listed.
bool GetProviderListText(std::u16string& text);

// Empties the four lists (the library's unload; tests).
void ClearOIDNameLists();

// ---- Supplied by the provider binding of the build (CryptoAPI on Windows; nothing natively)

// Fills list with the OIDs and display names of a group, asked from a temporary wrapper of the default
// provider; false (list emptied) when the provider cannot be asked.
bool LoadOIDInfoList(uint32_t group, fnd::TStringPairList& list);
// The installed providers' names, from a temporary wrapper of the default provider; false when none.
bool LoadProviderNames(std::vector<std::u16string>& names);

}  // namespace capi
