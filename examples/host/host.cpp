// An example host of the crypto kit, as a banking client uses it: it loads the front library engfront
// from its own folder, opens an engine by type name, sets the parameters given on the command line,
// signs a document, verifies the signature, encrypts and decrypts the document, and prints each result
// with the engine's error text.
//
//   host --engine TYPE [--param N=VALUE]... [--file PATH] [--password TEXT] [--generate] [--log]
//
// Without --file it signs a built-in sample document. --log prints the kit's debug lines. --password is
// the one-time password of a one-time-password engine, or the token PIN of the "ARD Token GOST" engine.
// The exit code is 0 when the signature verified and the decrypted buffer equals the document (for an
// engine without encryption, when the signature verified).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine_interface.h"
#include "front_binding.h"
#include "otp_password.h"
#include "platform.h"

namespace {

constexpr std::string_view kUsage =
    "usage: host --engine TYPE [--param N=VALUE]... [--file PATH] [--password TEXT] [--generate] [--log]\n"
    "  --engine TYPE      engine type name, for example \"Emulation/2.0\"\n"
    "  --param N=VALUE    set engine parameter N (from 1) before the flow; may repeat\n"
    "  --file PATH        the document to sign and encrypt (default: a built-in sample)\n"
    "  --password TEXT    the one-time password a one-time-password engine asks for, or the token PIN\n"
    "  --generate         make a new key set first (GenerateNewSEK, from the key generation parameters)\n"
    "  --log              print the kit's debug lines\n";

constexpr std::string_view kSampleDocument =
    "Payment order No. 1\r\nPayer: Example Ltd.\r\nAmount: 1000.00\r\nPurpose: example payment\r\n";

struct Options {
  std::u16string engine;
  std::vector<std::pair<int32_t, std::u16string>> params;
  std::u16string file;
  std::string password;
  bool log = false;
  bool generate = false;
};

std::string U8(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

// A text the engine wrote into a buffer of the given size (up to its terminating zero).
std::u16string TextOf(const std::u16string& buffer) { return buffer.substr(0, buffer.find(u'\0')); }

// The token PIN the host gives when the engine asks for it (--password).
std::u16string& TokenPin() {
  static std::u16string pin;
  return pin;
}
eng::LongBool KIT_STDCALL GivePin(const char16_t*, char16_t* buffer, int32_t size) {
  const std::u16string& pin = TokenPin();
  if (!buffer || size <= static_cast<int32_t>(pin.size())) return 0;
  pin.copy(buffer, pin.size());
  buffer[pin.size()] = u'\0';
  return -1;
}

void KIT_STDCALL PrintLogLine(const char16_t* text) {
  std::printf("log: %s\n", U8(text ? text : u"").c_str());
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--engine") {
      const char* v = value();
      if (!v) return false;
      options.engine = plat::Utf8ToUtf16(v);
    } else if (arg == "--param") {
      const char* v = value();
      if (!v) return false;
      std::string_view text = v;
      std::size_t eq = text.find('=');
      if (eq == std::string_view::npos || eq == 0) return false;
      char* end = nullptr;
      std::string number(text.substr(0, eq));
      long n = std::strtol(number.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > 1000) return false;
      options.params.emplace_back(static_cast<int32_t>(n), plat::Utf8ToUtf16(text.substr(eq + 1)));
    } else if (arg == "--file") {
      const char* v = value();
      if (!v) return false;
      options.file = plat::Utf8ToUtf16(v);
    } else if (arg == "--password") {
      const char* v = value();
      if (!v) return false;
      options.password = v;
    } else if (arg == "--generate") {
      options.generate = true;
    } else if (arg == "--log") {
      options.log = true;
    } else {
      return false;
    }
  }
  return !options.engine.empty();
}

