// What the wrapper tests share: the stand-in preloaded under the library's file name before the first
// wrapper binds it (the loader reuses a loaded module), the debug lines captured, the stand-in's trace
// and steering files in a temporary folder per test, and one small PKI made once per process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kittest.h"
#include "mpro_dll.h"
#include "mpro_passwords.h"
#include "test_pki.h"

namespace mgtest {

// The build's bin folder (the test program lies in <build>/test/magnacsp).
std::u16string BinDir();
// Which process kind this run is (MAGNACSP_TEST_PROCESS): "" for the main run, else the name of a
// binding case that needs a process of its own.
std::string ProcessKind();

// Debug lines captured since the last ClearLog.
std::vector<std::string> LogLines();
void ClearLog();
bool LogHas(const std::string& line);
int LogCount(const std::string& prefix);

// The shared PKI: a CA, two users (the second with a Cyrillic common name).
struct Pki {
  mptest::Cert ca, user, cyrillic;
};
const Pki& SharedPki();

// A key container folder holding the certificate's key (encrypted with the password when one is given).
// Names on a token are in capitals (the stand-in resolves token paths in capitals).
void WriteKeyContainer(const std::u16string& folder, const mptest::Cert& cert,
                       const std::string& password = "", bool onToken = false);

class MProTest : public ::testing::Test {
 protected:
  MProTest();
  void SetUp() override;
  void TearDown() override;

  // The stand-in's trace lines and the number of calls of an entry point ("Name " or "Name" alone).
  std::vector<std::string> Trace() const;
  int Calls(const std::string& name) const;
  void ClearTrace() const;
  void Inject(const std::string& lines) const;
  // Parameters of a disk key in <tmp>/keys with the own certificate in memory and the CA folder set.
  magnacsp::TMProSecKeysParams DiskParams() const;
  std::u16string Dir(const std::u16string& name) const;

  kittest::TempDir tmp_;
  kittest::EnvScope log_, detail_, tokens_, inject_;
};

}  // namespace mgtest
