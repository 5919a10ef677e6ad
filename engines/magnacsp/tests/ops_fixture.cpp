/*
 * Builds the material the operation tests work on. It makes three more certificates issued by the
 * shared CA, a detached two-signer PKCS#7 and an enveloped PKCS#7 with OpenSSL, and on POSIX a
 * runner that executes a call in a forked child under a file-size limit. OpsTest::SetUp fills the
 * temporary folder with the CA certificate, the user's plain key container and an empty
 * correspondents' folder. Params adds that folder to DiskParams, TokenParams moves the key path
 * onto a token, and Make builds a wrapper with its own certificate loaded.
 */
#include "ops_fixture.h"

#include <openssl/pkcs7.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace mgtest {

namespace {
std::string Der(PKCS7* p7) {
  unsigned char* der = nullptr;
  // i2d_PKCS7 allocates the buffer itself when *der is null. A negative length on failure gives an
  // empty string.
  const int n = i2d_PKCS7(p7, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n > 0 ? n : 0));
  OPENSSL_free(der);
  return bytes;
}
}  // namespace

const OpsPki& SharedOpsPki() {
  // SharedPki is called first, so the CA that issues these certificates exists before them.
  static const OpsPki* pki = [] {
    auto* p = new OpsPki();
    p->second = mptest::MakeCert("Second Signer", 0x0B02, &SharedPki().ca);
    p->expired = mptest::MakeCert("Expired User", 0x0E03, &SharedPki().ca, -60, -1);
    p->stranger = mptest::MakeCert("Stranger", 0x0F04, &SharedPki().ca);
    return p;
  }();
  return *pki;
}

std::string SignDetachedTwice(const mptest::Cert& first, const mptest::Cert& second,
                              const std::string& data) {
  // PARTIAL defers signing until PKCS7_final, so both signers can be added first. DETACHED leaves
  // the data out of the message and NOCERTS leaves both certificates out, so a verifier must find
  // them elsewhere.
  const int flags = PKCS7_BINARY | PKCS7_DETACHED | PKCS7_PARTIAL | PKCS7_NOCERTS;
  PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags);
  PKCS7_sign_add_signer(p7, first.x509, first.key, EVP_sha256(), flags);
  PKCS7_sign_add_signer(p7, second.x509, second.key, EVP_sha256(), flags);
  BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  PKCS7_final(p7, bio, flags);
  BIO_free(bio);
  std::string der = Der(p7);
  PKCS7_free(p7);
  return der;
}

std::string EnvelopeFor(const mptest::Cert& recipient, const std::string& data) {
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, recipient.x509);
  BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  PKCS7* p7 = PKCS7_encrypt(certs, bio, EVP_aes_256_cbc(), PKCS7_BINARY);
  BIO_free(bio);
  // Frees only the stack; the certificate stays owned by the Cert that was passed in.
  sk_X509_free(certs);
  std::string der = Der(p7);
  PKCS7_free(p7);
  return der;
}

#ifndef _WIN32
int32_t WithFileSizeLimit(long Limit, const std::function<int32_t()>& Call) {
  const pid_t child = fork();
  // In the child, Call's result becomes the exit status, and _exit skips atexit handlers and the
  // test framework's teardown there.
  if (child == 0) {
    // A write past the limit fails with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(Limit), static_cast<rlim_t>(Limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Only the low 8 bits survive the exit. A result of -2 exits as 254, which the parent's int8_t
    // cast turns back into -2.
    _exit(static_cast<uint8_t>(Call()));
  }
  int status = 0;
  // A failed fork, a failed wait, or a child ended by a signal all report INT32_MIN, which lies
  // outside the range a real result can take.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return INT32_MIN;
  return static_cast<int8_t>(WEXITSTATUS(status));
}
#endif

void OpsTest::SetUp() {
  MProTest::SetUp();
  plat::ForceDirectories(Dir(u"ca"));
  kittest::WriteFile(Dir(u"ca") + plat::kPathDelimiter + u"ca.cer", SharedPki().ca.der);
  WriteKeyContainer(Dir(u"keys"), SharedPki().user);
  plat::ForceDirectories(Dir(u"pub"));
}

void OpsTest::AddPublic(const mptest::Cert& cert, const std::u16string& name) const {
  kittest::WriteFile(Dir(u"pub") + plat::kPathDelimiter + name + u".cer", cert.der);
}

magnacsp::TMProSecKeysParams OpsTest::Params() const {
  magnacsp::TMProSecKeysParams params = DiskParams();
  params.PubDir = Dir(u"pub");
  return params;
}

std::unique_ptr<magnacsp::TMProDLL> OpsTest::Make(const magnacsp::TMProSecKeysParams& params,
                                                  const mptest::Cert& self) const {
  auto wrapper = std::make_unique<magnacsp::TMProDLL>(params);
  EXPECT_EQ(wrapper->LoadSelfCertificate(self.der.data(), static_cast<int32_t>(self.der.size())), 0);
  return wrapper;
}

// 26 is the length of "SetCertificateVerifyFlags " including its space. The value runs to the next
// space, the last such line wins, and the result is empty when there is none.
std::string OpsTest::LastVerifyFlags() const {
  std::string last;
  for (const std::string& line : Trace())
    if (line.rfind("SetCertificateVerifyFlags ", 0) == 0) last = line.substr(26, line.find(' ', 26) - 26);
  return last;
}

void OpsTest::AddToken(const std::string& reader, const std::string& serial) const {
  // Token t0's folder holds its path, serial and reader as plain files, and the key container
  // under store/KEYS with capital names.
  const std::u16string token = Dir(u"tokens") + plat::kPathDelimiter + u"t0" + plat::kPathDelimiter;
  plat::ForceDirectories(token);
  kittest::WriteFile(token + u"path", "PKCS110:\\JCPKCS11\\");
  kittest::WriteFile(token + u"serial", serial);
  kittest::WriteFile(token + u"reader", reader);
  WriteKeyContainer(token + u"store" + plat::kPathDelimiter + u"KEYS", SharedPki().user, "", true);
}

magnacsp::TMProSecKeysParams OpsTest::TokenParams() const {
  magnacsp::TMProSecKeysParams params = Params();
  // The key folder is the token's KEYS container, the same one AddToken writes.
  params.IniSecDir = u"PKCS11:\\JCPKCS11\\KEYS";
  params.TokenPrefix = u"PKCS11:\\JCPKCS11";
  return params;
}

}  // namespace mgtest
