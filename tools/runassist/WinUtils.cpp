/*
 * Formats the found processes for the operations' reports and works out the search's progress, and
 * cuts a path down to its file name, which the name report uses unless full paths are asked for.
 */
#include "WinUtils.h"

#include <cmath>

namespace rax {

int SearchPercentDone(int Index, int Count) {
  // Count 0 or 1 gives 100, which also keeps the division below from using a zero divisor.
  if (Count <= 1) return 100;
  // nearbyint rounds half to even, so Index 1 of Count 9 gives 12.5 and then 12, and Index 1 of
  // Count 5 gives 25.
  return static_cast<int>(std::nearbyint(Index * 100.0 / (Count - 1)));
}

std::u16string FileNamePart(std::u16string_view Path) {
  std::size_t p = Path.find_last_of(u"\\/:");
  // With no separator the whole path is the name; "C:a.dll" gives "a.dll".
  return std::u16string(p == std::u16string_view::npos ? Path : Path.substr(p + 1));
}

void TMyProcessList::OutputProcessNames(std::u16string_view sPrefix, std::u16string_view sPostfix,
                                        std::u16string& Result, bool bExtendOutFileNames) const {
  if (FList.empty()) return;
  std::u16string text;
  for (const TMyProcess& p : FList) {
    text.append(sPrefix);
    text.append(bExtendOutFileNames ? p.ProcessName : FileNamePart(p.ProcessName));
    text.append(sPostfix);
  }
  // The text is built apart and moved in at the end, so Result is only replaced when there is at
  // least one process.
  Result = std::move(text);
}

void TMyProcessList::LogInfo(std::u16string& Result) const {
  Result = u"LockCount: " + IntToStr(Count());
  for (const TMyProcess& p : FList) {
    Result += u"\r\n ";
    Result += p.ProcessName + u" | " + IntToStr(p.ProcessID) + u" | " + p.WindowCaption;
  }
}

}  // namespace rax
