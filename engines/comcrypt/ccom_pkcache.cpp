// Public-key files and the per-wrapper cache of public keys: the own key and the correspondents'.
#include <cstdio>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "KtGenUtilFiles.h"
#include "ccom3x_dll.h"
#include "ccom_files.h"
#include "ccom_log.h"

namespace comcrypt {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) { return plat::CompareAnsiText(a, b, true) == 0; }
std::u16string Wide(const std::string& text) { return plat::AnsiToUtf16(text); }
std::string AddBackslash(const std::string& path) {
  // An empty path stays empty instead of becoming a lone backslash, and either separator already
  // counts as trailing.
  if (path.empty() || path.back() == '\\' || path.back() == '/') return path;
  return path + "\\";
}

// Writes a file beside its target and renames it over, so that a failed write leaves the old file.
bool ReplaceFile(const std::u16string& target, const uint8_t* data, int32_t size) {
  // On either failure the temporary file is removed, and the target is left as this call found it.
  const std::u16string temp = target + u".tmp";
  if (!fnd::SaveBufferToFile(temp, data, size)) {
    plat::RemoveFile(temp);
    return false;
  }
  if (!plat::RenameFile(temp, target)) {
    plat::RemoveFile(temp);
    return false;
  }
  return true;
}

// Whether two names lead to one file: separators and doubled separators aside, and the letter case
// where the file system ignores it.
bool SamePath(const std::string& a, const std::string& b) {
  // Turns each '/' into '\' and drops a separator that follows another, so "C:/keys//a.pub" and
  // "C:\keys\a.pub" both become "C:\keys\a.pub".
  auto normal = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      const char d = c == '/' ? '\\' : c;
      if (d == '\\' && !out.empty() && out.back() == '\\') continue;
      out += d;
    }
    return out;
  };
  // Letter case is ignored only when the platform's path delimiter is a backslash.
  return plat::CompareAnsiText(normal(a), normal(b), plat::kPathDelimiter == u'\\') == 0;
}

}  // namespace

// A linear, case-insensitive scan that returns the first match, or -1 when the list was never
// created; of UIDs that differ only in case, the earliest entry wins.
int TCCom3x_DLL::FindAbonent(const std::string& UID) const {
  if (!FAbonentList) return -1;
  for (std::size_t i = 0; i < FAbonentList->size(); ++i)
    if (EqualNoCase((*FAbonentList)[i].UID, UID)) return static_cast<int>(i);
  return -1;
}

// Appends without looking for an entry of the same UID, so duplicates are possible; IncludePKey
// removes the older entries itself before adding.
void TCCom3x_DLL::AddAbonent(const TCCom3x_CashNode& Node) {
  if (!FAbonentList) FAbonentList = std::make_unique<TAbonentList>();
  FAbonentList->push_back(TAbonent{Node.UID, Node});
}

int32_t TCCom3x_DLL::CachedKeyCount() {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  return FAbonentList ? static_cast<int32_t>(FAbonentList->size()) : 0;
}

// A missing or unreadable file gives kErrPKeyFile, and a bad image gives the code of
// InitCashNodeByBuffer; only a successful node gets the file name and is marked as a disk file.
int32_t TCCom3x_DLL::InitCashNodeByFile(const std::u16string& Filename, TCCom3x_CashNode& Node) {
  if (!plat::FileExists(Filename)) return kErrPKeyFile;
  if (LogOn()) fnd::DebugLog(u"TCCom3x_DLL.InitCashNodeByFile - Try to read file " + Filename);
  uint8_t buffer[kMaxKeyFileSize];
  std::size_t size = 0;
  if (!fnd::LoadBoundedFile(Filename, buffer, sizeof buffer, size)) {
    if (LogOn()) fnd::DebugLog(u"TCCom3x_DLL.InitCashNodeByFile ERROR - Unable to read file " + Filename);
    return kErrPKeyFile;
  }
  const int32_t r = InitCashNodeByBuffer(buffer, static_cast<int32_t>(size), Node);
  if (r != 0) return r;
  Node.Filename = plat::Utf16ToAnsi(Filename);
  Node.TokenFile = false;
  return 0;
}

