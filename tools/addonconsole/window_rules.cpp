/*
 * Keeps the main window's rules apart from any window handle: locating, reading and writing the
 * settings file, reading the start request, and spotting the typed mode word. It also covers
 * sizing limits and their clamping, and scaling the service menu's position by dpi. Information
 * files are loaded as INI or XML by extension, with the XML text decoded by its byte-order mark.
 * The functions share no state; only a TModeWordDetector keeps letters between calls.
 */
#include "window_rules.h"

#include <cstdio>

#include "composite_info.h"
#include "cp1251.h"
#include "ini_file.h"
#include "platform.h"

namespace addon {

namespace {

constexpr std::u16string_view kModeWord = u"MOXTEBRUL";

// Compares only the tail and ignores case, so "A.IINF" matches ".iinf". A name shorter than the
// extension never matches.
bool HasExtension(std::u16string_view name, std::u16string_view ext) {
  return name.size() >= ext.size() &&
         plat::CompareText(name.substr(name.size() - ext.size()), ext, true) == 0;
}

// A dot is dropped only when it comes after the last separator, so a dot in a folder name stays.
// "C:\a.b\prog" gives "C:\a.b\prog.ini", and "prog.exe" gives "prog.ini".
std::u16string WithIniExtension(const std::u16string& file) {
  std::u16string name = file;
  const std::size_t dot = name.rfind(u'.');
  const std::size_t slash = name.find_last_of(u"\\/");
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) name.erase(dot);
  return name + u".ini";
}

}  // namespace

std::u16string SettingsFileName(const std::u16string& programFile) {
  const std::u16string beside = WithIniExtension(programFile);
  if (plat::FileExists(beside)) return beside;
  std::u16string appData;
  plat::GetEnv(u"AppData", appData);
  constexpr char16_t d = plat::kPathDelimiter;
  // The fallback keeps only the file-name part of the ini path and places it in the folder under
  // AppData.
  return plat::IncludeTrailingDelimiter(appData) + u"Orvel" + d + u"OrvelPlugin" + d +
         plat::ExtractFileName(beside);
}

TAppSettings ReadAppSettings(const std::u16string& fileName) {
  TAppSettings settings;
  if (!plat::FileExists(fileName)) return settings;
  TIniFile ini(fileName);
  // Only an explicit "True", in any letter case, turns the mode on. An absent key leaves the
  // default of TAppSettings.
  if (ini.ValueExists(kAppSection, u"ExtendedMode"))
    settings.Extended = plat::CompareText(ini.ReadString(kAppSection, u"ExtendedMode"), u"True", true) == 0;
  settings.EMailRecipient = ini.ReadString(kAppSection, u"EMailRecipient");
  settings.EMailSubject = ini.ReadString(kAppSection, u"EMailSubject");
  return settings;
}

void WriteExtendedMode(const std::u16string& fileName, bool extended) {
  plat::ForceDirectories(plat::ExtractFileDir(fileName));
  TIniFile ini(fileName);
  ini.WriteString(kAppSection, u"ExtendedMode", extended ? u"True" : u"False");
  ini.UpdateFile();
}

TStartRequest StartRequest(const std::vector<std::u16string>& args) {
  if (args.empty()) return TStartRequest::None;
  const std::u16string& first = args[0];
  if (plat::CompareText(first, u"/E", true) == 0) return TStartRequest::Extended;
  if (HasExtension(first, u".iinf") || HasExtension(first, u".xinf")) return TStartRequest::InfoFile;
  return TStartRequest::None;
}

// Letters are upper-cased. When the sequence stops being a prefix of the word, it restarts with
// just the new letter: typing "MOXM" leaves "M", which can begin the word again.
bool TModeWordDetector::Feed(char16_t key) {
  char16_t letter;
  if (key >= u'a' && key <= u'z')
    letter = static_cast<char16_t>(key - u'a' + u'A');
  else if (key >= u'A' && key <= u'Z')
    letter = key;
  else
    return false;
  FTyped += letter;
  if (kModeWord.substr(0, FTyped.size()) != FTyped) FTyped.assign(1, letter);
  if (FTyped != kModeWord) return false;
  FTyped.clear();
  return true;
}

