// Folder helpers: listing sub-folders, deleting files by mask, deleting a folder tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

// Appends folder + delimiter + name of every sub-folder (recursively: each followed by its own
// sub-folders) and returns the number appended.
int32_t GetSubFolders(std::u16string_view folder, std::vector<std::u16string>& list, bool recursive);
// Deletes every file (not folder) of the folder matching the mask, read-only ones too; returns the
// number of files found (failures to delete are ignored).
int32_t DeleteFilesByMask(std::u16string_view folder, std::u16string_view mask);
// Deletes the folder with everything in it; true when the folder itself was removed. "" gives false.
bool DeleteFolderTree(std::u16string_view folder);

}  // namespace fnd
