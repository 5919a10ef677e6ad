// TCertificatesStore: an in-memory cache of encoded certificates, each with its parsed TCertInfo, kept
// under its UID. Readers get the cached bytes themselves, without a copy, for as long as they hold the
// read lock that LockCertificate / LockCertificateByIndex leave in place; CopyCertificate is for
// callers that keep the bytes afterwards.
//
//   const void* cert; int32_t size;
//   if (store.LockCertificate(uid, cert, size)) { use(cert, size); store.UnLockCertificate(); }
//
// Changes (AddCertificate, RemoveCertificate, Clear) take the write lock and so wait for every reader
// on other threads. A thread that holds a read lock of the store may change it too: it upgrades and
// waits for the other readers. Only one thread upgrades at a time; a second one that would upgrade
// meanwhile leaves its reads for the change and takes them again afterwards (two upgraders would
// otherwise wait for each other for ever). A certificate handed out to any reader (this thread
// included) stays valid until that reader calls UnLockCertificate, also when its entry is replaced or
// removed meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RWSyncs.h"
#include "crtinfo.h"

namespace crt {

struct TCertificateNode {
  TBytes CertBuffer;  // the encoded certificate; CertBufLen is its size
  TCertInfo Info;
};

class TCertificatesStore {
 public:
  TCertificatesStore();
  ~TCertificatesStore();
  TCertificatesStore(const TCertificatesStore&) = delete;
  TCertificatesStore& operator=(const TCertificatesStore&) = delete;

  // True with the read lock kept (release it with UnLockCertificate); False (CertBuffer nil, CertSize
  // unchanged) with no lock kept.
  bool LockCertificate(std::u16string_view UID, const void*& CertBuffer, int32_t& CertSize);
  bool LockCertificateByIndex(int32_t Index, const void*& CertBuffer, int32_t& CertSize);
  // Releases the read lock kept by the last successful LockCertificate(ByIndex) of this thread.
  void UnLockCertificate();

  // A copy the caller keeps; False (Cert empty) when the UID is unknown.
  bool CopyCertificate(std::u16string_view UID, TBytes& Cert);
  bool GetCertificateInfo(std::u16string_view UID, TCertInfo& Info);
  bool IsCertificateExists(std::u16string_view UID);

  // Keyed by Info.UID (compared without regard to case). False when the same bytes are present under
  // that UID already, or for no bytes; other bytes under the UID are replaced (the entry moves to the
  // end).
  bool AddCertificate(const void* CertBuffer, int32_t CertSize, const TCertInfo& Info);
  void RemoveCertificate(std::u16string_view UID);
  void Clear();

  void LockRead();
  void UnlockRead();
  void LockWrite();
  void UnlockWrite();

  // Directory load: the write lock is held from StartDirLoad to CommitDirLoad / RollBackDirLoad.
  void StartDirLoad();
  void CommitDirLoad();
  void RollBackDirLoad();
  void ResetDirLoad();
  bool IsDirLoaded() const { return FDirLoaded.load(); }

 private:
  using TNodePtr = std::shared_ptr<const TCertificateNode>;
  struct TEntry {
    std::u16string UID;
    TNodePtr Node;
  };
  struct TThreadState {
    std::thread::id Thread;
    int32_t ReadDepth = 0;
    std::vector<TNodePtr> Held;  // nodes handed out, released by UnLockCertificate in reverse order
  };

  // A change under the write lock (an upgrade for a thread that reads already).
  class TChange;

  TThreadState& State();                            // caller holds FGuard
  std::size_t Find(std::u16string_view UID) const;  // caller holds FGuard; npos when absent
  void DeleteCertificate(std::size_t Index);        // caller holds FGuard
  void EndRead();

  fnd::TRWCriticalSection ListSyncronizer;
  std::mutex FUpgradeGate;  // held by the one thread that upgrades its reads to a change
  // Guards the list and the per-thread states; held only for short steps, never while waiting for
  // ListSyncronizer.
  mutable std::mutex FGuard;
  std::vector<TEntry> CertificatesList;
  std::vector<TThreadState> FThreads;
  std::atomic<bool> FDirLoaded{false};
};

}  // namespace crt
