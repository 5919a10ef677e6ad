/*
 * Wraps the library's token queries: slot search, token information reads, token serial checks and
 * reader-type checks. Every library call is preceded by clearing the library's last token error
 * where the wrapper is initialised. Reads go through QueryTokenInfo's two-call protocol, and
 * serials are compared after lower-casing and stripping leading zeros. GetTokenSlot moves the slot
 * search onto a worker thread in thread mode so the host's messages keep flowing.
 */
#include "KtGenUtil.h"
#include "SCardInfo.h"
#include "mpro_dll.h"
#include "mpro_tokens.h"
#include "mpro_worker.h"
#include "token_info_list.h"

namespace magnacsp {

namespace {

// Longest token information the wrapper takes from the library.
constexpr int32_t kMaxTokenInfoLength = 4096;

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return plat::CompareAnsiText(a, b, true) == 0;
}

}  // namespace

// TokenSlot is both the preferred slot on entry and the found slot on exit. With no slot found,
// the path is returned unchanged.
std::u16string TMProDLL::BuildSlotPath(const std::u16string& Path, const std::u16string& TokenPrefix,
                                       int32_t& TokenSlot) {
  if (TokenPrefix.empty()) return Path;
  TokenSlot = GetTokenSlot(Path, TokenPrefix, TokenSlot);
  if (TokenSlot == -1) return Path;
  return SlotCandidate(Path, TokenPrefix, TokenSlot);
}

int32_t TMProDLL::GetTokenSlot(const std::u16string& Path, const std::u16string& TokenPrefix,
                               int32_t DefaultTokenSlot) {
  if (!FNeedThreadFlag) return IGetTokenSlot(Path, TokenPrefix, DefaultTokenSlot);
  // Thread mode: the search runs on a worker while this thread keeps the host's messages flowing.
  return RunOnWorker([&] { return IGetTokenSlot(Path, TokenPrefix, DefaultTokenSlot); }, -1);
}

int32_t TMProDLL::IGetTokenSlot(const std::u16string& Path, const std::u16string& TokenPrefix,
                                int32_t DefaultTokenSlot) {
  Log("IGetTokenSlot -  " + ToUtf8(Path) + " " + ToUtf8(TokenPrefix) + " " +
      std::to_string(DefaultTokenSlot));
  if (TokenPrefix.empty()) return -1;
  // The preferred slot is tried first so a known slot skips the scan. For example, slot 4 is
  // checked at "ETOKEN4:\KEYS" before 0..9 are tried in order.
  if (DefaultTokenSlot != -1 &&
      SYNC_FileOrDirectoryExists(SlotCandidate(Path, TokenPrefix, DefaultTokenSlot)) != 0)
    return DefaultTokenSlot;
  int32_t slot = -1;
  // The first existing candidate wins, so two present tokens resolve to the lower slot.
  for (int32_t n = 0; n <= 9; ++n) {
    if (SYNC_FileOrDirectoryExists(SlotCandidate(Path, TokenPrefix, n)) != 0) {
      slot = n;
      break;
    }
  }
  Log("IGetTokenSlot - TokenSlot for " + ToUtf8(Path) + " = " + std::to_string(slot));
  return slot;
}

namespace {

// The library's two-call token information query; 0 and the text, or its code.
int32_t QueryTokenInfo(const std::string& path, int32_t kind, std::string& info) {
  TMProBinding& b = MPro();
  b.FClearLastTokenError();
  int32_t length = 0;
  // The first call passes no buffer and only learns the length.
  int32_t code = b.FGetTokenInfo(path.c_str(), kind, nullptr, &length);
  if (code != 0) return code;
  // A negative length or one above 4096 is refused before any allocation.
  if (length < 0 || length > kMaxTokenInfoLength) return kErrBadParameters;
  std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
  int32_t room = length + 1;
  // The buffer has one extra byte for the terminator, and room tells the library its full size.
  code = b.FGetTokenInfo(path.c_str(), kind, buffer.data(), &room);
  if (code != 0) return code;
  // The last byte is forced to zero so the assignment stops inside the buffer even if the library
  // filled it all. Text after an embedded zero is dropped.
  buffer.back() = 0;
  info.assign(buffer.c_str());
  return 0;
}

}  // namespace

// Info is left untouched on failure. -1 means the library functions were not all bound.
int32_t TMProDLL::ReadTokenInfo(const std::u16string& Path, int32_t InfoType, std::string& Info) {
  if (!FIsAllFunctionInited) return -1;
  const std::string path = ToAnsi(Path);
  std::string info;
  const int32_t code = QueryTokenInfo(path, InfoType, info);
  if (code != 0) {
    Log("GetTokenInfo - error " + std::to_string(code) + " read info of type " + std::to_string(InfoType) +
        " from " + ToUtf8(Path));
    return code;
  }
  Info = info;
  Log("GetTokenInfo - read info of type " + std::to_string(InfoType) + " from " + ToUtf8(Path) + ": " +
      ToUtf8(FromAnsi(Info)));
  return 0;
}

int32_t TMProDLL::GetTokenReaderName(const std::u16string& Path, std::string& Name) {
  const int32_t code = ReadTokenInfo(Path, mpro::kTokenSlotName, Name);
  if (code != 0) return code;
  Log("GetTokenReaderName - TOKEN_SLOT_NAME_PARAM = " + ToUtf8(FromAnsi(Name)));
  return 0;
}

