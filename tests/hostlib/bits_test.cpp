// The list form and the decimals rule of the bit and number functions, beyond the case scripts.

#include "bits/bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace selvat {
namespace bits {
namespace {

// Every set that is neither empty nor full in its n bits comes back from its own list.
TEST(BitList, RoundTripsThroughTheListForm) {
  std::mt19937 rng(20261218);
  for (int n = 1; n <= 32; ++n) {
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
    for (int k = 0; k < 3000; ++k) {
      uint32_t v = rng();
      if (k % 3 == 1) v &= rng();   // sparser sets
      if (k % 3 == 2) v |= rng();   // denser sets
      const uint32_t bits = v & mask;
      const std::string list = SetToList(v, n);
      if (bits == 0 || bits == mask) {
        EXPECT_EQ(list, "") << n << " " << v;
        continue;
      }
      ASSERT_LE(list.size(), 126u);
      EXPECT_EQ(ListToSet(list.data(), list.size(), n), bits) << n << " " << list;
    }
  }
}

TEST(BitList, AListLimitedToNBits) {
  // Bits above n are never listed, and a list naming them gives 0.
  EXPECT_EQ(SetToList(0xFFFFFF01u, 8), "1");
  EXPECT_EQ(ListToSet("9", 1, 8), 0u);
  EXPECT_EQ(ListToSet("8", 1, 8), 0x80u);
}

TEST(Decimals, NineteenLessTheDigitsBeforeThePoint) {
  const struct {
    double x;
    int32_t decimals;
  } cases[] = {
      {1.5, 18},    {-1234.5, 14}, {1e19, 0},  {2.5e25, 18}, {0.0, 18},     {-0.5, 17},
      {0.001, 18},  {123456789.0, 10}, {1e17, 1}, {-1e17, 0}, {1e18, 0},    {9.5, 18},
      {-1e20, 17},  {1e-30, 18},
      // Infinities are beyond 10^20; NaN fits no case of the rule and keeps 0.
      {std::numeric_limits<double>::infinity(), 18}, {-std::numeric_limits<double>::infinity(), 17},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {-std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalsFor(c.x), c.decimals) << c.x;
}

}  // namespace
}  // namespace bits
}  // namespace selvat
