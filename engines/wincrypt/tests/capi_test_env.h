// The test PKI of one test program as a gtest environment: made in the program's folder before the first
// test runs (Wine's default chain engine keeps the Root it saw at the program's first chain check), then
// whatever the program lays out over it; the folder removed after the last test.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "capi_test_pki.h"
#include "kittest.h"

namespace capitest {

class TPkiEnvironment : public ::testing::Environment {
 public:
  // The program's folder (asked for when the environment is set up, not while the program loads).
  using TDir = std::u16string (*)();
  // Lays out the program's additions over the ready PKI: true when all of them were made.
  using TPrepare = bool (*)(const TTestPki&);

  TPkiEnvironment(TDir Dir, TPrepare Prepare) : FDir(Dir), FPrepare(Prepare) {}
  void SetUp() override {
    const std::u16string dir = FDir();
    FPki = std::make_unique<TTestPki>(std::wstring(dir.begin(), dir.end()));
    FPrepared = FPki->Ready() && (!FPrepare || FPrepare(*FPki));
  }
  void TearDown() override {
    FPki.reset();
    kittest::RemoveTree(FDir());
  }

  // Whether the PKI and the program's additions are in place, with what failed when not.
  static ::testing::AssertionResult Ready() {
    if (!FPki) return ::testing::AssertionFailure() << "the test PKI was not made";
    if (!FPki->Ready())
      return ::testing::AssertionFailure()
             << "the test PKI: " << std::string(FPki->Error().begin(), FPki->Error().end());
    if (!FPrepared) return ::testing::AssertionFailure() << "the program's files over the test PKI";
    return ::testing::AssertionSuccess();
  }
  static const TTestPki& Pki() { return *FPki; }

 private:
  TDir FDir;
  TPrepare FPrepare;
  static inline std::unique_ptr<TTestPki> FPki;
  static inline bool FPrepared = false;
};

// Registers the program's PKI environment (one a program); Prepare may be null.
inline const ::testing::Environment* AddPkiEnvironment(TPkiEnvironment::TDir Dir,
                                                       TPkiEnvironment::TPrepare Prepare = nullptr) {
  return ::testing::AddGlobalTestEnvironment(new TPkiEnvironment(Dir, Prepare));
}

// For a test's SetUp: ASSERT_TRUE(capitest::PkiReady()).
inline ::testing::AssertionResult PkiReady() { return TPkiEnvironment::Ready(); }
inline const TTestPki& Pki() { return TPkiEnvironment::Pki(); }

// A second installation beside the user's (the correspondent's): Dir with its CA and ABONENTS folders and
// any more named, Self as its own certificate ("self.cer") and the test CA in "CA\ca.cer".
inline bool WriteInstallation(const std::u16string& Dir, const TTestPki& Pki, const std::vector<BYTE>& Self,
                              std::initializer_list<const char16_t*> MoreFolders = {}) {
  for (const char16_t* sub : {u"", u"CA", u"ABONENTS"})
    CreateDirectoryW(reinterpret_cast<const wchar_t*>((Dir + sub).c_str()), nullptr);
  for (const char16_t* sub : MoreFolders)
    CreateDirectoryW(reinterpret_cast<const wchar_t*>((Dir + sub).c_str()), nullptr);
  return kittest::WriteFile(Dir + u"self.cer", Self) && kittest::WriteFile(Dir + u"CA\\ca.cer", Pki.Ca.Der);
}

}  // namespace capitest
