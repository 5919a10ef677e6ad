// The file steps of a remote key generation's finish.
#include "capi_remote.h"

#include "KtGenUtilFiles.h"
#include "capi_storerules.h"
#include "platform.h"

namespace capi {

namespace {

constexpr int32_t kFileStep = 6;

std::u16string WithoutDelimiter(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return path;
}

}  // namespace

int32_t ReplaceFolderContent(const std::u16string& Folder,
                             const std::function<bool(const std::u16string&)>& Fill) {
  const std::u16string target = WithoutDelimiter(Folder);
  if (target.empty()) return kFileStep;
  const std::u16string fresh = target + u".new", old = target + u".old";
  if (plat::DirectoryExists(fresh) && !fnd::DeleteFolderContents(fresh, true)) return kFileStep;
  if (plat::DirectoryExists(old) && !fnd::DeleteFolderContents(old, true)) return kFileStep;
  if (!fnd::ForceFolder(fresh)) return kFileStep;
  bool filled = false;
  try {
    filled = Fill(fresh + u"\\");
  } catch (...) {
    filled = false;
  }
  if (!filled) {
    fnd::DeleteFolderContents(fresh, true);
    return kFileStep;
  }
  // The old content steps aside, the new one takes its place; a failure in between puts the old back.
  const bool hadOld = plat::DirectoryExists(target);
  if (hadOld && !plat::RenameFile(target, old)) {
    fnd::DeleteFolderContents(fresh, true);
    return kFileStep;
  }
  if (!plat::RenameFile(fresh, target)) {
    if (hadOld) plat::RenameFile(old, target);
    fnd::DeleteFolderContents(fresh, true);
    return kFileStep;
  }
  if (hadOld) fnd::DeleteFolderContents(old, true);
  return 0;
}

std::u16string RemoteReportFileName(std::u16string_view Dir, std::u16string_view UID) {
  if (!IsPlainFileName(UID)) return {};
  std::u16string name(Dir);
  name.append(u"RG").append(UID).append(u".txt");
  return name;
}

}  // namespace capi
