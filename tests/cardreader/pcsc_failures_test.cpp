// Every PC/SC call of every card operation made to fail, and the ordinary answers that are no
// failures: the exact message, the failure value, and nothing left open.
#include "card_state.h"
#include "fake_pcsc.h"
#include "slvscrd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Two prefixes are kept because one operation can name itself in two ways: the card probe writes
// GetType for connection calls but GetCardType for transmit and exceptions.
struct Operation {
    const char* callPrefix;      // begins the messages of failed PC/SC calls
    const char* transmitPrefix;  // begins the transmit and exception messages
    std::function<bool()> run;   // true when the operation gave its success value
};

const char* kReaderA = "Reader A";

// Each entry compares with the success value for the fixture's service, Reader A with a card and
// Reader B without. Changing the readers in SetUp changes what counts as success here.
const Operation kOperations[] = {
    {"CountReaders", "CountReaders", [] { return scCountReaders() == 2; }},
    {"GetReaderByIndex", "GetReaderByIndex", [] { return std::string(scGetReaderByIndex(1)) == "Reader B"; }},
    {"GetReaders", "GetReaders", [] { return std::string(scGetReaders(";")) == "Reader A;Reader B"; }},
    {"ReaderConnected", "ReaderConnected", [] { return scReaderConnected(kReaderA) == 1; }},
    {"ReaderCanRead", "ReaderCanRead", [] { return scReaderCanRead(kReaderA) == 1; }},
    {"GetType", "GetCardType", [] { return scGetCardType(kReaderA) == 1; }},
    {"ReadInfo", "ReadInfo", [] { return scReadInfo(kReaderA, 1) == 1; }},
};

class PcscFailures : public ::testing::Test {
protected:
    void SetUp() override {
        service.readers = {"Reader A", "Reader B"};
        service.cards[kReaderA] = FakeCard{};
        service.install();
    }
    void TearDown() override { FakePcsc::uninstall(); }

    // Zero is demanded exactly, so a thing closed twice, which makes its count negative, is caught
    // as well as one left open.
    void expectAllClosed(const std::string& what) {
        EXPECT_EQ(service.openContexts, 0) << what;
        EXPECT_EQ(service.openCards, 0) << what;
        EXPECT_EQ(service.openLists, 0) << what;
        // Each list freed once, and only what the service handed out.
        EXPECT_TRUE(service.listMemory.empty()) << what;
        EXPECT_EQ(service.strayFrees, 0) << what;
    }

    FakePcsc service;
};

// A sound run of each operation first counts how often it uses each call; then it is run once for
// every such use, with that use made to fail. The cases thus follow the code: a call added to an
// operation is covered without a change here.
TEST_F(PcscFailures, EveryCallOfEveryOperation) {
    const LONG failure = static_cast<LONG>(0x8010001F);
    const std::string text = "SCARD_E_UNEXPECTED: An unexpected card error has occurred";
    int cases = 0;
    for (const Operation& op : kOperations) {
        service.resetCounts();
        ASSERT_TRUE(op.run()) << op.callPrefix << " fails on a sound service";
        expectAllClosed(op.callPrefix);
        // Copied because resetCounts() sets the service's own counters to zero before each case,
        // and the loop limits below must not change.
        int uses[FakePcsc::kCalls];
        std::copy(std::begin(service.uses), std::end(service.uses), uses);
        for (int c = 0; c < FakePcsc::kCalls; ++c) {
            const auto call = static_cast<FakePcsc::Call>(c);
            for (int nth = 1; nth <= uses[c]; ++nth) {
                const std::string what = std::string(op.callPrefix) + " " + FakePcsc::callName(call) +
                                         " #" + std::to_string(nth);
                service.resetCounts();
                service.failOn(call, nth, failure);
                // This holds for the closing calls too: an operation whose work is done still
                // gives its failure value when a free, a disconnect or a release fails.
                EXPECT_FALSE(op.run()) << what;
                // The transmit message joins prefix and call name without a dot, as in
                // "GetCardTypeSCardTransmit: ", while the others have one, as in
                // "GetType.SCardConnect: ".
                const std::string want =
                    call == FakePcsc::Transmit
                        ? std::string(op.transmitPrefix) + "SCardTransmit: " + text + "\n\n"
                        : std::string(op.callPrefix) + "." + FakePcsc::callName(call) + ": " + text + "\n\n";
                EXPECT_EQ(slvscrd::errorText.text, want) << what;
                expectAllClosed(what);
                // No call of the operation after the failure but the clean-up.
                if (call == FakePcsc::Transmit) {
                    // The failed use must be the last one: if the third transmit fails, the count
                    // stays at 3.
                    EXPECT_EQ(service.uses[FakePcsc::Transmit], nth) << what;
                }
                ++cases;
            }
        }
    }
    // Guards against a test that passes because its loops ran over nothing; a full read alone
    // brings fifteen transmit cases.
    EXPECT_GT(cases, 30);
}