// Integer halves round down. With top 100 and a height change from 238 to 404, the new top is 100
// + 119 - 202 = 17.
int RecenteredTop(int oldTop, int oldHeight, int newHeight) { return oldTop + oldHeight / 2 - newHeight / 2; }

TSizeLimits MainWindowLimits(bool extended, int frameWidth, int frameHeight) {
  // Only the heights carry the frame: the extended mode allows a client height from 404 to 600,
  // while the normal mode fixes it at kNormalClientHeight. The width maximum of 1200 has no frame
  // added.
  if (extended) return {730 + frameWidth, 1200, 404 + frameHeight, 600 + frameHeight};
  return {700 + frameWidth, 1200, kNormalClientHeight + frameHeight, kNormalClientHeight + frameHeight};
}

// Zero maxima let the dialog grow without bound.
TSizeLimits MailDialogLimits() { return {640, 0, 345, 0}; }

void ApplySizingLimits(int edge, TRectI& proposed, const TRectI& current, const TSizeLimits& limits) {
  const bool left = edge == kSizeLeft || edge == kSizeTopLeft || edge == kSizeBottomLeft;
  const bool top = edge == kSizeTop || edge == kSizeTopLeft || edge == kSizeTopRight;
  if (left) proposed.Left = current.Left;
  if (top) proposed.Top = current.Top;
  // Width and height are measured after the left and top are fixed, so only Right and Bottom move
  // to fit. A zero maximum is skipped.
  const int width = proposed.Right - proposed.Left, height = proposed.Bottom - proposed.Top;
  if (width < limits.MinWidth) proposed.Right = proposed.Left + limits.MinWidth;
  if (limits.MaxWidth && width > limits.MaxWidth) proposed.Right = proposed.Left + limits.MaxWidth;
  if (height < limits.MinHeight) proposed.Bottom = proposed.Top + limits.MinHeight;
  if (limits.MaxHeight && height > limits.MaxHeight) proposed.Bottom = proposed.Top + limits.MaxHeight;
}

TPointI ServiceMenuPosition(TPointI buttonBottomLeft96, TPointI windowTopLeft, int frameX, int frameY,
                            int captionHeight, int dpi) {
  // Adding 48 before dividing by 96 rounds to the nearest pixel: 7 at 120 dpi gives 888 / 96 = 9.
  auto scale = [dpi](int v) { return (v * dpi + 48) / 96; };
  return {windowTopLeft.X + frameX + scale(buttonBottomLeft96.X),
          windowTopLeft.Y + frameY + captionHeight + scale(buttonBottomLeft96.Y)};
}

std::u16string DecodeInfoText(std::string_view bytes) {
  // Pairs bytes into units after the mark; a trailing odd byte is dropped.
  auto utf16 = [&](std::size_t skip, bool bigEndian) {
    std::u16string text;
    text.reserve((bytes.size() - skip) / 2);
    for (std::size_t i = skip; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      text += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return text;
  };
  // The marks are tested in this order. Bytes with none of them go to DecodeCp1251.
  if (bytes.starts_with("\xEF\xBB\xBF")) return plat::Utf8ToUtf16(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16(2, false);
  if (bytes.starts_with("\xFE\xFF")) return utf16(2, true);
  return DecodeCp1251(bytes);
}

bool LoadInfoFile(TCompositeInfo& info, const std::u16string& fileName) {
  // Cleared first, so every failed load leaves an empty composite.
  info.Clear();
  if (!plat::FileExists(fileName)) return false;
  if (HasExtension(fileName, u".iinf")) {
    TIniFile ini(fileName);
    return info.LoadFromIniFile(ini);
  }
  if (!HasExtension(fileName, u".xinf")) return false;
  std::FILE* file = plat::OpenFile(fileName, "rb");
  if (!file) return false;
  std::string bytes;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return info.LoadFromXML(DecodeInfoText(bytes));
}

std::u16string ProposedSaveName(const std::tm& local) {
  char text[64];
  // std::tm counts years from 1900 and months from 0, hence the two offsets.
  std::snprintf(text, sizeof text, "npOrvelPlugIn %04d-%02d-%02d %02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return plat::Utf8ToUtf16(text);
}

}  // namespace addon
