// The main window's rules that need no window: the start mode and the settings file, the word that
// switches to the extended mode, the re-centring on a mode switch, the sizing limits, the position of
// the service menu and the proposed file name of a save. The Windows window code applies them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace addon {

inline constexpr std::u16string_view kAppSection = u"AppSettings";
inline constexpr int kNormalClientHeight = 238;
inline constexpr int kExtendedClientHeight = 404;

// Where the program keeps its settings: beside the program when a file of its name with ".ini" is there,
// otherwise that name in "%AppData%\Orvel\OrvelPlugin".
std::u16string SettingsFileName(const std::u16string& programFile);

struct TAppSettings {
  bool Extended = false;
  std::u16string EMailRecipient;
  std::u16string EMailSubject;
};
// The settings of an existing file (defaults when it does not exist).
TAppSettings ReadAppSettings(const std::u16string& fileName);
// Writes "ExtendedMode" at once; raises when the file cannot be written.
void WriteExtendedMode(const std::u16string& fileName, bool extended);

// What the first command-line argument asks of the window: nothing, the extended mode ("/E"), or an
// information file to show (".iinf" or ".xinf"); the caller falls back to the settings' mode when that
// file does not load.
enum class TStartRequest { None, Extended, InfoFile };
TStartRequest StartRequest(const std::vector<std::u16string>& args);

// The letters typed so far against the word that switches to the extended mode ("MOXTEBRUL").
class TModeWordDetector {
 public:
  // True when this key completed the word (the sequence is then cleared). Keys other than Latin letters
  // are ignored; a letter that breaks the word starts a new sequence with itself.
  bool Feed(char16_t key);
  const std::u16string& Typed() const { return FTyped; }

 private:
  std::u16string FTyped;
};

// The new top that keeps the window's vertical centre where it was.
int RecenteredTop(int oldTop, int oldHeight, int newHeight);

struct TRectI {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TSizeLimits {
  int MinWidth = 0, MaxWidth = 0, MinHeight = 0, MaxHeight = 0;  // 0 as a maximum: none
};
// Frame sizes are the window's size minus its client size.
TSizeLimits MainWindowLimits(bool extended, int frameWidth, int frameHeight);
TSizeLimits MailDialogLimits();
// Edge codes as the system gives them while an edge is dragged.
enum TSizingEdge {
  kSizeLeft = 1,
  kSizeRight,
  kSizeTop,
  kSizeTopLeft,
  kSizeTopRight,
  kSizeBottom,
  kSizeBottomLeft,
  kSizeBottomRight
};
// Clamps the proposed rectangle to the limits; a dragged left or top edge first keeps the current side.
void ApplySizingLimits(int edge, TRectI& proposed, const TRectI& current, const TSizeLimits& limits);

// The screen point of the service button's lower-left corner: its position in the client area in
// pixels at 96 dpi, scaled to the screen's dpi, plus the window's position, frame and caption.
struct TPointI {
  int X = 0, Y = 0;
};
TPointI ServiceMenuPosition(TPointI buttonBottomLeft96, TPointI windowTopLeft, int frameX, int frameY,
                            int captionHeight, int dpi);

class TCompositeInfo;
// Reads an information file into the cleared composite: ".iinf" (any letter case) as INI, ".xinf" as XML
// text in windows-1251 unless a byte-order mark names UTF-8 or UTF-16. False for a missing file, another
// extension or content that does not read.
bool LoadInfoFile(TCompositeInfo& info, const std::u16string& fileName);
// The XML file's bytes as text, by their byte-order mark (windows-1251 without one).
std::u16string DecodeInfoText(std::string_view bytes);

// "npOrvelPlugIn YYYY-MM-DD HH-NN" of the local time.
std::u16string ProposedSaveName(const std::tm& local);

}  // namespace addon
