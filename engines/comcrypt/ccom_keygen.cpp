// Key generation and key replacement: a whole key set made locally, a further key pair in an existing
// container for remote generation, the pending public key and its replacement of the own key.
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
void Wipe(void* data, std::size_t size) {
  volatile uint8_t* p = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}
// Compares ignoring case.
bool EqualNoCase(std::string_view a, std::string_view b) { return plat::CompareAnsiText(a, b, true) == 0; }
std::string Upper(const std::string& text) { return plat::Utf16ToAnsi(plat::UpperCase(Wide(text))); }

// The private key's bytes are wiped when it goes out of scope.
struct TPrivateKey {
  ccom::opaque_priv_key_t Key{};
  ~TPrivateKey() { Wipe(&Key, sizeof(Key)); }
};

// A generation that failed after the previous key set was copied aside puts that set back, so that the
// installation keeps a key set that signs and no copy of the failed attempt.
void PutBackKeptKeySet(const TKeptKeySet& kept) {
  if (kept.Copy.empty()) return;
  if (PutKeySetBack(kept))
    Logf("Generate_GOST2001_KeyPair - previous key set put back from %s",
         plat::Utf16ToAnsi(kept.Copy).c_str());
  else
    Logf("Generate_GOST2001_KeyPair - previous key set not put back, kept in %s",
         plat::Utf16ToAnsi(kept.Copy).c_str());
}

// Path of the pending public key: newpkey.dat in the KEYS folder of SKeyPath.
std::u16string PendingKeyFile(const std::string& SKeyPath) {
  return plat::IncludeTrailingDelimiter(Wide(SKeyPath)) + u"KEYS" + plat::kPathDelimiter + u"newpkey.dat";
}

}  // namespace

