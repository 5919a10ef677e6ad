/*
 * Implements the scripted machine declared in the header, holding all state in plain public
 * containers that tests fill before and inspect after the code under test runs. The registry is
 * one map from root and normalized path to a key's values. FakeKey edits those values in place
 * through a reference, so a write through an opened key shows up at once in `registry`. Processes,
 * library mapping, access checks and prompts answer from their own containers and record each
 * call. The constructor installs the object as the global services and the destructor clears them
 * to null, so only one instance should be alive at a time.
 */
#include "fake_services.h"

#include "ini_file.h"
#include "platform.h"

namespace addontest {
namespace {

// Strips trailing backslashes and lowercases, so "Software\X\" and "software\x" name the same map
// entry.
std::u16string Normal(const std::u16string& path) {
  std::u16string p = path;
  while (!p.empty() && p.back() == u'\\') p.pop_back();
  return plat::LowerCase(p);
}

// Holds a reference into the owning FakeServices map, so it must not outlive that object; the
// sub-key list is a snapshot taken at open time.
class FakeKey : public addon::TRegKey {
 public:
  FakeKey(FakeServices::Key& key, std::vector<std::u16string> subKeys, bool writable)
      : key_(key), subKeys_(std::move(subKeys)), writable_(writable) {}
  bool ReadString(const std::u16string& name, std::u16string& value) override {
    auto it = key_.find(name);
    if (it == key_.end()) return false;
    // A numeric value read as text throws, while ReadInteger just returns false for a text value.
    if (it->second.isNumber)
      throw addon::ERegistryError("Invalid data type for '" + plat::Utf16ToUtf8(name) + "'");
    value = it->second.text;
    return true;
  }
  bool ReadInteger(const std::u16string& name, int32_t& value) override {
    auto it = key_.find(name);
    if (it == key_.end() || !it->second.isNumber) return false;
    value = it->second.number;
    return true;
  }
  std::vector<std::u16string> SubKeyNames() override { return subKeys_; }
  void WriteString(const std::u16string& name, const std::u16string& value) override {
    // A key opened read-only throws on write; a write always stores text, replacing any number
    // under that name.
    if (!writable_) throw addon::ERegistryError("Failed to set data for '" + plat::Utf16ToUtf8(name) + "'");
    key_[name] = FakeValue{false, 0, value};
  }

 private:
  FakeServices::Key& key_;
  std::vector<std::u16string> subKeys_;
  bool writable_;
};

}  // namespace

FakeServices::FakeServices() { addon::SetServices(this); }
FakeServices::~FakeServices() { addon::SetServices(nullptr); }

FakeServices::Key& FakeServices::RegKey(addon::TRegRoot root, const std::u16string& path) {
  return registry[{static_cast<int>(root), Normal(path)}];
}

std::unique_ptr<addon::TRegKey> FakeServices::OpenKey(addon::TRegRoot root, const std::u16string& path,
                                                      bool writable) {
  auto id = std::make_pair(static_cast<int>(root), Normal(path));
  if (!KeyExists(root, path)) return nullptr;
  auto it = registry.try_emplace(id).first;  // a parent of named keys exists too
  // Unwritable keys can still be opened read-only.
  if (writable && unwritable.count(id)) return nullptr;
  // Sub-keys in the order the map keeps them (the registry's own order is alphabetical too).
  std::vector<std::u16string> subKeys;
  // Lists direct children only: under prefix "a\", entries "a\b" and "a\b\c" give just "b", and
  // "a\b\c" alone gives nothing.
  std::u16string prefix = id.second + u"\\";
  for (const auto& [other, key] : registry)
    if (other.first == id.first && other.second.size() > prefix.size() && other.second.starts_with(prefix) &&
        other.second.find(u'\\', prefix.size()) == std::u16string::npos)
      subKeys.push_back(other.second.substr(prefix.size()));
  return std::make_unique<FakeKey>(it->second, std::move(subKeys), writable);
}

std::unique_ptr<addon::TRegKey> FakeServices::CreateKey(addon::TRegRoot root, const std::u16string& path) {
  auto id = std::make_pair(static_cast<int>(root), Normal(path));
  // Refused before anything is added, so an unwritable path is never created here.
  if (unwritable.count(id)) return nullptr;
  registry.try_emplace(id);
  return OpenKey(root, path, true);
}

bool FakeServices::KeyExists(addon::TRegRoot root, const std::u16string& path) {
  std::u16string name = Normal(path), prefix = name + u"\\";
  for (const auto& [id, key] : registry)
    if (id.first == static_cast<int>(root) && (id.second == name || id.second.starts_with(prefix)))
      return true;
  return false;
}

std::vector<uint32_t> FakeServices::EnumProcessIds() {
  std::vector<uint32_t> ids;
  for (const auto& [pid, p] : processes) ids.push_back(pid);
  return ids;
}

bool FakeServices::ReadProcess(uint32_t pid, std::u16string& name,
                               std::vector<addon::TModuleEntry>& modules) {
  auto it = processes.find(pid);
  // An unreadable process reports failure here and an empty folder from ProcessFolder.
  if (it == processes.end() || !it->second.readable) return false;
  name = it->second.name;
  modules = it->second.modules;
  return true;
}

std::u16string FakeServices::ProcessFolder(uint32_t pid) {
  auto it = processes.find(pid);
  return it == processes.end() || !it->second.readable ? u"" : it->second.folder;
}

addon::TKillResult FakeServices::KillProcess(uint32_t pid, const std::u16string& name) {
  auto it = processes.find(pid);
  // A missing pid or a different name counts as already gone; a refusing pid stays in the table; a
  // killed one is removed, so a second kill reports Gone.
  if (it == processes.end() || !addon::SameText(it->second.name, name)) return addon::TKillResult::Gone;
  if (refusing.count(pid)) return addon::TKillResult::Failed;
  killed.push_back(pid);
  processes.erase(it);
  return addon::TKillResult::Killed;
}

bool FakeServices::RunProgram(const std::u16string& path) {
  started.push_back(path);
  return true;
}

void* FakeServices::MapLibrary(const std::u16string&, uint32_t& error) {
  if (mapFails) {
    error = mapError;
    return nullptr;
  }
  ++mapped;
  // Returns this object as a non-null handle; `mapped` lets tests check that each mapping is
  // released.
  return this;
}

bool FakeServices::FindEntryPoint(void*, const char* name, uint32_t& error) {
  if (entryPoints.count(name)) return true;
  error = 127;
  return false;
}

void FakeServices::ReleaseLibrary(void*) { --mapped; }

bool FakeServices::CheckAccess(const std::u16string& path, uint32_t mask) {
  // Folders compared as the file system sees them: either delimiter, a trailing one or not.
  auto same = [](std::u16string p) {
    for (char16_t& c : p)
      if (c == u'\\') c = u'/';
    while (!p.empty() && p.back() == u'/') p.pop_back();
    return p;
  };
  for (const std::u16string& folder : writableFolders)
    if (same(folder) == same(path)) return mask == 1179926;
  return false;
}

void FakeServices::ShowMessage(addon::TMessageKind kind, const std::u16string& text) {
  shown.push_back({kind, text});
}

bool FakeServices::AskYesNo(const std::u16string& text) {
  questions.push_back(text);
  // Each question is recorded even when the script has run out of answers.
  if (answers.empty()) return false;
  bool a = answers.front();
  answers.pop_front();
  return a;
}

void FakeServices::WriteErrorLine(const std::u16string& text) { errorLines.push_back(text); }

}  // namespace addontest
