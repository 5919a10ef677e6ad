// The file steps of a remote key generation's finish that need no provider: a folder's content replaced
// as a whole, and the report file's name of the new key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace capi {

// Fills a fresh folder beside Folder (Fill answers true when every file was written) and only then puts
// it in Folder's place; Folder is created when it does not exist. 0, or 6 with Folder as it was.
int32_t ReplaceFolderContent(const std::u16string& Folder,
                             const std::function<bool(const std::u16string&)>& Fill);
// Dir + "RG" + UID + ".txt" when the UID is a plain file name; empty otherwise.
std::u16string RemoteReportFileName(std::u16string_view Dir, std::u16string_view UID);

}  // namespace capi
