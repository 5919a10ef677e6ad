// Chain checks of signers against the loaded CAs and CRLs, each verify flag switching its check off.
#include <gtest/gtest.h>

#include "mpro_fixture.h"
#include "test_pki.h"

namespace mptest {
namespace {

class ChainTest : public StandinTest {
 protected:
  // Starts each call from a fresh library (reset, then SetUp), so CAs, CRLs and flags from an
  // earlier row cannot leak into the next. It signs the data with the given certificate and checks
  // it with that certificate as the only signer.
  int32_t Verify(const Cert& signer, uint32_t flags, const std::string& crlPem) {
    lib_.reset();
    SetUp();
    EXPECT_EQ(lib_->AddCAFromBuffer(ca_.der.data(), static_cast<int32_t>(ca_.der.size())), 0);
    if (!crlPem.empty()) {
      // The folder is removed and made again, so AddCRLs loads only this row's CRL.
      kittest::RemoveTree(tmp_ / u"crl");
      plat::ForceDirectories(tmp_ / u"crl");
      kittest::WriteFile(tmp_ / u"crl" + plat::kPathDelimiter + u"ca.crl", crlPem);
      EXPECT_EQ(lib_->AddCRLs(Path(u"crl").c_str()), 0);
    }
    EXPECT_EQ(lib_->SetCertificateVerifyFlags(flags), 0);
    const std::string data = "data";
    const std::string sign = SignDetached(signer, data);
    void* ctx = lib_->GetSignCTX();
    const auto certLen = static_cast<int32_t>(signer.der.size());
    EXPECT_EQ(lib_->AddSigner(ctx, mpro::kCertBuffer, signer.der.data(), &certLen), 0);
    const int32_t result =
        lib_->CheckBufferSignEx(ctx, sign.data(), static_cast<int32_t>(sign.size()), nullptr, nullptr, 0,
                                data.data(), static_cast<int32_t>(data.size()));
    // The status of the one signature must equal the result of the whole check.
    EXPECT_EQ(lib_->GetSignatureStatus(ctx, 0), result);
    lib_->FreeSignCTX(ctx);
    return result;
  }

  Cert ca_ = MakeCert("Chain CA", 1, nullptr, -100, 3650, true);
};

// Each failing certificate is paired with the flag its row name says switches that check off. 0x03
// is 0x01|0x02, which turns off validity and CRL validity but not revocation (0x08), so the
// revoked certificate still fails. 0x0B is 0x01|0x02|0x08, all three off, yet the foreign
// certificate fails because its issuer was never loaded. 9 and 10 are kErrCertNotYetValid and
// kErrCertExpired.
TEST_F(ChainTest, CodesAndTheFlagsThatSwitchEachCheckOff) {
  const Cert good = MakeCert("Good", 10, &ca_);
  const Cert expired = MakeCert("Expired", 11, &ca_, -60, -1);
  const Cert future = MakeCert("Future", 12, &ca_, 10, 60);
  const Cert revoked = MakeCert("Revoked", 13, &ca_);
  const Cert otherCa = MakeCert("Other CA", 2, nullptr, -100, 3650, true);
  const Cert foreign = MakeCert("Foreign", 14, &otherCa);
  const std::string crl = MakeCrlPem(ca_, {13});
  const std::string oldCrl = MakeCrlPem(ca_, {13}, -60, -1);
  constexpr uint32_t base = 0x80000000u;  // what the engine always sets: no check of its own
  struct Row {
    const char* name;
    const Cert& cert;
    uint32_t flags;
    const std::string& crl;
    int32_t result;
  } rows[] = {
      {"good", good, base, crl, 0},
      {"expired", expired, base, crl, 10},
      {"expired, validity off", expired, base | 0x01, crl, 0},
      {"not yet valid", future, base, crl, 9},
      {"not yet valid, validity off", future, base | 0x01, crl, 0},
      {"revoked", revoked, base, crl, 23},
      {"revoked, revocation off", revoked, base | 0x08, crl, 0},
      {"revoked, validity off", revoked, base | 0x03, crl, 23},
      {"CRL expired", good, base, oldCrl, 12},
      {"CRL expired, CRL validity off", good, base | 0x02, oldCrl, 0},
      {"unknown issuer", foreign, base | 0x0B, crl, 20},
  };
  // A failing row prints its name.
  for (const Row& row : rows) EXPECT_EQ(Verify(row.cert, row.flags, row.crl), row.result) << row.name;
}

}  // namespace
}  // namespace mptest
