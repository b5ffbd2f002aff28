// tests/stack/with-pcsc.sh as a client sees it; each suite runs under its own stack options
// (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>

#include "pcsc_helpers.h"
#include "vcard_client.h"

using namespace tooltest;
using selvat_test::readerName;

namespace {

// --readers 2: two entries, each with its own copy of the vpcd driver.
TEST(TwoEntries, ListFourReadersThatServeTheirOwnSlots)
{
    Context ctx;
    ASSERT_EQ(ctx.rv, SCARD_S_SUCCESS);
    LONG rv = 0;
    const auto names = listReaders(ctx, &rv);
    ASSERT_EQ(rv, SCARD_S_SUCCESS);
    const std::vector<std::string> expected = {"Selvat Virtual A 00 00", "Selvat Virtual A 00 01",
                                               "Selvat Virtual B 00 00", "Selvat Virtual B 00 01"};
    ASSERT_EQ(names, expected);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(readerName(i), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(readerName(4), "");

    // A card in slot 2 shows in reader 2 alone.
    ASSERT_TRUE(selvat_test::insertCard(2, "sample.card"));
    for (int i = 0; i < 4; ++i) {
        Connection c(ctx, readerName(i));
        EXPECT_EQ(c.rv, i == 2 ? SCARD_S_SUCCESS : SCARD_E_NO_SMARTCARD) << readerName(i);
        if (c.rv == SCARD_S_SUCCESS) {
            EXPECT_EQ(toHex(c.transmit(hex("00A4040C09666F6D735F726F6F74"))), "9000");
        }
    }
    EXPECT_EQ(selvat_test::apduCount(2), 1);
    EXPECT_EQ(selvat_test::apduCount(0), 0);
}

// --readers 0: pcscd runs with no reader.
TEST(NoReaders, ListReadersSaysNoneAvailable)
{
    Context ctx;
    ASSERT_EQ(ctx.rv, SCARD_S_SUCCESS);
    LONG rv = 0;
    EXPECT_TRUE(listReaders(ctx, &rv).empty());
    EXPECT_EQ(rv, SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(readerName(0), "");
    EXPECT_TRUE(selvat_test::vcardCommand("ping"));
}

// --no-service: no pcscd, no card daemon.
TEST(NoService, EstablishContextFails)
{
    Context ctx;
    EXPECT_EQ(ctx.rv, SCARD_E_NO_SERVICE);
    ASSERT_NE(std::getenv("PCSCLITE_CSOCK_NAME"), nullptr);
    EXPECT_EQ(std::getenv("SELVAT_VCARD_CONTROL"), nullptr);
    EXPECT_EQ(readerName(0), "");
}

}  // namespace
