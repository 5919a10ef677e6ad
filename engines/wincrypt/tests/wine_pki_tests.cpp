// The test PKI the later engine tests stand on: the CA is trusted through the current user's ROOT, the
// users chain to it, the expired one is out of time, and the CRL (signed by the CA) names the revoked one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capi_test_env.h"
#include "capi_test_pki.h"
#include "kittest.h"

namespace {

using capitest::TTestPki;

PCCERT_CONTEXT Context(const std::vector<BYTE>& der) {
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

DWORD ChainErrors(PCCERT_CONTEXT cert) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain)) return 0xFFFFFFFF;
  const DWORD errors = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  return errors;
}

std::u16string Dir() { return kittest::TestProgramDir() + u"capi-pki\\"; }

// Made before any test runs: other suites of this program check chains too.
[[maybe_unused]] const ::testing::Environment* const gPkiEnvironment = capitest::AddPkiEnvironment(&Dir);

TEST(CapiTestPki, ChainsTimesAndRevocation) {
  const std::u16string dir = Dir();
  ASSERT_TRUE(capitest::PkiReady());
  const TTestPki& pki = capitest::Pki();
  EXPECT_EQ(pki.User.Serial.size(), 16u);

  PCCERT_CONTEXT user = Context(pki.User.Der), expired = Context(pki.Expired.Der),
                 revoked = Context(pki.Revoked.Der), ca = Context(pki.Ca.Der);
  ASSERT_TRUE(user && expired && revoked && ca);
  EXPECT_EQ(ChainErrors(user) & ~CERT_TRUST_REVOCATION_STATUS_UNKNOWN & ~CERT_TRUST_IS_OFFLINE_REVOCATION,
            0u);
  EXPECT_NE(ChainErrors(expired) & CERT_TRUST_IS_NOT_TIME_VALID, 0u);

  PCCRL_CONTEXT crl =
      CertCreateCRLContext(X509_ASN_ENCODING, pki.Crl.data(), static_cast<DWORD>(pki.Crl.size()));
  ASSERT_NE(crl, nullptr);
  EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, pki.Crl.data(),
                                              static_cast<DWORD>(pki.Crl.size()),
                                              &ca->pCertInfo->SubjectPublicKeyInfo));
  PCRL_ENTRY entry = nullptr;
  ASSERT_TRUE(CertFindCertificateInCRL(revoked, crl, 0, nullptr, &entry));
  EXPECT_NE(entry, nullptr);
  ASSERT_TRUE(CertFindCertificateInCRL(user, crl, 0, nullptr, &entry));
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(kittest::ReadFile(dir + u"CRL\\ca.crl").size(), pki.Crl.size());

  CertFreeCRLContext(crl);
  for (PCCERT_CONTEXT c : {user, expired, revoked, ca}) CertFreeCertificateContext(c);
}

}  // namespace
