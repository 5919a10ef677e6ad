// The file steps of a remote key generation's finish that need no provider: a folder's content replaced
// as a whole, and the report file's name of the new key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace capi {

// Fills a fresh folder beside Folder (Fill answers true when every file was written) and only then puts
// it in Folder's place; Folder is created when it does not exist. 0, or 6 with Folder as it was.
int32_t ReplaceFolderContent(const std::u16string& Folder,
                             const std::function<bool(const std::u16string&)>& Fill);
// A folder and the filling of its new content (given the fresh folder's path with a trailing "\").
struct TFolderContent {
  std::u16string Folder;
  std::function<bool(const std::u16string&)> Fill;
};
// ReplaceFolderContent for several folders as one step: every fresh folder is filled before any is put
// in place, and a failure at any point leaves every folder as it was. 0 or 6.
int32_t ReplaceFolderContents(const std::vector<TFolderContent>& Folders);
// Dir + "RG" + UID + ".txt" when the UID is a plain file name; empty otherwise.
std::u16string RemoteReportFileName(std::u16string_view Dir, std::u16string_view UID);
// The public key of a report: the text after the first "\r\nPKey=\r\n" up to the next empty line; empty
// without both (a report cut before its key ends shows no key).
std::u16string ReportPublicKey(std::u16string_view Report);

}  // namespace capi
