// The file steps of a remote key generation's finish.
#include "capi_remote.h"

#include "KtGenUtilFiles.h"
#include "capi_storerules.h"
#include "platform.h"

namespace capi {

namespace {

// Code every failure of ReplaceFolderContents returns; 0 means every folder was replaced.
constexpr int32_t kFileStep = 6;

// Trailing '\' and '/' are removed, but one character is always kept: "C:\Keys\" gives "C:\Keys"
// and "\" stays "\". The ".new" and ".old" siblings are named from the result.
std::u16string WithoutDelimiter(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return path;
}

}  // namespace

int32_t ReplaceFolderContent(const std::u16string& Folder,
                             const std::function<bool(const std::u16string&)>& Fill) {
  return ReplaceFolderContents({{Folder, Fill}});
}

int32_t ReplaceFolderContents(const std::vector<TFolderContent>& Folders) {
  struct TSwap {
    std::u16string Target, Fresh, Old;
    bool HadOld = false, Swapped = false;
  };
  std::vector<TSwap> swaps;
  // Deletes every fresh folder not yet swapped in; each failure path ends with it.
  const auto dropFresh = [&swaps] {
    for (const TSwap& s : swaps)
      if (!s.Swapped && plat::DirectoryExists(s.Fresh)) fnd::DeleteFolderContents(s.Fresh, true);
  };
  for (const TFolderContent& f : Folders) {
    TSwap s;
    s.Target = WithoutDelimiter(f.Folder);
    if (s.Target.empty()) {
      dropFresh();
      return kFileStep;
    }
    s.Fresh = s.Target + u".new";
    s.Old = s.Target + u".old";
    // Leftover ".new" and ".old" folders from an earlier attempt are cleared first, because the
    // swap renames onto these names.
    if ((plat::DirectoryExists(s.Fresh) && !fnd::DeleteFolderContents(s.Fresh, true)) ||
        (plat::DirectoryExists(s.Old) && !fnd::DeleteFolderContents(s.Old, true)) ||
        !fnd::ForceFolder(s.Fresh)) {
      dropFresh();
      return kFileStep;
    }
    swaps.push_back(s);
    bool filled = false;
    // An exception thrown by Fill counts as a failed fill.
    try {
      filled = f.Fill(s.Fresh + u"\\");
    } catch (...) {
      filled = false;
    }
    if (!filled) {
      dropFresh();
      return kFileStep;
    }
  }
  // Every new content is complete: the old ones step aside and the new ones take their places; a failure
  // in between puts back every folder already swapped.
  for (TSwap& s : swaps) {
    s.HadOld = plat::DirectoryExists(s.Target);
    // A missing target needs no move aside; the rename of the fresh folder creates it.
    const bool moved = (!s.HadOld || plat::RenameFile(s.Target, s.Old));
    if (moved && plat::RenameFile(s.Fresh, s.Target)) {
      s.Swapped = true;
      continue;
    }
    if (moved && s.HadOld) plat::RenameFile(s.Old, s.Target);
    // Earlier swaps are undone: each new folder goes back to its ".new" name and the old one
    // returns to its place.
    for (TSwap& back : swaps) {
      if (!back.Swapped) continue;
      if (plat::RenameFile(back.Target, back.Fresh) && back.HadOld) plat::RenameFile(back.Old, back.Target);
      back.Swapped = false;
    }
    dropFresh();
    return kFileStep;
  }
  // Old contents are deleted only after every swap has succeeded.
  for (const TSwap& s : swaps)
    if (s.HadOld) fnd::DeleteFolderContents(s.Old, true);
  return 0;
}

std::u16string RemoteReportFileName(std::u16string_view Dir, std::u16string_view UID) {
  // Dir is used as given, so it must end with a separator: Dir "C:\Out\" and UID "abc" give
  // "C:\Out\RGabc.txt".
  if (!IsPlainFileName(UID)) return {};
  std::u16string name(Dir);
  name.append(u"RG").append(UID).append(u".txt");
  return name;
}

std::u16string ReportPublicKey(std::u16string_view Report) {
  static constexpr std::u16string_view kStart = u"\r\nPKey=\r\n";
  // "X\r\nPKey=\r\nAB12\r\n\r\n" gives "AB12"; the key may span several lines up to the first
  // empty line.
  const std::size_t start = Report.find(kStart);
  if (start == std::u16string_view::npos) return {};
  const std::size_t from = start + kStart.size();
  const std::size_t end = Report.find(u"\r\n\r\n", from);
  if (end == std::u16string_view::npos) return {};
  return std::u16string(Report.substr(from, end - from));
}

}  // namespace capi
