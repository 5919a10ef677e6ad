// The "CryptoCom 32x" engine through engfront over the toolkit stand-in: signing and encryption of
// 1 KiB and 1 MiB with a cached key, against the stand-in's own signature, and its cipher plus MAC, of
// the same data, interleaved in the same run.
#include <cstring>
#include <string>
#include <vector>

#include "ccom_abi.h"
#include "compare.h"
#include "front_binding.h"
#include "platform.h"

namespace {

std::u16string LibraryFile(std::u16string_view base) {
  return plat::MapLibraryName(std::u16string(base) + u".dll");
}

// Holds both sides. The base gives the engine entry points bound from engfront. The fields hold
// the engine handle, the ccom module loaded a second time with one pointer per CCOM_ENTRY_POINTS
// entry, and the reference side's context and private key.
struct Bench : kitfront::TFrontBinding {
  std::u16string folder;
  void* handle = nullptr;
  plat::ModuleHandle toolkit = nullptr;
// Each CCOM_ENTRY_POINTS entry expands to a field F<name> of type ccom::T<name>, null until Setup
// binds it by name.
#define CCOM_BENCH_FIELD(name, conv, result, params) ccom::T##name F##name = nullptr;
  CCOM_ENTRY_POINTS(CCOM_BENCH_FIELD)
#undef CCOM_BENCH_FIELD
  ccom::PSE_CTX* ctx = nullptr;
  ccom::opaque_priv_key_t priv{};
};

bool Setup(Bench& s) {
  // The build folder is two levels above the program: the first ExtractFilePath gives the
  // program's folder, and once its trailing delimiter is removed the second gives that folder's
  // parent.
  const std::u16string build = plat::ExtractFilePath(
      plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(plat::HostProgramFileName())));
  unsigned char bytes[8] = {};
  plat::RandomBytes(bytes, sizeof bytes);
  std::u16string random;
  // Each random byte maps to a letter 'a'..'z' by c % 26; for example, byte 27 gives 'b'.
  for (unsigned char c : bytes) random += static_cast<char16_t>(u'a' + c % 26);
  s.folder = plat::TempFolder() + u"kit-comcrypt-bench-" + random + u"/";
  // The empty entry creates the run folder itself, before its subfolders.
  for (const char16_t* sub : {u"", u"keys", u"abonents", u"ref"}) plat::ForceDirectories(s.folder + sub);
  // A failed copy of any of the four libraries ends Setup before any module is loaded.
  for (const char16_t* lib : {u"engfront", u"eng_comcrypt", u"ccom", u"ccomio"})
    if (!plat::CopyFileTo(build + u"bin/" + LibraryFile(lib), s.folder + LibraryFile(lib), false))
      return false;
  if (!s.Bind(plat::LoadModule(s.folder + LibraryFile(u"engfront")))) return false;
  s.handle = s.InitCryptoEngine(u"CryptoCom 32x");
  if (!s.handle) return false;
  const std::u16string params[][2] = {{u"9", u"Bench"},
                                      {u"18", s.folder + u"self.pub"},
                                      {u"19", s.folder + u"keys/"},
                                      {u"1", s.folder + u"self.pub"},
                                      {u"2", s.folder + u"keys/"},
                                      {u"4", s.folder + u"abonents"},
                                      {u"6", u"Bench"},
                                      {u"7", u"3600"},
                                      {u"8", u"3600"}};
  // The parameter numbers are held as text and converted with stoi. Any nonzero result from
  // SetCryptoParamValue ends Setup.
  for (const auto& p : params)
    if (s.SetCryptoParamValue(s.handle, std::stoi(plat::Utf16ToAnsi(p[0])), p[1].c_str()) != 0) return false;
  // Runs only after every parameter is set; any nonzero result ends Setup.
  if (s.GenerateNewSEK(s.handle) != 0) return false;

  // The reference: the same toolkit (the module the engine loaded) with a key of its own in memory.
  s.toolkit = plat::LoadModule(s.folder + LibraryFile(u"ccom"));
  if (!s.toolkit) return false;
#define CCOM_BENCH_BIND(name, conv, result, params) \
  s.F##name = plat::FindFunction<ccom::T##name>(s.toolkit, #name);
  CCOM_ENTRY_POINTS(CCOM_BENCH_BIND)
#undef CCOM_BENCH_BIND
  s.ctx = s.FPSE_CTX_new();
  // The reference side's files go to ref/, apart from the engine's keys/ folder.
  const std::string path = plat::Utf16ToAnsi(s.folder + u"ref/");
  // pubLen passes the capacity of pub in and the written length out.
  uint8_t pub[65];
  int32_t pubLen = sizeof pub;
  // The && chain stops at the first call that does not return 1, so the key is generated only in a
  // context that was created, given a path and generated.
  return s.ctx && s.FPSE_CTX_set_path(s.ctx, path.c_str(), -1) == 1 && s.FPSE_CTX_generate(s.ctx) == 1 &&
         s.FECGOST_generate_key(s.FPSE_CTX_get_pse(s.ctx), ccom::kParamSet2001, &s.priv, pub, &pubLen, 0) ==
             1;
}

