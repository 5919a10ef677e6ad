/*
 * Keeps certificate bytes keyed by UID in one list and a serial-to-UID map in a second, both
 * searched linearly and compared ignoring case. Writers (AddCertificate, RemoveCertificate, Clear,
 * ResetDirLoad) take the write lock for their whole change. Readers take the read lock. Find
 * resolves a key first as a UID and then as a serial. The Lock* lookups return a pointer into a
 * stored node and keep the read lock only when they answer true. The file-name helpers at the end
 * build fixed-width numbers and find the next free numeric extension in a folder.
 */
#include "mpro_store.h"

#include <cstring>

#include "KtGenUtilFiles.h"
#include "platform.h"

namespace magnacsp {

namespace {
bool SameKey(const std::u16string& a, const std::u16string& b) { return plat::CompareText(a, b, true) == 0; }
}  // namespace

// Linear scan over CertificatesList, so the index is only stable until the next add or remove
// under the write lock.
int32_t TCertificatesStore::FindUID(const std::u16string& UID) const {
  for (std::size_t i = 0; i < CertificatesList.size(); ++i)
    if (SameKey(CertificatesList[i].Key, UID)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TCertificatesStore::FindSerial(const std::u16string& SN) const {
  for (std::size_t i = 0; i < CN_UID_list.size(); ++i)
    if (SameKey(CN_UID_list[i].Serial, SN)) return static_cast<int32_t>(i);
  return -1;
}

// A UID hit wins over a serial hit. When a serial maps to a UID, RealUID gets that UID even if no
// certificate is stored under it, and the answer is then -1.
int32_t TCertificatesStore::Find(const std::u16string& UID, std::u16string* RealUID) const {
  int32_t index = FindUID(UID);
  if (index >= 0) {
    if (RealUID) *RealUID = UID;
    return index;
  }
  // The given text is tried as a serial, e.g. "0a1b" maps to UID "u1", which is then looked up
  // again.
  const int32_t serial = FindSerial(UID);
  if (serial < 0) return -1;
  const std::u16string& uid = CN_UID_list[static_cast<std::size_t>(serial)].UID;
  if (RealUID) *RealUID = uid;
  // An empty mapped UID means no certificate and no second lookup.
  if (uid.empty()) return -1;
  return FindUID(uid);
}

// A null buffer or a size of 0 or less stores the key with empty bytes.
void TCertificatesStore::AddCertificate(const std::u16string& UID, const std::u16string& SN,
                                        const void* CertBuffer, int32_t CertSize) {
  // The bytes are copied before the write lock is taken, so only the list changes run under it.
  TNode node{UID, {}};
  if (CertBuffer && CertSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(CertBuffer);
    node.Cert.assign(bytes, bytes + CertSize);
  }
  fnd::TWriteLock lock(ListSyncronizer);
  const int32_t old = FindUID(UID);
  // Re-adding a UID removes the old node and appends the new one at the end, which shifts the
  // indices used by LockCertificateByIndex.
  if (old >= 0) CertificatesList.erase(CertificatesList.begin() + old);
  CertificatesList.push_back(std::move(node));
  // An empty serial adds no mapping. A serial already present is dropped and re-added pointing at
  // this UID.
  if (!SN.empty()) {
    const int32_t oldSerial = FindSerial(SN);
    if (oldSerial >= 0) CN_UID_list.erase(CN_UID_list.begin() + oldSerial);
    CN_UID_list.push_back({SN, UID});
  }
}

// The outputs are reset first, so a false answer always leaves them null, 0 and empty.
bool TCertificatesStore::LockCertificateEx(const std::u16string& UID, const void*& CertBuffer,
                                           int32_t& CertSize, std::u16string& RealUID) {
  CertBuffer = nullptr;
  CertSize = 0;
  RealUID.clear();
  // On success the read lock stays held and the pointer into the node stays valid until
  // UnLockCertificate. Only the failing path releases it here.
  ListSyncronizer.BeginRead();
  std::u16string real;
  const int32_t index = Find(UID, &real);
  if (index >= 0) {
    const TNode& node = CertificatesList[static_cast<std::size_t>(index)];
    CertBuffer = node.Cert.data();
    CertSize = static_cast<int32_t>(node.Cert.size());
    RealUID = real;
    return true;
  }
  ListSyncronizer.EndRead();
  return false;
}

bool TCertificatesStore::LockCertificate(const std::u16string& UID, const void*& CertBuffer,
                                         int32_t& CertSize) {
  std::u16string real;
  return LockCertificateEx(UID, CertBuffer, CertSize, real);
}

// Indices follow insertion order after replacements. An index outside 0..Count()-1 releases the
// lock and answers false.
bool TCertificatesStore::LockCertificateByIndex(int32_t index, const void*& CertBuffer, int32_t& CertSize) {
  CertBuffer = nullptr;
  CertSize = 0;
  ListSyncronizer.BeginRead();
  if (index >= 0 && static_cast<std::size_t>(index) < CertificatesList.size()) {
    const TNode& node = CertificatesList[static_cast<std::size_t>(index)];
    CertBuffer = node.Cert.data();
    CertSize = static_cast<int32_t>(node.Cert.size());
    return true;
  }
  ListSyncronizer.EndRead();
  return false;
}

// Unlike the Lock* calls, this returns a copy and releases the lock before returning.
bool TCertificatesStore::CopyCertificate(const std::u16string& UID, std::vector<uint8_t>& Cert) {
  Cert.clear();
  fnd::TReadLock lock(ListSyncronizer);
  const int32_t index = Find(UID, nullptr);
  if (index < 0) return false;
  Cert = CertificatesList[static_cast<std::size_t>(index)].Cert;
  return true;
}

bool TCertificatesStore::IsCertificateExists(const std::u16string& UID) {
  fnd::TReadLock lock(ListSyncronizer);
  return Find(UID, nullptr) >= 0;
}

void TCertificatesStore::RemoveCertificate(const std::u16string& UID) {
  fnd::TWriteLock lock(ListSyncronizer);
  const int32_t index = FindUID(UID);
  if (index >= 0) CertificatesList.erase(CertificatesList.begin() + index);
  // The same text is also looked up as a serial, and a matching mapping entry is removed.
  const int32_t serial = FindSerial(UID);
  if (serial >= 0) CN_UID_list.erase(CN_UID_list.begin() + serial);
}

void TCertificatesStore::Clear() {
  fnd::TWriteLock lock(ListSyncronizer);
  CertificatesList.clear();
  CN_UID_list.clear();
}

int32_t TCertificatesStore::Count() {
  fnd::TReadLock lock(ListSyncronizer);
  return static_cast<int32_t>(CertificatesList.size());
}

void TCertificatesStore::ResetDirLoad() {
  fnd::TWriteLock lock(ListSyncronizer);
  FDirLoaded = false;
}

namespace {
// Examples: 7 with width 3 gives "007", and 123456 gives "123" because longer text keeps its first
// characters.
std::u16string FixedDigits(int32_t Value, std::size_t width) {
  std::string text = std::to_string(Value);
  if (text.size() > width) text.resize(width);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return std::u16string(text.begin(), text.end());
}
}  // namespace

std::u16string IntToStr3Digits(int32_t Value) { return FixedDigits(Value, 3); }
std::u16string IntToStr5Digits(int32_t Value) { return FixedDigits(Value, 5); }

// The folder's existence is checked before listing, which separates the answer 0 for a missing
// folder from 1 for a folder with no numbered file.
int32_t GetNextFileExtNumber(const std::u16string& Folder, const std::u16string& Name) {
  if (!plat::DirectoryExists(Folder)) return 0;
  const std::u16string folder = fnd::AddTrailingBackslash(Folder);
  std::vector<plat::DirEntry> entries;
  int32_t largest = 0;
  if (plat::ListDirectory(folder, entries)) {
    const std::u16string mask = Name + u".*";
    for (const plat::DirEntry& entry : entries) {
      // Directories and entries starting with '.' are skipped, so "." and ".." never count.
      if (entry.isDirectory || entry.name.empty() || entry.name[0] == u'.') continue;
      if (!fnd::MatchesMask(entry.name, mask) || entry.name.size() < 3) continue;
      // Only the last three characters are read, e.g. "cert.012" gives 12. At most 999 can result,
      // so the value cannot overflow.
      const std::u16string tail = entry.name.substr(entry.name.size() - 3);
      int32_t value = 0;
      bool digits = true;
      for (char16_t c : tail) {
        if (c < u'0' || c > u'9') {
          digits = false;
          break;
        }
        value = value * 10 + (c - u'0');
      }
      if (digits && value > largest) largest = value;
    }
  }
  return largest + 1;
}

}  // namespace magnacsp
