// Size answers of two ExportObject kinds: the device list's size query, the same whatever the flags, and
// the request answer of kind 11 against the caller's room, never written past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi_keycache.h"
#include "capi_request.h"

namespace {

using namespace capi;

TEST(AnswerProtocol, DeviceListSizeQueryIsTheLongerListsWhateverTheFlags) {
  for (bool onlyPlain : {false, true}) {
    SCOPED_TRACE(onlyPlain);
    int32_t size = -1;
    EXPECT_EQ(ExportCheckDeviceListText(onlyPlain, nullptr, size), 0);
    EXPECT_EQ(size, 8);
  }
}

TEST(AnswerProtocol, RequestAnswerAgainstTheRoom) {
  struct Case {
    const char* name;
    std::size_t length;  // of the answer
    int32_t room;
    int32_t code;
    int32_t size;  // aDataSize afterwards
  } cases[] = {
      {"fits with its zero", 100, 101, 0, 100},
      {"no room for the zero", 100, 100, 5, 101},
      {"the announced room's longest", 6199, 6200, 0, 6199},
      {"as long as the announced room", 6200, 6200, 5, 6201},
      {"longer than the announced room: its length", 6201, 6200, 5, 6201},
      {"much longer, a small room", 9000, 10, 5, 9000},
      {"longer than the announced room, room enough", 7000, 7001, 5, 7000},
      {"one longer than the announced room, room enough", 6201, 7000, 5, 6201},
      {"as long as the announced room, room enough", 6200, 6201, 0, 6200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer(c.length, 'R');
    std::vector<char> buffer(static_cast<std::size_t>(c.room) + 16, '#');
    int32_t size = c.room;
    EXPECT_EQ(PutRequestAnswer(answer, buffer.data(), size), c.code);
    EXPECT_EQ(size, c.size);
    if (c.code == 0) {
      EXPECT_EQ(std::string(buffer.data()), answer);
    } else {
      EXPECT_EQ(buffer, std::vector<char>(buffer.size(), '#'));  // nothing written
    }
  }
}

}  // namespace