// What every call is asked for, on the way to a success and on every clean-up path: the system
// scope, a shared connection offering T=0 and T=1, and the card left as it is.
TEST_F(PcscFailures, CallArgumentsOnEveryPath) {
    // Checks everything recorded since the last reset. The loops pass on empty lists, which is
    // right for operations that connect to no card but proves nothing by itself.
    auto expectArguments = [&](const std::string& what) {
        for (DWORD scope : service.scopes) {
            EXPECT_EQ(scope, DWORD(SCARD_SCOPE_SYSTEM)) << what;
        }
        for (DWORD share : service.shareModes) {
            EXPECT_EQ(share, DWORD(SCARD_SHARE_SHARED)) << what;
        }
        for (DWORD asked : service.protocolsAsked) {
            EXPECT_EQ(asked, DWORD(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)) << what;
        }
        for (DWORD disposition : service.dispositions) {
            EXPECT_EQ(disposition, DWORD(SCARD_LEAVE_CARD)) << what;
        }
        EXPECT_EQ(service.dispositions.size(), static_cast<std::size_t>(service.uses[FakePcsc::Disconnect])) << what;
    };
    // These totals show that the argument checks met real connections and disconnections at least
    // once over all the failing runs.
    int connects = 0, disconnects = 0;
    for (const Operation& op : kOperations) {
        service.resetCounts();
        ASSERT_TRUE(op.run()) << op.callPrefix;
        expectArguments(op.callPrefix);
        int uses[FakePcsc::kCalls];
        std::copy(std::begin(service.uses), std::end(service.uses), uses);
        for (int c = 0; c < FakePcsc::kCalls; ++c) {
            for (int nth = 1; nth <= uses[c]; ++nth) {
                const auto call = static_cast<FakePcsc::Call>(c);
                service.resetCounts();
                service.failOn(call, nth, static_cast<LONG>(0x8010001F));
                EXPECT_FALSE(op.run());
                expectArguments(std::string(op.callPrefix) + " " + FakePcsc::callName(call) + " #" +
                                std::to_string(nth));
                connects += static_cast<int>(service.shareModes.size());
                disconnects += static_cast<int>(service.dispositions.size());
            }
        }
    }
    EXPECT_GT(connects, 0);
    EXPECT_GT(disconnects, 0);
    service.resetCounts();
    // Checked apart because scAvailable is not among kOperations; it must open exactly one
    // context, in the same scope.
    EXPECT_EQ(scAvailable(), 1);
    ASSERT_EQ(service.scopes.size(), 1u);
    EXPECT_EQ(service.scopes[0], DWORD(SCARD_SCOPE_SYSTEM));
}

