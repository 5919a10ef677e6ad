// The rules of the CryptoAPI wrapper's stores, chain checks and revocation-list reports that need no
// provider: the chain-status mapping, the chain flags of a check, the time texts of revocation lists,
// the file names made from certificate data and the reasons a store build starts again. Plain C++,
// tested on every build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capi_records.h"

namespace capi {

// Chain error status to result code: the offline-revocation bit is ignored; nothing else or only an
// unknown revocation status passes (0); otherwise 7, overridden by each listed bit in turn (49 time, 50
// nesting, 51 revoked, 52 signature, 53 usage, 54 untrusted root, 56 cyclic, 65 partial chain).
int32_t ChainStatusToCode(uint32_t ErrorStatus);

// The chain flags of a check: the whole chain's revocation from the cache, the end certificate's, or
// no revocation check (the end certificate cached in every case).
inline constexpr uint32_t kChainCheckWholeChain = 0xA0000001u;
inline constexpr uint32_t kChainCheckEndCert = 0x90000001u;
inline constexpr uint32_t kChainCheckNoRevocation = 0x00000001u;
uint32_t ChainFlags(const TPubKeyIdentifiers& Ids);

// "dd-mm-yy hh:nn:ss" of a UTC file time (100 ns since 1601); with FourDigitYears the year has four
// digits from 2100 on.
std::u16string CrlTimeText(uint64_t FileTime, bool FourDigitYears);

// A file name taken from certificate or peer data (a UID), used only when it is a plain name: no path,
// drive, stream or wildcard characters, no control characters, not "." or "..", not a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also before an extension). The caller appends the extension.
bool IsPlainFileName(std::u16string_view Name);
// A destination folder that names no folder of its own, in any spelling: empty, a bare drive, or a path
// relative to the current folder (of the process or of a drive: "C:.") that resolves to that folder or
// to its parent ("." and ".." parts, repeated delimiters, and the dots and blanks the system drops from
// the end of the last part). A file saved there would land in the process's current folder.
bool NamesNoFolder(std::u16string_view Path);
// Name when it is plain or empty, else the serial number's hex text.
std::u16string CertFileName(std::u16string_view Name, std::u16string_view SerialHex);

// The parameters the stores were built for.
struct TStoreCacheKey {
  std::u16string UserCertificate, UIDLocation, AbonentCertificate, CACertificate, CRLPath;
  bool VerifyCertificate = true;
};
// The digits of what differs, in order: 1 own certificate file, 2 UID location, 3 correspondents'
// folder, 4 CA folder, 5 CRL folder, 6 verify flag, 7 no local store, 8 own certificate demanded and
// missing. Empty: the stores can be kept.
std::u16string StoreRebuildReasons(const TStoreCacheKey& Kept, const TPubKeyIdentifiers& Ids,
                                   bool HaveLocalStore, bool HaveOwnCert, bool VerifyFlag);

// The UID locations that take the serial number.
inline bool IsSerialLocation(std::u16string_view Location) {
  return Location == u"SN" || Location == u"Morvay_SN";
}

}  // namespace capi
