// The "M-Pro v2.x" engine through engfront over the M-Pro stand-in, against the same library called
// directly, interleaved in the same run: detached signing and verification of 1 KiB and 1 MiB with the
// key loaded once. The direct side makes the calls a competent caller would on the module the engine
// loaded: its own key, certificate and CA taken into the library's context once, then per signature a
// context with the signer's certificate and SignBufferEx into its buffer; per verification the message's
// signer looked up by serial (GetPKCS7TypeBufferEx and GetPKCS7SignatureSerial, as for a message from
// anyone), its certificate added and CheckBufferSignEx with its status.
// Target (speed reference/measured): at least 0.9 for every figure.
#include <cstring>
#include <string>
#include <vector>

#include "KtGenUtilFiles.h"
#include "compare.h"
#include "front_binding.h"
#include "mpro_abi.h"
#include "platform.h"
#include "test_pki.h"

namespace {

std::u16string LibraryFile(std::u16string_view base) {
  return plat::MapLibraryName(std::u16string(base) + u".dll");
}

constexpr const char16_t* kLibraries[] = {u"engfront", u"eng_magnacsp", u"mespro3"};

struct Bench : kitfront::TFrontBinding {
  std::u16string folder;
  void* handle = nullptr;
  plat::ModuleHandle library = nullptr;
  mptest::Cert ca, user;
  mpro::TAddCAs FAddCAs = nullptr;
  mpro::TAddCertificateFromBuffer FAddCertificateFromBuffer = nullptr;
  mpro::TAddPSEPrivateKeys FAddPSEPrivateKeys = nullptr;
  mpro::TGetSignCTX FGetSignCTX = nullptr;
  mpro::TFreeSignCTX FFreeSignCTX = nullptr;
  mpro::TAddSigner FAddSigner = nullptr;
  mpro::TSignBufferEx FSignBufferEx = nullptr;
  mpro::TCheckBufferSignEx FCheckBufferSignEx = nullptr;
  mpro::TGetSignatureCount FGetSignatureCount = nullptr;
  mpro::TGetSignatureStatus FGetSignatureStatus = nullptr;
  mpro::TGetPKCS7TypeBufferEx FGetPKCS7TypeBufferEx = nullptr;
  mpro::TGetPKCS7SignatureSerial FGetPKCS7SignatureSerial = nullptr;
  mpro::TFreePKCS7CTX FFreePKCS7CTX = nullptr;
  mpro::TFreeBuffer FFreeBuffer = nullptr;
};

template <class T>
bool Bind(plat::ModuleHandle m, T& f, const char* name) {
  f = plat::FindFunction<T>(m, name);
  return f != nullptr;
}

bool Write(const std::u16string& file, const std::string& bytes) {
  return fnd::SaveBufferToFile(file, bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool Setup(Bench& s) {
  const std::u16string build = plat::ExtractFilePath(
      plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(plat::HostProgramFileName())));
  unsigned char bytes[8] = {};
  plat::RandomBytes(bytes, sizeof bytes);
  std::u16string random;
  for (unsigned char c : bytes) random += static_cast<char16_t>(u'a' + c % 26);
  s.folder = plat::TempFolder() + u"kit-magnacsp-bench-" + random + u"/";
  for (const char16_t* sub : {u"", u"keys", u"pub", u"ca", u"crl"}) plat::ForceDirectories(s.folder + sub);
  for (const char16_t* lib : kLibraries)
    if (!plat::CopyFileTo(build + u"bin/" + LibraryFile(lib), s.folder + LibraryFile(lib), false))
      return false;

  // One installation: key, own certificate (also among the correspondents, to verify its own signatures)
  // and the CA.
  s.ca = mptest::MakeCert("Bench CA", 1, nullptr, -1, 3650, true);
  s.user = mptest::MakeCert("Bench User", 0x0A1B, &s.ca);
  if (!Write(s.folder + u"keys/user.key", mptest::PrivatePem(s.user)) ||
      !Write(s.folder + u"keys/user.key.pub", mptest::PublicPem(s.user)) ||
      !Write(s.folder + u"self.cer", s.user.pem) || !Write(s.folder + u"pub/0A1B.cer", s.user.pem) ||
      !Write(s.folder + u"ca/ca.cer", s.ca.pem))
    return false;

  if (!s.Bind(plat::LoadModule(s.folder + LibraryFile(u"engfront")))) return false;
  s.handle = s.InitCryptoEngine(u"M-Pro v2.x");
  if (!s.handle) return false;
  const std::pair<int32_t, std::u16string> params[] = {{1, s.folder + u"self.cer"},
                                                       {2, s.folder + u"pub"},
                                                       {3, s.folder + u"keys"},
                                                       {20, u"SN"},
                                                       {22, u"3600"},
                                                       {25, s.folder + u"ca"},
                                                       {26, s.folder + u"crl"}};
  for (const auto& [number, value] : params)
    if (s.SetCryptoParamValue(s.handle, number, value.c_str()) != 0) return false;

  // The engine's first signature loads the library and the key; the direct side then takes its own
  // reference to the module and sets its context up after the engine's, so that nothing the engine
  // loads later replaces what it added.
  std::vector<uint8_t> sig(static_cast<std::size_t>(s.GetMaxSignatureLength(s.handle)));
  int32_t len = static_cast<int32_t>(sig.size());
  const char probe[] = "probe";
  if (s.SignData(s.handle, probe, 5, sig.data(), &len, nullptr) != 0) return false;
  // The module the engine loaded, its context set up once more by the direct side: CA, own certificate
  // and key (the library keeps one context per process; adding them again changes nothing).
  s.library = plat::LoadModule(s.folder + LibraryFile(u"mespro3"));
  if (!s.library || !Bind(s.library, s.FAddCAs, "AddCAs") ||
      !Bind(s.library, s.FAddCertificateFromBuffer, "AddCertificateFromBuffer") ||
      !Bind(s.library, s.FAddPSEPrivateKeys, "AddPSEPrivateKeys") ||
      !Bind(s.library, s.FGetSignCTX, "GetSignCTX") || !Bind(s.library, s.FFreeSignCTX, "FreeSignCTX") ||
      !Bind(s.library, s.FAddSigner, "AddSigner") || !Bind(s.library, s.FSignBufferEx, "SignBufferEx") ||
      !Bind(s.library, s.FCheckBufferSignEx, "CheckBufferSignEx") ||
      !Bind(s.library, s.FGetSignatureCount, "GetSignatureCount") ||
      !Bind(s.library, s.FGetSignatureStatus, "GetSignatureStatus") ||
      !Bind(s.library, s.FGetPKCS7TypeBufferEx, "GetPKCS7TypeBufferEx") ||
      !Bind(s.library, s.FGetPKCS7SignatureSerial, "GetPKCS7SignatureSerial") ||
      !Bind(s.library, s.FFreePKCS7CTX, "FreePKCS7CTX") || !Bind(s.library, s.FFreeBuffer, "FreeBuffer"))
    return false;
  const std::string ca = plat::Utf16ToAnsi(s.folder + u"ca");
  const std::string keys = plat::Utf16ToAnsi(s.folder + u"keys");
  return s.FAddCAs(ca.c_str()) == 0 &&
         s.FAddCertificateFromBuffer(s.user.der.data(), static_cast<int32_t>(s.user.der.size())) == 0 &&
         s.FAddPSEPrivateKeys(keys.c_str(), 0) == 0;
}

void TearDown(Bench& s) {
  if (s.handle) s.DoneCryptoEngine(s.handle);
  // The engine's unit end still calls the library: the front (and the engine) go first.
  if (s.Module) plat::UnloadModule(s.Module);
  if (s.library) plat::UnloadModule(s.library);
  for (const char16_t* file :
       {u"keys/user.key", u"keys/user.key.pub", u"self.cer", u"pub/0A1B.cer", u"ca/ca.cer"})
    plat::RemoveFile(s.folder + file);
  for (const char16_t* lib : kLibraries) plat::RemoveFile(s.folder + LibraryFile(lib));
  for (const char16_t* sub : {u"keys", u"pub", u"ca", u"crl", u""}) plat::RemoveDir(s.folder + sub);
}

// A detached signature of data by the user's certificate into sig (its capacity in len).
bool DirectSign(Bench& s, const std::string& data, std::vector<uint8_t>& sig, int32_t& len) {
  void* ctx = s.FGetSignCTX();
  if (!ctx) return false;
  auto length = static_cast<int32_t>(s.user.der.size());
  len = static_cast<int32_t>(sig.size());
  void* out = sig.data();
  const bool ok = s.FAddSigner(ctx, mpro::kCertBuffer, s.user.der.data(), &length) == 0 &&
                  s.FSignBufferEx(ctx, data.data(), static_cast<int32_t>(data.size()), &out, &len, 1) == 0;
  s.FFreeSignCTX(ctx);
  return ok;
}

bool DirectVerify(Bench& s, const std::string& data, const std::vector<uint8_t>& sig, int32_t sigLen) {
  int32_t type = 0;
  void* pkcs7 = nullptr;
  if (s.FGetPKCS7TypeBufferEx(sig.data(), sigLen, &type, &pkcs7) != 0 || type != mpro::kPKCS7Signed) {
    if (pkcs7) s.FFreePKCS7CTX(pkcs7);
    return false;
  }
  char* serial = s.FGetPKCS7SignatureSerial(pkcs7, 0);
  const bool known = serial && std::strcmp(serial, "0A1B") == 0;
  if (serial) s.FFreeBuffer(serial);
  s.FFreePKCS7CTX(pkcs7);
  if (!known) return false;
  void* ctx = s.FGetSignCTX();
  if (!ctx) return false;
  auto length = static_cast<int32_t>(s.user.der.size());
  bool ok = s.FAddSigner(ctx, mpro::kCertBuffer, s.user.der.data(), &length) == 0 &&
            s.FCheckBufferSignEx(ctx, sig.data(), sigLen, nullptr, nullptr, 0, data.data(),
                                 static_cast<int32_t>(data.size())) == 0;
  ok = ok && s.FGetSignatureCount(ctx) > 0 && s.FGetSignatureStatus(ctx, 0) == 0;
  s.FFreeSignCTX(ctx);
  return ok;
}

std::string Label(std::size_t size) { return size < (1u << 20) ? "1 KiB" : "1 MiB"; }

void SignAndVerify(kitbench::TComparison& bench, Bench& s) {
  for (std::size_t size : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
    const auto n = static_cast<int32_t>(size);
    std::vector<uint8_t> sig(static_cast<std::size_t>(s.GetMaxSignatureLength(s.handle)));
    std::vector<uint8_t> direct(sig.size());
    int32_t directLen = 0;
    bench.Compare("M-Pro detached SignData " + Label(size), kitbench::TMeasure::Speed, 0.9,
                  kitbench::Calls([&] {
                    int32_t len = static_cast<int32_t>(sig.size());
                    return s.SignData(s.handle, data.data(), n, sig.data(), &len, nullptr) == 0;
                  }),
                  kitbench::Calls([&] { return DirectSign(s, data, direct, directLen); }));

    // Both sides verify the same signature, made once by the engine.
    int32_t sigLen = static_cast<int32_t>(sig.size());
    if (s.SignData(s.handle, data.data(), n, sig.data(), &sigLen, nullptr) != 0) {
      bench.Fail("M-Pro detached VerifyData " + Label(size), "the engine's signature failed");
      continue;
    }
    std::u16string uid(static_cast<std::size_t>(s.GetMaxUIDLength(s.handle)) + 1, u'\0');
    bench.Compare("M-Pro detached VerifyData " + Label(size), kitbench::TMeasure::Speed, 0.9,
                  kitbench::Calls([&] {
                    return s.VerifyData(s.handle, data.data(), n, sig.data(), sigLen, uid.data()) == 0;
                  }),
                  kitbench::Calls([&] { return DirectVerify(s, data, sig, sigLen); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kitbench::TComparison bench(argc, argv);
  Bench s;
  if (Setup(s))
    SignAndVerify(bench, s);
  else
    bench.Fail("M-Pro engine", "engfront, eng_magnacsp or the M-Pro stand-in could not be set up");
  TearDown(s);
  return bench.Finish();
}