int32_t TCCom3x_DLL::InitCashNodeByTokenFile(const std::u16string& ErrFile, int32_t Slot,
                                             TCCom3x_CashNode& Node, const std::string& File,
                                             const std::string& Device) {
  // Example: device "T", slot 2 and file "K/AAAA" give "T2:/K/AAAA".
  const std::string path = Device + std::to_string(Slot) + ":/" + File;
  Logf("Try to read pkey %s from token.", path.c_str());
  uint8_t buffer[kMaxKeyFileSize];
  // Without a read entry the count is zero, which fails below as a token read error.
  const int32_t n = FCADB_read_file ? FCADB_read_file(path.c_str(), buffer, kMaxKeyFileSize) : 0;
  Logf("SUCCESS read pkey %s from token. Read %d bytes.", path.c_str(), n);
  if (n < 1) {
    GetToolkitError(ErrFile);
    return kErrTokenRead;
  }
  const int32_t r = InitCashNodeByBuffer(buffer, n, Node);
  if (r != 0) return r;
  Node.Filename = File;
  Node.TokenFile = true;
  return 0;
}

bool TCCom3x_DLL::CheckNodeSign(const std::u16string& ErrFile, const TCCom3x_CashNode& Node) {
  // Rebuilds the key image from the node and checks the node's own signature on it with the node's
  // own public key, so this is a self-signature check. Every failure, a wrong public key size
  // included, gives false rather than a code.
  uint8_t image[kMaxKeyFileSize];
  int32_t size = kMaxKeyFileSize;
  if (NodeToKeyBuffer(Node, image, size) != 0) return false;
  if (Node.PKeysSize != ccom::kPublicKeySize) return false;
  return VerifyPureSign2001(ErrFile, Node.PKeysBody, image, size, nullptr, 0, Node.Signature,
                            Node.SignSize) == 0;
}

// Adds to the list without clearing it, in a fixed order: the own key from the token's AAAA file,
// then correspondents from the token's EEEE folder, then disk files. Among the disk files the own
// public key file comes first, and the .pub files of AbonentDir follow unless correspondents are
// on the token. A failing own key stops the build with its code; failing correspondent files are
// skipped.
int32_t TCCom3x_DLL::CreatePKCash(const TCCom3x_UserParam& UP) {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  if (!FAbonentList) FAbonentList = std::make_unique<TAbonentList>();
  std::string ownTokenFile, abonentTokenDir;
  if (IsTokenDevice(UP.UserPKey) && IsTokenKeyDir(UP.UserSKey)) {
    // When the key device is a token too, it must be the same device as the own key, ignoring
    // case.
    if (IsTokenDevice(UP.KeyDevice) && !EqualNoCase(UP.KeyDevice, UP.UserPKey)) return kErrTokenDevices;
    ownTokenFile = WithoutTrailingBackslash(UP.UserSKey) + "/AAAA";
    const std::string device = plat::Utf16ToAnsi(plat::UpperCase(Wide(UP.UserPKey)));
    int32_t slot = -1;
    // Only the slot is used: if it stays negative, no matching token held the own key file.
    GetSlotNumberForTokenObject(device, ownTokenFile, UP.TokenSlot, UP.SerialNo, true, slot);
    if (slot < 0) return kErrOwnKeyNotOnToken;
    TCCom3x_CashNode node;
    const int32_t r = InitCashNodeByTokenFile(UP.CCErrorFile, slot, node, ownTokenFile, device);
    if (r != 0) return r;
    AddAbonent(node);
    FCurrentUID = node.UID;
  }
  if (IsTokenAbonentsPath(UP)) {
    if (!EqualNoCase(WithoutTrailingBackslash(UP.AbonentDir), UP.KeyDevice)) return kErrTokenDevices;
    abonentTokenDir = WithoutTrailingBackslash(UP.UserSKey) + "/EEEE/";
    int32_t slot = -1;
    GetSlotNumberForTokenObject(UP.KeyDevice, abonentTokenDir, UP.TokenSlot, UP.SerialNo, false, slot);
    if (slot >= 0)
      for (int32_t i = 1; i <= UP.DeviceScanDepth; ++i) {
        TCCom3x_CashNode node;
        if (InitCashNodeByTokenFile(UP.CCErrorFile, slot, node, abonentTokenDir + HexName(i), UP.KeyDevice) ==
            0)
          AddAbonent(node);
      }
  }
  std::vector<std::u16string> files;
  // files[0] is the own public key path whenever the own key is not on a token, even when that
  // path is empty.
  if (ownTokenFile.empty()) files.push_back(Wide(UP.UserPKey));
  // With no own key path but an own UID known, the certificate stored by IncludeSelfPKey is added
  // in its place.
  if (UP.UserPKey.empty() && !FCurrentUID.empty() && FCurrentCertificate) AddAbonent(*FCurrentCertificate);
  if (abonentTokenDir.empty()) fnd::FindFilesByExtension(Wide(UP.AbonentDir), u"pub", files, true);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Example: with no own token file and UserPKey empty, files is {"", a.pub, b.pub}; index 0 is
    // skipped and a and b load as correspondents. With UserPKey "me.pub", index 0 is the own key
    // and sets FCurrentUID.
    const bool own = i == 0 && ownTokenFile.empty() && !UP.UserPKey.empty();
    if (i == 0 && ownTokenFile.empty() && UP.UserPKey.empty()) continue;
    TCCom3x_CashNode node;
    const int32_t r = InitCashNodeByFile(files[i], node);
    if (r != 0) {
      // Entries added before the failing own key stay in the list.
      if (own) return r;
      continue;
    }
    AddAbonent(node);
    if (own) FCurrentUID = node.UID;
  }
  return 0;
}

