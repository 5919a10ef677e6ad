// Key container entries: contexts, paths on disk or on a token, generation with the random callback,
// reading, writing, the parts' get and set, and the generator's state.
#include "ccom_pse.h"

#include <cstdlib>
#include <cstring>

#include "ccom_core.h"
#include "ccom_store.h"
#include "gost.h"
#include "gost28147.h"
#include "platform.h"

using namespace ccom;

namespace ccom {
// Each part and the derived seal are wiped before the vectors are freed, so container secrets do
// not remain in released memory.
PSE_CTX::~PSE_CTX() {
  for (std::vector<uint8_t>* part : {&Mkey, &Masks, &Kek, &Rand}) ccs::Wipe(part->data(), part->size());
  ccs::Wipe(Pse.Seal, sizeof(Pse.Seal));
}
}  // namespace ccom

namespace {

// The parts as files of a disk folder and as objects of a token folder.
struct Part {
  // Points at the PSE_CTX vector that holds this part, letting read, write, generate and MakeReady
  // loop over one table.
  std::vector<uint8_t> PSE_CTX::*Member;
  int32_t Size;
  const char16_t* File;
  const char* Object;
};
// Drives every whole-container loop. Size is the exact length a part must have, File its name in a
// disk folder and Object its name in a token folder.
const Part kParts[] = {
    {&PSE_CTX::Mkey, kMkeySize, u"mk.opq", "A001"},
    {&PSE_CTX::Masks, kMasksSize, u"masks.opq", "B001"},
    {&PSE_CTX::Kek, kKekSize, u"kek.opq", "C001"},
    {&PSE_CTX::Rand, kRandSize, u"rand.opq", "D001"},
};

// Hashes the first sizes[i] bytes of each piece in turn. sizes must match pieces in count and must
// not exceed each piece's length.
gost::TBytes Digest(const std::vector<const std::vector<uint8_t>*>& pieces,
                    const std::vector<std::size_t>& sizes) {
  gost::TDigestStream digest(gost::THash::R3411_94);
  for (std::size_t i = 0; i < pieces.size(); ++i) digest.Update(pieces[i]->data(), sizes[i]);
  return digest.Final();
}

// Checks the parts and derives the seal; false for a damaged or foreign set.
bool MakeReady(PSE_CTX& ctx) {
  // Cleared first, so any failed check leaves the container unusable for sealing and opening keys.
  ctx.Pse.Ready = false;
  for (const Part& part : kParts)
    if ((ctx.*part.Member).size() != static_cast<std::size_t>(part.Size)) return false;
  // The digest of the master key's first kMkeySize - 4 bytes is taken, and its first 4 bytes must
  // equal the 4 stored at the end of the master key.
  const gost::TBytes check = Digest({&ctx.Mkey}, {kMkeySize - 4});
  if (check.size() != 32 || std::memcmp(check.data(), ctx.Mkey.data() + kMkeySize - 4, 4) != 0) return false;
  const gost::TBytes mkey(ctx.Mkey.begin(), ctx.Mkey.begin() + 32);
  // A MAC over the first 32 key-encryption-key bytes under the first 32 master-key bytes; it must
  // match the 4 bytes stored after them.
  const gost::TBytes mac = gost::Mac28147(mkey, ctx.Kek.data(), 32);
  if (mac.size() != 4 || std::memcmp(mac.data(), ctx.Kek.data() + 32, 4) != 0) return false;
  // The seal covers the whole master key and masks but only the first 32 key-encryption-key bytes,
  // leaving out its MAC. Changing any covered byte changes the seal, so keys sealed before no
  // longer open.
  gost::TBytes seal = Digest({&ctx.Mkey, &ctx.Masks, &ctx.Kek}, {kMkeySize, kMasksSize, 32});
  if (seal.size() != 32) return false;
  std::memcpy(ctx.Pse.Seal, seal.data(), 32);
  gost::Wipe(seal);
  ctx.Pse.Ready = true;
  return true;
}

int RandSteps() {
  const std::string text = ccs::Setting("CCOM_STANDIN_RAND_STEPS");
  // Unset gives 3 steps, and text that atoi cannot read gives 0, which is raised to 1. Values are
  // clamped to 1..1000, so "5000" gives 1000.
  const int steps = text.empty() ? 3 : std::atoi(text.c_str());
  return steps < 1 ? 1 : (steps > 1000 ? 1000 : steps);
}

// Steps 1 to From of the random initialisation through the callback; its answers are mixed into the
// random state, a negative answer interrupts.
bool RunRandCallback(PSE_CTX& ctx) {
  // Without a callback the random state stays as it is and the caller carries on.
  if (!ctx.RandCallback) return true;
  const int from = RandSteps();
  gost::TDigestStream mix(gost::THash::R3411_94);
  // The digest starts from the current random state and then takes each answer's 4 bytes, so the
  // result depends on both.
  mix.Update(ctx.Rand.data(), ctx.Rand.size());
  for (int step = 1; step <= from; ++step) {
    uint8_t c = 0;
    plat::RandomBytes(&c, 1);
    const int32_t answer = ctx.RandCallback(c, step, from, ctx.RandUserData);
    // A negative answer stops before Rand is touched, so an interrupted run leaves the random
    // state unchanged.
    if (answer < 0) return false;
    mix.Update(&answer, sizeof(answer));
  }
  const gost::TBytes mixed = mix.Final();
  // XORs the digest into the leading bytes of Rand, at most as many as either holds.
  for (std::size_t i = 0; i < mixed.size() && i < ctx.Rand.size(); ++i) ctx.Rand[i] ^= mixed[i];
  return true;
}

std::u16string PartPath(const ccs::Location& location, const Part& part) {
  // On a token, any trailing delimiter is removed and exactly one is added before the object name.
  // On disk, a trailing delimiter is ensured before the file name.
  if (location.Token) {
    const std::u16string base = plat::ExcludeTrailingDelimiter(location.Native);
    return base + plat::kPathDelimiter + plat::AnsiToUtf16(part.Object);
  }
  return plat::IncludeTrailingDelimiter(location.Native) + part.File;
}

bool GetPart(const char* entry, PSE_CTX* ctx, std::vector<uint8_t> PSE_CTX::*member, int32_t size,
             uint8_t* data, int32_t* len) {
  if (!ctx || !len) {
    ccs::Fail(entry, kErrParameter);
    return false;
  }
  const std::vector<uint8_t>& part = ctx->*member;
  // A part of the wrong size, including one never loaded, is reported as a container read error
  // before the buffer is looked at, so even a size query fails then.
  if (part.size() != static_cast<std::size_t>(size)) {
    ccs::Fail(entry, kErrContainerRead);
    return false;
  }
  // A nil or short buffer gets the needed size written back for a retry.
  if (!data || *len < size) {
    *len = size;
    ccs::Fail(entry, kErrParameter);
    return false;
  }
  std::memcpy(data, part.data(), part.size());
  *len = size;
  return true;
}

bool SetPart(const char* entry, PSE_CTX* ctx, std::vector<uint8_t> PSE_CTX::*member, int32_t size,
             const uint8_t* data, int32_t len) {
  // The length must equal the part's size exactly; shorter or longer data is refused.
  if (!ctx || !data || len != size) {
    ccs::Fail(entry, kErrParameter);
    return false;
  }
  std::vector<uint8_t>& part = ctx->*member;
  ccs::Wipe(part.data(), part.size());
  part.assign(data, data + len);
  // Setting any part invalidates the seal. PSE_CTX_read with no path set checks the parts in
  // memory and can make the container ready again.
  ctx->Pse.Ready = false;
  return true;
}

}  // namespace

