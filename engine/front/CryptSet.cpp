/*
 * Maps engine type names to library families, loads each family's library once and binds its
 * exports into one table per family under a recursive lock. A table is published in FReady once
 * every required entry is bound, and ReadyFunctions then returns it without the lock. The
 * emulation types use the front's own table, which is filled by InitEmulatorFunctions and
 * published in the slot after the families. FreeEngineLibraries clears the published pointers and
 * empties every family under the lock, then releases the owned references in kReleaseOrder outside
 * it.
 */
#include "CryptSet.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "DbugIntf.h"
#include "cr_emul.h"
#include "engine_loader.h"

namespace front {

namespace {

// clang-format off
constexpr TEngineTypeEntry kEngineTypes[] = {
    {u"Emulation/1.0", kEmulationFamily},
    {u"Emulation/2.0", kEmulationFamily},
    {u"Excellence/4.0", 0},
    {u"LAN Crypto/2.35", 1},
    {u"Verba-OW/4", 2},
    {u"Message-PRO 1.1", 3},
    {u"Crypto COM/2.2", 4},
    {u"M-Pro v2.x", 5},
    {u"Ms Crypto API 2.0", 6},
    {u"M-Pro v1.34 (GOST PSE)", 7},
    {u"CryptoPro CSP/1.1", 6},
    {u"Base Guard", 8},
    {u"OpenSSL", 9},
    {u"Domain-K (c) Infotecs JSC.", 10},
    {u"Validata Crypto Engine", 11},
    {u"Crypto-C", 12},
    {u"Tumar CSP", 13},
    {u"CryptoCom 32x", 14},
    {u"Agava-C", 15},
    {u"LirSSL", 16},
    {u"SMS", 17},
    {u"Password", 18},
    {u"eToken Pass", 19},
    {u"CryptoCom 33x", 20},
    {u"ARD Token GOST", 21},
    {u"PayControl", 22},
};

// Indexed by family number: the Family field of a type entry selects its file here.
constexpr std::u16string_view kFamilyFiles[kFamilyCount] = {
    u"eng_t03.dll", u"eng_t04.dll", u"eng_t05.dll", u"eng_t06.dll", u"eng_t07.dll",
    u"eng_magnacsp.dll", u"eng_wincrypt.dll", u"eng_t11.dll", u"eng_t12.dll", u"eng_opentls.dll",
    u"eng_t14.dll", u"eng_t15.dll", u"eng_t16.dll", u"eng_t17.dll", u"eng_comcrypt.dll",
    u"eng_t19.dll", u"eng_t20.dll", u"eng_otptext.dll", u"eng_otpword.dll", u"eng_otptoken.dll",
    u"eng_t25.dll", u"eng_p11token.dll", u"eng_t27.dll",
};

// Unloading follows the type table, except that the "M-Pro v2.x" family goes after
// "Validata Crypto Engine".
constexpr int kReleaseOrder[kFamilyCount] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 5,
                                             12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
// clang-format on

std::u16string Decimal(long long value) { return plat::Utf8ToUtf16(std::to_string(value)); }
// The handle's address is written as a signed decimal. A null handle prints as zero.
std::u16string HandleText(plat::ModuleHandle handle) {
  return Decimal(static_cast<long long>(reinterpret_cast<std::intptr_t>(handle)));
}

}  // namespace

// ------------------------------------------------------------------------------------ type table

const TEngineTypeEntry* FindEngineType(std::u16string_view engineType) {
  // The names are compared in table order and the first exact match is returned.
  for (const TEngineTypeEntry& entry : kEngineTypes) {
    if (entry.Name == engineType) return &entry;
  }
  return nullptr;
}

std::u16string_view FamilyLibraryFile(int family) {
  // A family outside 0..kFamilyCount-1, such as kEmulationFamily, gets an empty name.
  return family >= 0 && family < kFamilyCount ? kFamilyFiles[family] : std::u16string_view();
}

// ------------------------------------------------------------------------------ function tables

void BindEngineFunctions(plat::ModuleHandle handle, TCryptEngineFunctions& table) {
// Expands to one assignment per interface entry, looking each entry up by its own stringized name.
#define FRONT_BIND(Index, Name, Result, Kind, Need, Params, Args, Call) \
  table.Name = plat::FindFunction<eng::T##Name>(handle, #Name);
  KIT_ENGINE_ENTRIES(FRONT_BIND)
#undef FRONT_BIND
}

bool FunctionsReady(const TCryptEngineFunctions& table) {
// Only entries marked Required can make a table unready; optional ones may stay null.
#define FRONT_READY(Index, Name, Result, Kind, Need, Params, Args, Call) \
  if (KIT_ENTRY_NEED_##Need == eng::TEntryNeed::Required && table.Name == nullptr) return false;
  KIT_ENGINE_ENTRIES(FRONT_READY)
#undef FRONT_READY
  return true;
}

// -------------------------------------------------------------------------------- collections

bool TCryptoCollections::LoadCryptFunctions(std::u16string_view fileName, int familyIndex,
                                            TCryptEngineFunctions& table) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TFamily& family = FFamilies[familyIndex];
  // A loaded family is never loaded again. A failed load leaves Handle null, so the next lookup
  // tries again and logs again.
  if (!family.Handle) {
    eng::TLoadedLibrary loaded = eng::LoadEngineLibraryEx(fileName);
    if (!loaded.Handle) {
      fnd::DebugLog(u"LoadCryptFunctions - can not load library " + std::u16string(fileName));
      return false;
    }
    family.Handle = loaded.Handle;
    // Records whether the loader took a reference; only such a reference is released at unload.
    family.Owned = loaded.ReferenceTaken;
  }
  // A library that lacks a required entry is bound again on every later call.
  if (!FunctionsReady(family.Functions)) {
    // Binding fills every field again, so entries found by an earlier bind are looked up anew.
    BindEngineFunctions(family.Handle, family.Functions);
    if (FunctionsReady(family.Functions))
      FReady[static_cast<std::size_t>(familyIndex)].store(&family.Functions, std::memory_order_release);
  }
  // The table is copied out even when it is not ready; the caller's ready check decides.
  table = family.Functions;
  return true;
}

bool TCryptoCollections::GetFunctionsForEngineType(std::u16string_view engineType,
                                                   TCryptEngineFunctions& table) noexcept {
  try {
    if (engineType.empty()) return false;
    const TEngineTypeEntry* entry = FindEngineType(engineType);
    if (entry && entry->Family == kEmulationFamily) {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      if (!FunctionsReady(FEmulators_Functions)) {
        InitEmulatorFunctions(FEmulators_Functions);
        // The emulation table is published right after it is filled, without the ready check that
        // library tables pass first.
        FReady[kEmulationSlot].store(&FEmulators_Functions, std::memory_order_release);
      }
      table = FEmulators_Functions;
    } else if (entry) {
      // An unknown type runs neither branch, so the table stays as the caller passed it. The ready
      // check below then fails and logs the name.
      if (!LoadCryptFunctions(FamilyLibraryFile(entry->Family), entry->Family, table)) return false;
    }
    if (FunctionsReady(table)) return true;
    fnd::DebugLog(u"GetFunctionsForEngineType - Functions not Ready for " + std::u16string(engineType));
  } catch (...) {
  }
  // Any exception, from loading, binding or building a log line, answers false.
  return false;
}

const TCryptEngineFunctions* TCryptoCollections::ReadyFunctions(const TEngineTypeEntry* entry,
                                                                std::u16string_view engineType) noexcept {
  if (entry) {
    // The fast path takes no lock and makes no copy; a null slot falls through to the locked
    // lookup.
    if (const TCryptEngineFunctions* ready = FReady[Slot(*entry)].load(std::memory_order_acquire))
      return ready;
  }
  try {
    TCryptEngineFunctions table;
    // With a null entry the lookup still runs, for its loading and log lines, but the answer is
    // always nullptr.
    if (!GetFunctionsForEngineType(engineType, table) || !entry) return nullptr;
  } catch (...) {
    return nullptr;
  }
  // Published by the lookup that just succeeded (nullptr only if the libraries were released since).
  return FReady[Slot(*entry)].load(std::memory_order_acquire);
}

plat::ModuleHandle TCryptoCollections::FamilyHandle(int family) const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // A family out of range answers nullptr instead of indexing past the array.
  return family >= 0 && family < kFamilyCount ? FFamilies[family].Handle : nullptr;
}

