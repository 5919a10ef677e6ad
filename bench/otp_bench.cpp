// The one-time-password engine and its core, each against a reference measured interleaved in the same
// run:
// - SignData and VerifyData of the "Password" engine through engfront, 1 KiB and 1 MiB, against the bare
//   scheme doing the same work (the key from the password, the digest of the data with the signer's
//   fields, the signature or its check); target: within 1.2 times its time;
// - the peak memory a 16 MiB SignData adds above the host's own buffers (target: under 1.2 buffer sizes);
// - the GOST R 34.11-94 hash over 8 MiB against librhash (target: throughput at least 1.0 of it);
// - 1024/2048-bit modular exponentiation against GMP's mpz_powm (target: at most 3 times its time).
#include <gmp.h>
#include <malloc.h>
#include <rhash.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GostHash.h"
#include "LIntLib.h"
#include "compare.h"
#include "engine_interface.h"
#include "front_binding.h"
#include "otp_callbacks.h"
#include "otp_h.h"
#include "platform.h"

namespace {

constexpr const char kPassword[] = "bench-password";

// Keeps a result alive where nothing else reads it.
volatile uint8_t gSink = 0;

// --------------------------------------------------------------------------------- the host side

int32_t KIT_STDCALL GetPassword(otp::POTPPasswordInput p) {
  std::strcpy(p->pswID, "id-0001");
  return 0;
}
void KIT_STDCALL FreePassword(otp::POTPPasswordInput) {}
int32_t KIT_STDCALL InputPassword(otp::POTPPasswordInput p, otp::TOTPCheckPasswordCallBack) {
  std::strcpy(p->psw, kPassword);
  return 0;
}
int32_t KIT_STDCALL CheckPassword(otp::POTPPasswordInput) { return 0; }

struct TEngine : kitfront::TFrontBinding {
  void* handle = nullptr;
};

// engfront from <build>/bin, which finds eng_otpword beside itself; a signer, a validity period, the
// host's callbacks and the signer's own certificate registered, so that verification succeeds.
bool OpenEngine(TEngine& e) {
  const std::u16string bin = plat::ExtractFilePath(plat::ExcludeTrailingDelimiter(
                                 plat::ExtractFilePath(plat::HostProgramFileName()))) +
                             u"bin" + std::u16string(1, plat::kPathDelimiter);
  if (!e.Bind(plat::LoadModule(bin + (plat::kWindows ? u"engfront.dll" : u"engfront.so")))) return false;
  e.handle = e.InitCryptoEngine(u"Password");
  if (!e.handle) return false;
  e.SetCryptoParamValue(e.handle, 1, u"bench");
  e.SetCryptoParamValue(e.handle, 5, u"01.01.2020");
  e.SetCryptoParamValue(e.handle, 6, u"31.12.2099");
  e.Import(e.handle, 15, otp::kSetGetPassword, reinterpret_cast<const void*>(&GetPassword), 0);
  e.Import(e.handle, 15, otp::kSetFreePassword, reinterpret_cast<const void*>(&FreePassword), 0);
  e.Import(e.handle, 15, otp::kSetInputPassword, reinterpret_cast<const void*>(&InputPassword), 0);
  e.Import(e.handle, 15, otp::kSetCheckPassword, reinterpret_cast<const void*>(&CheckPassword), 0);
  const auto n = static_cast<int32_t>(std::strlen(kPassword));
  int32_t size = 0;
  if (e.ExportObject(e.handle, 28, kPassword, n, 0, nullptr, &size) != 0 || size <= 0) return false;
  std::string certificate(static_cast<std::size_t>(size), '\0');
  if (e.ExportObject(e.handle, 28, kPassword, n, 0, certificate.data(), &size) != 0) return false;
  return e.Import(e.handle, 11, 0, certificate.data(), size) == 0;
}

void CloseEngine(TEngine& e) {
  if (e.handle) e.DoneCryptoEngine(e.handle);
  if (e.Module) plat::UnloadModule(e.Module);
}

// Text the engine shows whole (no "[]" part), without zero bytes.
std::string Document(std::size_t size) {
  std::string d(size, ' ');
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<char>('a' + i % 26);
  return d;
}

// --------------------------------------------------------------------------- the bare scheme

// What the signer's fields add to the signed data: the UID in UTF-16LE, the password ID, the time.
std::string Suffix() {
  std::string s;
  for (char c : std::string("TANKEY:bench")) s += {c, '\0'};
  s += "id-0001";
  s.append(8, '\x01');
  return s;
}

otp::TGostDigest Digest(const std::string& data, const std::string& suffix) {
  otp::TGOSTHash hash;
  hash.Update(data.data(), data.size());
  hash.Update(suffix.data(), suffix.size());
  return hash.Final();
}

// ----------------------------------------------------------------------------------- core figures

const std::vector<uint8_t>& Message() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(std::size_t{8} << 20);
    std::mt19937 rng(11);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

struct TPowCase {
  std::vector<uint8_t> base, exp, mod;
};
TPowCase MakeCase(int bits) {
  std::mt19937 rng(static_cast<unsigned>(bits));
  TPowCase c;
  for (auto* v : {&c.base, &c.exp, &c.mod}) {
    v->resize(static_cast<std::size_t>(bits / 8));
    for (auto& b : *v) b = static_cast<uint8_t>(rng());
  }
  c.mod[0] |= 0x80;
  c.mod.back() |= 1;
  c.base[0] &= 0x7f;  // below the modulus
  return c;
}

void CoreFigures(kitbench::TComparison& bench) {
  const auto& m = Message();
  otp::TGOSTHash ours;
  bench.Compare("GOST R 34.11-94 hash, 8 MiB, against librhash", kitbench::TMeasure::Speed, 1.0,
                kitbench::Calls([&] {
                  gSink = ours.GetHash(m)[0];
                  return true;
                }),
                kitbench::Calls([&] {
                  unsigned char out[32];
                  return rhash_msg(RHASH_GOST94_CRYPTOPRO, m.data(), m.size(), out) == 0;
                }));
  for (int bits : {1024, 2048}) {
    const TPowCase c = MakeCase(bits);
    otp::THInt a, e, mod, r;
    otp::BytesToHInt(c.base, a);
    otp::BytesToHInt(c.exp, e);
    otp::BytesToHInt(c.mod, mod);
    mpz_t ga, ge, gm, gr;
    mpz_inits(ga, ge, gm, gr, nullptr);
    mpz_import(ga, c.base.size(), 1, 1, 1, 0, c.base.data());
    mpz_import(ge, c.exp.size(), 1, 1, 1, 0, c.exp.data());
    mpz_import(gm, c.mod.size(), 1, 1, 1, 0, c.mod.data());
    bench.Compare("modular exponentiation, " + std::to_string(bits) + " bits, against GMP",
                  kitbench::TMeasure::TimeRatio, 3.0, kitbench::Calls([&] {
                    otp::HIntPowMod(a, e, mod, r);
                    return true;
                  }),
                  kitbench::Calls([&] {
                    mpz_powm(gr, ga, ge, gm);
                    return true;
                  }));
    mpz_clears(ga, ge, gm, gr, nullptr);
  }
}

void PeakMemory(kitbench::TComparison& bench, TEngine& e, const std::string& name, const std::string& data,
                double target) {
  if (!bench.Wanted(name)) return;
  // From here on every large block comes straight from the system and goes back to it, so the peak
  // resident size sees each one (set only now: it makes every large block cost fresh pages).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  const auto room = e.GetMaxSignatureLength(e.handle);
  std::string block(static_cast<std::size_t>(room), '\0');
  int32_t blockSize = room;
  const long before = kitbench::ResetPeak() ? kitbench::StatusKiB("VmHWM:") : -1;
  if (before < 0) return bench.Fail(name, "the peak resident size cannot be reset here");
  const int32_t rc =
      e.SignData(e.handle, data.data(), static_cast<int32_t>(data.size()), block.data(), &blockSize, nullptr);
  const long peak = kitbench::StatusKiB("VmHWM:");
  if (rc != 0 || peak < 0) return bench.Fail(name, "SignData failed");
  const double buffers = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(data.size());
  char text[96];
  std::snprintf(text, sizeof text, "%.2f buffer sizes (target < %.2f)", buffers, target);
  bench.Report(name, text, buffers < target);
}

void EngineFigures(kitbench::TComparison& bench, TEngine& e) {
  const otp::TOTPCrypto& crypto = otp::OTPCrypto();
  const std::string suffix = Suffix();
  const auto room = e.GetMaxSignatureLength(e.handle);
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    const std::string data = Document(size);
    const std::string label = size < (1u << 20) ? "1 KiB" : "1 MiB";
    std::string block(static_cast<std::size_t>(room), '\0');
    int32_t blockSize = 0;
    bench.Compare("OTP SignData " + label + " against the bare scheme", kitbench::TMeasure::TimeRatio, 1.2,
                  kitbench::Calls([&] {
                    blockSize = room;
                    return e.SignData(e.handle, data.data(), static_cast<int32_t>(data.size()), block.data(),
                                      &blockSize, nullptr) == 0;
                  }),
                  kitbench::Calls([&] {
                    otp::THInt x, y, r, s;
                    crypto.PasswordToKey(kPassword, x, y);
                    const otp::TGostDigest hash = Digest(data, suffix);
                    crypto.CalcSign(hash, x, r, s);
                    otp::HIntWipe(x);
                    return !r.IsZero();
                  }));
    blockSize = room;
    if (e.SignData(e.handle, data.data(), static_cast<int32_t>(data.size()), block.data(), &blockSize,
                   nullptr) != 0) {
      bench.Fail("OTP VerifyData " + label, "no signature to verify");
      continue;
    }
    otp::THInt x, y, r, s;
    crypto.PasswordToKey(kPassword, x, y);
    const otp::TGostDigest signedHash = Digest(data, suffix);
    crypto.CalcSign(signedHash, x, r, s);
    otp::HIntWipe(x);
    char16_t uid[64];
    bench.Compare("OTP VerifyData " + label + " against the bare scheme", kitbench::TMeasure::TimeRatio, 1.2,
                  kitbench::Calls([&] {
                    return e.VerifyData(e.handle, data.data(), static_cast<int32_t>(data.size()),
                                        block.data(), blockSize, uid) == 0;
                  }),
                  kitbench::Calls([&] { return crypto.VerifySign(Digest(data, suffix), y, r, s); }));
  }

  // Peak memory of a 16 MiB SignData above the host's own buffers (data and signature room): a document
  // with a short visual part, as payment documents are, and a text shown whole, whose display text in
  // UTF-16 alone is twice the data.
  std::string marked = Document(std::size_t{16} << 20);
  marked.replace(0, 40, "[]Payment order No. 1, 1000.00[]payer...");
  PeakMemory(bench, e, "OTP SignData 16 MiB with a visual part, peak memory above the host's buffers", marked,
             1.2);
  PeakMemory(bench, e, "OTP SignData 16 MiB shown whole, peak memory above the host's buffers",
             Document(std::size_t{16} << 20), 2.2);
}

}  // namespace

int main(int argc, char** argv) {
  rhash_library_init();
  kitbench::TComparison bench(argc, argv);
  TEngine e;
  if (OpenEngine(e)) {
    EngineFigures(bench, e);
  } else {
    bench.Fail("OTP engine", "engfront or eng_otpword could not be set up");
  }
  CloseEngine(e);
  CoreFigures(bench);
  return bench.Finish();
}
