// Short and long names into a caller's buffer: a conversion counts only when the answer fits.
#include "common/path_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using selvat::common::PathNameOps;

std::string g_answer;       // what the fake system writes
uint32_t g_reported = 0;    // what it answers (0: the length of g_answer)
uint32_t g_capacity_seen = 0;

uint32_t fake(const char*, char* out, uint32_t capacity) {
  g_capacity_seen = capacity;
  const uint32_t n = g_reported ? g_reported : static_cast<uint32_t>(g_answer.size());
  if (n > 0 && n < capacity) std::memcpy(out, g_answer.c_str(), g_answer.size() + 1);
  return n;
}
const PathNameOps kFake = {fake, fake};

struct PathNames : ::testing::Test {
  void SetUp() override { selvat::common::set_path_name_ops(&kFake); }
  void TearDown() override { selvat::common::set_path_name_ops(nullptr); }
};

TEST_F(PathNames, CapacityRule) {
  struct Case {
    size_t answer_length;  // characters the system writes and reports
    uint32_t reported;     // 0: as written
    bool want;
  } cases[] = {
      {0, 0, false},      // failure
      {1, 0, true},
      {259, 0, true},     // the longest that fits 260 bytes
      {0, 260, false},    // "needs 260 bytes": not converted
      {0, 261, false},
      {0, 4000, false},
  };
  for (const Case& c : cases) {
    g_answer = std::string(c.answer_length, 's');
    g_reported = c.reported;
    char buf[260];
    std::memset(buf, 0, sizeof buf);
    std::strcpy(buf, "C:\\Original Name");
    const bool in_place = selvat::common::to_short_name(buf, buf, sizeof buf);
    EXPECT_EQ(in_place, c.want) << c.answer_length << "/" << c.reported;
    EXPECT_EQ(std::string(buf), c.want ? g_answer : "C:\\Original Name");  // unchanged on failure
    EXPECT_EQ(g_capacity_seen, 260u);

    char out[260];
    std::memset(out, '#', sizeof out);
    const bool separate = selvat::common::to_long_name("C:\\x", out, sizeof out);
    EXPECT_EQ(separate, c.want);
    EXPECT_EQ(std::string(out, c.want ? g_answer.size() : 0), c.want ? g_answer : "");
    if (!c.want) EXPECT_EQ(out[0], '\0');  // a separate buffer is left empty
  }
}

TEST_F(PathNames, OtherCapacityAndNullArguments) {
  g_answer = std::string(260, 'x');  // fits 261 bytes, not 260
  g_reported = 0;
  char big[261];
  EXPECT_TRUE(selvat::common::to_short_name("p", big, sizeof big));
  EXPECT_EQ(g_capacity_seen, 261u);
  EXPECT_EQ(std::strlen(big), 260u);
  EXPECT_FALSE(selvat::common::to_short_name(nullptr, big, sizeof big));
  EXPECT_EQ(big[0], '\0');
  EXPECT_FALSE(selvat::common::to_short_name("p", nullptr, 260));
  EXPECT_FALSE(selvat::common::to_short_name("p", big, 0));
}

}  // namespace