void TCCom3x_DLL::ClearPKCash() {
  Log("ClearPKCash");
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  FCurrentUID.clear();
  FAbonentList.reset();
}

void TCCom3x_DLL::ResetCash() {
  Log("ResetCash");
  // SKSection is taken before PKSection, the same order ReadSK and IncludeSelfPKey use.
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  ClearSKCash();
  ClearPKCash();
}

int32_t TCCom3x_DLL::FindCashNode(const std::u16string& ErrFile, const std::string& UID, bool Check,
                                  TCCom3x_CashNode& Node) {
  const int index = FindAbonent(UID);
  if (index < 0) return kErrPKeyFile;
  TCCom3x_CashNode& cached = (*FAbonentList)[static_cast<std::size_t>(index)].Node;
  if (Check) {
    // A passed check is stored in the cached entry, so it runs once per entry; a failed one is
    // retried on each call.
    if (!cached.PKeyState) cached.PKeyState = CheckNodeSign(ErrFile, cached);
    if (!cached.PKeyState) return kErrSelfSign;
  }
  Node = cached;
  return 0;
}

int32_t TCCom3x_DLL::GetCurrentSelfPKey(const TCCom3x_UserParam& UP, TCCom3x_CashNode& Node,
                                        bool& CashCreateFlag) {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  // CashCreateFlag reports that this call built the cache, and it is set even when the build
  // failed.
  CashCreateFlag = false;
  if (!FAbonentList || FAbonentList->empty()) {
    const int32_t r = CreatePKCash(UP);
    CashCreateFlag = true;
    if (r != 0) return r;
  }
  return FindCashNode(UP.CCErrorFile, FCurrentUID, false, Node);
}

int32_t TCCom3x_DLL::ReadPK(const TCCom3x_UserParam& UP, const std::string& UID, bool Check,
                            TCCom3x_CashNode& Node) {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  if (!FAbonentList || FAbonentList->empty()) {
    const int32_t r = CreatePKCash(UP);
    if (r != 0) return r;
  }
  return FindCashNode(UP.CCErrorFile, UID, Check, Node);
}

int32_t TCCom3x_DLL::GetSelfUID(const TCCom3x_UserParam& UP, std::string& UID) {
  TCCom3x_CashNode node;
  bool created = false;
  const int32_t r = GetCurrentSelfPKey(UP, node, created);
  if (r == 0) UID = node.UID;
  return r;
}

bool TCCom3x_DLL::CheckSelfCertificateLoaded() {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  return !FCurrentUID.empty();
}

// Correspondents count as token-held only when the folder without its trailing backslash, the key
// device and the secret key path all name token objects.
bool TCCom3x_DLL::IsTokenAbonentsPath(const TCCom3x_UserParam& UP) const {
  return IsTokenDevice(WithoutTrailingBackslash(UP.AbonentDir)) && IsTokenDevice(UP.KeyDevice) &&
         IsTokenKeyDir(UP.UserSKey);
}

