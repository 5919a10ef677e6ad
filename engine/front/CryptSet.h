// Engine types and the engine libraries that serve them: each library is loaded once per process and its
// entry points are bound by name into one function table. The two emulation types are served by the
// front library's own table (cr_emul).
//
// One lock guards loading, binding, copying a table and taking the libraries out at unload; no engine
// function is ever called under it, so a long engine operation never blocks other threads' lookups.
// A table that is ready never changes again until the libraries are released, so it is published once
// it is: the forwarded calls read it in place, without the lock and without a copy, and threads calling
// through different handles never wait for each other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine_interface.h"
#include "platform.h"

namespace front {

// The 78 entry points of one engine library, in the interface's order; a missing entry is null.
struct TCryptEngineFunctions {
#define FRONT_TABLE_FIELD(Index, Name, Result, Kind, Need, Params, Args, Call) eng::T##Name Name = nullptr;
  KIT_ENGINE_ENTRIES(FRONT_TABLE_FIELD)
#undef FRONT_TABLE_FIELD
};

// Looks up each of the 78 entries by its export name; a name that is not exported stays null.
void BindEngineFunctions(plat::ModuleHandle handle, TCryptEngineFunctions& table);
// All 68 required entries are present.
bool FunctionsReady(const TCryptEngineFunctions& table);

// Engine library families: one library file each; two types may share one ("Ms Crypto API 2.0" and
// "CryptoPro CSP/1.1").
inline constexpr int kFamilyCount = 23;
inline constexpr int kEmulationFamily = -1;

struct TEngineTypeEntry {
  std::u16string_view Name;
  int Family;  // kEmulationFamily for the front's own engines
};

// The known engine types in the order in which they are compared (exact, case-sensitive); nullptr for
// any other name.
const TEngineTypeEntry* FindEngineType(std::u16string_view engineType);
// The library file of a family ("eng_t03.dll", ...; natively mapped to the .so by the platform layer).
std::u16string_view FamilyLibraryFile(int family);

class TCryptoCollections {
 public:
  TCryptoCollections() = default;
  // Frees only memory: libraries are released by FreeEngineLibraries, from the unload hook.
  ~TCryptoCollections() = default;
  TCryptoCollections(const TCryptoCollections&) = delete;
  TCryptoCollections& operator=(const TCryptoCollections&) = delete;

  // Fills Table (which the caller passes empty) for an engine type, loading and binding its library
  // on first use. False for an empty or unknown type, a library that cannot be loaded or a table that
  // lacks a required entry (each logged).
  bool GetFunctionsForEngineType(std::u16string_view engineType, TCryptEngineFunctions& table) noexcept;

  // The ready table of an engine type, read in place (entry is FindEngineType(engineType), looked up once
  // by the caller). Once published this takes no lock; before that, and after the libraries are
  // released, it goes the way of GetFunctionsForEngineType, with its loading and log lines. nullptr
  // where that answers false.
  const TCryptEngineFunctions* ReadyFunctions(const TEngineTypeEntry* entry,
                                              std::u16string_view engineType) noexcept;

  // Releases, family by family, exactly the references this object took by loading (a module that was
  // already in the process when it was asked for is left alone). Every family is empty afterwards.
  void FreeEngineLibraries() noexcept;

  // The handle a family holds (nullptr while not loaded) and whether this object loaded it itself.
  plat::ModuleHandle FamilyHandle(int family) const;
  bool FamilyOwned(int family) const;

 private:
  struct TFamily {
    plat::ModuleHandle Handle = nullptr;
    bool Owned = false;  // the handle carries a reference that this object took
    TCryptEngineFunctions Functions;
  };

  // The published table of each family, and of the emulation types after them.
  static constexpr std::size_t kEmulationSlot = kFamilyCount;
  static std::size_t Slot(const TEngineTypeEntry& entry) {
    return entry.Family == kEmulationFamily ? kEmulationSlot : static_cast<std::size_t>(entry.Family);
  }

  bool LoadCryptFunctions(std::u16string_view fileName, int family, TCryptEngineFunctions& table);

  mutable std::recursive_mutex FLock;
  TCryptEngineFunctions FEmulators_Functions;
  std::array<TFamily, kFamilyCount> FFamilies{};
  std::array<std::atomic<const TCryptEngineFunctions*>, kFamilyCount + 1> FReady{};
};

// Releases one engine library handle taken out of a collection, with the log lines of the release.
// Owned: the front loaded it and holds one reference, which is given back once; otherwise the module
// belongs to someone else and is not touched.
void FreeEngineLibrary(plat::ModuleHandle handle, bool owned) noexcept;

}  // namespace front
