// The card probe and the policy read against a card played from a table of answers: what is
// sent, in what order, under which protocol header, and what the log and record show.
#include "card_state.h"
#include "fake_pcsc.h"
#include "slvscrd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* kReader = "Reader A";

const char* kCommands[15] = {
    "00A4040C09666F6D735F726F6F74", "00A4040C07464F4D535F4944", "00A4020C020201",
    "00B0000001", "00B0000101", "00B0000201", "00B00003??",
    "00A4040C09666F6D735F726F6F74", "00A4040C08464F4D535F494E53", "00CA01B002",
    "00A4020C028010", "00B0000001", "00B0000101", "00B0000202", "00B00004DC",
};

// Gives upper-case digits without spaces, the form used in kCommands and in the log: byte 0x0B
// becomes "0B".
std::string hexOf(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) { s += d[x >> 4]; s += d[x & 15]; }
    return s;
}

class CardRead : public ::testing::Test {
protected:
    void SetUp() override {
        service.readers = {kReader};
        // A default card speaks T=1 and answers 9000 to any command, so a test sets only the
        // answers that matter to it.
        service.cards[kReader] = FakeCard{};
        service.install();
    }
    void TearDown() override { FakePcsc::uninstall(); }
    FakeCard& card() { return service.cards[kReader]; }
    FakePcsc service;
};

// Only an answer of exactly 9000 gives type 1. With 0102 9000 the status is good, but the data
// before it makes the type 0. None of these answers counts as an error, so the earlier error text
// must survive while the trace holds this probe alone.
TEST_F(CardRead, ProbeAnswers) {
    struct { const char* answer; int type; const char* lastLine; } cases[] = {
        {"9000", 1, "<< 9000\n"},
        {"6A82", 0, "<< 6A82\n"},
        {"0102 9000", 0, "<< 01029000\n"},
        {"90", 0, "<< 90\n"},
        {"", 0, "<< \n"},
    };
    for (const auto& c : cases) {
        card().otherwise = hex(c.answer);
        slvscrd::errorText.set("earlier");
        EXPECT_EQ(scGetCardType(kReader), c.type) << c.answer;
        EXPECT_EQ(std::string(scGetDebugInfo()), std::string(">> 00A4040C09666F6D735F726F6F74\n") + c.lastLine);
        EXPECT_STREQ(slvscrd::errorText.text, "earlier");
    }
}

TEST_F(CardRead, ProbeOfAnEmptyReaderIsAFailure) {
    // The reader is listed but has no card in the map, so the fake's connect gives its answer for
    // an empty reader, 0x8010000C. No command is sent, which is why the log stays empty.
    service.readers.push_back("Empty");
    EXPECT_EQ(scGetCardType("Empty"), 0);
    EXPECT_STREQ(slvscrd::errorText.text,
                 "GetType.SCardConnect: SCARD_E_NO_SMARTCARD: The operation requires a Smart Card, but no Smart Card is currently in the device\n\n");
    EXPECT_STREQ(scGetDebugInfo(), "");
}

TEST_F(CardRead, HeaderFollowsTheActiveProtocol) {
    for (DWORD protocol : {DWORD(SCARD_PROTOCOL_T0), DWORD(SCARD_PROTOCOL_T1)}) {
        card().protocol = protocol;
        // The headers are collected over all operations until they are reset; without this the
        // second protocol would find the first one's headers too.
        service.resetCounts();
        ASSERT_EQ(scReadInfo(kReader, 1), 1);
        ASSERT_EQ(service.headersUsed.size(), 15u);
        for (DWORD used : service.headersUsed) EXPECT_EQ(used, protocol);
        const std::string log = scGetDebugInfo();
        EXPECT_NE(log.find(protocol == SCARD_PROTOCOL_T0 ? "активный протокол: T0\n" : "активный протокол: T1\n"), std::string::npos);
        service.resetCounts();
        scGetCardType(kReader);
        // The probe picks its header on its own connection, so it is checked apart from the full
        // read.
        EXPECT_EQ(service.headersUsed.at(0), protocol);
    }
}

TEST_F(CardRead, UnknownProtocolIsAFailure) {
    // T=0 is 1 and T=1 is 2, so 4 matches neither. The failure comes after the card was connected,
    // so the card and the context must still be closed, with no command sent.
    card().protocol = 4;
    EXPECT_EQ(scReadInfo(kReader, 1), 0);
    EXPECT_STREQ(slvscrd::errorText.text, "Неизвестный протокол: 0x00000004\n");
    EXPECT_TRUE(service.sent.empty());
    EXPECT_EQ(service.openCards + service.openContexts, 0);
}

TEST_F(CardRead, TypeOtherThanOneSendsNothing) {
    // Called before the read so that the empty fields expected below do not rest on a fresh
    // record.
    scFillTestInfo();
    slvscrd::errorText.set("earlier");
    // The card is still connected, as the protocol line in the log shows, but for a type other
    // than 1 the read ends there. It gives 0 without touching the error text.
    EXPECT_EQ(scReadInfo(kReader, 0), 0);
    EXPECT_TRUE(service.sent.empty());
    EXPECT_STREQ(scGetDebugInfo(), "Ридер \"Reader A\" тип 0\nактивный протокол: T1\n");
    for (int f = 0; f < 15; ++f) EXPECT_STREQ(scGetInfo(f), "") << f;
    EXPECT_STREQ(slvscrd::errorText.text, "earlier");
    EXPECT_EQ(scReadInfo(kReader, -7), 0);
    EXPECT_STREQ(scGetDebugInfo(), "Ридер \"Reader A\" тип -7\nактивный протокол: T1\n");
}

