// What the operation tests share: a CA folder, the user's key container, a folder of correspondents'
// certificates and wrappers whose own certificate is held in memory; extra certificates made once per
// process (a second signer, an expired one, a stranger whose key is never loaded).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "magnacsp_fixture.h"

namespace mgtest {

struct OpsPki {
  mptest::Cert second, expired, stranger;
};
const OpsPki& SharedOpsPki();

// A detached PKCS#7 signature (DER) of data by both signers, neither certificate included.
std::string SignDetachedTwice(const mptest::Cert& first, const mptest::Cert& second, const std::string& data);
// An enveloped message for the recipient (DER).
std::string EnvelopeFor(const mptest::Cert& recipient, const std::string& data);

#ifndef _WIN32
// Runs Call in a child process whose files cannot grow beyond Limit bytes (writes past it fail); the
// call's result, which must lie in -128..127.
int32_t WithFileSizeLimit(long Limit, const std::function<int32_t()>& Call);
#endif

class OpsTest : public MProTest {
 protected:
  void SetUp() override;
  // A certificate put into the folder of correspondents' certificates.
  void AddPublic(const mptest::Cert& cert, const std::u16string& name) const;
  magnacsp::TMProSecKeysParams Params() const;
  // A wrapper with the params and the own certificate loaded.
  std::unique_ptr<magnacsp::TMProDLL> Make(const magnacsp::TMProSecKeysParams& params,
                                           const mptest::Cert& self = SharedPki().user) const;
  static double Timeout() { return magnacsp::NowDateTime() + 10.0 / 1440.0; }
  // The value of the last SetCertificateVerifyFlags in the trace.
  std::string LastVerifyFlags() const;
  // A token of the stand-in at PKCS11 slot 0 with the user's key in its container KEYS.
  void AddToken(const std::string& reader, const std::string& serial = "00AB12") const;
  magnacsp::TMProSecKeysParams TokenParams() const;
};

}  // namespace mgtest
