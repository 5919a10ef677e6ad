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

// What KeepKeySetAside copied, so that a generation failing after the copy can put it back.
struct TKeptKeySet {
  std::u16string Folder;    // the secret key folder, with its delimiter
  std::u16string Copy;      // OLD<n> with its delimiter, or the own public-key file's copy; empty: none
  bool WholeSet = false;    // Copy is a key set folder
  std::u16string PKeyFile;  // the own public-key file, when there was one to copy
  std::vector<std::u16string> Container;    // the folder's files, all copied
  std::vector<std::u16string> FolderNames;  // every name in the folder before the generation
  std::vector<std::u16string> KeyNames;     // every name in its KEYS folder before the generation
  bool KeysFolder = false;                  // the KEYS folder existed
};

// Copies the key set of a secret key folder on disk (the toolkit's files in the folder itself, the private
// keys of its KEYS folder) and the own public-key file into the folder's first free sub-folder "OLD" + i,
// so that it stays usable as a key set of its own; with no key set in the folder, the own public-key file
// alone is copied beside itself (CopyAsideNumbered). True also when there is nothing to keep; Kept.Copy is
// the copy (empty then). On failure nothing of the copy is left.
bool KeepKeySetAside(std::u16string_view SKeyPath, std::u16string_view PKeyFile, TKeptKeySet& Kept);

// Undoes a generation that failed after KeepKeySetAside: the copied files go back in place (each replaced
// whole), the files the generation added to the folder and its KEYS folder are removed, and the copy
// itself is removed. With only the own public-key file kept, that file alone goes back (what the
// generation wrote into the folder stays). False when something could not be put back: the copy then
// stays where it is. Nothing is done when nothing was kept.
bool PutKeySetBack(const TKeptKeySet& Kept);

}  // namespace comcrypt