TEST_F(CardRead, FullReadSendsTheCommandSetAndDecodes) {
    // The first byte, 0B, is the length to ask for in the next command, which therefore becomes
    // 00B000030B.
    card().answers[hex("00B0000201")] = hex("0B 9000");
    // Two elements: tag 22 with 4 bytes of UTF-8 that make two letters, and tag 25 with the single
    // byte 01.
    card().answers[hex("00B000030B")] = hex("5F2204 D098D0BF 5F250101 9000");  // "Ип", М
    card().answers[hex("00B00004DC")] = hex("5F5205 3738303030 9000");
    // These two data bytes show up in the trace only; no decoded line or field comes from them.
    card().answers[hex("00CA01B002")] = hex("0102 9000");
    ASSERT_EQ(scReadInfo(kReader, 1), 1);
    ASSERT_EQ(service.sent.size(), 15u);
    for (int i = 0; i < 15; ++i) {
        std::string want = kCommands[i];
        if (i == 6) want = "00B000030B";
        EXPECT_EQ(hexOf(service.sent[i]), want) << "command " << i + 1;
    }
    EXPECT_STREQ(scGetInfo(0), "Ип");
    EXPECT_STREQ(scGetInfo(3), "М");
    EXPECT_STREQ(scGetInfo(11), "78000");
    const std::string log = scGetDebugInfo();
    // The decoded lines follow the last answer: all fifteen commands are exchanged first, then the
    // owner's data is decoded, then the insurer's.
    const std::string tail =
        ">> 00B000030B\n<< 5F2204D098D0BF5F2501019000\n"
        ">> 00A4040C09666F6D735F726F6F74\n<< 9000\n"
        ">> 00A4040C08464F4D535F494E53\n<< 9000\n"
        ">> 00CA01B002\n<< 01029000\n"
        ">> 00A4020C028010\n<< 9000\n"
        ">> 00B0000001\n<< 9000\n"
        ">> 00B0000101\n<< 9000\n"
        ">> 00B0000202\n<< 9000\n"
        ">> 00B00004DC\n<< 5F520537383030309000\n"
        "Извлечение данных о владельце:\n"
        "0x22 04 Ип\n"
        "0x25 01 М\n"
        "Извлечение данных о СМО:\n"
        "0x52 05 78000\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    // The log has one byte for each letter, so the 40 characters cover the whole reader line (23
    // with its line feed) and the first 17 of the protocol line.
    EXPECT_EQ(log.substr(0, 40), std::string("Ридер \"Reader A\" тип 1\nактивный протокол: T1\n").substr(0, 40));
}

// A status other than 9000 does not stop the read: all fifteen commands go out and the result is
// still 1. The answers hold nothing but status bytes, so both decoding headings stand without
// elements below them.
TEST_F(CardRead, RefusedCommandsStillGetTheRest) {
    card().otherwise = hex("6A82");
    ASSERT_EQ(scReadInfo(kReader, 1), 1);
    EXPECT_EQ(service.sent.size(), 15u);
    EXPECT_EQ(hexOf(service.sent[6]), "00B000036A");  // Le is the first byte of answer 6
    const std::string log = scGetDebugInfo();
    EXPECT_NE(log.find("Извлечение данных о владельце:\nИзвлечение данных о СМО:\n"), std::string::npos) << log;
}

// The context is released after decoding, so a failure there turns the result into 0 and sets the
// error text but leaves the decoded fields in place. A caller cannot take a 0 to mean that the
// fields are empty.
TEST_F(CardRead, FieldsStayWhenOnlyTheClosingFails) {
    card().answers[hex("00B0000201")] = hex("04 9000");
    card().answers[hex("00B0000304")] = hex("5F220141 9000");
    service.failOn(FakePcsc::Release, 1, static_cast<LONG>(0x80100003));
    EXPECT_EQ(scReadInfo(kReader, 1), 0);
    EXPECT_STREQ(scGetInfo(0), "A");
    EXPECT_STREQ(slvscrd::errorText.text, "ReadInfo.SCardReleaseContext: SCARD_E_INVALID_HANDLE: The supplied handle was invalid\n\n");
}

TEST_F(CardRead, LongReaderNameIsCutInItsLogLine) {
    // The line's opening takes 7 characters, so 2040 letters of the name fit before the cut at
    // 2047. The closing quote, the type and the line feed are lost, and the protocol line follows
    // directly.
    std::string name(5000, 'R');
    service.readers = {name};
    service.cards[name] = FakeCard{};
    EXPECT_EQ(scReadInfo(name.c_str(), 0), 0);
    const std::string log = scGetDebugInfo();
    // the reader line is cut at 2047 characters, its line feed with it
    EXPECT_EQ(log.substr(0, 8), "Ридер \"R");
    EXPECT_EQ(log.substr(2047), "активный протокол: T1\n");
    EXPECT_EQ(scReadInfo(nullptr, 0), 0);  // a null name is the empty name
}

}  // namespace
