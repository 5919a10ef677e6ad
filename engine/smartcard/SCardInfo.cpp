/*
 * Lists the smart card readers through PC/SC, reads each reader's vendor, type and name
 * attributes, and works out which token slot path belongs to it. Slot paths are first probed
 * through the token-info function of the mpro library, which the TSCardList constructor binds from
 * a given handle or loads through the shared loader. When no path matches, select and get-serial
 * APDUs are sent to the card directly, and the serial they return is matched back to a path. Only
 * readers that end up matched are kept in FItems. TContextScope and TConnectionScope release each
 * PC/SC context and connection on every path out.
 */
#include "SCardInfo.h"

#include <cstdio>

#include "DbugIntf.h"
#include "WinSmCrd.h"
#include "engine_loader.h"

namespace smartcard {
namespace {

// Stored in TSCard::ReadFrom whenever a slot path answered through GetTokenInfo.
constexpr char kFromMPro[] = "mespro2.dll";
// These are printf formats for the slot paths passed to GetTokenInfo; FormatPath replaces %d with
// the slot number.
constexpr char kRutokenEcpPath[] = "PKCS11%d:\\RTPKCS11ECP\\";
constexpr char kRutokenPath[] = "RUTOKEN%d:\\";
constexpr char kJaCartaPath[] = "PKCS11%d:\\JCPKCS11\\";
constexpr char kETokenPath[] = "ETOKEN%d:\\";
// Slots 0 to 9 are tried for each path format.
constexpr int kSlotsProbed = 10;
// Both the select answer and the get-serial answer must end with this status word, or
// GetETokenSerial stops.
constexpr uint16_t kStatusOk = 0x9000;
// Receive capacity passed to SCardTransmit; no answer can be longer than this.
constexpr std::size_t kResponseBufferSize = 260;
// Reader lists and attributes longer than this are taken as a faulty service.
constexpr uint32_t kMaxPcscText = 65536;
// Upper bound on the length GetTokenInfo's first call may report before the buffer is sized from
// it.
constexpr int32_t kMaxTokenInfo = 65536;

// One applet: its name for logs and ReadFrom, the command that selects it, and the command that
// reads its serial.
struct TApplet {
  const char* Name;
  std::string Select;
  std::string GetSerial;
};

// Builds the string byte by byte from the list, so commands can carry zero bytes that a C string
// literal would cut off.
std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// There is no range check: callers must keep 0 <= type < kAppletCount, as AppletName and
// GetETokenSerial do.
const TApplet& Applet(int32_t type) {
  static const TApplet applets[kAppletCount] = {
      {"GOST",
       Bytes(
           {0x00, 0xA4, 0x04, 0x00, 0x0A, 0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02, 0x00}),
       Bytes({0x80, 0x15, 0x10, 0x00, 0x00})},
      {"Java", Bytes({0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x03, 0x12, 0x02, 0x02, 0x00}),
       Bytes({0x00, 0xCA, 0x01, 0x07, 0x00})},
      {"PKI",
       Bytes({0x00, 0xA4, 0x04, 0x00, 0x0C, 0xA0, 0x00, 0x00, 0x01, 0x64, 0x4C, 0x41, 0x53, 0x45, 0x52, 0x00,
              0x01}),
       Bytes({0x80, 0xCB, 0x01, 0x14, 0x00})},
      {"New", Bytes({0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00}),
       Bytes({0x00, 0xCA, 0x00, 0x46})},
  };
  return applets[type];
}

std::u16string Ansi(const std::string& text) { return plat::AnsiToUtf16(text); }
std::u16string Num(int64_t value) { return plat::Utf8ToUtf16(std::to_string(value)); }

// Builds the text only while a debug callback is set; for example, Log(u"GetTokenInfo", u"ERROR
// 5") writes "[TSCardList.GetTokenInfo]: ERROR 5".
void Log(const char16_t* method, const std::u16string& text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLog(u"[TSCardList." + std::u16string(method) + u"]: " + text);
}
void LogTagged(const char16_t* tag, const std::u16string& text) {
  if (fnd::IsDebugCallbackSet()) fnd::DebugLog(u"[" + std::u16string(tag) + u"]: " + text);
}

std::string FormatPath(const char* format, int32_t slot) {
  char path[64];
  // snprintf truncates anything past 63 characters and always terminates the 64-byte buffer.
  std::snprintf(path, sizeof path, format, static_cast<int>(slot));
  return path;
}

// Folds ASCII letters only; every other byte, non-ASCII letters included, compares exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// An empty part matches any text, the empty text included, because the loop checks position 0
// once.
bool ContainsNoCase(const std::string& text, const std::string& part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

// Writes two lowercase digits per byte, high nibble first; the byte 0x3A becomes "3a".
std::string LowerHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// A decimal number of at most nine digits (no sign, no blanks); false for anything else.
bool ParseSlotNumber(const std::string& text, int32_t& number) {
  // Nine digits at most means the value stays at or below 999999999, under the int32 limit of
  // 2147483647, so the loop cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  number = value;
  return true;
}

// Releases a PC/SC context or leaves a connection (card left as it is) on every path out of a scope.
class TContextScope {
 public:
  // The context is taken unchecked and always released, so a scope must be built only after
  // SCardEstablishContext has succeeded, as both callers do.
  explicit TContextScope(SCARDCONTEXT context) : FContext(context) {}
  ~TContextScope() { SCardReleaseContext(FContext); }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  SCARDCONTEXT FContext;
};

class TConnectionScope {
 public:
  explicit TConnectionScope(SCARDHANDLE card) : FCard(card) {}
  ~TConnectionScope() { Leave(); }
  TConnectionScope(const TConnectionScope&) = delete;
  TConnectionScope& operator=(const TConnectionScope&) = delete;
  // Leave can be called early and again; FConnected makes a second call, and the destructor after
  // one, do nothing.
  void Leave() {
    if (FConnected) SCardDisconnect(FCard, SCARD_LEAVE_CARD);
    FConnected = false;
  }

 private:
  SCARDHANDLE FCard;
  bool FConnected = true;
};

// A reader attribute as text: a length query, then the data; the text up to the first zero.
std::string ReadAttribute(SCARDHANDLE card, uint32_t attribute) {
  uint32_t length = 0;
  if (SCardGetAttrib(card, attribute, nullptr, &length) != SCARD_S_SUCCESS || length == 0 ||
      length > kMaxPcscText)
    return {};
  std::string value(length, '\0');
  if (SCardGetAttrib(card, attribute, reinterpret_cast<uint8_t*>(value.data()), &length) != SCARD_S_SUCCESS)
    return {};
  // The second call may report fewer bytes than the first, so the string is cut to the smaller
  // length.
  value.resize(std::min<std::size_t>(length, value.size()));
  // When there is no zero byte, find gives npos and substr keeps the whole value.
  return value.substr(0, value.find('\0'));
}

// The serial number inside a get-serial answer (status word included). The Java applet carries it in
// bytes 5 to 8, the others in the 8 bytes right before the status word; an answer too short to hold
// them carries none.
bool SerialFromResponse(int32_t AppletType, const std::string& Response, std::string& Serial) {
  // The answer must be at least 10 bytes long: 8 data bytes plus the 2 status bytes.
  if (Response.size() < 2) return false;
  const std::size_t dataLength = Response.size() - 2;
  if (dataLength < 8) return false;
  // For a 10-byte answer, the Java applet takes bytes 4 to 7 and gives 8 hex characters; the
  // others take bytes 0 to 7 and give 16.
  Serial = AppletType == kAppletJava ? LowerHex(Response.substr(4, 4))
                                     : LowerHex(Response.substr(dataLength - 8, 8));
  return true;
}

}  // namespace

const char* AppletName(int32_t AppletType) {
  // Any out-of-range type gives "NONE", including the -1 that ReadByApdu starts with.
  return AppletType >= 0 && AppletType < kAppletCount ? Applet(AppletType).Name : "NONE";
}

// ---------------------------------------------------------------------------------------------------
// M-Pro binding

TSCardList::TSCardList(plat::ModuleHandle inMProDllHandle) {
  // A handle passed in is only bound, never stored in FMProDllHandle, so the destructor neither
  // finalises nor unloads it.
  if (inMProDllHandle) {
    BindMPro(inMProDllHandle);
    return;
  }
  // No handle: the list loads the library through the shared loader. A library that another part of
  // the process already holds is only used: the list did not load it and must neither initialise nor
  // release it.
  const eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(mpro::kLibraryName);
  if (!loaded.Handle) return;
  // The handle is recorded only when the loader took a reference for this list; only a recorded
  // handle is initialised here and released by the destructor.
  if (loaded.ReferenceTaken) FMProDllHandle = loaded.Handle;
  BindMPro(loaded.Handle);
  // Initialisation runs only when every entry bound; PKCS7Init comes after the error is cleared
  // and the code pages are set.
  if (FMProDllHandle && FMProAllFunctionInited) {
    FClearLastTokenError();
    FSetInputCodePage(mpro::kCodePageDefault);
    FSetOutputCodePage(mpro::kCodePageDefault);
    FPKCS7Init(nullptr, 0);
  }
}

TSCardList::TSCardList() : TSCardList(nullptr) {}

TSCardList::~TSCardList() {
  if (FMProDllHandle) {
    try {
      // Exceptions from PKCS7Final are swallowed, so the callback library is still forgotten and
      // the module still unloaded.
      if (FPKCS7Final) FPKCS7Final();
    } catch (...) {
    }
    // Runs before UnloadModule, while the handle still refers to a loaded module.
    fnd::ForgetDebugCallbackLibrary(FMProDllHandle);
    plat::UnloadModule(FMProDllHandle);
    FMProDllHandle = nullptr;
  }
  FItems.clear();
}

void TSCardList::BindMPro(plat::ModuleHandle library) {
  // Binding stops at the first missing name.
  FMProAllFunctionInited =
      (FClearLastTokenError =
           plat::FindFunction<mpro::TClearLastTokenError>(library, mpro::kClearLastTokenError)) &&
      (FSetInputCodePage = plat::FindFunction<mpro::TSetInputCodePage>(library, mpro::kSetInputCodePage)) &&
      (FSetOutputCodePage =
           plat::FindFunction<mpro::TSetOutputCodePage>(library, mpro::kSetOutputCodePage)) &&
      (FClearBuffer = plat::FindFunction<mpro::TClearBuffer>(library, mpro::kClearBuffer)) &&
      (FPKCS7Init = plat::FindFunction<mpro::TPKCS7Init>(library, mpro::kPKCS7Init)) &&
      (FPKCS7Final = plat::FindFunction<mpro::TPKCS7Final>(library, mpro::kPKCS7Final)) &&
      (FGetTokenInfo = plat::FindFunction<mpro::TGetTokenInfo>(library, mpro::kGetTokenInfo)) &&
      (FeTokenInserted = plat::FindFunction<mpro::TTokenInserted>(library, mpro::kETokenInserted)) &&
      (FruTokenInserted = plat::FindFunction<mpro::TTokenInserted>(library, mpro::kRuTokenInserted)) &&
      (FPKCS11TokenInserted =
           plat::FindFunction<mpro::TTokenInserted>(library, mpro::kPKCS11TokenInserted)) &&
      (FiKeyInserted = plat::FindFunction<mpro::TTokenInserted>(library, mpro::kIKeyInserted));
}

std::string TSCardList::GetTokenInfo(const std::string& SecretPath, int32_t atype) {
  // Every function pointer below is used unchecked, so nothing may be called unless the whole
  // chain bound.
  if (!FMProAllFunctionInited) return {};
  std::string result;
  FClearLastTokenError();
  int32_t Len = 0;
  // The first call passes a null buffer and only asks for the length; the second call fills a
  // buffer of that length.
  int32_t code = FGetTokenInfo(SecretPath.c_str(), atype, nullptr, &Len);
  // A reported length below 0 or above kMaxTokenInfo is turned into error -1, so no buffer is
  // sized from it.
  if (code == 0 && (Len < 0 || Len > kMaxTokenInfo)) code = -1;  // a length no answer can have
  if (code != 0) {
    Log(u"GetTokenInfo", u"ERROR " + Num(code));
  } else {
    // The buffer has one extra zero byte, so the result is cut at the first zero even if the
    // library fills all Len bytes.
    std::string buffer(static_cast<std::size_t>(Len) + 1, '\0');
    code = FGetTokenInfo(SecretPath.c_str(), atype, buffer.data(), &Len);
    if (code == 0)
      result = buffer.substr(0, buffer.find('\0'));
    else
      Log(u"GetTokenInfo", u"ERROR " + Num(code));
  }
  // Logs every call, failed ones too; a failure logs with an empty result and returns an empty
  // string.
  Log(u"GetTokenInfo", Ansi(SecretPath) + u"(" + Num(atype) + u"): " + Ansi(result));
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Readers

bool TSCardList::ReadSlotsInfo(int32_t& ErrorCode) {
  // Clear runs before any check, so it happens even on the early false returns below.
  Clear();
  ErrorCode = 0;
  // Every PC/SC entry this method uses must be bound; otherwise it returns false with ErrorCode
  // left at 0.
  if (!LoadWinSCard() || !SCardEstablishContext || !SCardReleaseContext || !SCardListReadersA ||
      !SCardConnectA || !SCardTransmit || !SCardDisconnect || !SCardGetAttrib)
    return false;
  SCARDCONTEXT context = 0;
  int32_t code = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
  if (code != SCARD_S_SUCCESS) {
    ErrorCode = code;
    return false;
  }
  TContextScope contextScope(context);
  std::vector<std::string> names;
  uint32_t length = 0;
  // Same two-call pattern: a length query, then the data. A length of 0 or one above kMaxPcscText
  // becomes SCARD_E_INVALID_PARAMETER.
  code = SCardListReadersA(context, nullptr, nullptr, &length);
  if (code == SCARD_S_SUCCESS && (length == 0 || length > kMaxPcscText)) code = SCARD_E_INVALID_PARAMETER;
  if (code == SCARD_S_SUCCESS) {
    std::string multi(length, '\0');
    code = SCardListReadersA(context, nullptr, multi.data(), &length);
    multi.resize(std::min<std::size_t>(length, multi.size()));
    // Splits the zero-separated list and skips empty segments; "A\0B\0\0" gives the names A and B.
    for (std::size_t start = 0; code == SCARD_S_SUCCESS && start < multi.size();) {
      std::size_t end = multi.find('\0', start);
      if (end == std::string::npos) end = multi.size();
      if (end > start) names.push_back(multi.substr(start, end - start));
      start = end + 1;
    }
  }
  if (code != SCARD_S_SUCCESS) {
    ErrorCode = code;
    return false;
  }

  for (const std::string& name : names) {
    SCARDHANDLE card = 0;
    uint32_t protocol = 0;
    code = SCardConnectA(context, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         &card, &protocol);
    // ErrorCode is overwritten for each reader. After the loop it holds the last connect result,
    // while the method still returns true.
    ErrorCode = code;
    Log(u"ReadSlotsInfo", u"SCardConnect (Code=" + Num(code) + u") to " + Ansi(name));
    // A reader that refuses the connection is skipped; the others are still read.
    if (code != SCARD_S_SUCCESS) continue;
    TConnectionScope connection(card);
    std::unique_ptr<TSCard> item;
    try {
      item = std::make_unique<TSCard>();
      item->SlotName = name;
      item->VendorName = ReadAttribute(card, SCARD_ATTR_VENDOR_NAME);
      item->DeviceType = ReadAttribute(card, SCARD_ATTR_VENDOR_IFD_TYPE);
      item->SystemName = ReadAttribute(card, SCARD_ATTR_DEVICE_SYSTEM_NAME_A);
      item->FriendlyName = ReadAttribute(card, SCARD_ATTR_DEVICE_FRIENDLY_NAME_A);
    } catch (...) {
      item.reset();  // the reader is left out, the others are still read
    }
    // The token probing opens connections of its own.
    connection.Leave();
    // A reader is kept only when ReadSCardInfo matched a slot path; an item dropped after an
    // exception is null and is skipped.
    if (item && ReadSCardInfo(*item)) FItems.push_back(std::move(item));
  }
  return true;
}

bool TSCardList::ReadSCardInfo(TSCard& Card) {
  // The slot number is taken from the last blank: "Reader 0" gives SlotID 0 and ReaderName
  // "Reader"; "Reader" or "Reader x1" gives SlotID -1 and the whole name.
  const std::size_t blank = Card.SlotName.rfind(' ');
  int32_t slot = -1;
  if (blank != std::string::npos && ParseSlotNumber(Card.SlotName.substr(blank + 1), slot)) {
    Card.SlotID = slot;
    Card.ReaderName = Card.SlotName.substr(0, blank);
  } else {
    Card.SlotID = -1;
    Card.ReaderName = Card.SlotName;
  }
  Card.DevicePath.clear();
  // Because of ||, ProbeJaCartaEToken runs only when ProbeRutoken declines the device type.
  const bool found = ProbeRutoken(Card) || ProbeJaCartaEToken(Card);
  Log(u"ReadSCardInfo", Ansi(Card.SlotName) + u" (" + Ansi(Card.ReadFrom) + u") [" + Ansi(Card.DeviceType) +
                            u"] " + Ansi(Card.DevicePath) + u", " + Ansi(Card.SerialNo) + u", " +
                            Ansi(Card.DeviceName));
  return found;
}

bool TSCardList::ProbeRutoken(TSCard& Card) {
  const char* format;
  // The longer device-type text is tested first, because any type that contains it also contains
  // the shorter text.
  if (ContainsNoCase(Card.DeviceType, "Rutoken ECP"))
    format = kRutokenEcpPath;
  else if (ContainsNoCase(Card.DeviceType, "Rutoken"))
    format = kRutokenPath;
  else
    return false;
  bool matched = false;
  for (int32_t i = 0; i < kSlotsProbed && !matched; ++i) {
    const std::string path = FormatPath(format, i);
    // A slot matches when the slot name reported at its path equals the reader's full SlotName.
    if (GetTokenInfo(path, mpro::kTokenSlotName) == Card.SlotName) {
      Card.SlotID = i;
      Card.DevicePath = path;
      matched = true;
    }
  }
  // When no slot matched, the path falls back to the parsed SlotID, so a SlotID of -1 produces a
  // path that contains -1.
  if (!matched) Card.DevicePath = FormatPath(format, Card.SlotID);
  Card.ReadFrom = kFromMPro;
  Card.SerialNo = GetTokenInfo(Card.DevicePath, mpro::kTokenSerialNumber);
  Card.DeviceName = GetTokenInfo(Card.DevicePath, mpro::kTokenDeviceName);
  // Returns true whenever the device type selected a format, even if no slot answered with the
  // reader's name.
  return true;
}

bool TSCardList::ProbeJaCartaEToken(TSCard& Card) {
  // Probing goes slot by slot, trying both formats for slot 0 before slot 1; the first match wins.
  for (int32_t i = 0; i < kSlotsProbed; ++i) {
    for (const char* format : {kJaCartaPath, kETokenPath}) {
      const std::string path = FormatPath(format, i);
      if (GetTokenInfo(path, mpro::kTokenSlotName) != Card.SlotName) continue;
      Card.ReadFrom = kFromMPro;
      Card.SlotID = i;
      Card.DevicePath = path;
      Card.SerialNo = GetTokenInfo(path, mpro::kTokenSerialNumber);
      Card.DeviceName = GetTokenInfo(path, mpro::kTokenDeviceName);
      return true;
    }
  }
  return ReadByApdu(Card);
}

bool TSCardList::ReadByApdu(TSCard& Card) {
  std::string serial;
  int32_t appletType = -1, errorCode = 0;
  if (GetETokenInfoByAPDU(Card.SlotName, serial, appletType, errorCode)) {
    Card.SerialNo = serial;
    // ReadFrom becomes "apdu " followed by the name of the applet that answered.
    Card.ReadFrom = std::string("apdu ") + AppletName(appletType);
    for (int32_t i = 0; i < kSlotsProbed; ++i) {
      for (const char* format : {kJaCartaPath, kETokenPath}) {
        const std::string path = FormatPath(format, i);
        // The APDU serial is lowercase hex, so a path whose reported serial has uppercase letters
        // still matches.
        if (!EqualsNoCase(GetTokenInfo(path, mpro::kTokenSerialNumber), serial)) continue;
        Card.SlotID = i;
        Card.DevicePath = path;
        Card.DeviceName = GetTokenInfo(path, mpro::kTokenDeviceName);
        return true;
      }
    }
  } else {
    // On APDU failure only SerialNo is cleared; ReadFrom keeps whatever was set before.
    Card.SerialNo.clear();
  }
  // Reached when no path matched: the slot fields are reset and false drops the reader from
  // FItems.
  Card.SlotID = -1;
  Card.DevicePath.clear();
  Card.DeviceName.clear();
  return false;
}

// ---------------------------------------------------------------------------------------------------
// APDU reading

int32_t GetResponseFromCard(SCARDHANDLE Card, uint32_t Protocol, const std::string& APDU, uint16_t& Status,
                            std::string& Response) {
  static const SCARD_IO_REQUEST kT0{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
  static const SCARD_IO_REQUEST kT1{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
  // T0 and T1 get their matching request header; any other protocol passes a null header.
  const SCARD_IO_REQUEST* pci = Protocol == SCARD_PROTOCOL_T0   ? &kT0
                                : Protocol == SCARD_PROTOCOL_T1 ? &kT1
                                                                : nullptr;
  uint8_t buffer[kResponseBufferSize];
  uint32_t received = sizeof buffer;
  Response.clear();
  Status = 0;
  // When SCardTransmit is not bound, the result is SCARD_E_INVALID_PARAMETER, with Response empty
  // and Status 0.
  if (!SCardTransmit) return SCARD_E_INVALID_PARAMETER;
  const int32_t code = SCardTransmit(Card, pci, reinterpret_cast<const uint8_t*>(APDU.data()),
                                     static_cast<uint32_t>(APDU.size()), nullptr, buffer, &received);
  if (code != SCARD_S_SUCCESS) return code;
  // received is clamped to the buffer size before the answer is copied.
  Response.assign(reinterpret_cast<const char*>(buffer), std::min<std::size_t>(received, sizeof buffer));
  // The status word is built from the last two bytes, so 0x12 0x34 gives 0x1234; an answer shorter
  // than two bytes leaves Status at 0.
  if (Response.size() >= 2)
    Status = static_cast<uint16_t>((static_cast<uint8_t>(Response[Response.size() - 2]) << 8) |
                                   static_cast<uint8_t>(Response.back()));
  return SCARD_S_SUCCESS;
}

bool GetETokenSerial(SCARDHANDLE Card, uint32_t Protocol, int32_t AppletType, int32_t& ErrorCode,
                     std::string& Serial) {
  constexpr char16_t kTag[] = u"GetETokenSerial";
  Serial.clear();
  // An out-of-range type returns false with Serial already cleared and ErrorCode untouched.
  if (AppletType < 0 || AppletType >= kAppletCount) return false;
  const TApplet& applet = Applet(AppletType);
  const std::u16string name = Ansi(applet.Name);
  uint16_t status = 0;
  std::string response;
  // The select command goes first; the serial is read only after select returned success and
  // kStatusOk.
  ErrorCode = GetResponseFromCard(Card, Protocol, applet.Select, status, response);
  LogTagged(kTag, u"GetResponseFromCard select_apdu(" + name + u") ErrorCode=" + Num(ErrorCode) +
                      u", StatusCode=" + Num(status));
  if (ErrorCode != SCARD_S_SUCCESS || status != kStatusOk) return false;
  ErrorCode = GetResponseFromCard(Card, Protocol, applet.GetSerial, status, response);
  LogTagged(kTag, u"GetResponseFromCard get_id_apdu(" + name + u") ErrorCode=" + Num(ErrorCode) +
                      u", StatusCode=" + Num(status));
  if (ErrorCode != SCARD_S_SUCCESS || status != kStatusOk) return false;
  if (!SerialFromResponse(AppletType, response, Serial)) {
    LogTagged(kTag,
              u"Get_eTokenID: answer too short (" + Num(static_cast<int64_t>(response.size())) + u" bytes)");
    return false;
  }
  if (fnd::IsDebugCallbackSet()) fnd::DebugLog(u"Get_eTokenID: READ TOKEN ID=" + Ansi(Serial));
  // Returns true only when a non-empty serial was read.
  return !Serial.empty();
}

bool GetETokenInfoByAPDU(const std::string& ReaderName, std::string& Serial, int32_t& AppletType,
                         int32_t& ErrorCode) {
  constexpr char16_t kTag[] = u"GetETokenInfoByAPDU";
  // When an entry is not bound, the method returns false and leaves ErrorCode unchanged.
  if (!LoadWinSCard() || !SCardEstablishContext || !SCardReleaseContext || !SCardConnectA ||
      !SCardDisconnect || !SCardTransmit)
    return false;
  // Each applet type gets a fresh context and connection; both scopes close them at the end of
  // each pass, before the next type is tried.
  for (int32_t type = 0; type < kAppletCount; ++type) {
    SCARDCONTEXT context = 0;
    ErrorCode = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    LogTagged(kTag, u"SCardEstablishContext ErrorCode=" + Num(ErrorCode));
    // A failure to establish a context, or to connect below, ends the whole search; the remaining
    // types are not tried.
    if (ErrorCode != SCARD_S_SUCCESS) return false;
    TContextScope contextScope(context);
    // Waits kApduConnectDelayMs before every connect, once per applet type tried.
    plat::SleepMs(kApduConnectDelayMs);
    SCARDHANDLE card = 0;
    uint32_t protocol = 0;
    ErrorCode = SCardConnectA(context, ReaderName.c_str(), SCARD_SHARE_SHARED,
                              SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    LogTagged(kTag, u"SCardEstablishContext SCardConnect=" + Num(ErrorCode));
    if (ErrorCode != SCARD_S_SUCCESS) return false;
    TConnectionScope connection(card);
    const bool found = GetETokenSerial(card, protocol, type, ErrorCode, Serial);
    if (found) {
      AppletType = type;
      return true;
    }
  }
  // When every type fails, AppletType is left unchanged and ErrorCode holds the last
  // GetETokenSerial result.
  return false;
}

}  // namespace smartcard
