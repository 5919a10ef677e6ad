// eng_wincrypt through engfront under Wine with "MY" as the correspondents' store: the user's certificate
// there, linked to its key container, finds the key by that link (the "SYS_REF" location, and the retry
// when the named container does not exist) for detached and attached signatures, decryption and the
// installation of the certificate with its key, under both UID locations.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "capi_test_env.h"
#include "capi_test_front.h"
#include "capi_test_pki.h"
#include "front_api.h"
#include "kittest.h"

namespace {

using capitest::Pki;
using capitest::TFrontTest;

constexpr char16_t kRsa[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr int32_t kSignRoom = 6144;
constexpr int32_t kSignAddition = 7168;

// The program's PKI folder; its environment (registered by the program's other file) puts the user's
// certificate into "MY" with a link to the key's container.
std::u16string Dir() { return kittest::TestProgramDir() + u"capi-e2e-select\\"; }

// The container the user's certificate in "MY" links to, or an empty text.
std::wstring LinkInMy() {
  std::wstring name;
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return name;
  const std::vector<BYTE>& der = Pki().User.Der;
  PCCERT_CONTEXT probe =
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  PCCERT_CONTEXT found =
      probe ? CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr)
            : nullptr;
  DWORD size = 0;
  if (found && CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    std::vector<BYTE> block(size);
    if (CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size))
      if (const wchar_t* c = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data())->pwszContainerName)
        name = c;
  }
  if (found) CertFreeCertificateContext(found);
  if (probe) CertFreeCertificateContext(probe);
  CertCloseStore(my, 0);
  return name;
}

class WincryptMyStoreThroughFront : public TFrontTest {
 protected:
  void* Engine(const char16_t* uidLocation, const std::u16string& containerLocation) {
    void* h = NewEngine();
    if (!h) return nullptr;
    EXPECT_EQ(f.SetCryptoParamValue(h, 1, kRsa), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 3, (Dir() + u"self.cer").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 4, (Dir() + u"CA").c_str()), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 5, u"MY"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 6, u"SHA1"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 7, u"RC2CBC"), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 22, uidLocation), 0);
    EXPECT_EQ(f.SetCryptoParamValue(h, 23, containerLocation.c_str()), 0);
    return h;
  }
};

TEST_F(WincryptMyStoreThroughFront, KeyFoundThroughTheLinkOfTheCertificateInMy) {
  ASSERT_EQ(LinkInMy(), Pki().User.Container);
  const std::string data = "payment order 53";
  const struct {
    const char* name;
    const char16_t* uidLocation;
    const char16_t* containerLocation;
  } cases[] = {
      {"the link, UID by name", u"CN", u"SYS_REF"},
      {"the link, UID by serial number", u"SN", u"SYS_REF"},
      {"no such container, then the link, UID by name", u"CN", u"FIXED_NAME:kit-no-such-container"},
      {"no such container, then the link, UID by serial number", u"SN", u"FIXED_NAME:kit-no-such-container"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = Engine(c.uidLocation, c.containerLocation);
    ASSERT_NE(h, nullptr);
    std::vector<char16_t> own(256, u'\0');
    ASSERT_EQ(f.GetCurrentUserUID(h, own.data()), 0);
    ASSERT_NE(own[0], u'\0');

    // A detached signature, verified against the certificate in "MY".
    std::vector<BYTE> sig(kSignRoom, 0);
    int32_t size = 0;
    EXPECT_EQ(f.SignData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), &size, nullptr), 0);
    std::vector<char16_t> signer(4097, u'\0');
    EXPECT_EQ(
        f.VerifyData(h, data.data(), static_cast<int32_t>(data.size()), sig.data(), size, signer.data()), 0);
    EXPECT_EQ(std::u16string(signer.data()), std::u16string(own.data()));

    // An attached signature, added and removed.
    std::vector<BYTE> buffer(data.begin(), data.end());
    buffer.resize(data.size() + kSignAddition, 0);
    size = static_cast<int32_t>(data.size());
    EXPECT_EQ(f.AddSign(h, buffer.data(), &size, nullptr), 0);
    std::fill(signer.begin(), signer.end(), u'\0');
    EXPECT_EQ(f.RemoveSign(h, buffer.data(), &size, signer.data()), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::max(size, 0)), data);
    EXPECT_EQ(std::u16string(signer.data()), std::u16string(own.data()));

    // Encrypted for the user itself and decrypted with the key the link names.
    buffer.assign(data.begin(), data.end());
    buffer.resize(data.size() + static_cast<std::size_t>(f.GetMaxAdditionEx(h, own.data())), 0);
    size = static_cast<int32_t>(data.size());
    EXPECT_EQ(f.EncodeData(h, buffer.data(), &size, own.data()), 0);
    EXPECT_GT(size, static_cast<int32_t>(data.size()));
    EXPECT_EQ(f.DecodeData(h, buffer.data(), &size, nullptr), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::max(size, 0)), data);

    // The certificate installed into "MY" with the key it was found with.
    size = 0;
    EXPECT_EQ(f.ExportObject(h, 53, nullptr, 0, 0, nullptr, &size), 0);
    EXPECT_EQ(LinkInMy(), Pki().User.Container);
    f.ClearCash(h);
  }
}

}  // namespace
