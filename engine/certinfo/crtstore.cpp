#include "crtstore.h"

#include <algorithm>
#include <cstring>

#include "DbugIntf.h"
#include "crtinfo_impl.h"

namespace crt {

namespace {
constexpr std::size_t npos = static_cast<std::size_t>(-1);
}

// A change takes the write lock. A thread that already reads the store upgrades: it keeps its reads
// and waits for the other readers to leave. Only one thread upgrades at a time (two upgraders would wait
// for each other for ever); a second one leaves its reads, changes as a plain writer once the first is
// done, and reads again afterwards. The certificates it holds stay valid meanwhile (their nodes live on).
class TCertificatesStore::TChange {
 public:
  explicit TChange(TCertificatesStore& store) : FStore(store) {
    {
      std::lock_guard<std::mutex> guard(FStore.FGuard);
      FReads = FStore.State().ReadDepth;
    }
    if (FReads > 0 && FStore.FUpgradeGate.try_lock()) {
      FUpgrading = true;
    } else {
      for (int32_t i = 0; i < FReads; ++i) FStore.ListSyncronizer.EndRead();
    }
    FStore.ListSyncronizer.BeginWrite();
  }
  ~TChange() {
    FStore.ListSyncronizer.EndWrite();
    if (FUpgrading) {
      FStore.FUpgradeGate.unlock();
    } else {
      for (int32_t i = 0; i < FReads; ++i) FStore.ListSyncronizer.BeginRead();
    }
  }
  TChange(const TChange&) = delete;
  TChange& operator=(const TChange&) = delete;