namespace ccs {

// The MAC of d under the seal is stored beside the ciphertext and, repeated twice, forms the
// 8-byte IV of the gamma encryption. Sealing the same key under the same container therefore gives
// the same bytes.
bool SealKey(const PSE& pse, const uint8_t* d, opaque_priv_key_t& sealed) {
  const gost::TBytes seal(pse.Seal, pse.Seal + 32);
  const gost::TBytes mac = gost::Mac28147(seal, d, 32);
  if (mac.size() != 4) return false;
  std::memcpy(sealed.priv, d, 32);
  std::memcpy(sealed.mac, mac.data(), 4);
  const gost::TBytes iv{mac[0], mac[1], mac[2], mac[3], mac[0], mac[1], mac[2], mac[3]};
  return gost::Cipher28147(gost::TCipherMode::Gamma, true, seal, iv, sealed.priv, 32);
}

// Decrypts with the IV rebuilt from the stored MAC, then recomputes the MAC over the result. A key
// sealed under another container decrypts to other bytes, fails the compare and is wiped.
uint32_t OpenKey(const PSE* pse, const opaque_priv_key_t* sealed, uint8_t* d) {
  if (!pse || !sealed) return kErrParameter;
  if (!pse->Ready) return kErrContainerRead;
  const gost::TBytes seal(pse->Seal, pse->Seal + 32);
  const uint8_t* m = sealed->mac;
  const gost::TBytes iv{m[0], m[1], m[2], m[3], m[0], m[1], m[2], m[3]};
  std::memcpy(d, sealed->priv, 32);
  if (!gost::Cipher28147(gost::TCipherMode::Gamma, false, seal, iv, d, 32)) return kErrKeyMismatch;
  const gost::TBytes mac = gost::Mac28147(seal, d, 32);
  if (mac.size() != 4 || std::memcmp(mac.data(), m, 4) != 0) {
    Wipe(d, 32);
    return kErrKeyMismatch;
  }
  return 0;
}

}  // namespace ccs

