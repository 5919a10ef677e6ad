// GOST R 34.11-94 hash objects of the stand-in provider, computed by libgcrypt.
#include "csp_answer.h"
#include "csp_gost.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kitcsp {

namespace {

// Both the GOST R 34.11-94 digest and the SHA-256 companion object are 32 bytes.
constexpr DWORD kDigestSize = 32;

constexpr DWORD kStartVector = 1001;  // hash parameter of 0x8028: 32 bytes hashed ahead of the data
constexpr DWORD kOutputBits = 1002;   // hash parameter of 0x8028: the length of the value in bits
constexpr DWORD kOnReader = 20;       // hash parameter of 0x801E: the hashing is done on the reader

// State kept per handle of the rsaenh SHA-256 object. Once Value is filled, by reading or by
// setting it, more data and start parameters are refused.
struct TGostHash {
  gcry_md_hd_t Md = nullptr;
  ALG_ID Alg = kGostHashAlgId;
  DWORD Bytes = kDigestSize;  // the value's length
  bool Started = false;       // data was hashed
  std::vector<BYTE> Value;    // the digest once read, or the value the caller set
  bool OnReader = false;      // hash parameter 20 was set to 1
  std::vector<BYTE> Shown;    // what the reader was given to hash (and shows)
};

// A reader hashing for the provider shows what it hashes: the bytes so far go to KIT_CSP_SHOWN.
void ShowOnReader(const std::vector<BYTE>& data) {
  // With the variable unset nothing is written; otherwise the file is rewritten with all bytes
  // shown so far.
  const std::string file = Env("KIT_CSP_SHOWN");
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

std::map<HCRYPTHASH, TGostHash>& Hashes() {
  static std::map<HCRYPTHASH, TGostHash> hashes;
  return hashes;
}

bool LibgcryptReady() {
  // The static is initialised once, and a failed version check stays false for every later call.
  // Secure memory is turned off before libgcrypt is marked ready for use.
  static const bool ready = [] {
    if (!gcry_check_version(nullptr)) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

// The object's digest (finishing the hash on first read); null when the handle is not a GOST hash.
const std::vector<BYTE>* Digest(HCRYPTHASH hash) {
  // Callers hold Lock().
  auto it = Hashes().find(hash);
  if (it == Hashes().end()) return nullptr;
  // The first read finishes the libgcrypt hash and keeps only Bytes bytes of it. For example,
  // after bit length 128 the value is the first 16 bytes of the 32-byte digest.
  if (it->second.Value.empty()) {
    const unsigned char* d = gcry_md_read(it->second.Md, GCRY_MD_GOSTR3411_CP);
    it->second.Value.assign(d, d + it->second.Bytes);
  }
  return &it->second.Value;
}

// Puts the GOST digest into the rsaenh object behind the handle before it is signed or verified.
bool LoadDigestIntoCompanion(HCRYPTPROV hProv, HCRYPTHASH hHash, BOOL& result, DWORD& code) {
  std::vector<BYTE> value;
  {
    std::lock_guard<std::mutex> guard(Lock());
    const std::vector<BYTE>* digest = Digest(hHash);
    if (!digest) return false;
    value = *digest;
  }
  // A shorter 0x8028 value is padded with zeros: a 16-byte value gets 16 zero bytes to fill the 32
  // the companion holds.
  value.resize(kDigestSize, 0);  // the SHA-256 object behind it holds 32 bytes
  using TSet = BOOL(WINAPI*)(HCRYPTPROV, HCRYPTHASH, DWORD, BYTE*, DWORD);
  auto set = RsaenhEntry<TSet>("CPSetHashParam");
  if (!set || !set(hProv, hHash, HP_HASHVAL, value.data(), 0))
    return Answer(result, code, FALSE, GetLastError());
  // Returning false after a successful load lets rsaenh's own sign or verify run over the loaded
  // value.
  return false;  // rsaenh signs or verifies its object now
}

}  // namespace

bool OwnCall(Tag_CPCreateHash, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV hProv, ALG_ID Algid,
             HCRYPTKEY, DWORD, HCRYPTHASH* phHash) {
  // Other algorithms are left to rsaenh.
  if (Algid != kGostHashAlgId && Algid != kAvestHashAlgId) return false;
  detail = Algid == kGostHashAlgId ? " alg=0x801E" : " alg=0x8028";
  if (!phHash || !LibgcryptReady()) return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_ALGID));
  using TCreate = BOOL(WINAPI*)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*);
  auto create = RsaenhEntry<TCreate>("CPCreateHash");
  // The companion SHA-256 object's handle becomes the caller's handle and the key in Hashes().
  if (!create || !create(hProv, CALG_SHA_256, 0, 0, phHash))
    return Answer(result, code, FALSE, GetLastError());
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_GOSTR3411_CP, 0) != 0) return Answer(result, code, FALSE, NTE_BAD_ALGID);
  std::lock_guard<std::mutex> guard(Lock());
  // operator[] creates the entry with its defaults: 32 bytes, nothing hashed yet, no value.
  TGostHash& hash = Hashes()[*phHash];
  hash.Md = md;
  hash.Alg = Algid;
  return Answer(result, code, TRUE, 0);
}

bool OwnCall(Tag_CPHashData, BOOL& result, DWORD& code, std::string&, HCRYPTPROV, HCRYPTHASH hHash,
             const BYTE* pbData, DWORD dwDataLen, DWORD) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Hashes().find(hHash);
  if (it == Hashes().end()) return false;
  // After the value was read or set, more data fails with NTE_BAD_HASH_STATE.
  if (!it->second.Value.empty()) return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_HASH_STATE));
  if (dwDataLen > 0 && pbData) gcry_md_write(it->second.Md, pbData, dwDataLen);
  it->second.Started = true;
  // In on-reader mode each call appends its data and rewrites the shown file with everything so
  // far.
  if (it->second.OnReader) {
    if (dwDataLen > 0 && pbData) it->second.Shown.insert(it->second.Shown.end(), pbData, pbData + dwDataLen);
    ShowOnReader(it->second.Shown);
  }
  return Answer(result, code, TRUE, 0);
}

