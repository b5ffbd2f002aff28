// The virtual card daemon through the real pcscd and vpcd: what a reader sees of the cards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "pcsc_helpers.h"
#include "vcard_client.h"

using namespace tooltest;
using selvat_test::apduCount;
using selvat_test::insertCard;
using selvat_test::readerName;
using selvat_test::removeCard;
using selvat_test::vcardCommand;

namespace {

// Commands 1 to 7 select the root, the owner application and EF 0201, then read it; 8 to 15 start
// again from the root for the other application and EF 8010, with a GET DATA on the way. Both
// files are read byte by byte at the front before the bulk read. Command 15 asks for DC, 220
// bytes, the size that command 14 returns as 00DC.
const char* const kCommands[15] = {
    "00A4040C09666F6D735F726F6F74", "00A4040C07464F4D535F4944", "00A4020C020201", "00B0000001", "00B0000101",
    "00B0000201", "00B00003",  // Le from the answer to the command before
    "00A4040C09666F6D735F726F6F74", "00A4040C08464F4D535F494E53", "00CA01B002", "00A4020C028010", "00B0000001",
    "00B0000101", "00B0000202", "00B00004DC",
};

// The fifteen commands as the reader sends them; the answers in order.
std::vector<Bytes> readPolicy(Connection& c, std::vector<Bytes>* sent = nullptr)
{
    std::vector<Bytes> answers;
    for (int i = 0; i < 15; ++i) {
        Bytes apdu = hex(kCommands[i]);
        // Command 6 reads byte 2 of EF 0201, the owner data's length, and that becomes the Le of
        // command 7: A6 for the sample's 166 bytes. If command 6 got no answer, Le is 0 and the
        // sequence still goes on.
        if (i == 6) apdu.push_back(answers[5].empty() ? 0 : answers[5][0]);
        LONG rv = 0;
        answers.push_back(c.transmit(apdu, &rv));
        // A failed transmit is reported but does not end the loop, so the result has fifteen
        // entries and answers[i] belongs to command i + 1.
        EXPECT_EQ(rv, SCARD_S_SUCCESS) << "command " << i + 1;
        if (sent) sent->push_back(apdu);
    }
    return answers;
}

Bytes ok(const Bytes& data) { return cat({data, hex("9000")}); }

// resize also cuts, so data longer than size would lose its end.
Bytes padded(const Bytes& data, size_t size)
{
    Bytes out = data;
    out.resize(size, 0x00);
    return out;
}

// The length 04 covers the date alone and the five zeros follow outside it, which element() cannot
// express; hence the plain hex. The birth date in sampleOwner has three such zeros.
const Bytes kIssueDate = hex("5F53 04 15032012 0000000000");

// The order counts, since the answers are compared byte for byte. The sizes add up to 19 + 11 + 23
// + 10 + 4 + 19 + 25 + 7 + 6 + 42 = 166, on which the offsets in kExchanges depend.
Bytes sampleOwner()
{
    return cat({element(0x21, utf8(u8"Соколова")), element(0x22, utf8(u8"Анна")),
                element(0x23, utf8(u8"Викторовна")), hex("5F24 04 26011979 000000"), element(0x25, {0x02}),
                element(0x26, utf8("7654321098765432")), element(0x29, utf8(u8"г. Ярославль")),
                element(0x2A, hex("01012015")), element(0x31, utf8("RUS")),
                element(0x32, utf8(u8"Российская Федерация"))});
}

Bytes sampleInsurer()
{
    return cat({element(0x51, utf8("1037700012345")), element(0x52, utf8("78401")), kIssueDate,
                element(0x61, hex("0A0B0C")), element(0x62, hex("0102"))});
}

// The insurer data without elements 61 and 62, as most of the faulty cards carry it.
Bytes baseInsurer() { return cat({element(0x51, utf8("1037700012345")), element(0x52, utf8("78401")), kIssueDate}); }

// Every test gets its own context, established when the fixture is constructed, so SetUp can
// already check its rv. An empty name for reader 0 means that the stack is not there, and the test
// stops with a hint how to run it.
class VirtualCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ctx.rv, SCARD_S_SUCCESS);
        ASSERT_FALSE(readerName(0).empty()) << "run under tests/stack/with-pcsc.sh";
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
    // whatever is in the slot.
    void insert(int slot, const char* card)
    {
        std::string reply;
        ASSERT_TRUE(vcardCommand("insert " + std::to_string(slot) + " " + selvat_test::cardPath(card), &reply))
            << card << ": " << reply;
    }
    Context ctx;
};