PSE_CTX* CCOM_STD PSE_CTX_new() {
  return ccs::Run<PSE_CTX*>("PSE_CTX_new", "", [] { return new PSE_CTX; });
}

void CCOM_STD PSE_CTX_free(PSE_CTX* Ctx) {
  ccs::RunVoid("PSE_CTX_free", "", [&] { delete Ctx; });
}

PSE* CCOM_STD PSE_CTX_get_pse(PSE_CTX* Ctx) {
  return ccs::Run<PSE*>("PSE_CTX_get_pse", "", [&]() -> PSE* {
    if (!Ctx) ccs::Fail("PSE_CTX_get_pse", kErrParameter);
    // The PSE is a member of the context, so the pointer lives only as long as Ctx.
    return Ctx ? &Ctx->Pse : nullptr;
  });
}

int32_t CCOM_STD PSE_CTX_set_path(PSE_CTX* Ctx, const char* Path, int32_t Len) {
  // Built before Run so it can also serve as the log detail. A negative Len means Path is
  // nul-terminated; an explicit Len may take in embedded NULs, which are then refused.
  const std::string path = Path ? (Len < 0 ? std::string(Path) : std::string(Path, Len)) : std::string();
  return ccs::Run<int32_t>("PSE_CTX_set_path", path, [&]() -> int32_t {
    if (!Ctx || path.empty() || path.find('\0') != std::string::npos) {
      ccs::Fail("PSE_CTX_set_path", kErrParameter);
      return 0;
    }
    Ctx->Path = path;
    return 1;
  });
}

int32_t CCOM_STD PSE_CTX_set_rand_callback(PSE_CTX* Ctx, TPSE_CTX_rand_callback Callback) {
  return ccs::Run<int32_t>("PSE_CTX_set_rand_callback", "", [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail("PSE_CTX_set_rand_callback", kErrParameter);
      return 0;
    }
    Ctx->RandCallback = Callback;
    return 1;
  });
}

