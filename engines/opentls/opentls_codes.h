// The OpenSSL engine's result codes that its wrapper and stores answer (texts in the engine's error
// table). Besides these, an OpenSSL failure is answered with the library's own error code.
#pragma once

#include <cstdint>

namespace opentls {

inline constexpr int32_t kErrRandom = -10;
inline constexpr int32_t kErrMemory = -6;
inline constexpr int32_t kErrCertFormat = -13;
inline constexpr int32_t kErrException = -14;
inline constexpr int32_t kErrCertFile = -15;
inline constexpr int32_t kErrNoPublicKey = -16;
inline constexpr int32_t kErrWriteFailed = -20;
inline constexpr int32_t kErrKeyFileRead = -22;
inline constexpr int32_t kErrKeyFormat = -23;
inline constexpr int32_t kErrNoSerial = -24;
inline constexpr int32_t kErrNoKeyFile = -28;
inline constexpr int32_t kErrFileIO = -29;
inline constexpr int32_t kErrEmptyUID = -31;
inline constexpr int32_t kErrUIDNotAbonent = -32;
inline constexpr int32_t kErrCertCopy = -33;
inline constexpr int32_t kErrNoFileForUID = -43;
inline constexpr int32_t kErrOwnCertificate = -44;
inline constexpr int32_t kErrChainUncheckable = -51;
inline constexpr int32_t kErrCrlFormat = -52;
inline constexpr int32_t kErrCrlFile = -53;
inline constexpr int32_t kErrNoCAFolder = -54;
inline constexpr int32_t kErrNoCRLFolder = -55;
inline constexpr int32_t kErrRevoked = -56;
inline constexpr int32_t kErrCrlSignature = -57;
inline constexpr int32_t kErrLibraryException = -67;
inline constexpr int32_t kErrNotRsaKey = -70;
inline constexpr int32_t kErrKeyMismatch = -71;
// Certificate verification error n of the library is answered as -(200 + n).
inline constexpr int32_t kErrVerifyBase = -200;

}  // namespace opentls