TEST_F(VirtualCard, ReadersOfOnePairAreListedInSlotOrder)
{
    LONG rv = 0;
    const auto names = listReaders(ctx, &rv);
    ASSERT_EQ(rv, SCARD_S_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Selvat Virtual A 00 00", "Selvat Virtual A 00 01"}));
    EXPECT_EQ(readerName(0), "Selvat Virtual A 00 00");
    EXPECT_EQ(readerName(1), "Selvat Virtual A 00 01");
    EXPECT_EQ(readerName(2), "");
}

TEST_F(VirtualCard, SampleCardAnswersTheFifteenCommands)
{
    insert(0, "sample.card");
    Connection c(ctx, readerName(0));
    ASSERT_EQ(c.rv, SCARD_S_SUCCESS);

    std::vector<Bytes> sent;
    // The clock starts after the connection is made, so the limit below applies to the fifteen
    // exchanges and not to powering up the card.
    const auto start = std::chrono::steady_clock::now();
    const auto answers = readPolicy(c, &sent);
    const auto took = std::chrono::steady_clock::now() - start;

    const Bytes owner = sampleOwner();
    // The length has to fit the single byte that command 6 returns; the cast below would otherwise
    // cut it silently.
    ASSERT_LE(owner.size(), 255u);
    const std::vector<Bytes> expected = {
        hex("9000"), hex("9000"), hex("9000"), hex("019000"), hex("009000"),
        ok({static_cast<uint8_t>(owner.size())}), ok(owner),
        hex("9000"), hex("9000"), hex("00019000"), hex("9000"), hex("019000"), hex("009000"), hex("00DC9000"),
        ok(padded(sampleInsurer(), 220)),
    };
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(toHex(answers[i]), toHex(expected[i])) << "command " << i + 1;

    // Without TCP_QUICKACK on the card side these fifteen take about 730 ms.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 300);

    // The daemon's log is compared with the bytes really sent, including the Le added to command
    // 7, so a command lost, repeated or altered on the way through pcscd would show.
    std::string log = "OK";
    for (const Bytes& a : sent) log += " " + toHex(a);
    std::string reply;
    ASSERT_TRUE(vcardCommand("apdus 0", &reply));
    EXPECT_EQ(reply, log);
    EXPECT_EQ(apduCount(0), 15);
    EXPECT_EQ(apduCount(1), 0);
}

// The card's answers to single commands, after the commands before them in the case.
struct Exchange {
    const char* name;
    const char* card;
    // Every command runs on the same connection after a reset, so the earlier ones set up the
    // selection that the last one is judged by.
    std::vector<const char*> apdus;
    const char* last;  // expected answer to the last APDU
};

const char kRoot[] = "00A4040C09666F6D735F726F6F74";
const char kOwnerApp[] = "00A4040C07464F4D535F4944";
const char kInsurerApp[] = "00A4040C08464F4D535F494E53";
const char kOwnerEf[] = "00A4020C020201";
const char kInsurerEf[] = "00A4020C028010";

// Offsets count from the start of the file, header included. EF 0201 has 169 bytes: offset A7 is
// 167, leaving two of the five requested, hence data with 6282, while offset 0100 is 256 and gets
// 6B00. Offset 06 skips the three header bytes and the three-byte head of the surname. EF 8010 has
// 4 + 220 = 224 bytes, so E0 is the first offset past it. The GET DATA object has two bytes: Le 01
// is answered with the right length, 6C02, and Le 00 returns all of it.
const Exchange kExchanges[] = {
    {"unknown application", "sample.card", {kRoot, "00A4040C0441424344"}, "6A82"},
    {"child application only from the root", "sample.card", {kRoot, kOwnerApp, kInsurerApp}, "6A82"},
    {"child application before the root", "sample.card", {kOwnerApp}, "6A82"},
    {"unknown EF", "sample.card", {kRoot, kOwnerApp, "00A4020C029999"}, "6A82"},
    {"EF of the other application", "sample.card", {kRoot, kOwnerApp, kInsurerEf}, "6A82"},
    {"read with no current EF", "sample.card", {kRoot, kOwnerApp, "00B0000001"}, "6986"},
    {"selecting the root drops the EF", "sample.card", {kRoot, kOwnerApp, kOwnerEf, kRoot, "00B0000001"}, "6986"},
    {"offset past the end", "sample.card", {kRoot, kOwnerApp, kOwnerEf, "00B0010001"}, "6B00"},
    {"offset at the end of EF 8010", "sample.card", {kRoot, kInsurerApp, kInsurerEf, "00B000E001"}, "6B00"},
    // EF 0201 of the sample is 3 + 166 bytes; its last two are the letter "я" (D1 8F).
    {"read running past the end", "sample.card", {kRoot, kOwnerApp, kOwnerEf, "00B000A705"}, "D18F6282"},
    {"read at an offset", "sample.card", {kRoot, kOwnerApp, kOwnerEf, "00B0000603"}, "D0A1D09000"},
    {"wrong class", "sample.card", {"80A4040C09666F6D735F726F6F74"}, "6E00"},
    {"unknown instruction", "sample.card", {kRoot, "0012000000"}, "6D00"},
    {"READ BINARY of six bytes", "sample.card", {kRoot, kOwnerApp, kOwnerEf, "00B000000100"}, "6700"},
    {"SELECT with a short Lc", "sample.card", {"00A4040C09666F6D73"}, "6700"},
    {"GET DATA outside FOMS_INS", "sample.card", {kRoot, "00CA01B002"}, "6A88"},
    {"GET DATA with a wrong Le", "sample.card", {kRoot, kInsurerApp, "00CA01B001"}, "6C02"},
    {"GET DATA with Le 00", "sample.card", {kRoot, kInsurerApp, "00CA01B000"}, "00019000"},
    {"script: root refused", "root-6a82.card", {kRoot}, "6A82"},
    {"script: root answered with data", "root-data.card", {kRoot}, "6F038401009000"},
    {"script answer selects nothing", "root-data.card", {kRoot, kOwnerApp}, "6A82"},
    {"script by prefix", "read-6a82.card", {kRoot, kOwnerApp, kOwnerEf, "00B0000342"}, "6A82"},
    {"script leaves other reads alone", "read-6a82.card", {kRoot, kOwnerApp, kOwnerEf, "00B0000001"}, "019000"},
};

TEST_F(VirtualCard, AnswersLikeACard)
{
    std::string inserted;
    for (const Exchange& e : kExchanges) {
        SCOPED_TRACE(e.name);
        // Neighbouring cases share a card, so it is inserted only when the name changes; grouping
        // the table by card saves inserts.
        if (inserted != e.card) {
            insert(0, e.card);
            inserted = e.card;
        }
        // A fresh connection with a reset: nothing selected.
        Connection c(ctx, readerName(0));
        ASSERT_EQ(c.rv, SCARD_S_SUCCESS);
        // Connection leaves the card powered when it closes, so without this reset the selection
        // of the previous case would remain and "child application before the root" could succeed.
        // The call also renews c.protocol, which transmit() uses to choose its protocol header.
        ASSERT_EQ(SCardReconnect(c.card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &c.protocol),
                  SCARD_S_SUCCESS);
        Bytes answer;
        for (const char* apdu : e.apdus) {
            LONG rv = 0;
            answer = c.transmit(hex(apdu), &rv);
            // Only the transport has to succeed here. An earlier command may be refused by the
            // card, as in the script cases, and just the last answer is compared.
            ASSERT_EQ(rv, SCARD_S_SUCCESS) << apdu;
        }
        EXPECT_EQ(toHex(answer), e.last);
    }
}

// What the reader's fifteen commands get from the cards made for its faults.
struct Encoding {
    const char* card;
    Bytes owner;          // answer to command 7 without its status bytes
    // Kept apart from the owner bytes so that a card can state a length of its own; readPolicy
    // uses that byte as the Le of command 7.
    int ownerLength;      // byte 2 of EF 0201 (-1: the owner data's length)
    Bytes insurer;        // start of the answer to command 15, zero-padded to 220 bytes
    const char* ownerSw;  // status bytes of command 7's answer
    const char* insurerSw;
};

// Each card carries one kind of fault, and the test checks that it arrives unchanged: the daemon
// must neither repair nor reject it. The expected bytes are built here independently of the card
// files.
TEST_F(VirtualCard, BrokenCardsHoldWhatTheirFilesSay)
{
    const Bytes surname = element(0x21, utf8(u8"Соколова"));
    const Bytes anna = element(0x22, utf8(u8"Анна"));
    const Bytes ogrn = element(0x51, utf8("1037700012345"));
    const Bytes okato = element(0x52, utf8("78401"));
    // 127 letters of two bytes and one X make 255 bytes, the most a one-byte length can state.
    // With the three-byte head the element has 258.
    Bytes longValue;
    for (int i = 0; i < 127; ++i) longValue.insert(longValue.end(), {0xD0, 0x96});  // "Ж"
    longValue.push_back('X');
    const Bytes longSurname = element(0x21, longValue);
    // The two elements take 11 and 13 bytes. Cutting at 16 leaves the first whole, then the head
    // of the second and one letter of its text, while its length byte still says ten.
    const Bytes cut = cat({element(0x21, utf8(u8"Анна")), element(0x22, utf8(u8"Мария"))});
    // Where an element is faulty it is spelled in hex, because element() would write the right
    // length. In length-past-end.card the last owner element claims 30, 48 bytes, but 12 follow,
    // and the insurer one claims 20, 32 bytes, with 5 following. In zero-in-text.card 13 is a true
    // length: 8 + 1 + 10 = 19, with the zero inside the value. sex-values.card has the value 05
    // and then an element of length zero.
    const std::vector<Encoding> cases = {
        {"bad-start-byte.card", cat({surname, hex("5E2204D090D0BD"), element(0x23, utf8(u8"Викторовна"))}), -1,
         baseInsurer(), "9000", "9000"},
        {"bad-start-byte-insurer.card", sampleOwner(), -1, cat({hex("4F5103313233"), okato}), "9000", "9000"},
        {"header-cut.card", cat({surname, hex("5F22")}), -1, baseInsurer(), "9000", "9000"},
        {"element-cut.card", Bytes(cut.begin(), cut.begin() + 16), 16, baseInsurer(), "9000", "9000"},
        {"length-past-end.card", cat({surname, hex("5F3230"), utf8(u8"Россия")}), -1,
         cat({ogrn, hex("5F5220"), utf8("78401")}), "9000", "6282"},
        {"zero-stop.card", cat({surname, hex("00"), anna}), -1, baseInsurer(), "9000", "9000"},
        {"sw-stop.card", cat({surname, hex("9000"), anna}), -1, cat({ogrn, hex("9000"), okato}), "9000", "9000"},
        {"unknown-tag.card", cat({surname, element(0x77, utf8(u8"Прочее")), anna}), -1,
         cat({element(0x58, utf8(u8"Страховая")), ogrn}), "9000", "9000"},
        {"long-text.card", cat({longSurname, anna}), 0xFF, baseInsurer(), "9000", "9000"},
        {"non-cp1251.card",
         cat({element(0x21, utf8(u8"Łukaszewicz")), element(0x22, utf8(u8"Ωлег")), hex("5F2305D092FFD0B0")}), -1,
         baseInsurer(), "9000", "9000"},
        {"zero-in-text.card", cat({hex("5F2113"), utf8(u8"Анна"), {0x00}, utf8(u8"Мария"), anna}), -1,
         baseInsurer(), "9000", "9000"},
        {"sex-values.card", hex("5F2501055F2500"), -1, baseInsurer(), "9000", "9000"},
    };
    ASSERT_EQ(longSurname.size(), 258u);
    for (const Encoding& e : cases) {
        SCOPED_TRACE(e.card);
        insert(0, e.card);
        Connection c(ctx, readerName(0));
        ASSERT_EQ(c.rv, SCARD_S_SUCCESS);
        const auto answers = readPolicy(c);
        // A length of -1 stands for the true size, so only cards with a stated length need a
        // number.
        const int length = e.ownerLength < 0 ? static_cast<int>(e.owner.size()) : e.ownerLength;
        EXPECT_EQ(toHex(answers[5]), toHex(ok({static_cast<uint8_t>(length)})));
        EXPECT_EQ(toHex(answers[6]), toHex(cat({e.owner, hex(e.ownerSw)})));
        // 9000 means that the file held all 220 bytes, its unused end filled with zeros. With 6282
        // the file ended before that, so the answer is just the data and must not be padded.
        const Bytes insurer = std::string(e.insurerSw) == "9000" ? padded(e.insurer, 220) : e.insurer;
        EXPECT_EQ(toHex(answers[14]), toHex(cat({insurer, hex(e.insurerSw)})));
    }
}

TEST_F(VirtualCard, ActiveProtocolFollowsTheAtr)
{
    const struct {
        int slot;
        const char* card;
        DWORD protocol;
    } cases[] = {{0, "sample.card", SCARD_PROTOCOL_T1}, {1, "t0.card", SCARD_PROTOCOL_T0}};
    // Both cards are in before the first connection, so each reader has to keep its own protocol
    // while the other one is occupied.
    for (const auto& k : cases) insert(k.slot, k.card);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.card);
        Connection c(ctx, readerName(k.slot));
        ASSERT_EQ(c.rv, SCARD_S_SUCCESS);
        // Connection offers both T0 and T1, so the result depends on the card and not on the
        // request.
        EXPECT_EQ(c.protocol, k.protocol);
        EXPECT_EQ(toHex(c.transmit(hex(kRoot))), "9000");
        // Inserting empties the slot's log, so one transmit gives exactly 1 whatever ran before.
        EXPECT_EQ(apduCount(k.slot), 1);
    }
    EXPECT_TRUE(removeCard(1));
}