int32_t CCOM_STD PSE_CTX_set_rand_user_data(PSE_CTX* Ctx, void* UserData) {
  return ccs::Run<int32_t>("PSE_CTX_set_rand_user_data", "", [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail("PSE_CTX_set_rand_user_data", kErrParameter);
      return 0;
    }
    Ctx->RandUserData = UserData;
    return 1;
  });
}

int32_t CCOM_STD PSE_CTX_generate(PSE_CTX* Ctx) {
  static const char* const entry = "PSE_CTX_generate";
  return ccs::Run<int32_t>(entry, "", [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // Each part is refilled with system random bytes at its table size before the callback mixes
    // its answers into Rand.
    for (const Part& part : kParts) {
      std::vector<uint8_t>& bytes = Ctx->*part.Member;
      ccs::Wipe(bytes.data(), bytes.size());
      bytes.assign(static_cast<std::size_t>(part.Size), 0);
      if (!plat::RandomBytes(bytes.data(), bytes.size())) {
        ccs::Fail(entry, kErrRandNotInited);
        return 0;
      }
    }
    if (!RunRandCallback(*Ctx)) {
      ccs::Fail(entry, kErrInterrupted);
      return 0;
    }
    // The check and MAC tails are written so that MakeReady, which verifies the same relations,
    // accepts the fresh set and derives its seal.
    const gost::TBytes check = Digest({&Ctx->Mkey}, {kMkeySize - 4});
    std::memcpy(Ctx->Mkey.data() + kMkeySize - 4, check.data(), 4);
    const gost::TBytes mac =
        gost::Mac28147(gost::TBytes(Ctx->Mkey.begin(), Ctx->Mkey.begin() + 32), Ctx->Kek.data(), 32);
    if (check.size() != 32 || mac.size() != 4) {
      ccs::Fail(entry, 12);
      return 0;
    }
    std::memcpy(Ctx->Kek.data() + 32, mac.data(), 4);
    if (!MakeReady(*Ctx)) {
      ccs::Fail(entry, 12);
      return 0;
    }
    // Marks the process-wide generator ready, which RAND_bytes requires.
    ccs::SetRandInited();
    return 1;
  });
}

int32_t CCOM_STD PSE_CTX_write(PSE_CTX* Ctx) {
  static const char* const entry = "PSE_CTX_write";
  return ccs::Run<int32_t>(entry, Ctx ? Ctx->Path : std::string(), [&]() -> int32_t {
    // Only a ready container is written, so a set that fails the checks is never stored.
    if (!Ctx || Ctx->Path.empty() || !Ctx->Pse.Ready) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    ccs::Location location;
    if (const uint32_t code = ccs::Resolve(Ctx->Path.c_str(), location)) {
      ccs::Fail(entry, code);
      return 0;
    }
    if (const uint32_t code = ccs::Login(location, Ctx->Path.c_str(), true)) {
      ccs::Fail(entry, code);
      return 0;
    }
    const std::u16string folder = plat::ExcludeTrailingDelimiter(location.Native);
    if (!plat::ForceDirectories(folder)) {
      ccs::Fail(entry, kErrWriteFile);
      return 0;
    }
    // Parts are replaced one at a time; a failure partway leaves the parts already written in
    // place.
    for (const Part& part : kParts) {
      const std::vector<uint8_t>& bytes = Ctx->*part.Member;
      if (!ccs::WriteFileReplacing(PartPath(location, part), bytes.data(), bytes.size())) {
        ccs::Fail(entry, kErrWriteFile);
        return 0;
      }
    }
    return 1;
  });
}

