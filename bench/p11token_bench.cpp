// The "ARD Token GOST" engine through engfront against the token stand-in called directly, interleaved in
// the same run: PKCS#7 and raw ("QmSIGN:1;") signatures of 1 KiB and 1 MiB with a valid key cache. The
// direct side makes the calls a competent caller would: C_EX_PKCS7Sign and its free for PKCS#7, C_Digest
// and C_Sign for the raw form, in a logged-in session of a second token of the same stand-in.
// Targets (speed reference/measured): at least 0.85 at 1 KiB and 0.95 at 1 MiB.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "engine_interface.h"
#include "front_binding.h"
#include "pkcs11_abi.h"
#include "platform.h"
#include "token_fixture.h"

namespace {

// Writes "1234" and a terminating zero, so the buffer needs room for five char16_t. With less room
// it writes nothing and returns 0; otherwise it returns -1. The first argument is not read.
eng::LongBool KIT_STDCALL Pin(const char16_t*, char16_t* buffer, int32_t size) {
  if (size < 5) return 0;
  std::u16string(u"1234").copy(buffer, 4);
  buffer[4] = 0;
  return -1;
}

// The stand-in's functions a direct caller binds.
struct TDirect {
  p11::TC_Initialize C_Initialize = nullptr;
  p11::TC_OpenSession C_OpenSession = nullptr;
  p11::TC_Login C_Login = nullptr;
  p11::TC_DigestInit C_DigestInit = nullptr;
  p11::TC_Digest C_Digest = nullptr;
  p11::TC_SignInit C_SignInit = nullptr;
  p11::TC_Sign C_Sign = nullptr;
  p11::TC_EX_PKCS7Sign C_EX_PKCS7Sign = nullptr;
  p11::TC_EX_FreeBuffer C_EX_FreeBuffer = nullptr;
  // Opened on slot 2 and logged in by main before any measured call.
  p11::CK_SESSION_HANDLE Session = 0;
  // Points to keys[1] in main. Its Certificate and PrivateKey handles are what the direct calls
  // pass.
  p11standin::TIssuedKey* Key = nullptr;
};

// Reports whether the symbol was found, so main can chain every binding in one condition.
template <class T>
bool Bind(plat::ModuleHandle m, T& f, const char* name) {
  f = plat::FindFunction<T>(m, name);
  return f != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  kitbench::TComparison cmp(argc, argv);
  // Goes up from the program's own folder: its path without the trailing delimiter, then that
  // path's folder, then "bin" and a delimiter.
  const std::u16string bin = plat::ExtractFilePath(plat::ExcludeTrailingDelimiter(
                                 plat::ExtractFilePath(plat::HostProgramFileName()))) +
                             u"bin" + std::u16string(1, plat::kPathDelimiter);
  // The tokens in a folder of their own, removed at the end.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("p11token-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder / "tokens");
  const std::u16string dir = plat::Utf8ToUtf16(folder.string()) + u"/";
  const std::string tokens = (folder / "tokens").string();
  plat::SetEnv(u"P11_STANDIN_TOKENS", dir + u"tokens");
  gost::TTestCA ca;
  if (!gost::CreateTestCA(gost::TKeyKind::Gost2001, "Bench CA", ca)) return 1;
  // keys[0] is issued on the engine's token and keys[1] on the direct token. The tokens differ by
  // name, slot, reader, serial and key id, and share the PIN the Pin callback and the direct login
  // give.
  p11standin::TIssuedKey keys[2];
  for (int i = 0; i < 2; ++i) {
    p11standin::TTokenLayout layout;
    layout.Name = i == 0 ? "engine" : "direct";
    layout.Slot = static_cast<p11::CK_SLOT_ID>(i + 1);
    layout.Reader = "Reader " + std::to_string(i);
    layout.Serial = i == 0 ? "1111" : "2222";
    layout.Pin = "1234";
    if (!p11standin::CreateToken(tokens, layout) ||
        !p11standin::IssueKeyOnToken(tokens, layout.Name, gost::TKeyKind::Gost2001, {{"2.5.4.3", "Bench"}},
                                     {0x01, static_cast<uint8_t>(i + 1)}, "key", ca, keys[i]))
      return 1;
  }

  // The engine through engfront: the token's certificate handed in, a key cache that outlives the run.
  kitfront::TFrontBinding f;
  if (!f.Bind(plat::LoadModule(bin + (plat::kWindows ? u"engfront.dll" : u"engfront.so")))) return 1;
  void* h = f.InitCryptoEngine(u"ARD Token GOST");
  if (!h) return 1;
  // The engine is given serial "1111", the first token's, so the two sides never share a token.
  const std::pair<int32_t, std::u16string> params[] = {
      {1, u"1111"},         {2, u""},      {3, dir + u"ab"}, {4, dir + u"ca"}, {6, u"100000"}, {7, u"100000"},
      {24, u"RuToken ECP"}, {28, u"GOST"}, {29, u"GOST2001"}};
  for (const auto& [no, value] : params) f.SetCryptoParamValue(h, no, value.c_str());
  f.Import(h, 15, 0, reinterpret_cast<const void*>(&Pin), 0);
  const auto& cert = keys[0].CertificateDer;
  if (f.Import(h, 13, 0, cert.data(), static_cast<int32_t>(cert.size())) != 0) return 1;

  // The same library, called directly on the second token.
  TDirect d;
  d.Key = &keys[1];
  plat::ModuleHandle m =
      plat::LoadModule(bin + plat::ExtractFileName(plat::MapLibraryName(p11::kRutokenLibrary)));
  if (!m || !Bind(m, d.C_Initialize, "C_Initialize") || !Bind(m, d.C_OpenSession, "C_OpenSession") ||
      !Bind(m, d.C_Login, "C_Login") || !Bind(m, d.C_DigestInit, "C_DigestInit") ||
      !Bind(m, d.C_Digest, "C_Digest") || !Bind(m, d.C_SignInit, "C_SignInit") ||
      !Bind(m, d.C_Sign, "C_Sign") || !Bind(m, d.C_EX_PKCS7Sign, "C_EX_PKCS7Sign") ||
      !Bind(m, d.C_EX_FreeBuffer, "C_EX_FreeBuffer"))
    return 1;
  const p11::CK_RV init = d.C_Initialize(nullptr);
  if (init != 0 && init != 401) return 1;
  p11::CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
  // Slot 2 is the "direct" token. The PIN goes as four bytes with no terminator, its length passed
  // explicitly.
  if (d.C_OpenSession(2, p11::CKF_SERIAL_SESSION | p11::CKF_RW_SESSION, nullptr, nullptr, &d.Session) != 0 ||
      d.C_Login(d.Session, p11::CKU_USER, pin, 4) != 0)
    return 1;

  // One buffer of the engine's maximum signature length serves every engine call, in both forms
  // and both sizes. The output length lands in a local and is not checked.
  std::vector<uint8_t> signature(static_cast<std::size_t>(f.GetMaxSignatureLength(h)));
  for (std::size_t size : {std::size_t{1024}, std::size_t{1} << 20}) {
    std::vector<uint8_t> data(size);
    // Gives a fixed byte pattern: byte 9 is 9*31+7 = 286, which wraps to 30.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    const auto n = static_cast<int32_t>(size);
    const std::string label = size == 1024 ? "1 KiB" : "1 MiB";
    const double target = size == 1024 ? 0.85 : 0.95;

    // The engine's call is the same in both comparisons. Only this parameter, "0" here and "1"
    // before the raw comparison, tells them apart, so it must be set before each Compare.
    f.SetCryptoParamValue(h, 27, u"0");
    cmp.Compare("PKCS#7 SignData " + label, kitbench::TMeasure::Speed, target, kitbench::Calls([&] {
                  int32_t out = 0;
                  return f.SignData(h, data.data(), n, signature.data(), &out, nullptr) == 0;
                }),
                kitbench::Calls([&] {
                  // The library allocates the envelope, and it is freed after every call whenever
                  // it is non-null, even when rv reports a failure, so repeated 1 MiB calls do not
                  // hold memory.
                  p11::CK_BYTE* envelope = nullptr;
                  p11::CK_ULONG length = 0;
                  const p11::CK_RV rv = d.C_EX_PKCS7Sign(
                      d.Session, data.data(), static_cast<p11::CK_ULONG>(size), d.Key->Certificate, &envelope,
                      &length, d.Key->PrivateKey, nullptr, 0, 1);
                  if (envelope) d.C_EX_FreeBuffer(envelope);
                  return rv == 0;
                }));

    f.SetCryptoParamValue(h, 27, u"1");
    cmp.Compare("raw SignData " + label, kitbench::TMeasure::Speed, target, kitbench::Calls([&] {
                  int32_t out = 0;
                  return f.SignData(h, data.data(), n, signature.data(), &out, nullptr) == 0;
                }),
                kitbench::Calls([&] {
                  // Both mechanisms carry no parameters. The buffers and lengths are locals of the
                  // lambda, so every call starts with the lengths at the capacities of 32 and 64
                  // bytes, which C_Digest and C_Sign then overwrite.
                  p11::CK_MECHANISM hash{0x1210, nullptr, 0}, sign{0x1201, nullptr, 0};
                  p11::CK_BYTE digest[32], value[64];
                  p11::CK_ULONG digestLength = sizeof digest, valueLength = sizeof value;
                  // The whole data is hashed and only the digest is signed. && stops at the first
                  // call not returning 0, and that failure is the call's result.
                  return d.C_DigestInit(d.Session, &hash) == 0 &&
                         d.C_Digest(d.Session, data.data(), static_cast<p11::CK_ULONG>(size), digest,
                                    &digestLength) == 0 &&
                         d.C_SignInit(d.Session, &sign, d.Key->PrivateKey) == 0 &&
                         d.C_Sign(d.Session, digest, digestLength, value, &valueLength) == 0;
                }));
  }
  // The engine is closed before the results are reported. The modules are unloaded only after
  // Finish. remove_all gets an error_code, so a folder that cannot be deleted does not throw.
  f.DoneCryptoEngine(h);
  const int rc = cmp.Finish();
  plat::UnloadModule(m);
  plat::UnloadModule(f.Module);
  plat::UnsetEnv(u"P11_STANDIN_TOKENS");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
