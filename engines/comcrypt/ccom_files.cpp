// Copies of replaced key files and key sets.
#include "ccom_files.h"

#include <vector>

#include "platform.h"

namespace comcrypt {

namespace {

// This is a case-insensitive suffix test. "key.SEC" matches "sec", and so does any name merely
// ending in those letters.
bool EndsWithNoCase(std::u16string_view name, std::u16string_view ext) {
  return name.size() >= ext.size() &&
         plat::CompareText(name.substr(name.size() - ext.size()), ext, true) == 0;
}

std::u16string NumberText(int i) { return plat::AnsiToUtf16(std::to_string(i)); }

// The name after the last delimiter of either kind.
std::u16string_view BaseName(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Replaces a file whole by a copy of another: the copy is made beside it and renamed over it.
bool PutFileBack(const std::u16string& from, const std::u16string& to) {
  // The temporary copy is made beside the target. On a failed copy or rename it is removed.
  const std::u16string temp = to + u".~back";
  if (plat::CopyFileTo(from, temp, false) && plat::RenameFile(temp, to)) return true;
  plat::RemoveFile(temp);
  return false;
}

// Names are compared exactly, case included.
bool Listed(const std::vector<std::u16string>& names, const std::u16string& name) {
  for (const std::u16string& n : names)
    if (n == name) return true;
  return false;
}

// Works depth first, so the contents go before the folder itself. Failures are not reported.
void RemoveTree(const std::u16string& folder) {
  std::vector<plat::DirEntry> entries;
  if (plat::ListDirectory(folder, entries))
    for (const plat::DirEntry& e : entries) {
      const std::u16string path = plat::IncludeTrailingDelimiter(folder) + e.name;
      if (e.isDirectory)
        RemoveTree(path);
      else
        plat::RemoveFile(path);
    }
  plat::RemoveDir(folder);
}

}  // namespace

// Only an extension inside the base name counts. "C:\keys\pub.key" tries "C:\keys\pub1.key", then
// "pub2.key", and so on. "C:\a.b\pub" becomes "C:\a.b\pub1". Names taken by a file or folder are
// skipped, and after 1000 tries the result is false.
bool CopyAsideNumbered(std::u16string_view Name, std::u16string& Backup) {
  Backup.clear();
  if (!plat::FileExists(Name)) return true;
  const std::size_t base = Name.size() - BaseName(Name).size();
  std::size_t dot = Name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < base) dot = Name.size();
  for (int i = 1; i <= 1000; ++i) {
    const std::u16string candidate =
        std::u16string(Name.substr(0, dot)) + NumberText(i) + std::u16string(Name.substr(dot));
    if (plat::FileExists(candidate) || plat::DirectoryExists(candidate)) continue;
    if (!plat::CopyFileTo(Name, candidate, true)) return false;
    Backup = candidate;
    return true;
  }
  return false;
}

bool KeepKeySetAside(std::u16string_view SKeyPath, std::u16string_view PKeyFile, TKeptKeySet& Kept) {
  Kept = TKeptKeySet();
  const std::u16string folder = plat::IncludeTrailingDelimiter(std::u16string(SKeyPath));
  const std::u16string keys = folder + u"KEYS" + plat::kPathDelimiter;
  Kept.Folder = folder;
  Kept.KeysFolder = plat::DirectoryExists(keys);
  std::vector<std::u16string> privateKeys;
  std::vector<plat::DirEntry> entries;
  if (plat::ListDirectory(folder, entries))
    for (const plat::DirEntry& e : entries) {
      // FolderNames records every entry, directories included, so that PutKeySetBack can tell what
      // a generation added. Container holds only the regular files that are copied.
      Kept.FolderNames.push_back(e.name);
      if (!e.isDirectory && plat::FileExists(folder + e.name)) Kept.Container.push_back(e.name);
    }
  entries.clear();
  if (plat::ListDirectory(keys, entries))
    for (const plat::DirEntry& e : entries) {
      Kept.KeyNames.push_back(e.name);
      if (!e.isDirectory && EndsWithNoCase(e.name, u"sec") && plat::FileExists(keys + e.name))
        privateKeys.push_back(e.name);
    }
  const bool ownKey = !PKeyFile.empty() && plat::FileExists(PKeyFile);
  if (ownKey) Kept.PKeyFile = PKeyFile;
  if (Kept.Container.empty() && privateKeys.empty()) {
    // No key set in the folder (it may not exist yet): only the own public-key file is kept, beside itself.
    return !ownKey || CopyAsideNumbered(PKeyFile, Kept.Copy);
  }

  std::u16string target;
  // The first OLD<i> that does not exist and can be created is taken, trying up to OLD1000.
  for (int i = 1; i <= 1000 && target.empty(); ++i) {
    const std::u16string candidate = folder + u"OLD" + NumberText(i);
    if (!plat::FileExists(candidate) && !plat::DirectoryExists(candidate) && plat::CreateDir(candidate))
      target = plat::IncludeTrailingDelimiter(candidate);
  }
  if (target.empty()) return false;
  bool ok = true;
  // Because of ok && ..., copying stops at the first failure, and the partly filled folder is
  // removed below.
  for (const std::u16string& name : Kept.Container)
    ok = ok && plat::CopyFileTo(folder + name, target + name, true);
  if (!privateKeys.empty()) {
    const std::u16string keptKeys = target + u"KEYS" + plat::kPathDelimiter;
    ok = ok && plat::CreateDir(keptKeys);
    for (const std::u16string& name : privateKeys)
      ok = ok && plat::CopyFileTo(keys + name, keptKeys + name, true);
  }
  // The own public-key file may lie in the key folder itself and then is already there.
  if (ownKey) ok = ok && plat::CopyFileTo(PKeyFile, target + std::u16string(BaseName(PKeyFile)), false);
  if (!ok) {
    RemoveTree(target);
    return false;
  }
  Kept.Copy = target;
  Kept.WholeSet = true;
  return true;
}

bool PutKeySetBack(const TKeptKeySet& Kept) {
  if (Kept.Copy.empty()) return true;
  if (!Kept.WholeSet) {
    if (!PutFileBack(Kept.Copy, Kept.PKeyFile)) return false;
    plat::RemoveFile(Kept.Copy);
    return true;
  }
  bool ok = true;
  // What the generation added (its new private key, a toolkit file the old set did not have) goes.
  auto removeAdded = [&ok](const std::u16string& folder, const std::vector<std::u16string>& before) {
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDirectory(folder, entries)) return;
    for (const plat::DirEntry& e : entries)
      if (!e.isDirectory && !Listed(before, e.name)) ok = plat::RemoveFile(folder + e.name) && ok;
  };
  const std::u16string keys = Kept.Folder + u"KEYS" + plat::kPathDelimiter;
  removeAdded(Kept.Folder, Kept.FolderNames);
  removeAdded(keys, Kept.KeyNames);
  // A KEYS folder is removed only when the generation created it. Its added files were removed
  // just above.
  if (!Kept.KeysFolder && plat::DirectoryExists(keys)) ok = plat::RemoveDir(keys) && ok;
  for (const std::u16string& name : Kept.Container)
    ok = PutFileBack(Kept.Copy + name, Kept.Folder + name) && ok;
  if (!Kept.PKeyFile.empty())
    ok = PutFileBack(Kept.Copy + std::u16string(BaseName(Kept.PKeyFile)), Kept.PKeyFile) && ok;
  // The copy is removed only when everything went back, so after a failed restore the set still
  // lies aside.
  if (ok) RemoveTree(Kept.Copy);
  return ok;
}

}  // namespace comcrypt