int32_t CCOM_STD PSE_CTX_read(PSE_CTX* Ctx) {
  static const char* const entry = "PSE_CTX_read";
  return ccs::Run<int32_t>(entry, Ctx ? Ctx->Path : std::string(), [&]() -> int32_t {
    if (!Ctx) {
      ccs::Fail(entry, kErrParameter);
      return 0;
    }
    // With no path set, the parts already in memory, such as those given through the setters, are
    // checked instead of files.
    if (!Ctx->Path.empty()) {
      ccs::Location location;
      if (const uint32_t code = ccs::Resolve(Ctx->Path.c_str(), location)) {
        // A container that cannot be found is reported as a read error.
        ccs::Fail(entry, code == kErrNotFound ? kErrContainerRead : code);
        return 0;
      }
      if (const uint32_t code = ccs::Login(location, Ctx->Path.c_str(), false)) {
        ccs::Fail(entry, code);
        return 0;
      }
      for (const Part& part : kParts) {
        std::vector<uint8_t>& bytes = Ctx->*part.Member;
        ccs::Wipe(bytes.data(), bytes.size());
        // The limit is one byte over the part's size, so an oversized file comes in too long and
        // MakeReady rejects it. An unreadable part is cleared and rejected the same way.
        if (!ccs::ReadWholeFile(PartPath(location, part), bytes, static_cast<std::size_t>(part.Size) + 1))
          bytes.clear();
      }
    }
    if (!MakeReady(*Ctx)) {
      ccs::Fail(entry, kErrContainerRead);
      return 0;
    }
    // The callback runs after the checks; an interruption withdraws readiness even though the
    // parts passed.
    if (!RunRandCallback(*Ctx)) {
      Ctx->Pse.Ready = false;
      ccs::Fail(entry, kErrInterrupted);
      return 0;
    }
    ccs::SetRandInited();
    return 1;
  });
}

// Defines the get and set entries for one part. The stringized entry name is used both for the log
// and for Fail.
#define CCS_PART_ENTRIES(part, member, size)                                            \
  int32_t CCOM_STD PSE_CTX_get_##part(PSE_CTX* Ctx, uint8_t* Data, int32_t* Len) {      \
    return ccs::Run<int32_t>("PSE_CTX_get_" #part, "", [&] {                            \
      return GetPart("PSE_CTX_get_" #part, Ctx, member, size, Data, Len) ? 1 : 0;       \
    });                                                                                 \
  }                                                                                     \
  int32_t CCOM_STD PSE_CTX_set_##part(PSE_CTX* Ctx, const uint8_t* Data, int32_t Len) { \
    return ccs::Run<int32_t>("PSE_CTX_set_" #part, "", [&] {                            \
      return SetPart("PSE_CTX_set_" #part, Ctx, member, size, Data, Len) ? 1 : 0;       \
    });                                                                                 \
  }
CCS_PART_ENTRIES(kek, &PSE_CTX::Kek, kKekSize)
CCS_PART_ENTRIES(masks, &PSE_CTX::Masks, kMasksSize)
CCS_PART_ENTRIES(rand, &PSE_CTX::Rand, kRandSize)
CCS_PART_ENTRIES(mkey, &PSE_CTX::Mkey, kMkeySize)
#undef CCS_PART_ENTRIES

int32_t CCOM_STD PSE_rand_inited() {
  return ccs::Run<int32_t>("PSE_rand_inited", "", [] { return ccs::RandInited() ? 1 : 0; });
}

int32_t CCOM_STD RAND_bytes(uint8_t* Buf, int32_t Count) {
  return ccs::Run<int32_t>("RAND_bytes", std::to_string(Count), [&]() -> int32_t {
    // Refused until a container has been read or generated in this process. A nil Buf is allowed
    // only with a count of 0.
    if (!ccs::RandInited()) {
      ccs::Fail("RAND_bytes", kErrRandNotInited);
      return 0;
    }
    if (Count < 0 || (!Buf && Count)) {
      ccs::Fail("RAND_bytes", kErrParameter);
      return 0;
    }
    if (Count && !plat::RandomBytes(Buf, static_cast<std::size_t>(Count))) {
      ccs::Fail("RAND_bytes", kErrRandNotInited);
      return 0;
    }
    return Count;
  });
}