void TCCom3x_DLL::RemovePKeyByUID(const std::string& Device, int32_t, bool Delete, const std::string& UID,
                                  const std::u16string& ErrFile, const std::string* KeepFile) {
  // FindAbonent runs again after each erase because erasing shifts the indexes, so every entry
  // whose UID matches ignoring case goes.
  for (int index = FindAbonent(UID); index >= 0; index = FindAbonent(UID)) {
    const TCCom3x_CashNode& node = (*FAbonentList)[static_cast<std::size_t>(index)].Node;
    // KeepFile protects the file IncludePKey has just written when an older entry names the same
    // path.
    const bool keep = KeepFile && SamePath(node.Filename, *KeepFile);
    if (Delete && !keep && !node.Filename.empty()) {
      if (node.TokenFile) {
        int32_t slot = -1;
        // The unnamed slot parameter is not used; the slot is looked up again on Device from the
        // entry's file name.
        GetSlotNumberForTokenObject(Device, node.Filename, -1, "", false, slot);
        if (slot >= 0 && FCADB_erase_file) {
          const std::string path = TokenRootPath(Device, slot) + node.Filename;
          Logf("Try to delete pkey %s on token.", path.c_str());
          const int32_t n = FCADB_erase_file(path.c_str());
          if (n < 1) GetToolkitError(ErrFile);
          Logf("Finish delete pkey %s on token. Deleted bytes =%d", path.c_str(), n);
        }
      } else {
        plat::RemoveFile(Wide(node.Filename));
      }
    }
    // The entry leaves the cache whether or not its file was deleted.
    FAbonentList->erase(FAbonentList->begin() + index);
  }
}

int32_t TCCom3x_DLL::FindFreeTokenName(const std::string& Root, const std::string& TokenDir, int32_t Depth,
                                       std::string& Name) {
  // Name excludes Root so it can serve as the node's file name. Without an access entry the first
  // candidate counts as free, and a Depth below 1 gives kErrTokenFull at once.
  for (int32_t i = 1; i <= Depth; ++i) {
    const std::string name = TokenDir + "/EEEE/" + HexName(i);
    const std::string path = Root + name;
    Logf("Find free filename on token... Check %s file.", path.c_str());
    if (FCADB_access && FCADB_access(path.c_str(), ccom::kAccessRead) != 0) {
      Logf("Find free filename on token... Find existing object %s", path.c_str());
      continue;
    }
    Logf("SUCCESS Free filename = %s", path.c_str());
    Name = name;
    return 0;
  }
  return kErrTokenFull;
}