TEST_F(VirtualCard, RemovedCardIsGoneUntilInsertedAgain)
{
    insert(0, "sample.card");
    // This connection stays open across the removal on purpose: its handle has to report the
    // removed card, while a new connection finds none.
    Connection before(ctx, readerName(0));
    ASSERT_EQ(before.rv, SCARD_S_SUCCESS);
    ASSERT_EQ(toHex(before.transmit(hex(kRoot))), "9000");

    ASSERT_TRUE(removeCard(0));
    LONG rv = 0;
    before.transmit(hex(kRoot), &rv);
    EXPECT_EQ(rv, SCARD_W_REMOVED_CARD);
    // The temporary connection ends with this statement, so it holds nothing when the card comes
    // back.
    EXPECT_EQ(Connection(ctx, readerName(0)).rv, SCARD_E_NO_SMARTCARD);
    // Still 1: the command sent after the removal never reached the card.
    EXPECT_EQ(apduCount(0), 1);  // the log lasts until the next insert

    insert(0, "sample.card");
    EXPECT_EQ(apduCount(0), 0);
    Connection after(ctx, readerName(0));
    ASSERT_EQ(after.rv, SCARD_S_SUCCESS);
    EXPECT_EQ(toHex(after.transmit(hex(kRoot))), "9000");
}

