// Encryption for several correspondents: the message key wrapped per recipient under a key-encryption
// key from GOST R 34.10-2001 key agreement, the block layout, and the sender-side cache of the ephemeral
// key and the key-encryption keys.
#include <cstring>
#include <vector>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "ccom3x_dll.h"

namespace comcrypt {

namespace {

// Writes through a volatile pointer so that zeroing key material is not dropped as a store to
// memory that is never read again.
void Wipe(void* data, std::size_t size) {
  volatile uint8_t* p = static_cast<uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// Appends the value as four bytes, least significant first: 3 becomes 03 00 00 00 and -1 becomes
// FF FF FF FF. The block header of EncryptBuffer is written in this order.
void PutInt(std::vector<uint8_t>& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Wipes a secret buffer when it leaves scope.
struct TSecret {
  std::vector<uint8_t> Bytes;
  explicit TSecret(std::size_t n) : Bytes(n) {}
  // Wiping in the destructor covers every return path, so the early returns in EncryptBuffer and
  // DecryptBuffer leave no key or plaintext in freed memory.
  ~TSecret() { Wipe(Bytes.data(), Bytes.size()); }
  uint8_t* data() { return Bytes.data(); }
};

}  // namespace

// Names are matched ignoring case, so "gfb" selects the feedback mode. Any other name, including
// an empty one, gives kErrMode and leaves Mode unchanged.
int32_t TCCom3x_DLL::GetEncryptMode(const std::u16string& Name, int32_t& Mode) {
  if (plat::CompareText(Name, u"GAMMA", true) == 0) {
    Mode = ccom::kModeGamma;
    return 0;
  }
  if (plat::CompareText(Name, u"GFB", true) == 0) {
    Mode = ccom::kModeGammaFeedback;
    return 0;
  }
  return kErrMode;
}

// One context runs the cipher over Len bytes from InBuf into OutBuf and is freed on every path
// once it exists. The first failing toolkit result ends the loop and is returned.
int32_t TCCom3x_DLL::CryptBuffer(const std::u16string& ErrFile, int32_t Mode, bool Encrypt,
                                 const uint8_t* Key, const uint8_t* Vector, const uint8_t* InBuf,
                                 uint8_t* OutBuf, int32_t Len) {
  ccom::GOSTE_CTX* ctx = FGOSTE_new();
  if (!ctx) return GetToolkitError(ErrFile);
  int32_t r =
      CheckToolkitResult(FGOSTE_init(ctx, Mode, Encrypt ? 1 : 0, Key, Vector, ccom::kCipherSbox), ErrFile, 1);
  int32_t done = 0;
  while (r == 0 && done < Len) {
    // With Mode 0 the data goes in 8 bytes per update; otherwise the rest goes in one update. With
    // Len 0 no update is made and the result of init is returned.
    const int32_t step = Mode == 0 ? 8 : Len - done;
    r = CheckToolkitResult(FGOSTE_update(ctx, InBuf + done, OutBuf + done, step), ErrFile, step);
    done += step;
  }
  FGOSTE_free(ctx);
  return r;
}

int32_t TCCom3x_DLL::CalcMac(const std::u16string& ErrFile, const uint8_t* Data, int32_t Len,
                             const uint8_t* Key, uint8_t* Mac) {
  ccom::GOSTE_CTX* ctx = FGOSTE_new();
  if (!ctx) return GetToolkitError(ErrFile);
  int32_t r =
      CheckToolkitResult(FGOSTE_init(ctx, ccom::kModeMac, 1, Key, nullptr, ccom::kCipherSbox), ErrFile, 1);
  if (r == 0) r = CheckToolkitResult(FGOSTE_mac_update(ctx, Data, Len), ErrFile, Len);
  if (r == 0) r = CheckToolkitResult(FGOSTE_mac_final(ctx, Mac, 32), ErrFile, ccom::kMacSize);
  FGOSTE_free(ctx);
  return r;
}

// The key-encryption key is the digest of the shared secret followed by 32 zero bytes. Sender and
// recipient both derive it here, so both feed the same input in the same order.
int32_t TCCom3x_DLL::HashSharedKey(const std::u16string& ErrFile, const uint8_t* Secret, int32_t Len,
                                   uint8_t* KEK) {
  static const uint8_t kZeros[32] = {};
  ccom::GOSTH_CTX* ctx = FGOSTH_new();
  if (!ctx) return GetToolkitError(ErrFile);
  int32_t r = CheckToolkitResult(FGOSTH_hash_init(ctx, nullptr, ccom::kHashSbox), ErrFile, 1);
  if (r == 0) r = CheckToolkitResult(FGOSTH_update(ctx, Secret, Len), ErrFile, Len);
  if (r == 0) r = CheckToolkitResult(FGOSTH_update(ctx, kZeros, 32), ErrFile, 32);
  if (r == 0) r = CheckToolkitResult(FGOSTH_final(ctx, KEK), ErrFile, ccom::kDigestSize);
  FGOSTH_free(ctx);
  return r;
}

// Returns a recipient's cached key, or derives it from the sender's ephemeral key and the
// recipient's public key. The whole call holds FCKeySection, so the ephemeral key and the cache
// change together.
int32_t TCCom3x_DLL::GetCommonKey(const TCCom3x_UserParam& UP, const std::string& UID, uint8_t* KEK) {
  std::lock_guard<std::recursive_mutex> hold(FCKeySection);
  // The UID lookup ignores case, so "abc" and "ABC" share one cache entry.
  for (const TCKey& key : FCKeyList)
    if (plat::CompareAnsiText(key.UID, UID, true) == 0) {
      std::memcpy(KEK, key.KEK, 32);
      return 0;
    }
  // One ephemeral pair serves every recipient until ClearCommonKeyCash. Its public half lands in
  // FCurveKey, which EncryptBuffer copies into each block.
  if (!FDHA) {
    FDHA = FECGOST_DH_new(ccom::kParamSet2001);
    if (!FDHA) return GetToolkitError(UP.CCErrorFile);
    int32_t len = ccom::kPublicKeySize;
    const int32_t r = CheckToolkitResult(
        FECGOST_DH_generate_key(FDHA, nullptr, nullptr, nullptr, FCurveKey, &len, 0), UP.CCErrorFile, 1);
    // A failed generation leaves no half-made pair, so the next call starts over.
    if (r != 0) {
      FECGOST_DH_free(FDHA);
      FDHA = nullptr;
      Wipe(FCurveKey, sizeof(FCurveKey));
      return r;
    }
  }
  TCCom3x_CashNode node;
  int32_t r = ReadPK(UP, UID, true, node);
  if (r != 0) return r;
  TSecret secret(32);
  int32_t len = 32;
  r = CheckToolkitResult(FECGOST_DH_compute_key(FDHA, node.PKeysBody, secret.data(), &len), UP.CCErrorFile,
                         1);
  if (r == 0) r = HashSharedKey(UP.CCErrorFile, secret.data(), 32, KEK);
  if (r != 0) return r;
  // The list holds its own copy, so the local entry's KEK is wiped once it has been pushed.
  TCKey entry{UID, {}};
  std::memcpy(entry.KEK, KEK, 32);
  FCKeyList.push_back(entry);
  Wipe(entry.KEK, 32);
  return 0;
}

// This is the recipient side of the agreement. A DH object is set up from the own container's
// private key and own public key, then combined with the block's ephemeral public key to give the
// secret the sender hashed.
int32_t TCCom3x_DLL::GetCommonKeyForDecrypt(const TCCom3x_UserParam& UP, const TCCom3x_CashNode& OwnNode,
                                            const uint8_t* EphemeralKey, uint8_t* KEK) {
  std::string uid;
  ccom::opaque_priv_key_t sk{};
  ccom::PSE_CTX* clone = nullptr;
  int32_t r = ReadSK(UP, uid, sk, clone);
  if (r != 0) return r;
  ccom::ECGOST_DH* dh = FECGOST_DH_new(ccom::kParamSet2001);
  if (!dh) {
    r = GetToolkitError(UP.CCErrorFile);
  } else {
    // The public output of this call goes to scratch and is not used further.
    uint8_t scratch[ccom::kPublicKeySize];
    int32_t len = ccom::kPublicKeySize;
    r = CheckToolkitResult(
        FECGOST_DH_generate_key(dh, FPSE_CTX_get_pse(clone), &sk, OwnNode.PKeysBody, scratch, &len, 0),
        UP.CCErrorFile, 1);
    TSecret secret(32);
    int32_t keyLen = 32;
    if (r == 0)
      r = CheckToolkitResult(FECGOST_DH_compute_key(dh, EphemeralKey, secret.data(), &keyLen), UP.CCErrorFile,
                             1);
    if (r == 0) r = HashSharedKey(UP.CCErrorFile, secret.data(), 32, KEK);
    FECGOST_DH_free(dh);
  }
  // This runs on each path after ReadSK succeeded, whether or not the DH object was made.
  FreeSelfSK(clone, &sk);
  return r;
}

// After this call, the next GetCommonKey makes a new ephemeral pair and derives every KEK anew.
void TCCom3x_DLL::ClearCommonKeyCash() {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLogUtf8("ClearCommonKeyCash");
  std::lock_guard<std::recursive_mutex> hold(FCKeySection);
  for (TCKey& key : FCKeyList) Wipe(key.KEK, sizeof(key.KEK));
  FCKeyList.clear();
  if (FDHA && FECGOST_DH_free) FECGOST_DH_free(FDHA);
  FDHA = nullptr;
  Wipe(FCurveKey, sizeof(FCurveKey));
}

int32_t TCCom3x_DLL::GetRandomBytes(const TCCom3x_UserParam& UP, uint8_t* Buf, int32_t Count) {
  // The own container is opened and released here only to start the generator; its key is not
  // used.
  if (FPSE_rand_inited() == 0) {
    // Opening the own container initialises the toolkit's generator.
    std::string uid;
    ccom::opaque_priv_key_t sk{};
    ccom::PSE_CTX* clone = nullptr;
    const int32_t r = ReadSK(UP, uid, sk, clone);
    FreeSelfSK(clone, &sk);
    if (r != 0) return r;
  }
  return CheckToolkitResult(FRAND_bytes(Buf, Count), UP.CCErrorFile, Count);
}

// A block gains 291 bytes per recipient plus 351 over its data, so 2 recipients give 2*291+351 =
// 933. A negative count, or one whose sum passes INT32_MAX, gives kErrNoData.
int32_t TCCom3x_DLL::GetMaxEncodeAddition(int32_t AbonentCount) {
  // Counted in 64 bits: a list so long that its room exceeds what a size can say is refused, the same
  // answer an encryption for it gets.
  const int64_t room = int64_t{AbonentCount} * 291 + 351;
  return AbonentCount < 0 || room > INT32_MAX ? kErrNoData : static_cast<int32_t>(room);
}

// Encrypts in place, so the caller's buffer must hold aBufSize plus GetMaxEncodeAddition for the
// recipient count. The block holds the count, the mode and the own UID with NUL. Then comes, per
// recipient, its UID with NUL, the key MAC and the wrapped key. Last come the vector, the data
// MAC, the ephemeral public key and the ciphertext.
int32_t TCCom3x_DLL::EncryptBuffer(const TCCom3x_UserParam& UP, const std::u16string& aMode,
                                   const std::string& aEncryptFor, void* aBuffer, int32_t& aBufSize) {
  int32_t mode = 0;
  int32_t r = GetEncryptMode(aMode, mode);
  if (r != 0) return r;
  if (aBufSize < 0 || (!aBuffer && aBufSize > 0)) return kErrNoData;
  std::vector<std::u16string> recipients;
  fnd::DecodeUIDsList(plat::AnsiToUtf16(aEncryptFor), recipients);
  if (recipients.empty()) return kErrNoRecipients;
  // The block grows by at most the header for these recipients: a size that cannot is refused unread.
  if (int64_t{aBufSize} + int64_t{291} * static_cast<int64_t>(recipients.size()) + 351 > INT32_MAX)
    return kErrNoData;
  // A fresh message key and vector are drawn on each call. The same vector wraps each recipient's
  // key and encrypts the data.
  TSecret messageKey(32);
  uint8_t vector[8];
  r = GetRandomBytes(UP, messageKey.data(), 32);
  if (r == 0) r = GetRandomBytes(UP, vector, 8);
  if (r != 0) return r;
  std::string own;
  r = GetSelfUID(UP, own);
  if (r != 0) return r;
  std::vector<uint8_t> out;
  out.reserve(static_cast<std::size_t>(GetMaxEncodeAddition(static_cast<int32_t>(recipients.size()))) +
              static_cast<std::size_t>(aBufSize));
  PutInt(out, static_cast<int32_t>(recipients.size()));
  PutInt(out, mode);
  out.insert(out.end(), own.begin(), own.end());
  out.push_back(0);
  for (const std::u16string& wide : recipients) {
    const std::string uid = plat::Utf16ToAnsi(wide);
    TSecret kek(32);
    r = GetCommonKey(UP, uid, kek.data());
    if (r != 0) return r;
    uint8_t wrapped[32], mac[4];
    // The message key's MAC under the same KEK lets the recipient tell a wrong key-encryption key
    // from a good one before touching the data.
    r = CryptBuffer(UP.CCErrorFile, mode, true, kek.data(), vector, messageKey.data(), wrapped, 32);
    if (r == 0) r = CalcMac(UP.CCErrorFile, messageKey.data(), 32, kek.data(), mac);
    if (r != 0) return r;
    out.insert(out.end(), uid.begin(), uid.end());
    out.push_back(0);
    out.insert(out.end(), mac, mac + 4);
    out.insert(out.end(), wrapped, wrapped + 32);
  }
  uint8_t mac[4];
  // The data MAC is taken over the plaintext, so DecryptBuffer can check it only after decrypting.
  r = CalcMac(UP.CCErrorFile, static_cast<const uint8_t*>(aBuffer), aBufSize, messageKey.data(), mac);
  if (r != 0) return r;
  out.insert(out.end(), vector, vector + 8);
  out.insert(out.end(), mac, mac + 4);
  {
    // FCurveKey is read under the lock that guards its setting and wiping.
    std::lock_guard<std::recursive_mutex> hold(FCKeySection);
    out.insert(out.end(), FCurveKey, FCurveKey + sizeof(FCurveKey));
  }
  const std::size_t head = out.size();
  out.resize(head + static_cast<std::size_t>(aBufSize));
  r = CryptBuffer(UP.CCErrorFile, mode, true, messageKey.data(), vector, static_cast<const uint8_t*>(aBuffer),
                  out.data() + head, aBufSize);
  if (r != 0) return r;
  // The buffer is overwritten only after every step succeeded. On any failure aBuffer and aBufSize
  // keep their values.
  std::memcpy(aBuffer, out.data(), out.size());
  aBufSize = static_cast<int32_t>(out.size());
  return 0;
}

// Decrypts in place when the current own key is among the recipients. The plaintext replaces the
// block only after both MACs have matched.
int32_t TCCom3x_DLL::DecryptBuffer(const TCCom3x_UserParam& UP, void* aBuffer, int32_t& aBufSize) {
  TCCom3x_CashNode own;
  bool created = false;
  int32_t r = GetCurrentSelfPKey(UP, own, created);
  if (r != 0) return r;
  if (!aBuffer) return kErrCryptBlock;
  TEncryptedBlock block;
  r = ParseEncryptedBlock(static_cast<const uint8_t*>(aBuffer), aBufSize, block);
  if (r != 0) return r;
  const TRecipientEntry* mine = nullptr;
  // UIDs are compared exactly. If a UID is listed twice, the last entry is used.
  for (const TRecipientEntry& entry : block.Entries)
    if (entry.UID == own.UID) mine = &entry;
  if (!mine) return kErrNotRecipient;
  // The recipient check comes first, so a block not meant for this user reports kErrNotRecipient
  // even when its tail is bad.
  if (!block.TailOk) return kErrCryptBlock;
  TSecret kek(32), messageKey(32);
  r = GetCommonKeyForDecrypt(UP, own, block.Ephemeral, kek.data());
  if (r != 0) return r;
  r = CryptBuffer(UP.CCErrorFile, block.Mode, false, kek.data(), block.Vector, mine->EncKey,
                  messageKey.data(), 32);
  if (r != 0) return r;
  uint8_t mac[4];
  r = CalcMac(UP.CCErrorFile, messageKey.data(), 32, kek.data(), mac);
  if (r != 0) return r;
  if (std::memcmp(mac, mine->Mac, 4) != 0) return kErrKeyMac;
  // The plaintext is built in a buffer that is wiped on exit, so a failed data MAC leaves it
  // nowhere.
  TSecret plain(static_cast<std::size_t>(block.CipherLen));
  r = CryptBuffer(UP.CCErrorFile, block.Mode, false, messageKey.data(), block.Vector, block.Cipher,
                  plain.data(), block.CipherLen);
  if (r != 0) return r;
  r = CalcMac(UP.CCErrorFile, plain.data(), block.CipherLen, messageKey.data(), mac);
  if (r != 0) return r;
  if (std::memcmp(mac, block.Mac, 4) != 0) return kErrDataMac;
  std::memcpy(aBuffer, plain.data(), static_cast<std::size_t>(block.CipherLen));
  aBufSize = block.CipherLen;
  return 0;
}

}  // namespace comcrypt