int32_t TCCom3x_DLL::IncludePKey(const TCCom3x_UserParam& UP, const void* Buf, bool Save, int32_t Size,
                                 TIncludeOutcome* Outcome) {
  if (Outcome) *Outcome = TIncludeOutcome::Stored;
  int32_t slot = -1;
  std::string tokenDir;
  if (IsTokenAbonentsPath(UP)) {
    if (!EqualNoCase(WithoutTrailingBackslash(UP.AbonentDir), UP.KeyDevice)) return kErrTokenDevices;
    tokenDir = WithoutTrailingBackslash(UP.UserSKey);
    const int32_t r =
        GetSlotNumberForTokenObject(UP.KeyDevice, tokenDir, UP.TokenSlot, UP.SerialNo, true, slot);
    // Without Save a missing slot is tolerated; the key then only enters the cache.
    if (r != 0 && Save) return r;
  }
  if (tokenDir.empty() && Save && !plat::DirectoryExists(Wide(UP.AbonentDir))) return kErrAbonentDir;
  TCCom3x_CashNode node;
  int32_t r = InitCashNodeByBuffer(Buf, Size, node);
  if (r != 0) return r;
  // The check verification makes, made before a damaged copy can replace a good key.
  if (!CheckNodeSign(UP.CCErrorFile, node)) return kErrSelfSign;
  node.PKeyState = true;

  std::lock_guard<std::recursive_mutex> pk(PKSection);
  // The own UID must be known to refuse the own key, so the cache is built when it is missing or
  // has no own UID.
  if (!FAbonentList || FCurrentUID.empty()) {
    r = CreatePKCash(UP);
    if (r != 0) return r;
  }
  std::string own;
  r = GetSelfUID(UP, own);
  if (r != 0) return r;
  // The own key is reported through Outcome and is neither written nor cached.
  if (node.UID == own) {
    if (Outcome) *Outcome = TIncludeOutcome::OwnKey;
    return 0;
  }
  // A key named like the own one but for the letter case would replace the own entry and its file.
  if (EqualNoCase(node.UID, own)) return kErrOwnUIDCase;

  std::string written;
  if (Save && !tokenDir.empty()) {
    const std::string root = TokenRootPath(UP.KeyDevice, slot);
    std::string name;
    r = FindFreeTokenName(root, tokenDir, UP.DeviceScanDepth, name);
    // A full folder: the old copy of this UID makes room, and comes back when the write fails.
    TCCom3x_CashNode old;
    bool oldRemoved = false;
    // Only a UID already held in a token file may make room; a disk-only or unknown UID leaves the
    // folder full.
    if (r == kErrTokenFull) {
      const int index = FindAbonent(node.UID);
      if (index < 0 || !(*FAbonentList)[static_cast<std::size_t>(index)].Node.TokenFile) return r;
      old = (*FAbonentList)[static_cast<std::size_t>(index)].Node;
      // Deletes the token copies of this UID and drops its entries; old keeps a copy for
      // restoring.
      RemovePKeyByUID(UP.KeyDevice, slot, true, node.UID, UP.CCErrorFile, nullptr);
      oldRemoved = true;
      r = FindFreeTokenName(root, tokenDir, UP.DeviceScanDepth, name);
    }
    if (r == 0) {
      const std::string path = root + name;
      Logf("Try to write pkey %s on token.", path.c_str());
      const int32_t n = FCADB_write_file ? FCADB_write_file(path.c_str(), Buf, Size) : 0;
      Logf("Finish write pkey %s on token. Writed bytes = %d", path.c_str(), n);
      if (n != Size) {
        GetToolkitError(UP.CCErrorFile);
        r = kErrTokenWrite;
      }
    }
    if (r != 0) {
      if (oldRemoved) {
        uint8_t image[kMaxKeyFileSize];
        int32_t size = kMaxKeyFileSize;
        // The old image goes back under its former file name, and the entry is re-added whatever
        // this write returns.
        if (GetPKeyBufferByNode(old, image, size) == 0 && FCADB_write_file)
          FCADB_write_file((root + old.Filename).c_str(), image, size);
        AddAbonent(old);
      }
      return r;
    }
    written = name;
    node.TokenFile = true;
  } else if (Save) {
    const std::string dir = AddBackslash(UP.AbonentDir);
    const int index = FindAbonent(node.UID);
    const std::string oldFile =
        index >= 0 ? (*FAbonentList)[static_cast<std::size_t>(index)].Node.Filename : "";
    std::string name;
    // A UID that could lead out of the folder never names its file.
    if (IsSafeFileUID(node.UID)) name = dir + node.UID + ".pub";
    // Example: the safe UID "AB" in folder "D:\k" tries "D:\k\AB.pub". If that file exists and is
    // not the cached file for this UID, the name becomes pkN.pub with the next free number, such
    // as pk7.pub.
    if (name.empty() || (plat::FileExists(Wide(name)) && !(index >= 0 && SamePath(oldFile, name))))
      name = dir + "pk" + std::to_string(fnd::GetNextFileNumber(Wide(dir), u"pk*.pub")) + ".pub";
    if (!ReplaceFile(Wide(name), static_cast<const uint8_t*>(Buf), Size)) return kErrPKeyNotWritten;
    written = name;
    node.TokenFile = false;
  }
  // Without Save this only drops older entries. With Save their files are deleted too, except the
  // one just written, which may share the path when a key is rewritten in place.
  RemovePKeyByUID(UP.KeyDevice, slot, Save, node.UID, UP.CCErrorFile, Save ? &written : nullptr);
  node.Filename = written;
  AddAbonent(node);
  return 0;
}

