/*
 * Maps engine type numbers 1 to 27 onto fixed display names kept in one table in that order; the
 * table is sized by kEngineTypeCount, so its length and the range check agree.
 */
#include "engine_types.h"

namespace eng {

namespace {

constexpr std::u16string_view kEngineTypeNames[kEngineTypeCount] = {
    u"Emulation/1.0",
    u"Emulation/2.0",
    u"Excellence/4.0",
    u"LAN Crypto/2.35",
    u"Verba-OW/4",
    u"Message-PRO 1.1",
    u"Crypto COM/2.2",
    u"CryptoPro CSP/1.1",
    u"Ms Crypto API 2.0",
    u"M-Pro v2.x",
    u"M-Pro v1.34 (GOST PSE)",
    u"Base Guard",
    u"OpenSSL",
    u"Domain-K (c) Infotecs JSC.",
    u"Validata Crypto Engine",
    u"Crypto-C",
    u"Tumar CSP",
    u"CryptoCom 32x",
    u"Agava-C",
    u"LirSSL",
    u"Emulation/1.0",
    u"SMS",
    u"Password",
    u"eToken Pass",
    u"CryptoCom 33x",
    u"ARD Token GOST",
    u"PayControl",
};

}  // namespace

std::u16string_view EngineTypeName(int64_t Index) {
  // Index is one-based: 1 reads the first entry and 27 the last, while 0, negatives and 28 upward
  // give an empty view.
  if (Index < 1 || Index > kEngineTypeCount) return {};
  return kEngineTypeNames[Index - 1];
}

}  // namespace eng
