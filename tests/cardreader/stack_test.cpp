// The card library as the host sees it, through the real smart-card service: a private pcscd,
// vpcd readers and the virtual card daemon. Built natively against pcsc-lite and as a Windows
// program that loads slvscrd.dll on Wine. Each suite runs under its own stack configuration:
//   Readers.*    one vpcd reader pair (SELVAT_READER0 and SELVAT_READER1), cards by the daemon
//   NoReaders.*  a pcscd with no reader configured
//   NoService.*  no pcscd at all
//   Memory.*     one vpcd reader pair, alone (a long run)
#include "slvscrd_loader.h"
#include "vcard_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace {

using selvat_test::readerName;
using selvat_test::vcardCommand;

// What pcsc-lite's vpcd reader answers to the transmit of a command that the card leaves on.
const char* kCardLeftText = "SCARD_E_NOT_TRANSACTED: An attempt was made to end a non-existent transaction";
const char* kNoCardText =
    "SCARD_E_NO_SMARTCARD: The operation requires a Smart Card, but no Smart Card is currently in the device";
const char* kSharingText =
    "SCARD_E_SHARING_VIOLATION: The smart card cannot be accessed because of other connections outstanding";

const std::vector<std::string> kCommandSet = {
    "00A4040C09666F6D735F726F6F74", "00A4040C07464F4D535F4944", "00A4020C020201",
    "00B0000001", "00B0000101", "00B0000201", "00B00003",
    "00A4040C09666F6D735F726F6F74", "00A4040C08464F4D535F494E53", "00CA01B002",
    "00A4020C028010", "00B0000001", "00B0000101", "00B0000202", "00B00004DC",
};

// The memory the process holds: its private bytes on Windows, its resident set elsewhere.
int64_t processMemory() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<int64_t>(counters.PagefileUsage);
#else
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
#endif
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(lib.load(&error)) << error;
    }
    void TearDown() override { lib.unload(); }

    void insert(int slot, const char* card) {
        std::string reply;
        ASSERT_TRUE(vcardCommand("insert " + std::to_string(slot) + " " + selvat_test::cardPath(card), &reply))
            << reply;
    }
    void command(const std::string& line) {
        std::string reply;
        ASSERT_TRUE(vcardCommand(line, &reply)) << line << ": " << reply;
    }
    // Nothing of ours holds the card: the daemon can take it exclusively.
    void expectCardFree(int slot) {
        std::string reply;
        EXPECT_TRUE(vcardCommand("hold " + std::to_string(slot), &reply)) << reply;
        vcardCommand("release " + std::to_string(slot));
    }
    std::string error() const { return lib.scGetErrorString(); }

    Slvscrd lib;
};

using Readers = StackTest;
using NoReaders = StackTest;
using NoService = StackTest;
using Memory = StackTest;

TEST_F(Readers, FreshFromLoad) {
    EXPECT_STREQ(lib.scGetErrorString(), "");
    EXPECT_STREQ(lib.scGetDebugInfo(), "");
    EXPECT_STREQ(lib.scVersionInfo(), "1.00");
    for (int i = 0; i < 15; ++i) EXPECT_STREQ(lib.scGetInfo(i), "");
    lib.scFillTestInfo();
    lib.scGetReaderByIndex(5);
    lib.unload();
    std::string e;
    ASSERT_TRUE(lib.load(&e));
    EXPECT_STREQ(lib.scGetInfo(0), "");
}

TEST_F(Readers, ListsTheReaderPair) {
    const std::string a = readerName(0), b = readerName(1);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(lib.scAvailable(), 1);
    EXPECT_EQ(lib.scCountReaders(), 2);
    EXPECT_EQ(std::string(lib.scGetReaders(";")), a + ";" + b);
    EXPECT_EQ(std::string(lib.scGetReaders(", ")), a + ", " + b);
    EXPECT_EQ(std::string(lib.scGetReaderByIndex(0)), a);
    EXPECT_EQ(std::string(lib.scGetReaderByIndex(1)), b);
    EXPECT_STREQ(lib.scGetReaderByIndex(2), "");
    EXPECT_STREQ(lib.scGetReaderByIndex(-1), "");
    EXPECT_STREQ(lib.scGetErrorString(), "");
}