TEST_F(VirtualCard, LeavingCardDropsTheKthCommand)
{
    insert(0, "sample.card");
    Connection c(ctx, readerName(0));
    ASSERT_EQ(c.rv, SCARD_S_SUCCESS);
    // The count starts at this request: two commands are answered, and the third is taken but gets
    // no answer.
    ASSERT_TRUE(vcardCommand("leave-after 0 3"));
    LONG rv = 0;
    EXPECT_EQ(toHex(c.transmit(hex(kRoot), &rv)), "9000");
    EXPECT_EQ(toHex(c.transmit(hex(kOwnerApp), &rv)), "9000");
    EXPECT_TRUE(c.transmit(hex(kOwnerEf), &rv).empty());
    EXPECT_EQ(rv, SCARD_E_NOT_TRANSACTED) << std::hex << rv;
    // The dropped command is in the log too, which shows that the card received it before leaving.
    EXPECT_EQ(apduCount(0), 3);

    // pcscd notices the missing card a little later, so connecting at once could still find the
    // old state.
    ASSERT_TRUE(waitEmpty(ctx, readerName(0), 3000));
    EXPECT_EQ(Connection(ctx, readerName(0)).rv, SCARD_E_NO_SMARTCARD);
    std::string reply;
    // With the slot empty there is no card left to arm, so the request is refused.
    EXPECT_FALSE(vcardCommand("leave-after 0 1", &reply));
    EXPECT_EQ(reply.compare(0, 4, "ERR "), 0) << reply;
}