// Makes a new container and a GOST R 34.10-2001 key pair, builds the public-key image signed by
// the new private key, then writes the container and the private key file. It returns -4 without a
// UID and -5 for any GOST type but 1.
int32_t TCCom3x_DLL::Generate_GOST2001_KeyPair(TCCom3x_KeyGenParam& KG, uint8_t* Buf, int32_t& Slot,
                                               int32_t& Size, TKeptKeySet* Kept) {
  TCCom3x_CashNode node;
  node.UID = KG.UID;
  node.Subject = KG.Subject;
  node.GostType = KG.GOST;
  if (node.UID.empty()) return -4;
  if (KG.GOST != 1) return -5;
  ccom::PSE_CTX* ctx = FPSE_CTX_new();
  if (!ctx) return GetToolkitError(KG.CCErrorFile);
  TPrivateKey priv;
  int32_t r = 0;
  const bool onToken = IsTokenDevice(KG.KeyDevice);
  const bool tokenDir = onToken && IsTokenKeyDir(KG.SKeyPath);
  std::string path;
  if (onToken) {
    const TTokenPasswordCallbacks& callbacks = TokenPasswordCallbacks();
    // On a token the PIN must come from a registered callback or the loaded VK library. Without
    // either, the result is kErrNoPinSource and no toolkit call follows.
    if (!callbacks.Extended && !callbacks.Simple && !smartcard::LoadVKDLL()) r = kErrNoPinSource;
    // A serial number selects the slot, which is written into KG.TokenSlot.
    if (r == 0 && !KG.SerialNo.empty())
      r = GetSlotNumberForTokenObject(KG.KeyDevice, "", -1, KG.SerialNo, false, KG.TokenSlot);
    path = TokenRootPath(KG.KeyDevice, KG.TokenSlot);
    if (IsTokenKeyDir(KG.SKeyPath)) path += WithoutTrailingBackslash(KG.SKeyPath);
  } else {
    path = KG.SKeyPath;
  }
  // step keeps the first failure in r and reports whether everything so far succeeded. Each
  // toolkit call below is made only while r is 0.
  auto step = [&](int32_t result) {
    if (r == 0) r = CheckToolkitResult(result, KG.CCErrorFile, 1);
    return r == 0;
  };
  if (r == 0) {
    Logf("Generate_GOST2001_KeyPair - PSE_CTX_Set_path = %s", path.c_str());
    if (step(FPSE_CTX_set_path(ctx, path.c_str(), -1))) {
      Log("Generate_GOST2001_KeyPair - FPSE_CTX_Set_rand_callback");
      step(FPSE_CTX_set_rand_callback(ctx, &TestBiologicRandomizer));
    }
    if (r == 0) {
      Log("Generate_GOST2001_KeyPair - FPSE_CTX_Generate");
      step(FPSE_CTX_generate(ctx));
    }
    if (r == 0) {
      node.PKeysSize = 65;
      Log("Generate_GOST2001_KeyPair - FECGOST_generate_key");
      step(FECGOST_generate_key(FPSE_CTX_get_pse(ctx), ccom::kParamSet2001, &priv.Key, node.PKeysBody,
                                &node.PKeysSize, 0));
    }
  }
  // n starts as Buf's capacity and becomes the image length. The self-signature covers exactly
  // those n bytes, and the final image is built again below from the signed node.
  int32_t n = Size;
  if (r == 0) r = NodeToKeyBuffer(node, Buf, n);
  if (r == 0) {
    Log("Generate_GOST2001_KeyPair - GetPureSign2001");
    node.SignSize = 64;
    r = GetPureSign2001(KG.CCErrorFile, ctx, priv.Key, Buf, n, node.Signature, node.SignSize);
  }
  TKeptKeySet kept;
  // The set is copied aside after the in-memory steps and before FPSE_CTX_write replaces files, so
  // an earlier failure copies nothing. A token generation keeps nothing aside.
  if (r == 0 && !onToken) {
    // A key set already in the folder is about to be overwritten: a copy of it stays usable aside.
    const std::string own = IsTokenDevice(KG.PKeyFilename) ? std::string() : KG.PKeyFilename;
    if (!KeepKeySetAside(Wide(KG.SKeyPath), Wide(own), kept))
      r = kErrKeyFolder;
    else if (!kept.Copy.empty())
      Logf("Generate_GOST2001_KeyPair - previous key set kept in %s", plat::Utf16ToAnsi(kept.Copy).c_str());
  }
  if (r == 0) {
    Log("Generate_GOST2001_KeyPair - FPSE_CTX_Write 1");
    if (FPSE_CTX_write(ctx) != 1) {
      r = GetToolkitError(KG.CCErrorFile);
      // Only for device "ETOKEN" (any case) does error 24 on the first write earn a second write,
      // whose result decides.
      if (r == 24 && Upper(KG.KeyDevice) == "ETOKEN") {
        Log("Generate_GOST2001_KeyPair - FPSE_CTX_Write 2");
        r = 0;
        step(FPSE_CTX_write(ctx));
      }
    }
  }
  if (r == 0) {
    // Off a token key folder, Slot stays -1. On one, it is the known slot or the slot found
    // holding SKeyPath, and finding none fails the generation.
    Slot = -1;
    if (tokenDir) {
      if (KG.TokenSlot >= 0)
        Slot = KG.TokenSlot;
      else
        GetSlotNumberForTokenObject(KG.KeyDevice, KG.SKeyPath, -1, KG.SerialNo, true, Slot);
      if (Slot == -1) r = kErrTokenPrivWrite;
    }
  }
  if (r == 0) {
    Log("Generate_GOST2001_KeyPair - WriteSKeyFile");
    r = WriteSKeyFile(KG.KeyDevice, KG.SKeyPath, priv.Key, Slot, KG.CCErrorFile, KG.DeviceScanDepth);
  }
  if (r == 0) r = GetPKeyBufferByNode(node, Buf, Size);
  FPSE_CTX_free(ctx);
  // On failure the kept set goes back. On success it passes to the caller, who can still undo it
  // if a later step fails, as GenerateNewKey does.
  if (r != 0)
    PutBackKeptKeySet(kept);
  else if (Kept)
    *Kept = std::move(kept);
  Logf("Generate_GOST2001_KeyPair - Result = %d", r);
  return r;
}

// Size is queried in two calls. A null Buf only reports kMaxKeyFileSize, and a smaller Size
// reports it together with kErrBufferSmall.
int32_t TCCom3x_DLL::GenerateNewKeyBuffer(TCCom3x_KeyGenParam& KG, uint8_t* Buf, int32_t& Slot, int32_t& Size,
                                          TKeptKeySet* Kept) {
  if (!Buf) {
    Size = kMaxKeyFileSize;
    return 0;
  }
  if (Size < kMaxKeyFileSize) {
    Size = kMaxKeyFileSize;
    return kErrBufferSmall;
  }
  return Generate_GOST2001_KeyPair(KG, Buf, Slot, Size, Kept);
}

