// The eTPKCS11.dll stand-in: slots, serial numbers and failures as its environment states them, in the
// vendor's structure layout.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "etpkcs11_api.h"
#include "kittest.h"
#include "platform.h"

namespace {

using namespace etpkcs11;

// Loads the DLL from the binary directory and resolves all five entries. A null member means the
// load or a lookup failed, which the test asserts against.
struct Library {
  Library() {
    module = plat::LoadModule(kittest::BinDir() + u"eTPKCS11.dll");
    init = plat::FindFunction<TC_Initialize>(module, "C_Initialize");
    fini = plat::FindFunction<TC_Finalize>(module, "C_Finalize");
    token = plat::FindFunction<TC_GetTokenInfo>(module, "C_GetTokenInfo");
    slots = plat::FindFunction<TC_GetSlotList>(module, "C_GetSlotList");
    slot = plat::FindFunction<TC_GetSlotInfo>(module, "C_GetSlotInfo");
  }
  ~Library() {
    if (module) plat::UnloadModule(module);
  }
  plat::ModuleHandle module = nullptr;
  TC_Initialize init = nullptr;
  TC_Finalize fini = nullptr;
  TC_GetTokenInfo token = nullptr;
  TC_GetSlotList slots = nullptr;
  TC_GetSlotInfo slot = nullptr;
};

// Reads a fixed-width field as raw bytes, blank padding included, with no terminator expected.
std::string Field(const CK_BYTE* f, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(f), n);
}

TEST(ETokenStandin, SlotsSerialsAndFailures) {
  // Slot 0 holds a token, slot 3 a token whose info fails with 0xE0 (CKR_TOKEN_NOT_PRESENT), and
  // slot 5 is an empty reader. The library re-reads this variable on every call.
  SetEnvironmentVariableW(L"KIT_ETPKCS11_SLOTS", L"0=00001234ABCD;3=!0xE0;5=");
  Library lib;
  ASSERT_TRUE(lib.module && lib.init && lib.fini && lib.token && lib.slots && lib.slot);
  CK_TOKEN_INFO info;
  EXPECT_EQ(lib.token(0, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(lib.init(nullptr), CKR_OK);
  EXPECT_EQ(lib.init(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);

  ASSERT_EQ(lib.token(0, &info), CKR_OK);
  EXPECT_EQ(Field(info.serialNumber, 16), "00001234ABCD    ");
  // Slot 3 answers its configured code, which equals CKR_TOKEN_NOT_PRESENT, while slot 5 gets the
  // same code because it is empty.
  EXPECT_EQ(lib.token(3, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(lib.token(5, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(lib.token(7, &info), CKR_SLOT_ID_INVALID);

  CK_SLOT_INFO slot;
  ASSERT_EQ(lib.slot(5, &slot), CKR_OK);
  EXPECT_EQ(Field(slot.slotDescription, 17), "Stand-in reader 5");
  EXPECT_EQ(slot.flags & CKF_TOKEN_PRESENT, 0u);
  ASSERT_EQ(lib.slot(0, &slot), CKR_OK);
  EXPECT_EQ(slot.flags & CKF_TOKEN_PRESENT, CKF_TOKEN_PRESENT);

  // A null list asks for the count of all three configured slots. With tokenPresent set, slot 3
  // still counts as present and only slot 5 drops out.
  CK_ULONG count = 0;
  ASSERT_EQ(lib.slots(0, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 3u);
  CK_SLOT_ID ids[3] = {};
  ASSERT_EQ(lib.slots(1, ids, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[1], 3u);
  EXPECT_EQ(lib.fini(nullptr), CKR_OK);

  // The forced code 5 is CKR_GENERAL_ERROR. Both variables are cleared afterwards so that later
  // tests in the process see the defaults.
  SetEnvironmentVariableW(L"KIT_ETPKCS11_INIT", L"5");
  EXPECT_EQ(lib.init(nullptr), CKR_GENERAL_ERROR);
  SetEnvironmentVariableW(L"KIT_ETPKCS11_INIT", nullptr);
  SetEnvironmentVariableW(L"KIT_ETPKCS11_SLOTS", nullptr);
}

}  // namespace