TEST_F(Readers, Presence) {
    insert(0, "sample.card");
    const std::string withCard = readerName(0), empty = readerName(1);
    EXPECT_EQ(lib.scReaderConnected(withCard.c_str()), 1);
    EXPECT_EQ(lib.scReaderCanRead(withCard.c_str()), 1);
    EXPECT_EQ(lib.scReaderConnected(empty.c_str()), 1);
    EXPECT_EQ(lib.scReaderCanRead(empty.c_str()), 0);
    EXPECT_STREQ(lib.scGetErrorString(), "");  // an empty reader is an answer, no failure

    EXPECT_EQ(lib.scReaderConnected("No Such Reader 00 00"), 0);
    EXPECT_STREQ(lib.scGetErrorString(), "");
    EXPECT_EQ(lib.scReaderCanRead("No Such Reader 00 00"), 0);
    EXPECT_EQ(error(), "ReaderCanRead.SCardConnect: SCARD_E_UNKNOWN_READER: The specified reader name is not recognized\n\n");
    EXPECT_EQ(lib.scReaderCanRead(nullptr), 0);  // a null name is the empty name, unknown
    expectCardFree(0);
}

TEST_F(Readers, CardHeldByAnotherProgram) {
    insert(0, "sample.card");
    command("hold 0");
    const std::string reader = readerName(0);
    EXPECT_EQ(lib.scReaderConnected(reader.c_str()), 0);
    EXPECT_EQ(error(), std::string("ReaderConnected.SCardConnect: ") + kSharingText + "\n\n");
    EXPECT_EQ(lib.scReaderCanRead(reader.c_str()), 0);
    EXPECT_EQ(error(), std::string("ReaderCanRead.SCardConnect: ") + kSharingText + "\n\n");
    EXPECT_EQ(lib.scReadInfo(reader.c_str(), 1), 0);
    EXPECT_EQ(error().substr(0, 27), "ReadInfo.SCardConnect: SCAR");
    command("release 0");
}

TEST_F(Readers, CardType) {
    const std::string reader = readerName(0);
    struct { const char* card; int type; const char* answerLine; } cases[] = {
        {"sample.card", 1, "<< 9000"},
        {"root-6a82.card", 0, "<< 6A82"},
        {"root-data.card", 0, "<< 6F038401009000"},
    };
    for (const auto& c : cases) {
        insert(0, c.card);
        EXPECT_EQ(lib.scGetCardType(reader.c_str()), c.type) << c.card;
        EXPECT_EQ(std::string(lib.scGetDebugInfo()),
                  std::string(">> 00A4040C09666F6D735F726F6F74\n") + c.answerLine + "\n") << c.card;
        // no failure: the report is the log alone
        EXPECT_EQ(std::string(lib.scGetErrorString()),
                  std::string("*** Служебная информация ***\n") + lib.scGetDebugInfo()) << c.card;
        expectCardFree(0);
    }
    EXPECT_EQ(lib.scGetCardType(readerName(1).c_str()), 0);
    EXPECT_EQ(std::string(lib.scGetErrorString()), std::string("GetType.SCardConnect: ") + kNoCardText + "\n\n");
}

