// The M-Pro engine's certificate store: certificate bytes under their UID, with a second list mapping
// serial numbers to UIDs so that a lookup accepts a serial where a UID is expected. Keys are compared
// ignoring case. Every access runs under the store's reader/writer lock; the Lock* lookups keep the
// read lock while they answer true, and the buffer they hand out stays valid until UnLockCertificate.
// Also the three helpers that name numbered certificate and backup files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RWSyncs.h"

namespace magnacsp {

class TCertificatesStore {
 public:
  TCertificatesStore() = default;
  ~TCertificatesStore() { Clear(); }
  TCertificatesStore(const TCertificatesStore&) = delete;
  TCertificatesStore& operator=(const TCertificatesStore&) = delete;

  void AddCertificate(const std::u16string& UID, const std::u16string& SN, const void* CertBuffer,
                      int32_t CertSize);
  bool LockCertificateEx(const std::u16string& UID, const void*& CertBuffer, int32_t& CertSize,
                         std::u16string& RealUID);
  bool LockCertificate(const std::u16string& UID, const void*& CertBuffer, int32_t& CertSize);
  bool LockCertificateByIndex(int32_t index, const void*& CertBuffer, int32_t& CertSize);
  void UnLockCertificate() { ListSyncronizer.EndRead(); }
  bool CopyCertificate(const std::u16string& UID, std::vector<uint8_t>& Cert);
  bool IsCertificateExists(const std::u16string& UID);
  void RemoveCertificate(const std::u16string& UID);
  void Clear();
  int32_t Count();

  void LockRead() { ListSyncronizer.BeginRead(); }
  void UnlockRead() { ListSyncronizer.EndRead(); }
  void LockWrite() { ListSyncronizer.BeginWrite(); }
  void UnlockWrite() { ListSyncronizer.EndWrite(); }
  void StartDirLoad() { ListSyncronizer.BeginWrite(); }
  void CommitDirLoad() {
    FDirLoaded = true;
    ListSyncronizer.EndWrite();
  }
  void RollBackDirLoad() {
    FDirLoaded = false;
    ListSyncronizer.EndWrite();
  }
  void ResetDirLoad();
  // Read without a lock; callers that need it consistent hold the read lock.
  bool IsDirLoaded() const { return FDirLoaded; }

 private:
  struct TNode {
    std::u16string Key;
    std::vector<uint8_t> Cert;
  };
  struct TSerialEntry {
    std::u16string Serial;
    std::u16string UID;
  };
  // Index of the entry with that key, ignoring case; -1 when none. Callers hold the lock.
  int32_t FindUID(const std::u16string& UID) const;
  int32_t FindSerial(const std::u16string& SN) const;
  int32_t Find(const std::u16string& UID, std::u16string* RealUID) const;

  fnd::TRWCriticalSection ListSyncronizer;
  std::vector<TNode> CertificatesList;
  std::vector<TSerialEntry> CN_UID_list;
  bool FDirLoaded = false;
};

// The decimal text of Value in exactly 3 (5) characters: longer ones cut to their first characters,
// shorter ones with leading zeros.
std::u16string IntToStr3Digits(int32_t Value);
std::u16string IntToStr5Digits(int32_t Value);
// One more than the largest number that the last three characters of Name.* files in Folder form; 1
// when none does; 0 when the folder does not exist.
int32_t GetNextFileExtNumber(const std::u16string& Folder, const std::u16string& Name);

}  // namespace magnacsp