bool OwnCall(Tag_CPGetHashParam, BOOL& result, DWORD& code, std::string&, HCRYPTPROV, HCRYPTHASH hHash,
             DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD) {
  std::lock_guard<std::mutex> guard(Lock());
  if (Hashes().find(hHash) == Hashes().end()) return false;
  std::vector<BYTE> value;
  const TGostHash& hash = Hashes()[hHash];
  const DWORD algId = hash.Alg, size = hash.Bytes;
  // The ALGID and HASHSIZE answers are 4-byte DWORDs; after bit length 128, HP_HASHSIZE answers
  // 16.
  if (dwParam == HP_ALGID)
    value.assign(reinterpret_cast<const BYTE*>(&algId), reinterpret_cast<const BYTE*>(&algId) + 4);
  else if (dwParam == HP_HASHSIZE)
    value.assign(reinterpret_cast<const BYTE*>(&size), reinterpret_cast<const BYTE*>(&size) + 4);
  else if (dwParam == HP_HASHVAL)
    value = *Digest(hHash);
  else
    return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_TYPE));
  return AnswerBytes(value.data(), value.size(), pbData, pdwDataLen, result, code);
}

bool OwnCall(Tag_CPSetHashParam, BOOL& result, DWORD& code, std::string& detail, HCRYPTPROV, HCRYPTHASH hHash,
             DWORD dwParam, BYTE* pbData, DWORD) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Hashes().find(hHash);
  if (it == Hashes().end()) return false;
  TGostHash& hash = it->second;
  if (!pbData) return Answer(result, code, FALSE, ERROR_INVALID_PARAMETER);
  if (dwParam == HP_HASHVAL) {
    // Setting the value copies Bytes bytes; after that, reads return it and hashing is refused.
    hash.Value.assign(pbData, pbData + hash.Bytes);
    return Answer(result, code, TRUE, 0);
  }
  // Parameter 20 applies only to 0x801E and only before any data or value. A first byte of 1 turns
  // on-reader mode on; any other value turns it off.
  if (hash.Alg == kGostHashAlgId && dwParam == kOnReader) {
    detail = " param=20 (" + std::to_string(pbData[0]) + ")";
    if (hash.Started || !hash.Value.empty())
      return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_HASH_STATE));
    hash.OnReader = pbData[0] == 1;
    return Answer(result, code, TRUE, 0);
  }
  // Everything else fails with NTE_BAD_TYPE, including 1001 and 1002 on a 0x801E hash.
  if (hash.Alg != kAvestHashAlgId || (dwParam != kStartVector && dwParam != kOutputBits))
    return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_TYPE));
  if (hash.Started || !hash.Value.empty())
    return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_HASH_STATE));
  if (dwParam == kStartVector) {
    // The start vector is fed to libgcrypt as the hash's first 32 bytes; the state check above
    // ensures no data came before it.
    gcry_md_write(hash.Md, pbData, kDigestSize);
    return Answer(result, code, TRUE, 0);
  }
  DWORD bits = 0;
  std::memcpy(&bits, pbData, sizeof bits);
  // The length must be a multiple of 8 from 8 to 256 bits: 128 gives 16 bytes, while 100 fails
  // with NTE_BAD_DATA.
  if (bits == 0 || bits > 8 * kDigestSize || bits % 8 != 0)
    return Answer(result, code, FALSE, static_cast<DWORD>(NTE_BAD_DATA));
  hash.Bytes = bits / 8;
  return Answer(result, code, TRUE, 0);
}

bool OwnCall(Tag_CPSignHash, BOOL& result, DWORD& code, std::string&, HCRYPTPROV hProv, HCRYPTHASH hHash,
             DWORD, LPCWSTR, DWORD, BYTE*, DWORD*) {
  // Sign and verify both copy the GOST value into the companion first; rsaenh then does the work.
  return LoadDigestIntoCompanion(hProv, hHash, result, code);
}

bool OwnCall(Tag_CPVerifySignature, BOOL& result, DWORD& code, std::string&, HCRYPTPROV hProv,
             HCRYPTHASH hHash, const BYTE*, DWORD, HCRYPTKEY, LPCWSTR, DWORD) {
  return LoadDigestIntoCompanion(hProv, hHash, result, code);
}

void AfterCall(Tag_CPDestroyHash, BOOL, HCRYPTPROV, HCRYPTHASH hHash) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Hashes().find(hHash);
  if (it == Hashes().end()) return;
  // This runs after rsaenh destroyed its object; the libgcrypt context is closed with it.
  gcry_md_close(it->second.Md);
  Hashes().erase(it);
}

void AfterCall(Tag_CPDuplicateHash, BOOL result, HCRYPTPROV, HCRYPTHASH hHash, DWORD*, DWORD,
               HCRYPTHASH* phHash) {
  // A failed duplicate leaves no new handle to track.
  if (!result || !phHash) return;
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Hashes().find(hHash);
  if (it == Hashes().end()) return;
  TGostHash copy;
  // gcry_md_copy gives the duplicate its own context, so the two hashes can take different further
  // data.
  if (gcry_md_copy(&copy.Md, it->second.Md) != 0) return;
  copy.Alg = it->second.Alg;
  copy.Bytes = it->second.Bytes;
  copy.Started = it->second.Started;
  copy.Value = it->second.Value;
  Hashes()[*phHash] = std::move(copy);
}

}  // namespace kitcsp
