// The test client library as a Windows program on Wine sees the native card daemon.
#include <gtest/gtest.h>

#include "vcard_client.h"

using namespace selvat_test;

TEST(SupportClient, DrivesTheNativeCardDaemon)
{
    std::string reply;
    ASSERT_TRUE(vcardCommand("ping", &reply)) << reply;
    EXPECT_EQ(readerName(0), "Selvat Virtual A 00 00");
    ASSERT_TRUE(vcardCommand("reader 1", &reply));
    EXPECT_EQ(reply, "OK " + readerName(1));
    ASSERT_TRUE(insertCard(0, "sample.card"));
    EXPECT_EQ(apduCount(0), 0);
    EXPECT_FALSE(insertCard(0, "no-such.card"));
    EXPECT_TRUE(removeCard(0));
}