bool ReadDocument(const std::u16string& path, std::string& document) {
  std::FILE* f = plat::OpenFile(path, "rb");
  if (!f) return false;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) document.append(chunk, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

class Session {
 public:
  Session(const kitfront::TFrontBinding& front, void* engine) : f(front), h(engine) {}

  // Prints "<step>: <code>" and, for a failure, the engine's text for the code.
  bool Report(const char* step, int32_t code, const std::string& detail = {}) {
    if (code == 0) {
      std::printf("%s: 0%s%s\n", step, detail.empty() ? "" : " ", detail.c_str());
      return true;
    }
    int32_t max = f.GetMaxErrorStringLength(h);
    std::u16string text(static_cast<std::size_t>(max > 0 ? max : 255) + 1, u'\0');
    f.GetCryptoErrorString(h, code, text.data());
    std::printf("%s: %d (%s)\n", step, code, U8(TextOf(text)).c_str());
    return false;
  }

  bool SetParams(const Options& options) {
    bool all = true;
    int32_t max = f.GetMaxCryptoParamNameLength(h);
    for (const auto& [number, value] : options.params) {
      std::u16string name(static_cast<std::size_t>(max > 0 ? max : 255) + 1, u'\0');
      f.GetCryptoParamName(h, number, name.data());
      std::string step = "param " + std::to_string(number) + " (" + U8(TextOf(name)) + ") = " + U8(value);
      all &= Report(step.c_str(), f.SetCryptoParamValue(h, number, value.c_str()));
    }
    return all;
  }

  bool Run(const std::string& document) {
    const int32_t size = static_cast<int32_t>(document.size());

    int32_t signatureSize = f.GetMaxSignatureLength(h);
    if (signatureSize < 0) return Report("GetMaxSignatureLength", signatureSize);
    std::string signature(static_cast<std::size_t>(signatureSize), '\0');
    int32_t code = f.SignData(h, document.data(), size, signature.data(), &signatureSize, nullptr);
    if (code == 0) signature.resize(static_cast<std::size_t>(signatureSize));
    bool signedOk = Report("sign", code, "(" + std::to_string(signatureSize) + " bytes of signature)");

    int32_t uidLength = f.GetMaxUIDLength(h);
    std::u16string signer(static_cast<std::size_t>(uidLength > 0 ? uidLength : 255) + 1, u'\0');
    bool verified =
        signedOk && Report("verify", f.VerifyData(h, document.data(), size, signature.data(),
                                                  static_cast<int32_t>(signature.size()), signer.data()));
    if (verified) std::printf("signature verified, signer \"%s\"\n", U8(TextOf(signer)).c_str());

    int32_t addition = f.GetMaxEncodeAddition(h);
    if (addition < 0) {
      std::printf("encrypt: not supported by this engine\n");
      return verified;
    }
    std::string buffer = document;
    buffer.resize(document.size() + static_cast<std::size_t>(addition > 0 ? addition : 0));
    int32_t bufferSize = size;
    // The call comes first: the size printed is the one the engine reported back.
    code = f.EncodeData(h, buffer.data(), &bufferSize, nullptr);
    bool encrypted = Report("encrypt", code, "(" + std::to_string(bufferSize) + " bytes)");
    bool changed = std::string_view(buffer.data(), static_cast<std::size_t>(bufferSize)) != document;
    std::u16string sender(signer.size(), u'\0');
    bool decrypted = false;
    if (encrypted) {
      code = f.DecodeData(h, buffer.data(), &bufferSize, sender.data());
      decrypted = Report("decrypt", code, "(" + std::to_string(bufferSize) + " bytes)");
    }
    bool restored =
        decrypted && std::string_view(buffer.data(), static_cast<std::size_t>(bufferSize)) == document;
    if (restored) {
      std::printf("buffer restored%s\n", changed ? "" : " (the engine left the data unchanged)");
    } else if (decrypted) {
      std::printf("buffer NOT restored\n");
    }
    return verified && restored;
  }

 private:
  const kitfront::TFrontBinding& f;
  void* h;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::string document(kSampleDocument);
  if (!options.file.empty()) {
    document.clear();
    if (!ReadDocument(options.file, document)) {
      std::fprintf(stderr, "cannot read %s\n", U8(options.file).c_str());
      return 2;
    }
  }

  // engfront lies beside this program (a .dll name maps to the .so natively).
  const std::u16string frontPath = plat::ExtractFilePath(plat::HostProgramFileName()) + u"engfront.dll";
  plat::ModuleHandle module = plat::LoadModule(frontPath);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", U8(frontPath).c_str(),
                 U8(plat::ErrorMessage(plat::LastError())).c_str());
    return 1;
  }
  kitfront::TFrontBinding front;
  if (!front.Bind(module,
                  [](const char* name) { std::fprintf(stderr, "engfront does not export %s\n", name); })) {
    plat::UnloadModule(module);
    return 1;
  }
  if (options.log) front.SetCryptDebugCallBackProc(&PrintLogLine);

  int rc = 1;
  std::printf("engine: %s\n", U8(options.engine).c_str());
  if (void* engine = front.InitCryptoEngine(options.engine.c_str())) {
    Session session(front, engine);
    std::printf("document: %s bytes\n", std::to_string(document.size()).c_str());
    bool paramsSet = session.SetParams(options);
    if (!options.password.empty() && options.engine == u"ARD Token GOST") {
      TokenPin() = plat::Utf8ToUtf16(options.password);
      paramsSet &= session.Report("token PIN callback",
                                  front.Import(engine, 15, 0, reinterpret_cast<const void*>(&GivePin), 0));
    } else if (!options.password.empty()) {
      paramsSet &= session.Report("one-time password", otphost::Attach(module, engine, options.password));
    }
    if (options.generate) paramsSet &= session.Report("generate", front.GenerateNewSEK(engine));
    rc = session.Run(document) && paramsSet ? 0 : 1;
    front.DoneCryptoEngine(engine);
  } else {
    std::printf("the engine could not be opened (run with --log to see why)\n");
  }
  if (options.log) front.SetCryptDebugCallBackProc(nullptr);
  plat::UnloadModule(module);
  return rc;
}