int32_t TMProDLL::IGetTokenID(const std::string& aPath, std::string& sID) {
  if (!FIsAllFunctionInited) return -1;
  std::string info;
  const int32_t code = QueryTokenInfo(aPath, mpro::kTokenSerialNumber, info);
  if (code != 0) return code;
  // The serial is normalised, e.g. "000ABC" becomes "abc", so later comparisons ignore case and
  // leading zeros.
  sID = fnd::LowerCaseNoLeadingZeros(info);
  Log("IGetTokenID (" + ToUtf8(FromAnsi(aPath)) + "): " + ToUtf8(FromAnsi(sID)));
  return 0;
}

int32_t TMProDLL::GetTokenID(std::string& sID) {
  // Without a token prefix the key is not on a token, so the answer is an empty ID and success
  // with no library call.
  if (GetParams().TokenPrefix.empty()) {
    sID.clear();
    return 0;
  }
  int32_t code = 0;
  BeginRead("GetTokenID");
  // Any exception becomes kErrException, so EndRead always pairs with BeginRead.
  try {
    if (FIsAllFunctionInited) MPro().FClearLastTokenError();
    if (InitializeThreadData(code)) {
      code = RepaireCryptoParamsForContext(true);
      if (code == 0) code = IGetTokenID(ToAnsi(GetSecKeyLocation()), sID);
    }
  } catch (...) {
    code = kErrException;
  }
  EndRead("GetTokenID");
  if (code != 0) Log("GetTokenID Error " + std::to_string(code));
  return code;
}

int32_t TMProDLL::CheckSecretKeyDeviceID(const std::u16string& TokenPrefix, const std::string& aPath,
                                         std::string& TokenID, bool bGenerate) {
  // With no prefix there is nothing to check. Without generation, an empty expected ID also skips
  // the check.
  if (TokenPrefix.empty() || (!bGenerate && TokenID.empty())) return 0;
  Log("CheckSecretKeyDeviceID - TokenPrefix=" + ToUtf8(TokenPrefix) + ", aPath=" + ToUtf8(FromAnsi(aPath)) +
      ", TokenID=" + ToUtf8(FromAnsi(TokenID)));
  std::string read;
  const int32_t code = IGetTokenID(aPath, read);
  if (code != 0) return code;
  Log("CheckSecretKeyDeviceID - Read TokenID=" + ToUtf8(FromAnsi(read)));
  // Both sides are normalised, so "00AB" matches "ab". In generate mode the empty TokenID is
  // filled with the value read.
  if (!TokenID.empty()) {
    if (!SameIgnoringCase(fnd::LowerCaseNoLeadingZeros(TokenID), fnd::LowerCaseNoLeadingZeros(read))) {
      Log("CheckSecretKeyDeviceID - Read TokenID=" + ToUtf8(FromAnsi(read)) + " is not equals to " +
          ToUtf8(FromAnsi(TokenID)));
      return kErrTokenID;
    }
  } else {
    TokenID = read;
  }
  return 0;
}

int32_t TMProDLL::GetTokensInfo(std::string& sInfo, int32_t& iCode, const std::string& SerialNo) {
  iCode = 0;
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  smartcard::TSCardList list(MPro().Handle);
  if (!list.ReadSlotsInfo(iCode)) {
    Log("ReadSlotsInfo ERROR " + std::to_string(iCode));
    return kErrReaders;
  }
  // An empty SerialNo keeps every card. Otherwise only cards whose normalised serial equals it are
  // kept.
  const std::string wanted = fnd::LowerCaseNoLeadingZeros(SerialNo);
  std::string info;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const smartcard::TSCard& card = list[i];
    if (!SerialNo.empty() && fnd::LowerCaseNoLeadingZeros(card.SerialNo) != wanted) continue;
    info += smartcard::TokenInfoRecord(card);
  }
  // sInfo is replaced only on success. The records of matching cards are concatenated in slot-list
  // order.
  sInfo = std::move(info);
  return 0;
}

int32_t TMProDLL::GetKeyDeviceInfo(std::string& sInfo, int32_t& iCode) {
  iCode = 0;
  const std::u16string location = GetParams().IniSecDir;
  // A token location lists only the card whose serial matches the current token ID. A folder gets
  // a disk record instead.
  if (IsTokenPath(location)) {
    std::string id;
    int32_t code = GetTokenID(id);
    if (code != 0) return code;
    return GetTokensInfo(sInfo, iCode, id);
  }
  sInfo = smartcard::DiskTokenInfoRecord(ToAnsi(location));
  return 0;
}

int32_t TMProDLL::CheckHardwareDigest() {
  if (!GetParams().UseHardwareDigest) return 0;
  return CheckHardwareDigestDevice(GetSecKeyLocation());
}

int32_t TMProDLL::CheckHardwareDigestDevice(const std::u16string& Path) {
  // Only paths starting with "PKCS11" in any case are checked. Every other location passes with 0.
  if (Path.size() < 6 || plat::CompareText(std::u16string_view(Path).substr(0, 6), u"PKCS11", true) != 0)
    return 0;
  int32_t code = 0;
  if (FIsAllFunctionInited) MPro().FClearLastTokenError();
  if (!InitializeThreadData(code)) return code;
  std::string reader;
  if (GetTokenReaderName(Path, reader) != 0) return 0;  // a name that cannot be read passes
  static constexpr std::string_view kSafeTouch = "SAFETECH SAFETOUCH";
  // A reader name shorter than the expected text, or one not starting with it ignoring case, fails
  // with kErrHardwareDigestDevice.
  if (reader.size() < kSafeTouch.size() ||
      plat::CompareAnsiText(std::string_view(reader).substr(0, kSafeTouch.size()), kSafeTouch, true) != 0)
    return kErrHardwareDigestDevice;
  return 0;
}

}  // namespace magnacsp