// Runs whether or not Setup succeeded. Each release checks its own field, so a partial Setup is
// undone only as far as it got. The context is freed through the toolkit before the toolkit is
// unloaded.
void TearDown(Bench& s) {
  if (s.ctx) s.FPSE_CTX_free(s.ctx);
  if (s.handle) s.DoneCryptoEngine(s.handle);
  if (s.Module) plat::UnloadModule(s.Module);
  if (s.toolkit) plat::UnloadModule(s.toolkit);
  for (const char16_t* lib : {u"engfront", u"eng_comcrypt", u"ccom", u"ccomio"})
    plat::RemoveFile(s.folder + LibraryFile(lib));
}

std::string Label(std::size_t size) { return size < (1u << 20) ? "1 KiB" : "1 MiB"; }

// Makes and frees a fresh signing context on every call, so each reference signature includes its
// setup. Only sign_final's result decides success.
bool RawSign(Bench& s, const std::string& data, uint8_t* sig) {
  ccom::ECGOST_SIGN* ctx = s.FECGOST_SIGN_new();
  // Capacity of the 64-byte raw buffer the caller passes as sig.
  int32_t len = 64;
  bool ok = ctx && s.FECGOST_sign_init(ctx, s.FPSE_CTX_get_pse(s.ctx), ccom::kParamSet2001, &s.priv,
                                       ccom::kHashSbox, nullptr, 0) == 1;
  if (ok) {
    s.FECGOST_update(ctx, data.data(), static_cast<int32_t>(data.size()));
    ok = s.FECGOST_sign_final(ctx, sig, &len) == 1;
  }
  if (ctx) s.FECGOST_SIGN_free(ctx);
  return ok;
}

bool RawEncrypt(Bench& s, const std::string& data, std::vector<uint8_t>& out) {
  static const uint8_t key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const uint8_t iv[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  // One context is used twice: first gamma mode encrypts data into out, which must hold
  // data.size() bytes, and then the context is reinitialised in MAC mode over the same data.
  ccom::GOSTE_CTX* ctx = s.FGOSTE_new();
  const auto n = static_cast<int32_t>(data.size());
  bool ok = ctx && s.FGOSTE_init(ctx, ccom::kModeGamma, 1, key, iv, ccom::kCipherSbox) == 1 &&
            s.FGOSTE_update(ctx, data.data(), out.data(), n) == n;
  uint8_t mac[4];
  // Succeeds only when mac_final reports a 4-byte MAC.
  ok = ok && s.FGOSTE_init(ctx, ccom::kModeMac, 1, key, nullptr, ccom::kCipherSbox) == 1 &&
       s.FGOSTE_mac_update(ctx, data.data(), n) == n && s.FGOSTE_mac_final(ctx, mac, 32) == 4;
  if (ctx) s.FGOSTE_free(ctx);
  return ok;
}

void SignAndEncrypt(kitbench::TComparison& bench, Bench& s) {
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    const std::string data(size, 'c');
    // The bound for reference time / engine time is 0.8 at 1 KiB and 0.95 at 1 MiB.
    const double target = size < (1u << 20) ? 0.8 : 0.95;
    std::vector<uint8_t> sig(static_cast<std::size_t>(s.GetMaxSignatureLength(s.handle)));
    uint8_t raw[64];
    bench.Compare("CryptoCom SignData " + Label(size), kitbench::TMeasure::Speed, target,
                  kitbench::Calls([&] {
                    // len is reset to the full capacity before each call, because SignData takes
                    // it by pointer.
                    int32_t len = static_cast<int32_t>(sig.size());
                    return s.SignData(s.handle, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                                      &len, nullptr) == 0;
                  }),
                  kitbench::Calls([&] { return RawSign(s, data, raw); }));
    // buffer has room for the plaintext plus the extra bytes the engine reports for recipient
    // "Bench".
    const int32_t addition = s.GetMaxAdditionEx(s.handle, u"Bench");
    std::vector<uint8_t> buffer(size + static_cast<std::size_t>(addition)), out(size);
    char16_t uid[] = u"Bench";
    bench.Compare("CryptoCom EncodeData " + Label(size) + ", one recipient", kitbench::TMeasure::Speed,
                  target, kitbench::Calls([&] {
                    // buffer and len are restored before each call, so every EncodeData starts
                    // from the same plaintext.
                    std::memcpy(buffer.data(), data.data(), size);
                    int32_t len = static_cast<int32_t>(size);
                    return s.EncodeData(s.handle, buffer.data(), &len, uid) == 0;
                  }),
                  kitbench::Calls([&] {
                    // The reference side does the same copy, so the copy costs the same on both
                    // sides of the ratio.
                    std::memcpy(buffer.data(), data.data(), size);
                    return RawEncrypt(s, data, out);
                  }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kitbench::TComparison bench(argc, argv);
  Bench s;
  // A failed Setup is reported as not measured, which makes Finish return 1.
  if (Setup(s))
    SignAndEncrypt(bench, s);
  else
    bench.Fail("CryptoCom engine", "engfront, eng_comcrypt or the toolkit stand-in could not be set up");
  TearDown(s);
  return bench.Finish();
}
