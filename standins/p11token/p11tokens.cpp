// Lays out GOST tokens for the token stand-in (tests, the example, manual runs):
//   p11tokens add <folder> <token> <slot> <serial> <pin> [reader]
//   p11tokens issue <folder> <token> <2001|2012-256|2012-512> <common name> <serial hex> [label]
// "issue" keeps a test CA in <folder>/ca (made on first use; its certificate also as ca.pem there) and
// puts a key pair with its certificate on the token; the certificate is also written as
// <folder>/<token>.cer (DER), for a host that hands it in or names it as the current certificate.
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "token_fixture.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: p11tokens add <folder> <token> <slot> <serial> <pin> [reader]\n"
               "       p11tokens issue <folder> <token> <2001|2012-256|2012-512> <common name> <serial hex> "
               "[label]\n");
  return 2;
}

bool ReadBytes(const std::string& path, p11standin::TBytes& out) {
  std::FILE* f = plat::OpenFile(plat::Utf8ToUtf16(path), "rb");
  if (!f) return false;
  out.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return true;
}

bool WriteBytes(const std::string& path, const std::string& bytes, bool ownerOnly) {
  std::FILE* f = ownerOnly ? plat::OpenOwnerOnlyFile(plat::Utf8ToUtf16(path))
                           : plat::OpenFile(plat::Utf8ToUtf16(path), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The test CA of the folder: loaded, or made and saved (its key owner-only).
bool LoadOrCreateCA(const std::string& folder, gost::TTestCA& ca) {
  const std::string dir = folder + "/ca";
  if (ReadBytes(dir + "/ca.der", ca.Certificate) && ReadBytes(dir + "/ca.key", ca.Key.Private)) {
    ca.Kind = gost::TKeyKind::Gost2001;
    ca.Name = {{"2.5.4.6", "RU"}, {"2.5.4.10", "Test CA"}, {"2.5.4.3", "Test CA"}};
    return gost::PublicFromPrivate(gost::TCurve::CryptoProA, ca.Key.Private, ca.Key.Public);
  }
  if (!plat::ForceDirectories(plat::Utf8ToUtf16(dir)) ||
      !gost::CreateTestCA(gost::TKeyKind::Gost2001, "Test CA", ca))
    return false;
  return WriteBytes(dir + "/ca.key", std::string(ca.Key.Private.begin(), ca.Key.Private.end()), true) &&
         WriteBytes(dir + "/ca.der", std::string(ca.Certificate.begin(), ca.Certificate.end()), false) &&
         WriteBytes(dir + "/ca.pem", gost::Pem(ca.Certificate, "CERTIFICATE"), false);
}

bool ParseHex(const std::string& text, p11standin::TBytes& out) {
  if (text.empty() || text.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

int Run(const std::vector<std::string>& args) {
  if (args.size() >= 6 && args[0] == "add") {
    p11standin::TTokenLayout layout;
    layout.Name = args[2];
    layout.Slot = static_cast<p11::CK_SLOT_ID>(std::stoul(args[3]));
    layout.Serial = args[4];
    layout.Pin = args[5];
    if (args.size() > 6) layout.Reader = args[6];
    if (layout.Serial.size() > 16) return Usage();
    return p11standin::CreateToken(args[1], layout) ? 0 : 1;
  }
  if (args.size() >= 6 && args[0] == "issue") {
    gost::TKeyKind kind;
    if (args[3] == "2001")
      kind = gost::TKeyKind::Gost2001;
    else if (args[3] == "2012-256")
      kind = gost::TKeyKind::Gost2012_256;
    else if (args[3] == "2012-512")
      kind = gost::TKeyKind::Gost2012_512;
    else
      return Usage();
    p11standin::TBytes serial;
    if (!ParseHex(args[5], serial)) return Usage();
    gost::TTestCA ca;
    if (!LoadOrCreateCA(args[1], ca)) {
      std::fprintf(stderr, "p11tokens: the test CA in %s/ca cannot be read or made\n", args[1].c_str());
      return 1;
    }
    p11standin::TIssuedKey issued;
    if (!p11standin::IssueKeyOnToken(args[1], args[2], kind, {{"2.5.4.3", args[4]}}, serial,
                                     args.size() > 6 ? args[6] : args[4], ca, issued)) {
      std::fprintf(stderr, "p11tokens: token %s not found in %s or not writable\n", args[2].c_str(),
                   args[1].c_str());
      return 1;
    }
    if (!WriteBytes(args[1] + "/" + args[2] + ".cer",
                    std::string(issued.CertificateDer.begin(), issued.CertificateDer.end()), false)) {
      std::fprintf(stderr, "p11tokens: %s/%s.cer cannot be written\n", args[1].c_str(), args[2].c_str());
      return 1;
    }
    std::printf("public %lu private %lu certificate %lu\n", static_cast<unsigned long>(issued.PublicKey),
                static_cast<unsigned long>(issued.PrivateKey),
                static_cast<unsigned long>(issued.Certificate));
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (...) {
    return Usage();
  }
}