int32_t TCCom3x_DLL::GenerateNewKey(TCCom3x_KeyGenParam& KG) {
  int32_t size = 0, slot = -1;
  GenerateNewKeyBuffer(KG, nullptr, slot, size);
  std::vector<uint8_t> image(static_cast<std::size_t>(size));
  TKeptKeySet kept;
  int32_t r = GenerateNewKeyBuffer(KG, image.data(), slot, size, &kept);
  if (r != 0) return r;
  // A public key bound for the same token goes to AAAA in its key folder. Both names must name one
  // device, ignoring case. A token key device kept nothing aside, so nothing is put back on this
  // path.
  if (IsTokenDevice(KG.PKeyFilename) && IsTokenDevice(KG.KeyDevice) && IsTokenKeyDir(KG.SKeyPath)) {
    if (!EqualNoCase(KG.PKeyFilename, KG.KeyDevice)) return kErrTokenDevices;
    const std::string path =
        TokenRootPath(KG.KeyDevice, slot) + WithoutTrailingBackslash(KG.SKeyPath) + "/AAAA";
    Logf("Try to save self pkey %s to token.", path.c_str());
    // Without the loaded write function n is 0, which counts as failure for any non-empty image.
    const int32_t n = FCADB_write_file ? FCADB_write_file(path.c_str(), image.data(), size) : 0;
    Logf("SUCCESS save self pkey %s to token. Writed %d bytes.", path.c_str(), n);
    if (n != size) {
      GetToolkitError(KG.CCErrorFile);
      return kErrTokenWrite;
    }
    return 0;
  }
  // The key set is complete only with its public-key file: without it the copied set goes back.
  if (fnd::SaveBufferToFile(Wide(KG.PKeyFilename), image.data(), size)) return 0;
  PutBackKeptKeySet(kept);
  return kErrPKeyNotStored;
}

// Adds a new key pair to the existing own container, which ReadKeyContainer opens and which also
// sets Slot, then writes the new private key file. NewPubKey gets the new public key and its
// self-signature but is not stored here, while SaveNewPKeyFile keeps it pending.
int32_t TCCom3x_DLL::RegenerateSelfKey(const TCCom3x_UserParam& UP, TCCom3x_CashNode& NewPubKey,
                                       int32_t& Slot) {
  ccom::PSE_CTX* ctx = FPSE_CTX_new();
  if (!ctx) return GetToolkitError(UP.CCErrorFile);
  TPrivateKey priv;
  std::string path;
  int32_t r = ReadKeyContainer(ctx, UP, Slot, path);
  if (r == 0) {
    NewPubKey.PKeysSize = 65;
    r = CheckToolkitResult(FECGOST_generate_key(FPSE_CTX_get_pse(ctx), ccom::kParamSet2001, &priv.Key,
                                                NewPubKey.PKeysBody, &NewPubKey.PKeysSize, 0),
                           UP.CCErrorFile, 1);
  }
  uint8_t image[kMaxKeyFileSize];
  int32_t n = kMaxKeyFileSize;
  if (r == 0) r = NodeToKeyBuffer(NewPubKey, image, n);
  if (r == 0) {
    NewPubKey.SignSize = 64;
    r = GetPureSign2001(UP.CCErrorFile, ctx, priv.Key, image, n, NewPubKey.Signature, NewPubKey.SignSize);
  }
  if (r == 0)
    r = WriteSKeyFile(UP.KeyDevice, UP.UserSKey, priv.Key, Slot, UP.CCErrorFile, UP.DeviceScanDepth);
  FPSE_CTX_free(ctx);
  return r;
}

// Stores a pending public key: on a token at DDDD/0001 in the key folder of the given slot,
// otherwise in KEYS\newpkey.dat. It returns -6 when the file cannot be saved.
int32_t TCCom3x_DLL::SaveNewPKeyFile(const TCCom3x_UserParam& UP, const uint8_t* Buf, int32_t Slot,
                                     int32_t Size) {
  if (IsTokenDevice(UP.KeyDevice) && IsTokenKeyDir(UP.UserSKey)) {
    const std::string path =
        TokenRootPath(UP.KeyDevice, Slot) + WithoutTrailingBackslash(UP.UserSKey) + "/DDDD/0001";
    Logf("Try to save new pkey %s to token.", path.c_str());
    // Token objects are never overwritten: a second start replaces the pending key of the first.
    if (FCADB_erase_file && FCADB_access && FCADB_access(path.c_str(), ccom::kAccessRead) != 0)
      FCADB_erase_file(path.c_str());
    const int32_t n = FCADB_write_file ? FCADB_write_file(path.c_str(), Buf, Size) : 0;
    if (n == Size) {
      Logf("SUCCESS save new pkey %s to token. Writed %d bytes.", path.c_str(), n);
      return 0;
    }
    GetToolkitError(UP.CCErrorFile);
    return kErrTokenWrite;
  }
  return fnd::SaveBufferToFile(PendingKeyFile(UP.UserSKey), Buf, Size) ? 0 : -6;
}

