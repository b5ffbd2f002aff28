// SCARDSTATUS and SCARDATR through the real selvat.fll on Wine, against the private pcscd of
// the test run (one vpcd reader pair: two readers) and the virtual card daemon. A single
// reader is listed with the test bridge's reader filter (SELVAT_BRIDGE_READERS).
//
// Suites: Readers.* with the reader pair; NoService.* where no pcscd listens; NoReader.* with a
// pcscd that has no reader.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "checksum_library.h"
#include "vcard_client.h"

using checksum_test::Library;
using selvat::CallRecord;

namespace {

Library& lib() {
  static Library* l = new Library();
  return *l;
}

std::string described(const std::string& name, std::vector<SlvParameter> args = {}) {
  return selvat::Describe(lib().call(name, std::move(args)));
}

// The card of the bridge test: a T=1 ATR of 20 bytes.
const char kAtr[] = "3B 8F 80 01 53 45 4C 56 41 54 20 42 52 49 44 47 45 20 31 39";
const std::string kAtrResult = std::string("C 20 \";\\x8F\\x80\\x01SELVAT BRIDGE 19\" [") + kAtr + "]";

// SCARDSTATUS(seconds), and how long it took.
std::string status(int32_t seconds, DWORD* ms) {
  const DWORD t0 = GetTickCount();
  std::string r = described("SCARDSTATUS", {Library::integer(seconds)});
  *ms = GetTickCount() - t0;
  return r;
}

class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib().ok()) << lib().why();
    ASSERT_FALSE(selvat_test::readerName(1).empty());
    SetEnvironmentVariableA("SELVAT_BRIDGE_READERS", nullptr);
  }
  void TearDown() override {
    selvat_test::removeCard(0);
    selvat_test::removeCard(1);
    SetEnvironmentVariableA("SELVAT_BRIDGE_READERS", nullptr);
  }
  static bool insert(int slot) {
    std::string reply;
    return selvat_test::vcardCommand("insert " + std::to_string(slot) + " " BRIDGE_CARD_FILE,
                                     &reply);
  }
  static void only_first_reader() {
    SetEnvironmentVariableA("SELVAT_BRIDGE_READERS", selvat_test::readerName(0).c_str());
  }
};

// Two readers: the second status call returns at once (its other record is still unaware),
// so nothing is waited for, and a card in the second reader does not count.
TEST_F(Readers, TwoReadersAreNotWaitedFor) {
  DWORD ms = 0;
  EXPECT_EQ(status(5, &ms), "I 0 (width 10)");
  EXPECT_LT(ms, 2000u);
  ASSERT_TRUE(insert(1));
  Sleep(600);   // pcscd polls every 400 ms
  EXPECT_EQ(status(5, &ms), "I 0 (width 10)");
  EXPECT_LT(ms, 2000u);
  ASSERT_TRUE(insert(0));
  Sleep(600);
  EXPECT_EQ(status(5, &ms), "I 1 (width 10)");
  EXPECT_LT(ms, 2000u);
}

TEST_F(Readers, OneReaderWaitsForTheCard) {
  only_first_reader();
  DWORD ms = 0;
  // No card: the full time-out (pcsc-lite has ended a 3 s wait after 2789 ms on a loaded
  // machine; a wait that did not happen ends in a few milliseconds).
  EXPECT_EQ(status(3, &ms), "I 0 (width 10)");
  EXPECT_GE(ms, 2500u);
  EXPECT_LT(ms, 6000u);

  // A card inserted while waiting ends the wait.
  std::thread later([] {
    Sleep(1500);
    insert(0);
  });
  EXPECT_EQ(status(10, &ms), "I 1 (width 10)");
  later.join();
  EXPECT_GE(ms, 1400u);
  EXPECT_LT(ms, 5000u);

  // A card already there: at once.
  EXPECT_EQ(status(10, &ms), "I 1 (width 10)");
  EXPECT_LT(ms, 1000u);
  // -1 seconds is 4294966296 ms handed on; i386 pcsc-lite ends a wait above 2^31-1 ms at once,
  // but the card is there before any wait.
  EXPECT_EQ(status(-1, &ms), "I 1 (width 10)");
}

TEST_F(Readers, AtrOfTheCardInTheFirstReader) {
  EXPECT_EQ(described("SCARDATR"), "C 0 \"\" []");
  ASSERT_TRUE(insert(1));
  Sleep(600);
  EXPECT_EQ(described("SCARDATR"), "C 0 \"\" []");   // the second reader's card is not asked
  ASSERT_TRUE(insert(0));
  Sleep(600);
  EXPECT_EQ(described("SCARDATR"), kAtrResult);
  // Nothing was sent to the card, and the shared connection left it usable.
  EXPECT_EQ(selvat_test::apduCount(0), 0);
  EXPECT_EQ(described("SCARDATR"), kAtrResult);
  EXPECT_EQ(described("SCARDSTATUS", {Library::integer(0)}), "I 1 (width 10)");
}

TEST(NoService, StatusIsMinusOneAndAtrEmpty) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  EXPECT_EQ(described("SCARDSTATUS", {Library::integer(0)}), "I -1 (width 10)");
  EXPECT_EQ(described("SCARDSTATUS", {Library::integer(5)}), "I -1 (width 10)");
  EXPECT_EQ(described("SCARDATR"), "C 0 \"\" []");
}

TEST(NoReader, StatusIsZeroAndAtrEmpty) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  DWORD ms = 0;
  EXPECT_EQ(status(5, &ms), "I 0 (width 10)");
  EXPECT_LT(ms, 2000u);
  EXPECT_EQ(described("SCARDATR"), "C 0 \"\" []");
}

}  // namespace
