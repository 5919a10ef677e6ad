#include "osslcrypt.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "cert_codec.h"
#include "opentls_codes.h"
#include "random_sources.h"

namespace opentls {

namespace {

constexpr std::size_t kBlockHeader = 8;   // N and M
constexpr std::size_t kBlockTrailer = 4;  // the offset
constexpr std::size_t kFrameLength = 4;
constexpr std::size_t kCipherBlock = 8;
constexpr int kRc2EffectiveBits = 1024;

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLE32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The key schedules and the initial vector wipe themselves: they hold the session key, expanded or in
// part.
template <class T>
struct TWipedSchedule {
  T Key{};
  ~TWipedSchedule() { SecureWipe(&Key, sizeof(Key)); }
};

// Enciphers (enc 1) or deciphers (enc 0) whole 8-byte blocks in place.
int32_t BlockCipher(const TOpenSSL_DLL& dll, int method, const uint8_t* sessionKey, uint8_t* data,
                    std::size_t size, int enc) {
  const TOpenSSLFunctions& f = dll.F();
  // The session key's first half; the ECB methods never overwrite it.
  TWipedSchedule<std::array<uint8_t, kCipherBlock>> iv;
  std::memcpy(iv.Key.data(), sessionKey, iv.Key.size());
  switch (method) {
    case 2:
    case 3: {
      TWipedSchedule<ossl::RC2_KEY> key;
      f.FRC2_set_key(&key.Key, static_cast<int>(kSessionKeySize), sessionKey, kRc2EffectiveBits);
      if (method == 3) {
        f.FRC2_cbc_encrypt(data, data, static_cast<long>(size), &key.Key, iv.Key.data(), enc);
      } else {
        for (std::size_t i = 0; i < size; i += kCipherBlock)
          f.FRC2_ecb_encrypt(data + i, data + i, &key.Key, enc);
      }
      return 0;
    }
    case 4:
    case 5: {
      if (int32_t rc = dll.CheckRC5Support()) return rc;
      TWipedSchedule<ossl::RC5_32_KEY> key;
      f.FRC5_32_set_key(&key.Key, static_cast<int>(kSessionKeySize), sessionKey, ossl::kRc5_16Rounds);
      if (method == 5) {
        f.FRC5_32_cbc_encrypt(data, data, static_cast<long>(size), &key.Key, iv.Key.data(), enc);
      } else {
        for (std::size_t i = 0; i < size; i += kCipherBlock)
          f.FRC5_32_ecb_encrypt(data + i, data + i, &key.Key, enc);
      }
      return 0;
    }
  }
  return kErrCipherMethod;
}

void Rc4(const TOpenSSL_DLL& dll, const uint8_t* sessionKey, uint8_t* data, std::size_t size) {
  TWipedSchedule<ossl::RC4_KEY> key;
  dll.F().FRC4_set_key(&key.Key, static_cast<int>(kSessionKeySize), sessionKey);
  dll.F().FRC4(&key.Key, size, data, data);
}

}  // namespace

int32_t EncodeAddition(std::size_t recipients) {
  const std::size_t n = std::max<std::size_t>(recipients, 1);
  // A list too long for a 32-bit size to announce its room has no answer.
  if (n > (static_cast<std::size_t>(INT32_MAX) - 24) / kMaxEntrySize) return -1;
  return static_cast<int32_t>(n * kMaxEntrySize + 24);
}

int CipherMethodNumber(std::u16string_view method) {
  static constexpr std::array<std::u16string_view, 5> kNames = {u"RC4", u"RC2_ECB", u"RC2_CBC", u"RC5_ECB",
                                                                u"RC5_CBC"};
  std::u16string upper(method);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (upper == kNames[i]) return static_cast<int>(i + 1);
  return 0;
}

int32_t EncryptDataOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, uint8_t* data, int32_t& size,
                        const std::vector<std::string>& recipients, int method, bool check) {
  const TOpenSSLFunctions& f = dll.F();
  if (method < 1 || method > 5) return kErrCipherMethod;
  if (method >= 4) {
    if (int32_t rc = dll.CheckRC5Support()) return rc;
  }
  if (size < 0 || !data) return -25;
  if (int32_t rc = PrepareRandom()) return rc;
  if (recipients.empty()) return kErrNoRecipient;
  // The block's size is reported in 32 bits: data that leaves no room for the addition is refused
  // before a byte of it is read.
  const int32_t addition = EncodeAddition(recipients.size());
  if (addition < 0 || size > INT32_MAX - addition) return -25;

  // A fresh session key for every call: a key used twice under RC4 would give away the XOR of the two
  // plaintexts.
  TWipedBuffer keyBlock(kKeyBlockSize);
  TOpenSSLRandomGenerator& random = TOpenSSLRandomGenerator::Shared();
  if (!random.GetRandomInBuf(keyBlock.data(), static_cast<int32_t>(kSessionKeySize)))
    return random.FailureCode();
  static const uint8_t kEmpty = 0;
  const std::size_t plainSize = static_cast<std::size_t>(size);
  if (!f.FMD5(plainSize ? data : &kEmpty, plainSize, keyBlock.data() + kSessionKeySize)) return kErrMemory;

  // The header and the recipients' entries come first, apart: the caller's buffer changes only once
  // every key is wrapped, and the data is then enciphered where the block holds it.
  std::vector<uint8_t> out;
  const std::size_t framed =
      method == 1 ? plainSize : (kFrameLength + plainSize) / kCipherBlock * kCipherBlock + kCipherBlock;
  out.reserve(kBlockHeader + recipients.size() * kMaxEntrySize);
  PutLE32(out, static_cast<uint32_t>(recipients.size()));
  PutLE32(out, static_cast<uint32_t>(method));
  for (const std::string& uid : recipients) {
    TX509Ptr cert;
    if (int32_t rc = dll.GetCertificateByUID(param, uid, check, cert)) return rc;
    TEvpPkeyPtr key = OwnPkey(f, f.FX509_get_pubkey(cert.get()));
    TRsaPtr rsa;
    if (int32_t rc = RsaOfKey(f, key.get(), rsa)) return rc;
    const int modulus = f.FRSA_size(rsa.get());
    // The addition the caller was promised holds a 50-character UID and a 1024-byte wrapped key.
    if (uid.size() > 50 || modulus < static_cast<int>(kKeyBlockSize) + 11 ||
        static_cast<std::size_t>(modulus) > kMaxWrappedKeySize)
      return kErrEncryptSize;
    std::vector<uint8_t> wrapped(static_cast<std::size_t>(modulus));
    const int length = f.FRSA_public_encrypt(static_cast<int>(kKeyBlockSize), keyBlock.data(), wrapped.data(),
                                             rsa.get(), ossl::kRsaPkcs1Padding);
    if (length != modulus) {
      TakeLibraryError(f);
      return kErrEncryptSize;
    }
    out.insert(out.end(), uid.begin(), uid.end());
    out.push_back(0);
    PutLE32(out, static_cast<uint32_t>(modulus));
    out.insert(out.end(), wrapped.begin(), wrapped.end());
  }

  const std::size_t offset = out.size();
  uint8_t* const payload = data + offset;
  if (method == 1) {
    std::memmove(payload, data, plainSize);
    Rc4(dll, keyBlock.data(), payload, plainSize);
  } else {
    std::memmove(payload + kFrameLength, data, plainSize);
    PutLE32(payload, static_cast<uint32_t>(plainSize));
    std::memset(payload + kFrameLength + plainSize, 0, framed - kFrameLength - plainSize);
    if (int32_t rc = BlockCipher(dll, method, keyBlock.data(), payload, framed, ossl::kEncrypt)) {
      // Nothing was enciphered: the data goes back where it was and its moved copy is wiped.
      std::memmove(data, payload + kFrameLength, plainSize);
      SecureWipe(data + plainSize, offset + framed - plainSize);
      return rc;
    }
  }
  std::memcpy(data, out.data(), offset);
  PutLE32(payload + framed, static_cast<uint32_t>(offset));
  size = static_cast<int32_t>(offset + framed + kBlockTrailer);
  return 0;
}