TEST_F(Readers, ReadsTheSamplePolicy) {
    insert(0, "sample.card");
    const std::string reader = readerName(0);
    ASSERT_EQ(lib.scReadInfo(reader.c_str(), 1), 1) << lib.scGetErrorString();
    const char* want[15] = {"Анна", "Соколова", "Викторовна", "Ж", "26.01.1979", "г. Ярославль", "RUS",
                            "Российская Федерация", "01.01.2015", "7654321098765432", "1037700012345",
                            "78401", "15.03.2012", "0102", "0A0B0C"};
    for (int i = 0; i < 15; ++i) EXPECT_STREQ(lib.scGetInfo(i), want[i]) << "field " << i;

    const std::vector<std::string> log = lines(lib.scGetDebugInfo());
    ASSERT_EQ(log.size(), 2u + 30u + 1u + 10u + 1u + 5u) << lib.scGetDebugInfo();
    EXPECT_EQ(log[0], "Ридер \"" + reader + "\" тип 1");
    EXPECT_EQ(log[1], "активный протокол: T1");
    const char* answers[15] = {"9000", "9000", "9000", "019000", "009000", nullptr, nullptr,
                               "9000", "9000", "00019000", "9000", "019000", "009000", "00DC9000", nullptr};
    for (int i = 0; i < 15; ++i) {
        const std::string& sent = log[2 + 2 * i];
        const std::string& got = log[3 + 2 * i];
        EXPECT_EQ(sent.substr(0, 3 + kCommandSet[i].size()), ">> " + kCommandSet[i]) << i + 1;
        EXPECT_EQ(got.substr(0, 3), "<< ") << i + 1;
        if (answers[i]) EXPECT_EQ(got, std::string("<< ") + answers[i]) << i + 1;
    }
    // the owner data is as long as the card said: Le of command 7 is the answer to command 6
    EXPECT_EQ(log[14].substr(11), log[13].substr(3, 2));
    EXPECT_EQ(log[15].substr(0, 9), "<< 5F2110");
    EXPECT_EQ(log[31].size(), 3u + 2u * 222u);  // 220 bytes of insurer data and the status
    const std::vector<std::string> decoded(log.begin() + 32, log.end());
    const std::vector<std::string> wantDecoded = {
        "Извлечение данных о владельце:",
        "0x21 10 Соколова", "0x22 08 Анна", "0x23 14 Викторовна", "0x24 08 26.01.1979",
        "0x25 01 Ж", "0x26 10 7654321098765432", "0x29 16 г. Ярославль", "0x2A 04 01.01.2015",
        "0x31 03 RUS", "0x32 27 Российская Федерация",
        "Извлечение данных о СМО:",
        "0x51 0D 1037700012345", "0x52 05 78401", "0x53 0A 15.03.2012", "0x61 03 0A0B0C", "0x62 02 0102",
    };
    EXPECT_EQ(decoded, wantDecoded);
    EXPECT_STREQ(lib.scGetErrorString(), (std::string("*** Служебная информация ***\n") + lib.scGetDebugInfo()).c_str());
    expectCardFree(0);
}

TEST_F(Readers, T0Card) {
    insert(0, "t0.card");
    ASSERT_EQ(lib.scReadInfo(readerName(0).c_str(), 1), 1) << lib.scGetErrorString();
    EXPECT_EQ(lines(lib.scGetDebugInfo())[1], "активный протокол: T0");
    EXPECT_STREQ(lib.scGetInfo(1), "Соколова");
}

TEST_F(Readers, TypeZeroSendsNothing) {
    insert(0, "sample.card");
    const std::string reader = readerName(0);
    EXPECT_EQ(lib.scReadInfo(reader.c_str(), 0), 0);
    EXPECT_EQ(std::string(lib.scGetDebugInfo()), "Ридер \"" + reader + "\" тип 0\nактивный протокол: T1\n");
    EXPECT_STREQ(lib.scGetErrorString(), (std::string("*** Служебная информация ***\n") + lib.scGetDebugInfo()).c_str());
    EXPECT_EQ(selvat_test::apduCount(0), 0);
}