int32_t TCCom3x_DLL::GetNodeByNewPKeyFile(const TCCom3x_UserParam& UP, TCCom3x_CashNode& Node) {
  if (IsTokenDevice(UP.KeyDevice) && IsTokenKeyDir(UP.UserSKey)) {
    const std::string folder = WithoutTrailingBackslash(UP.UserSKey) + "/DDDD/";
    int32_t slot = -1;
    // Searches for the slot holding the DDDD folder, and gives kErrTokenRead when none is found.
    GetSlotNumberForTokenObject(UP.KeyDevice, folder, UP.TokenSlot, UP.SerialNo, true, slot);
    if (slot == -1) return kErrTokenRead;
    return InitCashNodeByTokenFile(UP.CCErrorFile, slot, Node, folder + "0001", UP.KeyDevice);
  }
  return InitCashNodeByFile(PendingKeyFile(UP.UserSKey), Node);
}

// Makes a new public-key image the own key. The image must parse, and the own container must hold
// its private key, else kErrNoPrivKey. The current own image is read first so that it can be
// restored or passed on.
int32_t TCCom3x_DLL::CheckForSKeyAndReplacePKey(const TCCom3x_UserParam& UP, const uint8_t* Buf,
                                                int32_t Size) {
  TCCom3x_CashNode newNode;
  int32_t r = InitCashNodeByBuffer(Buf, Size, newNode);
  if (r != 0) return r;
  ccom::PSE_CTX* ctx = FPSE_CTX_new();
  if (!ctx) return GetToolkitError(UP.CCErrorFile);
  int32_t slot = -1;
  std::string path;
  r = ReadKeyContainer(ctx, UP, slot, path);
  if (r == 0) {
    std::string keyFile;
    TPrivateKey scratch;
    if (!FindSKeyFile(slot != -1, path, keyFile, scratch.Key, newNode, ctx, UP.CCErrorFile,
                      UP.DeviceScanDepth))
      r = kErrNoPrivKey;
  }
  FPSE_CTX_free(ctx);
  if (r != 0) return r;
  TCCom3x_CashNode own;
  bool created = false;
  r = GetCurrentSelfPKey(UP, own, created);
  if (r != 0) return r;
  uint8_t oldImage[kMaxKeyFileSize];
  int32_t oldSize = kMaxKeyFileSize;
  r = GetPKeyBufferByNode(own, oldImage, oldSize);
  if (r != 0) return r;

  // SKSection is taken before PKSection.
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  if (!UP.UserPKey.empty()) {
    // The own key held on a token is removed by UID and the new image written under its file name.
    // A short write puts the old image back and returns kErrTokenWrite.
    if (own.TokenFile) {
      const std::string target = TokenRootPath(UP.KeyDevice, slot) + own.Filename;
      RemovePKeyByUID(UP.KeyDevice, slot, true, own.UID, UP.CCErrorFile, nullptr);
      const int32_t n = FCADB_write_file ? FCADB_write_file(target.c_str(), Buf, Size) : 0;
      if (n != Size) {
        GetToolkitError(UP.CCErrorFile);
        // The old image goes back so that the user keeps a public key; nothing else changes.
        if (FCADB_write_file) FCADB_write_file(target.c_str(), oldImage, oldSize);
        ClearPKCash();
        return kErrTokenWrite;
      }
    } else if (!fnd::SaveBufferToFile(Wide(UP.UserPKey), Buf, Size)) {
      return kErrPKeyNotWritten;
    }
    ClearPKCash();
  } else {
    // With no public-key file, the new key lives only in memory: it becomes the current
    // certificate, and it is added to the abonent list without a file name when that list exists.
    FCurrentCertificate = std::make_unique<TCCom3x_CashNode>(newNode);
    FCurrentUID = newNode.UID;
    if (FAbonentList) {
      TCCom3x_CashNode copy = newNode;
      copy.Filename.clear();
      AddAbonent(copy);
    }
  }
  ClearSKCash();
  // Only when the UID changed is the old image passed to IncludePKey, together with whether a
  // public-key file is configured.
  if (own.UID != newNode.UID) IncludePKey(UP, oldImage, !UP.UserPKey.empty(), oldSize);
  return 0;
}

}  // namespace comcrypt
