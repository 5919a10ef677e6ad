// RSA-2048 signing (sign mode 2, hash method SHA1) and verification through engfront and the "OpenSSL"
// engine, against the same work done directly with libcrypto (SHA-1 digest and a PKCS#1 signature) in
// the same run, on 1 KiB and 1 MiB. The engine's key, certificate and folders are made in a temporary
// folder with a self-signed certificate that is its own CA. After the table the ratios direct/engine are
// printed; the target is an engine overhead under 10% (ratio >= 0.9).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine_interface.h"
#include "platform.h"
#include "ratio_reporter.h"

namespace {

std::u16string LibraryFile(std::u16string_view base) {
  return std::u16string(base) + (plat::kWindows ? u".dll" : u".so");
}

bool Write(const std::u16string& path, const std::string& bytes) {
  FILE* f = std::fopen(plat::Utf16ToUtf8(path).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string Base64Lines(const unsigned char* der, int size) {
  std::string b64(static_cast<std::size_t>(4 * ((size + 2) / 3)) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, size);
  b64.resize(static_cast<std::size_t>(n));
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out += b64.substr(i, 76);
  }
  return out;
}

struct Bench {
  std::u16string folder;
  plat::ModuleHandle front = nullptr;
  void*(KIT_STDCALL* InitCryptoEngine)(const char16_t*) = nullptr;
  void(KIT_STDCALL* DoneCryptoEngine)(void*) = nullptr;
  eng::TSetCryptoParamValue SetCryptoParamValue = nullptr;
  eng::TSignData SignData = nullptr;
  eng::TVerifyData VerifyData = nullptr;
  void* handle = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::map<std::size_t, std::vector<unsigned char>> engineSigs, directSigs;
};

Bench& Setup() {
  static Bench b = [] {
    Bench s;
    std::u16string build = plat::ExtractFilePath(
        plat::ExcludeTrailingDelimiter(plat::ExtractFilePath(plat::HostProgramFileName())));
    unsigned char bytes[8] = {};
    plat::RandomBytes(bytes, sizeof bytes);
    std::u16string random;
    for (unsigned char c : bytes) random += static_cast<char16_t>(u'a' + c % 26);
    s.folder = plat::TempFolder() + u"kit-opentls-bench-" + random + u"/";
    for (const char16_t* sub : {u"", u"KEYS", u"ABONENTS", u"CA", u"CRL"})
      plat::ForceDirectories(s.folder + sub);
    for (const char16_t* lib : {u"engfront", u"eng_opentls"})
      if (!plat::CopyFileTo(build + u"bin/" + LibraryFile(lib), s.folder + LibraryFile(lib), false)) return s;

    // A 2048-bit key and a self-signed certificate with serial 0xB1.
    s.key = EVP_RSA_gen(2048);
    s.cert = X509_new();
    X509_set_version(s.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(s.cert), 0xB1);
    X509_gmtime_adj(X509_getm_notBefore(s.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(s.cert), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(s.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1,
                               -1, 0);
    X509_set_issuer_name(s.cert, name);
    X509_set_pubkey(s.cert, s.key);
    X509_sign(s.cert, s.key, EVP_sha256());
    unsigned char* der = nullptr;
    int n = i2d_X509(s.cert, &der);
    const std::string pem =
        "-----BEGIN CERTIFICATE-----\r\n" + Base64Lines(der, n) + "\r\n-----END CERTIFICATE-----\r\n";
    OPENSSL_free(der);
    der = nullptr;
    n = i2d_PrivateKey(s.key, &der);
    const std::string keyText = Base64Lines(der, n);
    OPENSSL_clear_free(der, static_cast<std::size_t>(n));
    if (!Write(s.folder + u"KEYS/B1.key", keyText) || !Write(s.folder + u"self.cer", pem) ||
        !Write(s.folder + u"CA/c0.cer", pem))
      return s;

    s.front = plat::LoadModule(s.folder + LibraryFile(u"engfront"));
    s.InitCryptoEngine = plat::FindFunction<decltype(s.InitCryptoEngine)>(s.front, "InitCryptoEngine");
    s.DoneCryptoEngine = plat::FindFunction<decltype(s.DoneCryptoEngine)>(s.front, "DoneCryptoEngine");
    s.SetCryptoParamValue = plat::FindFunction<eng::TSetCryptoParamValue>(s.front, "SetCryptoParamValue");
    s.SignData = plat::FindFunction<eng::TSignData>(s.front, "SignData");
    s.VerifyData = plat::FindFunction<eng::TVerifyData>(s.front, "VerifyData");
    if (!s.InitCryptoEngine || !s.SetCryptoParamValue || !s.SignData || !s.VerifyData) return s;
    s.handle = s.InitCryptoEngine(u"OpenSSL");
    if (!s.handle) return s;
    const std::u16string values[] = {s.folder + u"KEYS/", s.folder + u"self.cer", s.folder + u"ABONENTS",
                                     s.folder + u"CA", s.folder + u"CRL"};
    for (int i = 0; i < 5; ++i) s.SetCryptoParamValue(s.handle, i + 1, values[i].c_str());
    s.SetCryptoParamValue(s.handle, 7, u"SHA1");
    s.SetCryptoParamValue(s.handle, 22, u"2");
    return s;
  }();
  return b;
}

void TearDown() {
  Bench& s = Setup();
  if (s.handle) s.DoneCryptoEngine(s.handle);
  if (s.front) plat::UnloadModule(s.front);
  X509_free(s.cert);
  EVP_PKEY_free(s.key);
  for (const char16_t* f : {u"KEYS/B1.key", u"self.cer", u"CA/c0.cer", u"ABONENTS/B1.cer"})
    plat::RemoveFile(s.folder + f);
  for (const char16_t* f : {u"engfront", u"eng_opentls"}) plat::RemoveFile(s.folder + LibraryFile(f));
  for (const char16_t* sub : {u"KEYS", u"ABONENTS", u"CA", u"CRL", u""}) plat::RemoveDir(s.folder + sub);
}

const std::string& Data(std::size_t size) {
  static std::map<std::size_t, std::string> data;
  auto& d = data[size];
  if (d.empty()) d.assign(size, 'b');
  return d;
}

void BM_EngineSign(benchmark::State& state) {
  Bench& s = Setup();
  if (!s.handle) return state.SkipWithError("engfront or eng_opentls could not be set up");
  const std::string& data = Data(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> sig(3072);
  for (auto _ : state) {
    int32_t size = 3072;
    if (s.SignData(s.handle, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr) != 0)
      return state.SkipWithError("SignData failed");
    sig.resize(static_cast<std::size_t>(size));
  }
  s.engineSigs[data.size()] = sig;
}

void BM_EngineVerify(benchmark::State& state) {
  Bench& s = Setup();
  const std::string& data = Data(static_cast<std::size_t>(state.range(0)));
  auto it = s.engineSigs.find(data.size());
  if (!s.handle || it == s.engineSigs.end()) return state.SkipWithError("no engine signature");
  char16_t uid[51];
  for (auto _ : state) {
    if (s.VerifyData(s.handle, data.data(), static_cast<int32_t>(data.size()), it->second.data(),
                     static_cast<int32_t>(it->second.size()), uid) != 0)
      return state.SkipWithError("VerifyData failed");
  }
}

void BM_DirectSign(benchmark::State& state) {
  Bench& s = Setup();
  const std::string& data = Data(static_cast<std::size_t>(state.range(0)));
  std::vector<unsigned char> sig(256);
  for (auto _ : state) {
    std::size_t size = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, s.key) == 1 &&
                    EVP_DigestSign(ctx, sig.data(), &size,
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return state.SkipWithError("EVP_DigestSign failed");
  }
  s.directSigs[data.size()] = sig;
}

void BM_DirectVerify(benchmark::State& state) {
  Bench& s = Setup();
  const std::string& data = Data(static_cast<std::size_t>(state.range(0)));
  auto it = s.directSigs.find(data.size());
  if (it == s.directSigs.end()) return state.SkipWithError("no direct signature");
  for (auto _ : state) {
    // The engine checks the signer's certificate chain on every verification: so does the reference.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, s.cert);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, s.cert, nullptr);
    const bool chain = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = chain && EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, s.key) == 1 &&
                    EVP_DigestVerify(md, it->second.data(), it->second.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(md);
    if (!ok) return state.SkipWithError("EVP_DigestVerify failed");
  }
}

BENCHMARK(BM_EngineSign)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSign)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineVerify)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectVerify)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kitbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const char* op : {"Sign", "Verify"}) {
    for (const char* size : {"1024", "1048576"}) {
      const double engine = reporter.Time(std::string("BM_Engine") + op + "/" + size);
      const double direct = reporter.Time(std::string("BM_Direct") + op + "/" + size);
      if (engine > 0 && direct > 0)
        std::printf("%-6s %8s bytes: engine %.1f us, libcrypto %.1f us, ratio %.2f (target >= 0.9: %s)\n", op,
                    size, engine, direct, direct / engine, direct / engine >= 0.9 ? "yes" : "NO");
    }
  }
  TearDown();
  benchmark::Shutdown();
  return 0;
}
