// The Avest key identifier of a fixed public key under Wine, over the stand-in provider registered as
// "Avest CSP Base": checked against a value computed outside the kit, by a separate implementation of
// GOST R 34.11-94 with the CryptoPro parameters (the stand-in's model of hash 0x8028), over 32 zero bytes
// and the key's BIT STRING 03 41 00 followed by the 64 key bytes (7 * i + 3), cut to 160 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <windows.h>

#include "capi2_h.h"
#include "wine_standin_once.h"

namespace {

using namespace capi;

constexpr BYTE kKeyIdentifier[] = {0x04, 0x14,  // OCTET STRING of 20 bytes
                                   0x25, 0x56, 0x7B, 0xD7, 0xD4, 0x0F, 0xEE, 0xD4, 0x74, 0x5B,
                                   0x9D, 0xF6, 0x51, 0x2A, 0xFD, 0x65, 0x04, 0x1B, 0x2B, 0x98};

BYTE gKey[64];
char gKeyOid[] = "1.2.643.2.2.19";

// The provider's public key: the fixed one.
BOOL WINAPI FixedKeyInfo(HCRYPTPROV, DWORD, DWORD, PCERT_PUBLIC_KEY_INFO Info, DWORD* Size) {
  const DWORD need = sizeof(CERT_PUBLIC_KEY_INFO);
  if (Info == nullptr || *Size < need) {
    const bool query = Info == nullptr;
    *Size = need;
    if (!query) SetLastError(ERROR_MORE_DATA);
    return query;
  }
  *Info = CERT_PUBLIC_KEY_INFO{};
  Info->Algorithm.pszObjId = gKeyOid;
  Info->PublicKey.cbData = sizeof gKey;
  Info->PublicKey.pbData = gKey;
  *Size = need;
  return TRUE;
}

TEST(CapiAvestKeyIdentifier, FixedKeyAgainstAValueComputedOutsideTheKit) {
  ASSERT_TRUE(capitest::EnsureStandinProvider());
  for (int i = 0; i < 64; ++i) gKey[i] = static_cast<BYTE>(7 * i + 3);
  TCryptoAPI20_DLL w(u"Avest CSP Base");
  ASSERT_TRUE(w.IsProviderLoaded());
  ASSERT_EQ(w.ProviderType(), 421u);
  w.F.FCryptExportPublicKeyInfo = &FixedKeyInfo;
  std::vector<BYTE> id(64, 0xEE);
  int32_t size = static_cast<int32_t>(id.size());
  ASSERT_EQ(w.CreateAvestSKIAttrib(1, AT_KEYEXCHANGE, size, id.data()), 0);
  id.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(id, std::vector<BYTE>(std::begin(kKeyIdentifier), std::end(kKeyIdentifier)));
}

}  // namespace