 private:
  TCertificatesStore& FStore;
  int32_t FReads = 0;
  bool FUpgrading = false;
};

TCertificatesStore::TCertificatesStore() = default;

TCertificatesStore::~TCertificatesStore() { Clear(); }

TCertificatesStore::TThreadState& TCertificatesStore::State() {
  const std::thread::id self = std::this_thread::get_id();
  for (TThreadState& s : FThreads)
    if (s.Thread == self) return s;
  // Reuse the record of a thread that holds nothing any more.
  for (TThreadState& s : FThreads) {
    if (s.ReadDepth == 0 && s.Held.empty()) {
      s.Thread = self;
      return s;
    }
  }
  FThreads.push_back(TThreadState{self, 0, {}});
  return FThreads.back();
}

std::size_t TCertificatesStore::Find(std::u16string_view UID) const {
  for (std::size_t i = 0; i < CertificatesList.size(); ++i)
    if (plat::CompareText(CertificatesList[i].UID, UID, true) == 0) return i;
  return npos;
}

void TCertificatesStore::DeleteCertificate(std::size_t Index) {
  if (Index >= CertificatesList.size()) return;
  // The node itself lives on while a reader still holds it.
  CertificatesList.erase(CertificatesList.begin() + static_cast<std::ptrdiff_t>(Index));
}

// ---------------------------------------------------------------------------------------------------
// Locks

void TCertificatesStore::LockRead() {
  ListSyncronizer.BeginRead();
  std::lock_guard<std::mutex> guard(FGuard);
  ++State().ReadDepth;
}

void TCertificatesStore::EndRead() {
  {
    std::lock_guard<std::mutex> guard(FGuard);
    TThreadState& s = State();
    if (s.ReadDepth == 0) return;  // not holding a read lock of this store
    --s.ReadDepth;
  }
  ListSyncronizer.EndRead();
}

void TCertificatesStore::UnlockRead() { EndRead(); }

void TCertificatesStore::LockWrite() { ListSyncronizer.BeginWrite(); }
void TCertificatesStore::UnlockWrite() { ListSyncronizer.EndWrite(); }

void TCertificatesStore::StartDirLoad() { ListSyncronizer.BeginWrite(); }

void TCertificatesStore::CommitDirLoad() {
  FDirLoaded = true;
  ListSyncronizer.EndWrite();
}

void TCertificatesStore::RollBackDirLoad() {
  FDirLoaded = false;
  ListSyncronizer.EndWrite();
}

void TCertificatesStore::ResetDirLoad() {
  fnd::TWriteLock lock(ListSyncronizer);
  FDirLoaded = false;
}

// ---------------------------------------------------------------------------------------------------
// Readers

bool TCertificatesStore::LockCertificate(std::u16string_view UID, const void*& CertBuffer,
                                         int32_t& CertSize) {
  CertBuffer = nullptr;
  LockRead();
  {
    std::lock_guard<std::mutex> guard(FGuard);
    const std::size_t i = Find(UID);
    if (i != npos) {
      const TNodePtr& node = CertificatesList[i].Node;
      State().Held.push_back(node);
      CertBuffer = node->CertBuffer.data();
      CertSize = static_cast<int32_t>(node->CertBuffer.size());
      return true;
    }
  }
  EndRead();
  return false;
}

bool TCertificatesStore::LockCertificateByIndex(int32_t Index, const void*& CertBuffer, int32_t& CertSize) {
  CertBuffer = nullptr;
  LockRead();
  {
    std::lock_guard<std::mutex> guard(FGuard);
    if (Index >= 0 && static_cast<std::size_t>(Index) < CertificatesList.size()) {
      const TNodePtr& node = CertificatesList[static_cast<std::size_t>(Index)].Node;
      State().Held.push_back(node);
      CertBuffer = node->CertBuffer.data();
      CertSize = static_cast<int32_t>(node->CertBuffer.size());
      return true;
    }
  }
  EndRead();
  return false;
}

void TCertificatesStore::UnLockCertificate() {
  TNodePtr released;  // freed (when it was the last holder) outside the guard
  {
    std::lock_guard<std::mutex> guard(FGuard);
    TThreadState& s = State();
    if (s.Held.empty()) return;  // nothing handed out to this thread
    released = std::move(s.Held.back());
    s.Held.pop_back();
  }
  EndRead();
}

bool TCertificatesStore::CopyCertificate(std::u16string_view UID, TBytes& Cert) {
  Cert.clear();
  const void* buffer = nullptr;
  int32_t size = 0;
  if (!LockCertificate(UID, buffer, size)) return false;
  try {
    const auto* p = static_cast<const uint8_t*>(buffer);
    Cert.assign(p, p + size);
  } catch (...) {
    UnLockCertificate();
    throw;
  }
  UnLockCertificate();
  return true;
}

bool TCertificatesStore::GetCertificateInfo(std::u16string_view UID, TCertInfo& Info) {
  fnd::TReadLock lock(ListSyncronizer);
  TNodePtr node;
  {
    std::lock_guard<std::mutex> guard(FGuard);
    const std::size_t i = Find(UID);
    if (i == npos) return false;
    node = CertificatesList[i].Node;
  }
  CopyCertInfo(Info, node->Info);
  return true;
}

bool TCertificatesStore::IsCertificateExists(std::u16string_view UID) {
  fnd::TReadLock lock(ListSyncronizer);
  std::lock_guard<std::mutex> guard(FGuard);
  return Find(UID) != npos;
}

// ---------------------------------------------------------------------------------------------------
// Changes

bool TCertificatesStore::AddCertificate(const void* CertBuffer, int32_t CertSize, const TCertInfo& Info) {
  if (CertBuffer == nullptr || CertSize <= 0) return false;
  // The node is made before any lock is taken.
  auto node = std::make_shared<TCertificateNode>();
  const auto* p = static_cast<const uint8_t*>(CertBuffer);
  node->CertBuffer.assign(p, p + CertSize);
  CopyCertInfo(node->Info, Info);

  TChange change(*this);
  {
    std::lock_guard<std::mutex> guard(FGuard);
    const std::size_t i = Find(Info.UID);
    if (i != npos) {
      const TBytes& present = CertificatesList[i].Node->CertBuffer;
      if (present.size() == node->CertBuffer.size() &&
          std::memcmp(present.data(), node->CertBuffer.data(), present.size()) == 0) {
        fnd::DebugLog(u"AddCertificate - Certificate already exist " + Info.UID);
        return false;
      }
      DeleteCertificate(i);
    }
    CertificatesList.push_back(TEntry{Info.UID, std::move(node)});
  }
  fnd::DebugLog(u"AddCertificate - Certificate added " + Info.UID);
  return true;
}

void TCertificatesStore::RemoveCertificate(std::u16string_view UID) {
  TChange change(*this);
  std::lock_guard<std::mutex> guard(FGuard);
  const std::size_t i = Find(UID);
  if (i != npos) DeleteCertificate(i);
}

void TCertificatesStore::Clear() {
  TChange change(*this);
  std::vector<TEntry> gone;  // freed outside the guard
  std::lock_guard<std::mutex> guard(FGuard);
  gone.swap(CertificatesList);
}

}  // namespace crt
