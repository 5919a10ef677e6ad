// Copies of replaced key files and key sets.
#include "ccom_files.h"

#include <vector>

#include "platform.h"

namespace comcrypt {

namespace {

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

bool KeepKeySetAside(std::u16string_view SKeyPath, std::u16string_view PKeyFile, std::u16string& Kept) {
  Kept.clear();
  const std::u16string folder = plat::IncludeTrailingDelimiter(std::u16string(SKeyPath));
  const std::u16string keys = folder + u"KEYS" + plat::kPathDelimiter;
  std::vector<std::u16string> container, privateKeys;
  std::vector<plat::DirEntry> entries;
  if (plat::ListDirectory(folder, entries))
    for (const plat::DirEntry& e : entries)
      if (!e.isDirectory && plat::FileExists(folder + e.name)) container.push_back(e.name);
  entries.clear();
  if (plat::ListDirectory(keys, entries))
    for (const plat::DirEntry& e : entries)
      if (!e.isDirectory && EndsWithNoCase(e.name, u"sec") && plat::FileExists(keys + e.name))
        privateKeys.push_back(e.name);
  const bool ownKey = !PKeyFile.empty() && plat::FileExists(PKeyFile);
  if (container.empty() && privateKeys.empty()) {
    // No key set in the folder (it may not exist yet): only the own public-key file is kept, beside itself.
    return !ownKey || CopyAsideNumbered(PKeyFile, Kept);
  }

  std::u16string target;
  for (int i = 1; i <= 1000 && target.empty(); ++i) {
    const std::u16string candidate = folder + u"OLD" + NumberText(i);
    if (!plat::FileExists(candidate) && !plat::DirectoryExists(candidate) && plat::CreateDir(candidate))
      target = plat::IncludeTrailingDelimiter(candidate);
  }
  if (target.empty()) return false;
  bool ok = true;
  for (const std::u16string& name : container)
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
  Kept = target;
  return true;
}

}  // namespace comcrypt
