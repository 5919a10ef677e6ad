// TCryptoAPI20_DLL: the PC/SC reader list and the set-up of a "SAFETECH SafeTouch" reader (a reader with
// a display that hashes and shows the request) around key generation with the hardware digest.
#include <cstring>

#include "DbugIntf.h"
#include "WinSCard.h"
#include "capi2_util.h"
#include "capi_codes.h"
#include "platform.h"

namespace capi {

namespace {

// The property number and the two value pairs written with it later are passed to the provider as
// they stand; Start writes one pair and Finish writes the other.
constexpr DWORD kPPCarrierTypes = 217;

struct TCarrierTypes {
  uint32_t First;
  uint32_t Second;
};
// The provider reads and writes this as a raw buffer of exactly two 32-bit values, so its layout
// must stay at 8 bytes.
static_assert(sizeof(TCarrierTypes) == 8);

}  // namespace

bool ReaderListAvailable() {
  using namespace smartcard;
  // True only when the WinSCard library loads and every entry point used below was resolved;
  // SCardReleaseContext is not required here and is checked where it is called.
  return LoadWinSCard() && SCardEstablishContext && SCardListReadersA && SCardConnectA && SCardTransmit &&
         SCardDisconnect;
}

int32_t FillReadersList(uintptr_t Context, std::vector<std::string>& List) {
  List.clear();
  uint32_t size = 0;
  int32_t rc = smartcard::SCardListReadersA(Context, nullptr, nullptr, &size);
  if (rc != 0) {
    Log(u"FillReadersList - Error " + DecimalText(rc) + u" on SCardListReaders (calc length)");
    return rc;
  }
  // The buffer is zero-filled and two characters longer than the reported size, so the list ends
  // in zeros even if the size leaves out its terminators, and find() below always finds a zero.
  std::string buffer(size + 2, '\0');
  rc = smartcard::SCardListReadersA(Context, nullptr, buffer.data(), &size);
  if (rc != 0) {
    Log(u"FillReadersList - Error " + DecimalText(rc) + u" on SCardListReaders");
    return rc;
  }
  // The reply is a run of zero-terminated names ended by an empty one: "A\0B\0\0" gives "A" then
  // "B", and the loop stops at the zero where a third name would start.
  for (std::size_t i = 0; i < buffer.size() && buffer[i] != '\0';) {
    const std::size_t end = buffer.find('\0', i);
    List.push_back(buffer.substr(i, end - i));
    i = end + 1;
  }
  return 0;
}

bool SCardFillReaders(std::vector<std::string>& List) {
  List.clear();
  if (!ReaderListAvailable()) return false;
  smartcard::SCARDCONTEXT context = 0;
  if (int32_t rc =
          smartcard::SCardEstablishContext(smartcard::SCARD_SCOPE_USER, nullptr, nullptr, &context)) {
    Log(u"SCardFillReaders - Error " + DecimalText(rc) + u" on SCardEstablishContext");
    return false;
  }
  const int32_t rc = FillReadersList(context, List);
  // The context is released only if that entry point was loaded.
  if (smartcard::SCardReleaseContext) smartcard::SCardReleaseContext(context);
  return rc == 0;
}

int32_t TCryptoAPI20_DLL::FindSafeTouchReader(std::u16string& ReaderName) {
  ReaderName.clear();
  std::vector<std::string> readers;
  // Returns 93 when no reader list can be read and 94 when no listed reader matches; ReaderName
  // keeps the last reader tried.
  if (!SCardFillReaders(readers)) return 93;
  for (const std::string& r : readers) {
    ReaderName = plat::AnsiToUtf16(r);
    Log(u"FindSafeTouchReader - Reader " + ReaderName);
    if (IsSafeTouchReaderName(r)) return 0;
  }
  return 94;
}

int32_t TCryptoAPI20_DLL::StartSetupReadersOnKeyGen(const TKeyGenParameters& KeyGenParams, bool& Changed,
                                                    std::u16string& ContainerName) {
  Changed = false;
  // Nothing is changed when the hardware digest is off or the provider type is 25.
  if (KeyGenParams.UseHardwareDigest == 0 || ProviderType() == 25) return 0;
  Log(u"StartSetupReadersOnKeyGen - ProviderName=" + ProviderName());
  std::u16string reader;
  if (int32_t rc = FindSafeTouchReader(reader)) return rc;
  HCRYPTPROV v = 0;
  if (!F.FCryptAcquireContext(&v, nullptr, W(ProviderName()), ProviderType(), CRYPT_VERIFYCONTEXT))
    return GetLastErrorOr(u"StartSetupReadersOnKeyGen - FCryptAcquireContext", kCapiZeroLastError);
  int32_t result = 0;
  TCarrierTypes types{};
  DWORD len = sizeof types;
  // Changed records whether the provider answered the carrier-types query; the caller passes it to
  // FinishSetupReadersOnKeyGen, which writes carrier types only when it is true.
  Changed = F.FCryptGetProvParam(v, kPPCarrierTypes, reinterpret_cast<BYTE*>(&types), &len, 0) != FALSE;
  if (Changed) {
    const TCarrierTypes setup{2, 1};
    if (!F.FCryptSetProvParam(v, kPPCarrierTypes, reinterpret_cast<const BYTE*>(&setup), 0))
      result = GetLastErrorOr(u"StartSetupReadersOnKeyGen - FCryptSetProvParam", kCapiZeroLastError);
  } else {
    // The provider does not choose carriers: the key is put into the reader by name.
    LogCallError(static_cast<int32_t>(GetLastError()),
                 u"StartSetupReadersOnKeyGen - FCryptGetProvParam not support PP_CARRIER_TYPES");
    // The container name becomes "\\.\<reader>\<name>".
    ContainerName = u"\\\\.\\" + reader + u"\\" + ContainerName;
  }
  F.FCryptReleaseContext(v, 0);
  return result;
}

int32_t TCryptoAPI20_DLL::FinishSetupReadersOnKeyGen(bool Changed) {
  // Returns without touching the provider unless StartSetupReadersOnKeyGen saw the provider accept
  // the carrier-types query.
  if (!Changed) return 0;
  HCRYPTPROV v = 0;
  if (!F.FCryptAcquireContext(&v, nullptr, W(ProviderName()), ProviderType(), CRYPT_VERIFYCONTEXT))
    return GetLastErrorOr(u"FinishSetupReadersOnKeyGen - FCryptAcquireContext", kCapiZeroLastError);
  int32_t result = 0;
  const TCarrierTypes finish{7, 3};
  if (!F.FCryptSetProvParam(v, kPPCarrierTypes, reinterpret_cast<const BYTE*>(&finish), 0))
    result = GetLastErrorOr(u"FinishSetupReadersOnKeyGen - FCryptSetProvParam", kCapiZeroLastError);
  F.FCryptReleaseContext(v, 0);
  return result;
}

}  // namespace capi