bool TCryptoCollections::FamilyOwned(int family) const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return family >= 0 && family < kFamilyCount && FFamilies[family].Owned;
}

void TCryptoCollections::FreeEngineLibraries() noexcept {
  // The families are emptied under the lock; the libraries are released after it, so that what an
  // engine library does while it unloads (logging, for one) never runs under the front's lock.
  std::vector<std::pair<plat::ModuleHandle, bool>> taken;
  try {
    // The room is reserved before the lock: at most kFamilyCount handles are taken, so
    // emplace_back never allocates under it. If reserve throws, nothing is cleared or released.
    taken.reserve(kFamilyCount);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // The published pointers are cleared first, so lock-free readers stop receiving tables whose
    // libraries are about to unload. Their next lookup goes the locked way and loads again.
    for (int family = 0; family < kFamilyCount; ++family)
      FReady[family].store(nullptr, std::memory_order_release);
    for (int family : kReleaseOrder) {
      TFamily& f = FFamilies[family];
      if (f.Handle) taken.emplace_back(f.Handle, f.Owned);
      // Resetting the family also drops its bound table, so a later lookup loads and binds from
      // scratch.
      f = TFamily{};
    }
  } catch (...) {
    return;
  }
  // The handles are released in kReleaseOrder, the order in which they were collected.
  for (const auto& [handle, owned] : taken) FreeEngineLibrary(handle, owned);
}

void FreeEngineLibrary(plat::ModuleHandle handle, bool owned) noexcept {
  try {
    std::u16string name = eng::GetModuleFileNameTrimmed(handle);
    fnd::DebugLog(u"Start exec FrontLibFreeLibrary: \"" + name + u"\" Handle: " + HandleText(handle));
    // The debug callback is forgotten for every handle, whether or not the front owns its
    // reference.
    fnd::ForgetDebugCallbackLibrary(handle);
    if (!owned) return;  // already in the process when the front asked for it: not the front's to release
    // The release is made exactly once, so the attempt label never changes.
    const std::u16string attempt = u" Attempt: 1";
    fnd::DebugLog(u"Before FreeLibrary \"" + name + u"\" Handle: " + HandleText(handle) + attempt);
    plat::UnloadModule(handle);
    fnd::DebugLog(u"After FreeLibrary \"" + name + u"\" Handle: " + HandleText(handle) + attempt + u". " +
                  eng::SystemErrorText());
    std::u16string fileName = plat::ExtractFileName(name);
    // After the unload the module is looked up by file name, so the log shows whether a module of
    // that name is still found.
    plat::ModuleHandle still = plat::FindLoadedModule(fileName);
    fnd::DebugLog(u"Check loaded library \"" + fileName + u"\" Handle: " + HandleText(still) + attempt +
                  u". " + eng::SystemErrorText());
  } catch (...) {
  }
}

}  // namespace front