TEST_F(VirtualCard, HeldCardRefusesSharedConnections)
{
    insert(0, "sample.card");
    ASSERT_TRUE(vcardCommand("hold 0"));
    // A sharing violation, unlike a missing card, says that the card is present but taken by
    // another client.
    EXPECT_EQ(Connection(ctx, readerName(0)).rv, SCARD_E_SHARING_VIOLATION);
    ASSERT_TRUE(vcardCommand("release 0"));
    // The refused attempt must leave nothing behind: after the release a shared connection works
    // and the card answers.
    Connection c(ctx, readerName(0));
    ASSERT_EQ(c.rv, SCARD_S_SUCCESS);
    EXPECT_EQ(toHex(c.transmit(hex(kRoot))), "9000");
}

// The cases cover the slot number, missing and surplus arguments, the count, the state of the
// slot, the spelling of the command, which is case-sensitive, and the card file. One valid request
// stands among them to show that errors do not disturb the next client.
TEST_F(VirtualCard, ControlChannelRejectsBadRequests)
{
    const struct {
        const char* line;
        const char* reply;  // start of the expected reply
    } cases[] = {
        {"insert 0 /nonexistent.card", "ERR card file cannot open"},
        {"insert 7 x.card", "ERR bad slot"},
        {"insert 0", "ERR insert needs"},
        {"count -1", "ERR bad slot"},
        {"count 0 extra", "ERR unexpected"},
        {"leave-after 0 0", "ERR leave-after needs"},
        {"release 0", "ERR not held"},
        {"frobnicate 0", "ERR unknown command 'frobnicate'"},
        {"frobnicate", "ERR unknown command 'frobnicate'"},
        {"Insert 0 x.card", "ERR unknown command 'Insert'"},
        {"reader 1", "OK Selvat Virtual A 00 01"},
        // Card files that are no regular files are refused at once, before a byte is read.
        {"insert 0 /dev/zero", "ERR card file /dev/zero: not a regular file"},
        {"insert 0 /", "ERR card file /: not a regular file"},
    };
    for (const auto& k : cases) {
        std::string reply;
        // The return value is left aside because the table mixes refusals with a success; the
        // start of the reply tells them apart.
        vcardCommand(k.line, &reply);
        EXPECT_EQ(reply.compare(0, std::strlen(k.reply), k.reply), 0) << k.line << " -> " << reply;
    }
}

