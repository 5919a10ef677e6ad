// Tokens: path forms, the slot search by object or serial number, identifiers and labels, the token-info
// list, erasing a key folder and the token logout.
#include <cstdio>
#include <cstring>

#include "DbugIntf.h"
#include "KtGenUtil.h"
#include "ccom3x_dll.h"
#include "ccom_log.h"
#include "token_info_list.h"

namespace comcrypt {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) { return plat::CompareAnsiText(a, b, true) == 0; }

}  // namespace

// Matching ignores case, so "etoken" and "RuToken" count as token devices, while "DISK" and any
// other name do not.
bool IsTokenDevice(const std::string& Name) {
  return EqualNoCase(Name, "ETOKEN") || EqualNoCase(Name, "RUTOKEN");
}

// Accepts exactly four uppercase hexadecimal digits followed by a backslash: "A1B2\\" passes,
// while "a1b2\\", "A1B2" and "A1B2/" fail.
bool IsTokenKeyDir(const std::string& Path) {
  if (Path.size() != 5 || Path[4] != '\\') return false;
  for (int i = 0; i < 4; ++i) {
    const char c = Path[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A negative slot leaves the number out: ("ETOKEN", 2) gives "ETOKEN2:/" and ("ETOKEN", -1) gives
// "ETOKEN:/".
std::string TokenRootPath(const std::string& Device, int32_t Slot) {
  return Slot < 0 ? Device + ":/" : Device + std::to_string(Slot) + ":/";
}

// Only the low 16 bits are kept, as four uppercase hex digits: 17 gives "0011" and -1 gives
// "FFFF".
std::string HexName(int32_t n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(n) & 0xFFFFu);
  return text;
}

std::string WithoutTrailingBackslash(const std::string& Path) {
  // Folder parameters are expanded with the platform's delimiter ("ETOKEN" becomes "ETOKEN/" natively).
  if (!Path.empty() && (Path.back() == '\\' || Path.back() == static_cast<char>(plat::kPathDelimiter)))
    return Path.substr(0, Path.size() - 1);
  return Path;
}

// Without a serial, a slot matches when the object's path on it can be opened for reading. With a
// serial, it matches when the slot's normalised token identifier equals the normalised serial.
bool TCCom3x_DLL::SlotMatches(const std::string& Device, int32_t Slot, const std::string& Object,
                              const std::string& Serial) {
  if (Serial.empty()) {
    std::string object = WithoutTrailingBackslash(Object);
    const std::string path = TokenRootPath(Device, Slot) + object;
    Logf("GetSlotNumberForTokenObject - Find token slot. Try slot %d for the object %s", Slot,
         object.c_str());
    // A missing FCADB_access entry counts as "not found" rather than failing.
    bool found = FCADB_access && FCADB_access(path.c_str(), ccom::kAccessRead) != 0;
    if (!found) {
      Logf("Find token slot. Try one more slot %d for the object %s", Slot, object.c_str());
      // For ETOKEN, a failed first access is tried once more with the same path before the slot is
      // rejected.
      if (EqualNoCase(Device, "ETOKEN") && FCADB_access)
        found = FCADB_access(path.c_str(), ccom::kAccessRead) != 0;
    }
    Log((found ? "GetSlotNumberForTokenObject - Token object found "
               : "GetSlotNumberForTokenObject - Token object not found ") +
        path);
    return found;
  }
  std::string id;
  // A toolkit that cannot tell tokens apart: any slot serves. A slot whose identifier cannot be read
  // (no token in it) is no match.
  if (!FCADB_token_get_id) return true;
  if (GetTokenIDBySlot(Device, Slot, id) != 0) return false;
  // Both sides are normalised the same way (lower case, no leading zeros), so a serial of "00AB12"
  // matches an identifier read as "ab12".
  const std::string wanted = fnd::LowerCaseNoLeadingZeros(Serial);
  if (wanted == id) {
    Logf("GetSlotNumberForTokenObject - Found Token %s%d by serial %s", Device.c_str(), Slot, id.c_str());
    return true;
  }
  Logf("GetSlotNumberForTokenObject - Token %s%d serial %s do not match %s", Device.c_str(), Slot, id.c_str(),
       Serial.c_str());
  return false;
}

int32_t TCCom3x_DLL::GetSlotNumberForTokenObject(const std::string& Device, const std::string& Object,
                                                 int32_t PreferredSlot, const std::string& Serial,
                                                 bool Unique, int32_t& Slot) {
  // Slots are scanned in order from 0 to 9. The result is the slot number, or -1 if nothing
  // matched.
  Slot = -1;
  // The preferred slot is only tried for an object search. With a serial, every slot is scanned.
  // If the preferred slot fails, the full scan still runs.
  if (PreferredSlot >= 0 && Serial.empty() && SlotMatches(Device, PreferredSlot, Object, Serial)) {
    Slot = PreferredSlot;
    return 0;
  }
  for (int32_t i = 0; i <= 9; ++i) {
    if (SlotMatches(Device, i, Object, Serial)) {
      // A second match is only reachable when Unique is set and no serial is given, because
      // otherwise the first match returns at once.
      if (Slot >= 0) {
        Log("GetSlotNumberForTokenObject - Token not unique");
        return kErrTokenNotUnique;
      }
      Slot = i;
      if (!Unique || !Serial.empty()) return 0;
    }
    Log("GetSlotNumberForTokenObject - Find token slot. Try again .... ");
  }
  // With Unique set, this is reached after all ten slots were checked and exactly one of them
  // matched.
  if (Slot >= 0) return 0;
  return Serial.empty() ? kErrNoTokenObject : kErrNoTokenSerial;
}

int32_t TCCom3x_DLL::ReadTokenText(ccom::TCADB_token_get_id Entry, const std::string& Path,
                                   std::string& Text) {
  Text.clear();
  if (!Entry) return -1;
  int32_t len = 0;
  if (Entry(Path.c_str(), nullptr, &len) != 1 || len < 0 || len > 4096) return -1;
  std::string buffer(static_cast<std::size_t>(len) + 1, '\0');
  int32_t room = len;
  if (Entry(Path.c_str(), buffer.data(), &room) != 1) return -1;
  // The terminator is forced even if the entry left none, and assign() stops at the first zero, so
  // the text never runs past the reported length.
  buffer[static_cast<std::size_t>(len)] = '\0';
  Text.assign(buffer.c_str());
  return 0;
}

int32_t TCCom3x_DLL::GetTokenIDBySlot(const std::string& Device, int32_t Slot, std::string& ID) {
  ID.clear();
  // A non-token device gives success with an empty identifier, so callers cannot tell "no token"
  // from "token with empty id" by the result.
  if (!IsTokenDevice(Device)) return 0;
  if (!FCADB_token_get_id) return -1;
  std::string text;
  if (ReadTokenText(FCADB_token_get_id, TokenRootPath(Device, Slot), text) != 0) {
    Logf("GetTokenIDBySlot - KeyDevice=%s, TokenSlot=%d, Error=%d", Device.c_str(), Slot, -1);
    return -1;
  }
  ID = fnd::LowerCaseNoLeadingZeros(text);
  Logf("GetTokenIDBySlot - KeyDevice=%s, TokenSlot=%d, sID=%s", Device.c_str(), Slot, ID.c_str());
  return 0;
}

int32_t TCCom3x_DLL::GetTokenID(const TCCom3x_UserParam& UP, std::string& ID) {
  ID.clear();
  if (!IsTokenDevice(UP.KeyDevice)) return 0;
  if (!FCADB_token_get_id) return -1;
  std::string path;
  // When the secret key is a token key folder such as "A1B2\\", the identifier is read through
  // that folder on the one slot that holds it. Otherwise it is read from the root of the
  // configured slot, which may be "ETOKEN:/" for slot -1.
  if (IsTokenKeyDir(UP.UserSKey)) {
    int32_t slot = -1;
    const int32_t r =
        GetSlotNumberForTokenObject(UP.KeyDevice, UP.UserSKey, UP.TokenSlot, UP.SerialNo, true, slot);
    if (r != 0) return r;
    path = TokenRootPath(UP.KeyDevice, slot) + WithoutTrailingBackslash(UP.UserSKey);
  } else {
    path = TokenRootPath(UP.KeyDevice, UP.TokenSlot);
  }
  std::string text;
  if (ReadTokenText(FCADB_token_get_id, path, text) != 0) return kErrTokenID;
  ID = fnd::LowerCaseNoLeadingZeros(text);
  return 0;
}

bool TCCom3x_DLL::GetOneTokenInfo(const std::string& Device, int32_t Slot, TTokenInfo& Info) {
  TCCom3x_UserParam up;
  up.KeyDevice = Device;
  up.TokenSlot = Slot;
  std::string id;
  if (GetTokenID(up, id) != 0) return false;
  // Info is reset only after the identifier was read, so a failed slot leaves the caller's record
  // untouched.
  Info = TTokenInfo{};
  Info.SerialNo = id;
  Info.DeviceType = Device;
  std::string label;
  // The label is optional: if it cannot be read, DeviceName stays empty and the slot is still
  // reported.
  if (ReadTokenText(FCADB_token_get_label, TokenRootPath(Device, Slot), label) == 0) Info.DeviceName = label;
  Info.DevicePath = TokenRootPath(Device, Slot);
  Info.SlotID = Slot;
  return true;
}

int32_t TCCom3x_DLL::GetTokensInfo(const TCCom3x_UserParam&, std::string& sInfo, const std::string& Serial) {
  sInfo.clear();
  const std::string wanted = fnd::LowerCaseNoLeadingZeros(Serial);
  // Scans ETOKEN and RUTOKEN slots 0 to 9 and concatenates one record per readable token. The
  // result is always 0, even when no token was found.
  for (const char* device : {"ETOKEN", "RUTOKEN"}) {
    for (int32_t slot = 0; slot <= 9; ++slot) {
      TTokenInfo info;
      if (!GetOneTokenInfo(device, slot, info)) continue;
      // An empty Serial lists every token. Otherwise only tokens whose normalised identifier
      // equals the normalised Serial are kept.
      if (!Serial.empty() && info.SerialNo != wanted) continue;
      sInfo += smartcard::TokenInfoRecord(info.SerialNo, info.DeviceType, info.DeviceName, info.DevicePath,
                                          info.SlotID, info.ReaderName);
    }
  }
  return 0;
}

int32_t TCCom3x_DLL::GetKeyDeviceInfo(const TCCom3x_UserParam& UP, std::string& sInfo) {
  sInfo.clear();
  if (IsTokenDevice(UP.KeyDevice)) {
    std::string id;
    const int32_t r = GetTokenID(UP, id);
    if (r != 0) return r;
    // Lists only the token that carries this user's identifier, found by a fresh scan of all
    // slots.
    return GetTokensInfo(UP, sInfo, id);
  }
  // A disk device yields one record with no serial, the key folder as name and path, slot 0, and
  // the device name as reader.
  sInfo = smartcard::TokenInfoRecord("", UP.KeyDevice, UP.UserSKey, UP.UserSKey, 0, UP.KeyDevice);
  return 0;
}

int32_t TCCom3x_DLL::EraseTokenKeyDir(const std::string& Device, const std::string& Dir,
                                      const std::string& Serial, int32_t Slot) {
  const std::string dir = WithoutTrailingBackslash(Dir);
  int32_t slot = -1;
  // With Unique set, the erase is refused when the folder exists on more than one slot, unless a
  // serial pins the token.
  const int32_t r = GetSlotNumberForTokenObject(Device, dir, Slot, Serial, true, slot);
  if (r != 0) return r;
  if (!FCADB_access || !FCADB_erase_file || !FCADB_rmdir) return -1;
  const std::string root = TokenRootPath(Device, slot) + dir;
  // Each subfolder is emptied of the files named "0000" through "0011" before the folder entry is
  // erased and removed. This only happens if the subfolder can be opened read-write.
  for (const char* sub : {"DDDD/", "EEEE/"}) {
    const std::string folder = root + "/" + sub;
    if (FCADB_access(folder.c_str(), ccom::kAccessReadWrite) != 0) {
      for (int32_t i = 0; i <= 17; ++i) FCADB_erase_file((folder + HexName(i)).c_str());
      FCADB_erase_file(folder.c_str());
      FCADB_rmdir(folder.c_str(), 0);
    }
  }
  for (const char* object : {"/AAAA", "/A001", "/B001", "/C001", "/D001"})
    FCADB_erase_file((root + object).c_str());
  const std::string last = TokenRootPath("etoken", slot) + dir;
  FCADB_erase_file(last.c_str());
  // Only the final folder removal decides the result. Failures of the earlier erase calls are
  // ignored.
  return FCADB_rmdir(last.c_str(), 0) != 0 ? 0 : kErrNotRemoved;
}

void TCCom3x_DLL::ResetCash_Token_logout() {
  // SKSection is taken before PKSection, so both secret-key and public-key work is held off while
  // the token path is dropped.
  std::lock_guard<std::recursive_mutex> sk(SKSection);
  std::lock_guard<std::recursive_mutex> pk(PKSection);
  Log("TCCom3x_DLL.ResetCash_Token_logout call - " + FSKTokenPath + "=");
  if (!FSKTokenPath.empty() && FCADB_token_logout) {
    Log("TCCom3x_DLL.ResetCash_Token_logout - for " + FSKTokenPath);
    FCADB_token_logout((FSKTokenPath + ":\\").c_str());
  }
  // The remembered token path is cleared even when no logout entry exists, so a later call does
  // nothing.
  FSKTokenPath.clear();
}

}  // namespace comcrypt