TEST_F(Readers, CardLeavesDuringTheRead) {
    const std::string reader = readerName(0);
    for (int k = 1; k <= 15; ++k) {
        insert(0, "sample.card");
        command("leave-after 0 " + std::to_string(k));
        EXPECT_EQ(lib.scReadInfo(reader.c_str(), 1), 0) << k;
        EXPECT_EQ(std::string(lib.scGetErrorString()).substr(0, std::string(lib.scGetErrorString()).find("*** ")),
                  std::string("ReadInfoSCardTransmit: ") + kCardLeftText + "\n\n") << k;
        const std::vector<std::string> log = lines(lib.scGetDebugInfo());
        ASSERT_EQ(log.size(), 2u + 2u * (k - 1) + 1u) << k;
        EXPECT_EQ(log.back().substr(0, 3 + kCommandSet[k - 1].size()), ">> " + kCommandSet[k - 1]) << k;
        for (int i = 0; i < 15; ++i) EXPECT_STREQ(lib.scGetInfo(i), "") << k;
        EXPECT_EQ(selvat_test::apduCount(0), k);
    }
    // a later success keeps the message; a reader operation clears the log part
    EXPECT_EQ(lib.scCountReaders(), 2);
    EXPECT_EQ(std::string(lib.scGetErrorString()), std::string("ReadInfoSCardTransmit: ") + kCardLeftText + "\n\n");
}

// A workstation keeps the library loaded all day: 10,000 reads (each with a listing of the
// readers, whose memory the service hands out and the library gives back) leave the process's
// memory where it was after the first ones.
TEST_F(Memory, TenThousandReadsKeepTheProcessMemoryFlat) {
    insert(0, "sample.card");
    const std::string reader = readerName(0);
    auto readOnce = [&](int i) {
        if (lib.scCountReaders() != 2 || lib.scReadInfo(reader.c_str(), 1) != 1) {
            ADD_FAILURE() << "read " << i << ": " << lib.scGetErrorString();
            return false;
        }
        return true;
    };
    // The first reads settle what the process keeps anyway (the service's connection, caches).
    for (int i = 0; i < 200; ++i)
        if (!readOnce(i)) return;
    const int64_t before = processMemory();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 10000; ++i)
        if (!readOnce(i)) return;
    const int64_t after = processMemory();
    std::printf("process memory: %lld bytes after 200 reads, %lld after 10,000 more\n",
                static_cast<long long>(before), static_cast<long long>(after));
    // A leak of 32 bytes a read would be 320,000 bytes.
    EXPECT_LT(after - before, 256 * 1024);
    EXPECT_STREQ(lib.scGetInfo(1), "Соколова");
    expectCardFree(0);
}

TEST_F(NoReaders, NothingIsListed) {
    EXPECT_EQ(lib.scAvailable(), 1);
    EXPECT_EQ(lib.scReaderCanRead("Nothing 00 00"), 0);  // a message to keep
    const std::string before = lib.scGetErrorString();
    ASSERT_NE(before, "");
    EXPECT_EQ(lib.scCountReaders(), 0);
    EXPECT_STREQ(lib.scGetReaders(";"), "");
    EXPECT_STREQ(lib.scGetReaderByIndex(0), "");
    EXPECT_EQ(std::string(lib.scGetErrorString()), before);
}

TEST_F(NoService, NothingAnswers) {
    EXPECT_EQ(lib.scAvailable(), 0);
    EXPECT_STREQ(lib.scGetErrorString(), "");
    EXPECT_EQ(lib.scCountReaders(), 0);
    EXPECT_EQ(std::string(lib.scGetErrorString()),
              "CountReaders.SCardEstablishContext: SCARD_E_NO_SERVICE: The Smart card resource manager is not running\n\n");
    EXPECT_EQ(lib.scReadInfo("Any 00 00", 1), 0);
    EXPECT_EQ(std::string(lib.scGetErrorString()),
              "ReadInfo.SCardEstablishContext: SCARD_E_NO_SERVICE: The Smart card resource manager is not running\n\n"
              "*** Служебная информация ***\nРидер \"Any 00 00\" тип 1\n");
    EXPECT_EQ(lib.scAvailable(), 0);
    // the log part is gone, the message stays
    EXPECT_EQ(std::string(lib.scGetErrorString()),
              "ReadInfo.SCardEstablishContext: SCARD_E_NO_SERVICE: The Smart card resource manager is not running\n\n");
}

}  // namespace
