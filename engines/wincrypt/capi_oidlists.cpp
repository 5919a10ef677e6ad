// The process-wide name lists. They are filled under a lock: two engine objects asking at once on
// different threads get one filled list, never a half-filled one.
#include "capi_oidlists.h"

#include <mutex>

#include "capi_params.h"

namespace capi {

namespace {

// The four cached lists share one mutex; Of maps a group number to its list and answers null for a
// group not cached here.
struct TNameLists {
  std::mutex Lock;
  fnd::TStringPairList Hash, Encrypt, Sign, EKU;

  fnd::TStringPairList* Of(uint32_t group) {
    switch (group) {
      case kHashGroup:
        return &Hash;
      case kEncryptGroup:
        return &Encrypt;
      case kSignGroup:
        return &Sign;
      case kEKUGroup:
        return &EKU;
      default:
        return nullptr;
    }
  }
};

TNameLists& Lists() {
  static TNameLists lists;
  return lists;
}

}  // namespace

void CopyOIDNameList(uint32_t group, fnd::TStringPairList& copy) {
  copy.Clear();
  TNameLists& lists = Lists();
  std::lock_guard<std::mutex> guard(lists.Lock);
  fnd::TStringPairList* list = lists.Of(group);
  if (!list) return;
  // Filled on first request while the lock is held; a group whose load yields nothing stays empty
  // and is loaded again on the next call.
  if (list->Count() == 0) LoadOIDInfoList(group, *list);
  copy.Assign(*list);
}

int32_t GetOIDGroupText(uint32_t group, std::u16string& text) {
  fnd::TStringPairList list;
  // A group without a cache is loaded afresh on each call into the local list, without taking the
  // lock.
  if (Lists().Of(group))
    CopyOIDNameList(group, list);
  else
    LoadOIDInfoList(group, list);
  if (list.Count() == 0) return 0;
  std::u16string joined;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (i > 0) joined += u"\r\n";
    // Each line is target, " (", source, ")", lines joined by CR LF; an empty list answers 0 and
    // leaves text unchanged.
    joined += list.Target(i);
    joined += u" (";
    joined += list.Source(i);
    joined += u")";
  }
  text = std::move(joined);
  return 1;
}

bool GetProviderListText(std::u16string& text) {
  std::vector<std::u16string> names;
  // On false, text is left unchanged.
  if (!LoadProviderNames(names) || names.empty()) return false;
  std::u16string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += u"\r\n";
    joined += names[i];
  }
  text = std::move(joined);
  return true;
}

void ClearOIDNameLists() {
  TNameLists& lists = Lists();
  // Clearing while the lock is held makes the next CopyOIDNameList reload each group.
  std::lock_guard<std::mutex> guard(lists.Lock);
  lists.Hash.Clear();
  lists.Encrypt.Clear();
  lists.Sign.Clear();
  lists.EKU.Clear();
}

}  // namespace capi
