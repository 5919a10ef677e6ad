// Smart-card readers and the tokens in them: the readers PC/SC lists, their attributes, and for each
// reader that holds a supported token its serial number, device name and the path under which the
// M-Pro library addresses it (from the library's token information, or read from the card by APDU).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "WinSCard.h"
#include "mpro_abi.h"
#include "platform.h"

namespace smartcard {

// One reader with its token. Text is 8-bit, in the system's code page as PC/SC and the M-Pro library
// give it.
class TSCard {
 public:
  std::string SlotName;      // the reader name as PC/SC lists it
  std::string VendorName;    // SCARD_ATTR_VENDOR_NAME
  std::string DeviceType;    // SCARD_ATTR_VENDOR_IFD_TYPE: the reader model, which decides the probing
  std::string SystemName;    // SCARD_ATTR_DEVICE_SYSTEM_NAME_A
  std::string FriendlyName;  // SCARD_ATTR_DEVICE_FRIENDLY_NAME_A
  std::string DeviceName;    // the token's device name (M-Pro information kind 1)
  std::string ReaderName;    // SlotName without a trailing blank and number
  std::string SerialNo;      // the token's serial number
  int32_t SlotID = -1;       // the slot number in DevicePath; -1 when unknown
  std::string DevicePath;    // the M-Pro token path
  std::string ReadFrom;      // "mespro2.dll" or "apdu " and the applet's name
};

// The APDU applets a token's serial can be read from, in probing order.
enum TAppletType : int32_t { kAppletGost = 0, kAppletJava = 1, kAppletPki = 2, kAppletNew = 3 };
inline constexpr int32_t kAppletCount = 4;
// "GOST", "Java", "PKI", "New"; "NONE" for any other type.
const char* AppletName(int32_t AppletType);

// The wait before each connection of the APDU reading, so that a token just reset settles.
inline constexpr uint32_t kApduConnectDelayMs = 1000;

// An owning list of readers with their tokens; used on one thread by its owner.
class TSCardList {
 public:
  // Binds the M-Pro token functions from the library the caller has loaded; the list neither
  // initialises nor releases that library. With no handle (null) the list loads the M-Pro library
  // itself through the shared loader, initialises it and releases it on destruction (unless another
  // part of the process had already loaded it: that one is only used).
  explicit TSCardList(plat::ModuleHandle inMProDllHandle);
  // The same as a null handle.
  TSCardList();
  ~TSCardList();
  TSCardList(const TSCardList&) = delete;
  TSCardList& operator=(const TSCardList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TSCard& operator[](int32_t Index) { return *FItems.at(static_cast<std::size_t>(Index)); }
  const TSCard& operator[](int32_t Index) const { return *FItems.at(static_cast<std::size_t>(Index)); }
  void Clear() { FItems.clear(); }

  // Rebuilds the list from the machine's readers. False when PC/SC is missing (ErrorCode 0) or the
  // context or the reader list cannot be had (ErrorCode the PC/SC code); otherwise True, ErrorCode
  // then holding the last reader's connect code.
  bool ReadSlotsInfo(int32_t& ErrorCode);
  // The M-Pro token information of that kind; empty on any error or when the entries are not all bound.
  std::string GetTokenInfo(const std::string& SecretPath, int32_t atype);
  // Fills the token part of one card; False when no probing recognises its token.
  bool ReadSCardInfo(TSCard& Card);

  bool MProAllFunctionInited() const { return FMProAllFunctionInited; }
  // The library handle when the list loaded the library itself, else null.
  plat::ModuleHandle MProDllHandle() const { return FMProDllHandle; }

 private:
  void BindMPro(plat::ModuleHandle library);
  bool ProbeRutoken(TSCard& Card);
  bool ProbeJaCartaEToken(TSCard& Card);
  bool ReadByApdu(TSCard& Card);

  std::vector<std::unique_ptr<TSCard>> FItems;
  mpro::TClearLastTokenError FClearLastTokenError = nullptr;
  mpro::TSetInputCodePage FSetInputCodePage = nullptr;
  mpro::TSetOutputCodePage FSetOutputCodePage = nullptr;
  mpro::TClearBuffer FClearBuffer = nullptr;
  mpro::TPKCS7Init FPKCS7Init = nullptr;
  mpro::TPKCS7Final FPKCS7Final = nullptr;
  mpro::TGetTokenInfo FGetTokenInfo = nullptr;
  mpro::TTokenInserted FeTokenInserted = nullptr;
  mpro::TTokenInserted FruTokenInserted = nullptr;
  mpro::TTokenInserted FPKCS11TokenInserted = nullptr;
  mpro::TTokenInserted FiKeyInserted = nullptr;
  plat::ModuleHandle FMProDllHandle = nullptr;
  bool FMProAllFunctionInited = false;
};

// One APDU exchange: Response receives the card's bytes (status word included) and Status the last
// two as one number (0 when fewer came). Answers the PC/SC code.
int32_t GetResponseFromCard(SCARDHANDLE Card, uint32_t Protocol, const std::string& APDU, uint16_t& Status,
                            std::string& Response);
// Selects one applet and reads the token's serial through it (lower-case hexadecimal).
bool GetETokenSerial(SCARDHANDLE Card, uint32_t Protocol, int32_t AppletType, int32_t& ErrorCode,
                     std::string& Serial);
// Tries each applet in turn, each on its own context and connection.
bool GetETokenInfoByAPDU(const std::string& ReaderName, std::string& Serial, int32_t& AppletType,
                         int32_t& ErrorCode);

}  // namespace smartcard