TEST_F(PcscFailures, ExceptionInsideAnOperation) {
    for (const Operation& op : kOperations) {
        service.resetCounts();
        service.throwBadAlloc = true;
        // The result 0 is never returned, since with throwBadAlloc set the chosen use throws
        // first. It comes from the very first call, before any context is open.
        service.failOn(FakePcsc::Establish, 1, 0);
        EXPECT_FALSE(op.run()) << op.callPrefix;
        EXPECT_EQ(slvscrd::errorText.text, std::string(op.transmitPrefix) + ": Исключение: bad allocation\n");
        // thrown after the context was opened: it is released on the way out
        service.resetCounts();
        // Still throws, because resetCounts() leaves throwBadAlloc set. The fake counts the
        // context as closed before it throws, so the check below sees whether the release was
        // reached.
        service.failOn(FakePcsc::Release, 1, 0);
        EXPECT_FALSE(op.run()) << op.callPrefix;
        expectAllClosed(op.callPrefix);
        // Without this the next fixture step in the loop would start from a service that still
        // throws on its chosen use.
        service.throwBadAlloc = false;
    }
}

TEST_F(PcscFailures, TransmitTraceEndsOnTheFailedCommand) {
    // The sixth answer gives 05 as the length asked for by the seventh command, in place of the 90
    // that the default answer would give.
    service.cards[kReaderA].answers[hex("00B0000201")] = hex("05 90 00");
    for (int k = 1; k <= 15; ++k) {
        service.resetCounts();
        service.failOn(FakePcsc::Transmit, k, static_cast<LONG>(0x80100069));
        EXPECT_EQ(scReadInfo(kReaderA, 1), 0);
        const std::string log = scGetDebugInfo();
        // The search starts at the second last character to pass over the closing line feed, and
        // so finds the one before the last line.
        const std::string lastLine = log.substr(log.rfind('\n', log.size() - 2) + 1);
        EXPECT_EQ(lastLine.substr(0, 3), ">> ") << k;
        // Two lines open the log, each finished command adds its own line and its answer's, and
        // the failed one adds only its own. For k = 3 that is 2 + 4 + 1 = 7.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 + 2 * (k - 1) + 1) << log;
        for (int f = 0; f < 15; ++f) EXPECT_STREQ(scGetInfo(f), "");
        expectAllClosed("transmit " + std::to_string(k));
    }
}

TEST_F(PcscFailures, NoReadersIsAnAnswer) {
    // Puts a real error text in place first, so that the comparison below can tell "left alone"
    // from "cleared".
    service.failOn(FakePcsc::Establish, 1, static_cast<LONG>(0x8010001D));
    scCountReaders();
    const std::string before = slvscrd::errorText.text;
    // With no readers the fake's list call answers 0x8010002E. The operations must treat this as
    // an empty result, not as a failure.
    service.readers.clear();
    service.resetCounts();
    EXPECT_EQ(scCountReaders(), 0);
    EXPECT_STREQ(scGetReaders(";"), "");
    EXPECT_STREQ(scGetReaderByIndex(0), "");
    EXPECT_EQ(slvscrd::errorText.text, before);
    expectAllClosed("no readers");
}

// Indexes start at 0, and one outside the list, negative or too high, gives an empty text. The
// separator stands between names only, so a single reader has none, and a null separator acts as
// an empty one.
TEST_F(PcscFailures, ReaderListWalk) {
    EXPECT_STREQ(scGetReaderByIndex(0), "Reader A");
    EXPECT_STREQ(scGetReaderByIndex(2), "");
    EXPECT_STREQ(scGetReaderByIndex(-1), "");
    EXPECT_STREQ(scGetReaders(""), "Reader AReader B");
    EXPECT_STREQ(scGetReaders(nullptr), "Reader AReader B");
    service.readers = {"Only"};
    EXPECT_STREQ(scGetReaders(";"), "Only");
    EXPECT_EQ(scCountReaders(), 1);
}

TEST_F(PcscFailures, LongSeparatorIsCutAtTheBuffer) {
    // Forty names of 100 characters with 39 separators of 300 would take 15700 characters, so the
    // result must be cut, at 8191. The cut may fall inside a separator.
    service.readers.assign(40, std::string(100, 'r'));
    const std::string separator(300, ';');
    const std::string got = scGetReaders(separator.c_str());
    EXPECT_EQ(got.size(), 8191u);
    EXPECT_EQ(got.substr(0, 101), std::string(100, 'r') + ';');
    // A single name has a smaller limit than the joined list: of 5000 characters, 2047 are kept.
    service.readers = {std::string(5000, 'n')};
    EXPECT_EQ(std::string(scGetReaderByIndex(0)).size(), 2047u);
}