int32_t DecryptDataOSSL(TOpenSSL_DLL& dll, const TOSSLParam& param, uint8_t* data, int32_t& size,
                        int32_t loadTimeOut, int32_t requestTimeOut) {
  const TOpenSSLFunctions& f = dll.F();
  if (size < 0 || (!data && size > 0)) return -25;
  std::string own;
  if (int32_t rc = dll.GetSelfSN(param, own)) return rc;
  TBlockEntry entry;
  if (int32_t rc = FindBlockEntry({data, static_cast<std::size_t>(size)}, own, entry)) return rc;

  TSharedPkey key;
  if (int32_t rc = dll.GetCachedPrivateKey(param, loadTimeOut, requestTimeOut, key)) return rc;
  TRsaPtr rsa = OwnRsa(f, f.FEVP_PKEY_get1_RSA(key.get()));
  if (!rsa) {
    TakeLibraryError(f);
    return kErrNotRsaKey;
  }
  const int modulus = f.FRSA_size(rsa.get());
  if (modulus <= 0 || entry.WrappedKey.size() != static_cast<std::size_t>(modulus)) return kErrKeyLength;
  TWipedBuffer keyBlock(static_cast<std::size_t>(modulus));
  const int length = f.FRSA_private_decrypt(modulus, entry.WrappedKey.data(), keyBlock.data(), rsa.get(),
                                            ossl::kRsaPkcs1Padding);
  if (length != static_cast<int>(kKeyBlockSize)) {
    TakeLibraryError(f);
    return kErrBlockFormat;
  }

  uint8_t* cipher = data + entry.DataOffset;
  std::size_t c = entry.DataSize;
  const uint8_t* plain = cipher;
  std::size_t plainSize = c;
  if (entry.Method == 1) {
    Rc4(dll, keyBlock.data(), cipher, c);
  } else if (entry.Method >= 2 && entry.Method <= 5) {
    if (c % kCipherBlock != 0) return kErrBlockFormat;
    if (int32_t rc = BlockCipher(dll, entry.Method, keyBlock.data(), cipher, c, ossl::kDecrypt)) return rc;
    const std::size_t d = GetLE32(cipher);
    // The frame's length is followed by the plaintext and 1 to 8 padding bytes, all inside c.
    if (c < kFrameLength || d + kFrameLength + 8 < c || d > c - kFrameLength) return kErrBlockFormat;
    plain = cipher + kFrameLength;
    plainSize = d;
  } else {
    return kErrCipherMethod;
  }

  std::array<uint8_t, 16> digest{};
  static const uint8_t kEmpty = 0;
  if (!f.FMD5(plainSize ? plain : &kEmpty, plainSize, digest.data())) return kErrMemory;
  if (std::memcmp(digest.data(), keyBlock.data() + kSessionKeySize, digest.size()) != 0) return kErrIntegrity;
  std::memmove(data, plain, plainSize);
  size = static_cast<int32_t>(plainSize);
  return 0;
}

}  // namespace opentls
