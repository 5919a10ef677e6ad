// Secret key containers: opening, cloning for each use, the private key that matches the own public
// key, the cache with its two lifetimes, writing new private keys and deleting the own one.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtilFiles.h"
#include "QmVKLib.h"
#include "RndDrv.h"
#include "ccom3x_dll.h"
#include "ccom_files.h"
#include "ccom_log.h"

namespace comcrypt {

namespace {

std::u16string Wide(const std::string& text) { return plat::AnsiToUtf16(text); }
bool EndsWithNoCase(const std::u16string& name, std::u16string_view ext) {
  return name.size() >= ext.size() &&
         plat::CompareText(std::u16string_view(name).substr(name.size() - ext.size()), ext, true) == 0;
}
// Stores through a volatile pointer so the compiler cannot drop them as writes to a buffer that is
// not read again.
void Wipe(void* data, std::size_t size) {
  volatile uint8_t* p = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

TCacheTime Now() {
  const plat::DateTime t = plat::LocalNow();
  TCacheTime now;
  // Date packs year, month and day in decimal digits. Seconds counts from midnight with
  // milliseconds as a fraction, so 13:05:07.250 gives 47107.25.
  now.Date = t.year * 10000 + t.month * 100 + t.day;
  now.Seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millisecond / 1000.0;
  return now;
}

// Within the lifetime: the same date (a key used a day later is not reused) and the time of day apart
// by at most the given seconds.
bool Within(const TCacheTime& now, const TCacheTime& then, int32_t seconds) {
  // A zero Date means never stamped, so a cleared time is never within.
  return then.Date != 0 && now.Date == then.Date && std::fabs(now.Seconds - then.Seconds) <= seconds;
}

}  // namespace

bool TCCom3x_DLL::SecretKeyCached() {
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  return FSKContainer != nullptr;
}

int32_t TCCom3x_DLL::ReadKeyContainer(ccom::PSE_CTX* Ctx, const TCCom3x_UserParam& UP, int32_t& Slot,
                                      std::string& Path) {
  Path = UP.UserSKey;
  Slot = -1;
  if (IsTokenDevice(UP.KeyDevice)) {
    const TTokenPasswordCallbacks& callbacks = TokenPasswordCallbacks();
    // A token needs a PIN source: an extended or simple callback, or LoadVKDLL succeeding.
    if (!callbacks.Extended && !callbacks.Simple && !smartcard::LoadVKDLL()) return kErrNoPinSource;
    if (IsTokenKeyDir(Path)) {
      const int32_t r =
          GetSlotNumberForTokenObject(UP.KeyDevice, Path, UP.TokenSlot, UP.SerialNo, true, Slot);
      if (r != 0) return r;
      // Path becomes the slot's token root followed by the key folder without its trailing
      // backslash. A path that is not a key folder opens the device root and leaves Slot at -1.
      Path = TokenRootPath(UP.KeyDevice, Slot) + WithoutTrailingBackslash(Path);
    } else {
      Path = TokenRootPath(UP.KeyDevice, -1);
    }
  } else if (!plat::DirectoryExists(Wide(Path))) {
    return kErrSKeyFolder;
  }
  Logf("ReadKeyContainer - FPSE_CTX_Set_path %s", Path.c_str());
  // Path, random user data and random callback are set before FPSE_CTX_read, and the first failure
  // stops the chain.
  int32_t r = CheckToolkitResult(FPSE_CTX_set_path(Ctx, Path.c_str(), -1), UP.CCErrorFile, 1);
  if (r == 0) r = CheckToolkitResult(FPSE_CTX_set_rand_user_data(Ctx, nullptr), UP.CCErrorFile, 1);
  if (r == 0)
    r = CheckToolkitResult(FPSE_CTX_set_rand_callback(Ctx, &TestBiologicRandomizer), UP.CCErrorFile, 1);
  if (r != 0) return r;
  Log("ReadKeyContainer - FPSE_CTX_read start");
  r = CheckToolkitResult(FPSE_CTX_read(Ctx), UP.CCErrorFile, 1);
  Log("ReadKeyContainer - FPSE_CTX_read end");
  return r;
}

// The four parts that get_kek, get_masks, get_rand and get_mkey return are copied into a fresh
// context, which is then read, so each use works on its own context and the cached one is never
// handed out. The stack copies are wiped on every path.
int32_t TCCom3x_DLL::CloneKeyContainer(const std::u16string& ErrFile, ccom::PSE_CTX* Src,
                                       ccom::PSE_CTX*& Dst) {
  Dst = nullptr;
  uint8_t kek[ccom::kKekSize], masks[ccom::kMasksSize], rand[ccom::kRandSize], mkey[ccom::kMkeySize];
  int32_t kekLen = sizeof(kek), masksLen = sizeof(masks), randLen = sizeof(rand), mkeyLen = sizeof(mkey);
  int32_t r = CheckToolkitResult(FPSE_CTX_get_kek(Src, kek, &kekLen), ErrFile, 1);
  if (r == 0) r = CheckToolkitResult(FPSE_CTX_get_masks(Src, masks, &masksLen), ErrFile, 1);
  if (r == 0) r = CheckToolkitResult(FPSE_CTX_get_rand(Src, rand, &randLen), ErrFile, 1);
  if (r == 0) r = CheckToolkitResult(FPSE_CTX_get_mkey(Src, mkey, &mkeyLen), ErrFile, 1);
  if (r == 0) {
    ccom::PSE_CTX* ctx = FPSE_CTX_new();
    if (!ctx) {
      r = GetToolkitError(ErrFile);
      // A creation failure without a toolkit error still reports kErrBadArg, so 0 always comes
      // with a Dst.
      if (r == 0) r = kErrBadArg;
    } else {
      r = CheckToolkitResult(FPSE_CTX_set_kek(ctx, kek, kekLen), ErrFile, 1);
      if (r == 0) r = CheckToolkitResult(FPSE_CTX_set_masks(ctx, masks, masksLen), ErrFile, 1);
      if (r == 0) r = CheckToolkitResult(FPSE_CTX_set_rand(ctx, rand, randLen), ErrFile, 1);
      if (r == 0) r = CheckToolkitResult(FPSE_CTX_set_mkey(ctx, mkey, mkeyLen), ErrFile, 1);
      if (r == 0) r = CheckToolkitResult(FPSE_CTX_read(ctx), ErrFile, 1);
      if (r == 0)
        Dst = ctx;
      else
        FPSE_CTX_free(ctx);
    }
  }
  Wipe(kek, sizeof(kek));
  Wipe(masks, sizeof(masks));
  Wipe(rand, sizeof(rand));
  Wipe(mkey, sizeof(mkey));
  return r;
}

int32_t TCCom3x_DLL::GetSelfSK(const std::u16string& ErrFile, ccom::opaque_priv_key_t& SK,
                               ccom::PSE_CTX*& Clone) {
  // ReadSK calls this under SKSection after making sure FSKContainer is set.
  const int32_t r = CloneKeyContainer(ErrFile, FSKContainer, Clone);
  if (r == 0) SK = FSelf_SK;
  return r;
}

void TCCom3x_DLL::FreeSelfSK(ccom::PSE_CTX* Clone, ccom::opaque_priv_key_t* SK) {
  // Either argument may be null; the clone is freed only while the free entry is loaded.
  if (Clone && FPSE_CTX_free) FPSE_CTX_free(Clone);
  if (SK) Wipe(SK, sizeof(*SK));
}

// Derives the public key from the candidate private key on a clone and compares it byte for byte
// with the node's; a size mismatch on either side counts as no match.
bool TCCom3x_DLL::CheckKeyPair(const std::u16string& ErrFile, ccom::PSE_CTX* Ctx,
                               const TCCom3x_CashNode& Node, const ccom::opaque_priv_key_t& SK) {
  ccom::PSE_CTX* clone = nullptr;
  if (CloneKeyContainer(ErrFile, Ctx, clone) != 0) return false;
  uint8_t pub[ccom::kPublicKeySize] = {};
  int32_t len = ccom::kPublicKeySize;
  const bool ok =
      FECGOST_generate_public_key(FPSE_CTX_get_pse(clone), ccom::kParamSet2001, &SK, pub, &len, 0) == 1 &&
      len == ccom::kPublicKeySize && Node.PKeysSize == ccom::kPublicKeySize &&
      std::memcmp(pub, Node.PKeysBody, ccom::kPublicKeySize) == 0;
  FPSE_CTX_free(clone);
  return ok;
}

bool TCCom3x_DLL::FindSKeyFile(bool OnToken, const std::string& Path, std::string& KeyFile,
                               ccom::opaque_priv_key_t& SK, const TCCom3x_CashNode& Node, ccom::PSE_CTX* Ctx,
                               const std::u16string& ErrFile, int32_t Depth) {
  if (OnToken) {
    // Token candidates are the hex names 1 to Depth+1 under DDDD; only a read of exactly
    // sizeof(SK) bytes is tested.
    for (int32_t i = 1; i <= Depth + 1; ++i) {
      const std::string file = Path + "/DDDD/" + HexName(i);
      Logf("Find secret key on token %s on token.", file.c_str());
      const int32_t n = FCADB_read_file(file.c_str(), &SK, sizeof(SK));
      Logf("Read file %s finised. Read %d bytes.", file.c_str(), n);
      if (n == static_cast<int32_t>(sizeof(SK)) && CheckKeyPair(ErrFile, Ctx, Node, SK)) {
        Logf("Found complete for file %s", file.c_str());
        KeyFile = file;
        return true;
      }
    }
  } else {
    const std::u16string folder = plat::IncludeTrailingDelimiter(Wide(Path)) + u"KEYS" + plat::kPathDelimiter;
    std::vector<plat::DirEntry> entries;
    if (plat::ListDirectory(folder, entries))
      for (const plat::DirEntry& entry : entries) {
        // On disk, every non-folder entry ending in sec, in any case, in the KEYS subfolder is
        // tried in listing order, and the first that matches wins.
        if (entry.isDirectory || !EndsWithNoCase(entry.name, u"sec")) continue;
        std::size_t size = 0;
        if (fnd::LoadBoundedFile(folder + entry.name, &SK, sizeof(SK), size) && size == sizeof(SK) &&
            CheckKeyPair(ErrFile, Ctx, Node, SK)) {
          KeyFile = plat::Utf16ToAnsi(folder + entry.name);
          return true;
        }
      }
  }
  // No candidate key is left in the caller's buffer after a miss.
  Wipe(&SK, sizeof(SK));
  return false;
}

int32_t TCCom3x_DLL::CreateSKCash(const TCCom3x_CashNode& Node, const TCCom3x_UserParam& UP) {
  // The cached container is replaced: a signing thread may be cloning it under the same section.
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  if (FSKContainer) FPSE_CTX_free(FSKContainer);
  FSKContainer = FPSE_CTX_new();
  // A missing context is reported with the toolkit's code, or with kErrBadArg when that code is 0.
  if (!FSKContainer) {
    const int32_t code = GetToolkitError(UP.CCErrorFile);
    return code ? code : kErrBadArg;
  }
  int32_t slot = -1;
  std::string path;
  const int32_t r = ReadKeyContainer(FSKContainer, UP, slot, path);
  if (r != 0) return r;
  // FSKTokenPath holds device and slot number for token keys and is empty for disk keys.
  if (slot == -1) {
    FSKTokenPath.clear();
  } else {
    FSKTokenPath = UP.KeyDevice + std::to_string(slot);
    Log("Keys loaded for " + FSKTokenPath);
  }
  std::string keyFile;
  if (FindSKeyFile(slot != -1, path, keyFile, FSelf_SK, Node, FSKContainer, UP.CCErrorFile,
                   UP.DeviceScanDepth))
    return 0;
  // A miss drops the container, so the next ReadSK loads again rather than cloning a container
  // with no matching key.
  FPSE_CTX_free(FSKContainer);
  FSKContainer = nullptr;
  return kErrNoPrivKey;
}

void TCCom3x_DLL::ClearSKCash() {
  Log("ClearSKCash");
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  if (FSKContainer && FPSE_CTX_free) FPSE_CTX_free(FSKContainer);
  FSKContainer = nullptr;
  Wipe(&FSelf_SK, sizeof(FSelf_SK));
  // Zeroing both stamps makes the next ReadSK's Within checks fail, so the keys are loaded afresh.
  LRKtime = LOKtime = TCacheTime{};
}

int32_t TCCom3x_DLL::ReadSK(const TCCom3x_UserParam& UP, std::string& UID, ccom::opaque_priv_key_t& SK,
                            ccom::PSE_CTX*& Clone) {
  Clone = nullptr;
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  const TCacheTime now = Now();
  // The cache is kept only when both timeouts are non-zero and both stamps lie within them, and
  // also within the timeouts in force when they were stamped. Example: with LRK_TO 600 both now
  // and when stamped at 36000 seconds, and the LOK part holding, the cache is kept at 36300 on the
  // same date and cleared at 36660 or on any later date.
  const bool keep = UP.LRK_TO != 0 && Within(now, LRKtime, UP.LRK_TO) && UP.LOK_TO != 0 &&
                    Within(now, LOKtime, UP.LOK_TO) && PreviousLRKtime != 0 &&
                    Within(now, LRKtime, PreviousLRKtime) && PreviousLOKtime != 0 &&
                    Within(now, LOKtime, PreviousLOKtime);
  if (!keep) {
    Log("ReadSK - reset keys by timeout");
    ClearSKCash();
  }
  TCCom3x_CashNode node;
  bool haveNode = false, created = false;
  {
    std::lock_guard<std::recursive_mutex> pk(PKSection);
    // PKSection is taken inside SKSection, the order ResetCash also uses.
    UID = FCurrentUID;
  }
  if (UID.empty()) {
    const int32_t r = GetCurrentSelfPKey(UP, node, created);
    if (r != 0) return r;
    UID = node.UID;
    haveNode = true;
  }
  int32_t r = 0;
  if (!FSKContainer) {
    if (!haveNode) {
      r = GetCurrentSelfPKey(UP, node, created);
      if (r != 0) return r;
      haveNode = true;
    }
    r = CreateSKCash(node, UP);
    // Retried once, and only when this call did not just build the public cache and an own public
    // key path is set.
    if (r == kErrNoPrivKey && !created && !UP.UserPKey.empty()) {
      // The own public key may have been replaced on disk: read the public keys once more.
      std::lock_guard<std::recursive_mutex> pk(PKSection);
      ClearPKCash();
      r = CreatePKCash(UP);
      if (r != 0) return r;
      r = GetCurrentSelfPKey(UP, node, created);
      if (r != 0) return r;
      UID = node.UID;
      r = CreateSKCash(node, UP);
    }
    // The load time and its timeout are stamped only on a fresh load; a kept container keeps its
    // first load time.
    if (r == 0) {
      PreviousLRKtime = UP.LRK_TO;
      LRKtime = now;
    }
  }
  if (r != 0) return r;
  // Each successful call hands out a new clone and refreshes the use stamp; the caller frees the
  // clone and wipes the key with FreeSelfSK.
  r = GetSelfSK(UP.CCErrorFile, SK, Clone);
  if (r == 0) {
    PreviousLOKtime = UP.LOK_TO;
    LOKtime = now;
  }
  return r;
}

int32_t TCCom3x_DLL::WriteSKeyFile(const std::string& Device, const std::string& SKeyPath,
                                   const ccom::opaque_priv_key_t& SK, int32_t Slot,
                                   const std::u16string& ErrFile, int32_t Depth) {
  // Token storage needs both a token key folder and a token device; anything else is written to
  // the KEYS subfolder on disk.
  if (IsTokenKeyDir(SKeyPath) && IsTokenDevice(Device)) {
    std::string file;
    // Candidates run over the hex names 2 to Depth+1; the first for which FCADB_file_exists
    // returns 0 is used.
    for (int32_t i = 2; i <= Depth + 1; ++i) {
      const std::string candidate =
          Device + std::to_string(Slot) + ":/" + WithoutTrailingBackslash(SKeyPath) + "/DDDD/" + HexName(i);
      Logf("Find free filename(secret) on token... Check %s  file.", candidate.c_str());
      if (FCADB_file_exists(candidate.c_str()) == 0) {
        file = candidate;
        Logf("SUCCESS Find free filename(secret) on token. Filename = %s", file.c_str());
        break;
      }
    }
    if (file.empty()) {
      Log("Write secret file finished.");
      return kErrTokenPrivFull;
    }
    Logf("Try to write secret file %s (%d bytes) from token.", file.c_str(), 36);
    const int32_t n = FCADB_write_file(file.c_str(), &SK, sizeof(SK));
    Logf("Write secret file %s finished. Writed %d bytes", file.c_str(), n);
    if (n == static_cast<int32_t>(sizeof(SK))) {
      Log("Write secret file finished.");
      return 0;
    }
    GetToolkitError(ErrFile);
    return kErrTokenPrivWrite;
  }
  const std::u16string folder =
      plat::IncludeTrailingDelimiter(Wide(SKeyPath)) + u"KEYS" + plat::kPathDelimiter;
  if (!plat::DirectoryExists(folder)) fnd::ForceFolder(folder);
  // The folder is checked again after ForceFolder, so a failed creation returns kErrKeyFolder.
  if (!plat::DirectoryExists(folder)) return kErrKeyFolder;
  char name[32];
  // Example: next number 7 gives sk000007.sec.
  std::snprintf(name, sizeof(name), "sk%.6d.sec", fnd::GetNextFileNumber(folder, u"sk*.sec"));
  const std::u16string file = folder + Wide(name);
  // The key file is written whole or not at all, readable by its owner only.
  const std::u16string temp = file + u".tmp";
  std::FILE* f = plat::OpenOwnerOnlyFile(temp);
  bool ok = f && std::fwrite(&SK, 1, sizeof(SK), f) == sizeof(SK);
  // The result of fclose counts too, so an error that shows only when the file is closed still
  // fails the write.
  if (f) ok = std::fclose(f) == 0 && ok;
  ok = ok && plat::RenameFile(temp, file);
  if (!ok) {
    plat::RemoveFile(temp);
    return kErrPrivNotWritten;
  }
  return 0;
}

// Locates the file holding the private key that matches the own public key, using its own
// container and a scratch key that is wiped afterwards, and leaves the cache untouched.
int32_t TCCom3x_DLL::GetSecKeyPath(const TCCom3x_UserParam& UP, int32_t& Slot, std::string& SKeyPath) {
  ccom::PSE_CTX* ctx = FPSE_CTX_new();
  if (!ctx) {
    const int32_t code = GetToolkitError(UP.CCErrorFile);
    return code ? code : kErrBadArg;
  }
  TCCom3x_CashNode node;
  bool created = false;
  int32_t r = GetCurrentSelfPKey(UP, node, created);
  std::string path;
  if (r == 0) r = ReadKeyContainer(ctx, UP, Slot, path);
  if (r == 0) {
    ccom::opaque_priv_key_t scratch{};
    r = FindSKeyFile(Slot != -1, path, SKeyPath, scratch, node, ctx, UP.CCErrorFile, UP.DeviceScanDepth)
            ? 0
            : kErrNoPrivKey;
    Wipe(&scratch, sizeof(scratch));
  }
  FPSE_CTX_free(ctx);
  return r;
}

int32_t TCCom3x_DLL::DeleteSelfKey(const TCCom3x_UserParam& UP, eng::TDelKeyRequestFunc AskDelKeyRequest,
                                   const void* aData, int32_t aSize) {
  Log("DeleteSelfKey - start");
  int32_t slot = -1;
  std::string path;
  int32_t r = GetSecKeyPath(UP, slot, path);
  if (r != 0) {
    Logf("DeleteSelfKey - error %d detect key file", r);
    return r;
  }
  if (AskDelKeyRequest) {
    const std::u16string name = Wide(path);
    if (AskDelKeyRequest(name.c_str(), aData, aSize) != 1) {
      Logf("DeleteSelfKey - delete key %s not confirmed", path.c_str());
      // A declined request is no error: 0 comes back and the key stays.
      return 0;
    }
  }
  if (slot == -1) {
    // A key file that stays on disk is no deletion.
    const std::u16string file = Wide(path);
    // Only something still present at the path makes a failed removal an error; a file already
    // gone counts as deleted.
    if (!plat::RemoveFile(file) && (plat::FileExists(file) || plat::DirectoryExists(file)))
      r = kErrNotRemoved;
  } else if (FCADB_erase_file(path.c_str()) < 1) {
    // A toolkit error of 0 still reports kErrNotRemoved.
    r = GetToolkitError(UP.CCErrorFile);
    if (r == 0) r = kErrNotRemoved;
  }
  if (r != 0)
    Logf("DeleteSelfKey - error %d delete key %s", r, path.c_str());
  else
    Logf("DeleteSelfKey - key %s deleted", path.c_str());
  return r;
}

}  // namespace comcrypt