// A FIFO with no writer as card file: refused at once, and the daemon goes on serving.
TEST_F(VirtualCard, FifoCardFileDoesNotBlock)
{
    char dir[] = "/tmp/vcard-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/card.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_FALSE(vcardCommand("insert 0 " + fifo, &reply));
    EXPECT_EQ(reply, "ERR card file " + fifo + ": not a regular file");
    // Opening a FIFO for reading normally waits for a writer, so a daemon that opened it that way
    // would hang here; the time limit tells a prompt refusal from a late one.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(vcardCommand("ping", &reply)) << reply;
    // The FIFO goes first, since rmdir removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(dir);
}

// A control client that connects and says nothing, or half a line, keeps nobody waiting; it is
// still answered once its line is complete.
TEST_F(VirtualCard, IdleControlClientBlocksNobody)
{
    const char* endpoint = std::getenv("SELVAT_VCARD_CONTROL");
    ASSERT_NE(endpoint, nullptr);
    const std::string ep = endpoint;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is whatever follows the last colon. The host part is not used, as the connection
    // goes to the loopback address.
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(ep.substr(ep.rfind(':') + 1).c_str())));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Clients 0 and 2 stay silent and client 1 sends half a line, so both kinds of waiting are
    // open at the same time.
    int idle[3];
    for (int& fd : idle) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ASSERT_EQ(send(idle[1], "pi", 2, 0), 2);
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string reply;
        // Each request comes from another client while all three are still connected; a daemon
        // that served one client to its end before the next would not answer.
        EXPECT_TRUE(vcardCommand("count 0", &reply)) << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << i;
    }
    // The daemon has to have kept the "pi" from before the other requests; together they make
    // "ping".
    ASSERT_EQ(send(idle[1], "ng\n", 3, 0), 3);
    // Without a receive timeout a missing answer would hang the test; now recv fails after five
    // seconds.
    timeval tv{5, 0};
    setsockopt(idle[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Zeroed and read one byte short of its size, so the text stays terminated for the string
    // comparison.
    char answer[8] = {};
    EXPECT_EQ(recv(idle[1], answer, sizeof answer - 1, 0), 3);
    EXPECT_STREQ(answer, "OK\n");
    for (int fd : idle) close(fd);
}

}  // namespace