// A certificate for another UID resets both caches, because a cached private key belongs to the
// former identity. The stored certificate lets CreatePKCash add an own entry without an own key
// path.
int32_t TCCom3x_DLL::IncludeSelfPKey(const TCCom3x_UserParam&, const void* Buf, int32_t Size) {
  TCCom3x_CashNode node;
  const int32_t r = InitCashNodeByBuffer(Buf, Size, node);
  if (r != 0) return r;
  if (!CheckNodeSign({}, node)) return kErrSelfSign;
  node.PKeyState = true;
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  if (!FCurrentUID.empty() && FCurrentUID != node.UID) ResetCash();
  FCurrentCertificate = std::make_unique<TCCom3x_CashNode>(node);
  FCurrentUID = node.UID;
  return 0;
}

// Token-held correspondents are always reread in full. On disk, an unknown UID is sought first in
// <UID>.pub and then in every .pub file, and a known disk entry is reread from its own file. A
// token entry, an unreadable file or a changed UID falls back to a full rebuild, which must then
// contain the UID.
int32_t TCCom3x_DLL::UpdatePKey(const TCCom3x_UserParam& UP, const std::string& UID) {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  if (IsTokenAbonentsPath(UP)) {
    if (!EqualNoCase(WithoutTrailingBackslash(UP.AbonentDir), UP.KeyDevice)) return kErrTokenDevices;
    ClearPKCash();
    return CreatePKCash(UP);
  }
  bool reload = !FAbonentList;
  if (FAbonentList) {
    const int index = FindAbonent(UID);
    if (index < 0) {
      TCCom3x_CashNode node;
      bool found = false;
      if (IsSafeFileUID(UID))
        found = InitCashNodeByFile(Wide(AddBackslash(UP.AbonentDir) + UID + ".pub"), node) == 0 &&
                node.UID == UID;
      if (!found) {
        std::vector<std::u16string> files;
        fnd::FindFilesByExtension(Wide(UP.AbonentDir), u"pub", files, true);
        for (const std::u16string& file : files)
          if (InitCashNodeByFile(file, node) == 0 && node.UID == UID) {
            found = true;
            break;
          }
      }
      if (!found) return kErrPKeyFile;
      AddAbonent(node);
      return 0;
    }
    TCCom3x_CashNode& cached = (*FAbonentList)[static_cast<std::size_t>(index)].Node;
    TCCom3x_CashNode node;
    if (!cached.TokenFile && InitCashNodeByFile(Wide(cached.Filename), node) == 0 && node.UID == cached.UID)
      cached = node;
    else
      reload = true;
  }
  if (!reload) return 0;
  if (!plat::DirectoryExists(Wide(UP.AbonentDir))) return kErrAbonentDir;
  ClearPKCash();
  const int32_t r = CreatePKCash(UP);
  if (r != 0) return r;
  return FindAbonent(UID) >= 0 ? 0 : kErrPKeyFile;
}

int32_t TCCom3x_DLL::RemoveAbonent(const TCCom3x_UserParam& UP, const std::string& UID) {
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  if (!FAbonentList || FCurrentUID.empty()) {
    const int32_t r = CreatePKCash(UP);
    if (r != 0) return r;
  }
  // The own UID is refused exactly and ignoring case, since RemovePKeyByUID matches without case
  // and would take the own entry and its file.
  if (UID == FCurrentUID || EqualNoCase(UID, FCurrentUID)) return kErrOwnKey;
  RemovePKeyByUID(UP.KeyDevice, UP.TokenSlot, true, UID, UP.CCErrorFile, nullptr);
  return 0;
}

void TCCom3x_DLL::GetReportByNode(const TCCom3x_UserParam&, const TCCom3x_CashNode& Node,
                                  std::u16string& Report) {
  // ChekRes is 0 when the entry was verified before or verifies now, otherwise -13.
  const bool ok = Node.PKeyState || CheckNodeSign({}, Node);
  const std::u16string nl = u"\r\n";
  Report = u"UID=" + Wide(Node.UID) + nl + Wide(Node.Subject) + nl + u"ChekRes=" + (ok ? u"0" : u"-13") + nl +
           u"PKeyAlg=ГОСТ P34.10 - 2001" + nl + u"PKey=" + nl +
           fnd::BinToHexString(Node.PKeysBody, Node.PKeysSize, 2, 18) + nl + nl + u"CertSign=" + nl +
           fnd::BinToHexString(Node.Signature, Node.SignSize, 2, 18);
}

}  // namespace comcrypt