struct PresenceCase {
    const char* reader;
    // Matters only for Reader B: Reader A has a card, and an unlisted name is refused before this
    // answer is used.
    LONG emptyAnswer;       // what connect says for the empty reader
    int connected, canRead;
    const char* canReadMessage;  // nullptr: no message
};

// The two questions differ for a reader without a usable card. scReaderConnected gives 1 for
// 0x8010000C and 0x80100069, since the reader itself is there, while scReaderCanRead gives 0;
// neither reports an error. An unknown reader is a plain 0 for the first but an error text for the
// second. A sharing violation is an error for both.
TEST_F(PcscFailures, PresenceAnswers) {
    const PresenceCase cases[] = {
        {"Reader A", 0, 1, 1, nullptr},
        {"Nowhere", 0, 0, 0, "ReaderCanRead.SCardConnect: SCARD_E_UNKNOWN_READER: The specified reader name is not recognized\n\n"},
        {"Reader B", static_cast<LONG>(0x8010000C), 1, 0, nullptr},
        {"Reader B", static_cast<LONG>(0x80100069), 1, 0, nullptr},
        {"Reader B", static_cast<LONG>(0x8010000B), 0, 0,
         "ReaderCanRead.SCardConnect: SCARD_E_SHARING_VIOLATION: The smart card cannot be accessed because of other connections outstanding\n\n"},
    };
    for (const PresenceCase& c : cases) {
        service.emptyReaderAnswer = c.emptyAnswer;
        slvscrd::errorText.set("earlier");
        EXPECT_EQ(scReaderConnected(c.reader), c.connected) << c.reader << std::hex << c.emptyAnswer;
        if (c.emptyAnswer == static_cast<LONG>(0x8010000B))
            EXPECT_EQ(std::string(slvscrd::errorText.text).substr(0, 29), "ReaderConnected.SCardConnect:");
        else
            EXPECT_STREQ(slvscrd::errorText.text, "earlier");
        // Set again because the first question may have replaced the text, and the second must be
        // judged on its own.
        slvscrd::errorText.set("earlier");
        EXPECT_EQ(scReaderCanRead(c.reader), c.canRead) << c.reader;
        EXPECT_STREQ(slvscrd::errorText.text, c.canReadMessage ? c.canReadMessage : "earlier") << c.reader;
        expectAllClosed(c.reader);
        EXPECT_STREQ(scGetDebugInfo(), "");
    }
}

// Unlike the other operations, scAvailable gives only its 1 or 0: neither a refused context nor an
// exception may change the error text, so a caller finds no reason there.
TEST_F(PcscFailures, AvailableReportsNothing) {
    slvscrd::errorText.set("earlier");
    slvscrd::debugLog.set("old log");
    service.failOn(FakePcsc::Establish, 1, static_cast<LONG>(0x8010001D));
    EXPECT_EQ(scAvailable(), 0);
    EXPECT_STREQ(scGetErrorString(), "earlier");
    service.resetCounts();
    EXPECT_EQ(scAvailable(), 1);
    expectAllClosed("available");
    service.resetCounts();
    service.failOn(FakePcsc::Release, 1, static_cast<LONG>(0x8010001D));
    EXPECT_EQ(scAvailable(), 1);  // the release is not looked at
    service.resetCounts();
    // Stays set for the rest of the test, so the last failure throws inside the call instead of
    // returning a code.
    service.throwBadAlloc = true;
    service.failOn(FakePcsc::Establish, 1, 0);
    EXPECT_EQ(scAvailable(), 0);  // nothing leaves the export, nothing is reported
    EXPECT_STREQ(scGetErrorString(), "earlier");
}

}  // namespace
