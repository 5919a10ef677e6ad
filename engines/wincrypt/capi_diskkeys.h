// Disk keys: the names of a key's two files, the folders on removable drives where they are also looked
// for, the name of a signing key's ephemeral copy and the fresh name an old backup folder is moved to.
// Plain C++, built everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace capi {

// Folder + stem + ".key" (the private key) and + ".mk" (the session key wrapped by the password key).
void GetDiskKeyFileNames(std::u16string_view Folder, std::u16string_view Stem, std::u16string& KeyFile,
                         std::u16string& MkFile);

// For each letter a to z whose drive root ("x:\") is removable: the letter, ":\" and the text after the
// first "\" of Folder, unless that equals Folder without regard to case. Empty when Folder holds no "\".
std::vector<std::u16string> RemovableDriveFolders(std::u16string_view Folder,
                                                  const std::function<bool(char16_t Letter)>& IsRemovable);

// The local time of an ephemeral copy's name.
struct TLocalTimeFields {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};
// Container + Identity in decimal + " (dd-mm-yyyy hh-mm-ss-ms)", the milliseconds without leading zeros.
std::u16string EphemeralContainerName(std::u16string_view Container, uint64_t Identity,
                                      const TLocalTimeFields& Time);

// The first of Folder + Name + "-1", "-2", ... (each with a trailing "\") for which Exists is false; the
// backup folder of a password change is moved there rather than deleted, since it may hold the only copy
// of a key file.
std::u16string FreshFolderName(std::u16string_view Folder, std::u16string_view Name,
                               const std::function<bool(const std::u16string&)>& Exists);

}  // namespace capi
