// Windows program (cross-built, run on Wine) that talks to a private pcscd through the winscard
// bridge. The run provides one vpcd reader pair (two readers, no card inserted unless a card
// program is attached) and PCSCLITE_CSOCK_NAME; the NoService suite runs where no pcscd listens.
//
// SELVAT_READER0, when set, names the first reader of the pair.

#include <windows.h>
#include <winscard.h>

#include <gtest/gtest.h>

#include "vcard_client.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// winscard.h of mingw-w64 does not declare every code pcsc-lite answers with.
constexpr LONG kNoService = static_cast<LONG>(0x8010001D);
constexpr LONG kNoSmartcard = static_cast<LONG>(0x8010000C);
constexpr LONG kUnknownReader = static_cast<LONG>(0x80100009);
constexpr LONG kTimeout = static_cast<LONG>(0x8010000A);
constexpr LONG kInsufficientBuffer = static_cast<LONG>(0x80100008);
constexpr LONG kInvalidHandle = static_cast<LONG>(0x80100003);
constexpr LONG kUnsupported = static_cast<LONG>(0x80100022);

// The card of test/bridge.card (BRIDGE_CARD_FILE): its ATR and a command a script rule answers.
const BYTE kCardAtr[] = {0x3B, 0x8F, 0x80, 0x01, 0x53, 0x45, 0x4C, 0x56, 0x41, 0x54,
                         0x20, 0x42, 0x52, 0x49, 0x44, 0x47, 0x45, 0x20, 0x31, 0x39};
const BYTE kScriptedCommand[] = {0x80, 0xCA, 0x9F, 0x7F, 0x00};
const BYTE kScriptedAnswer[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x90, 0x00};

std::vector<std::string> SplitMultiString(const char* p, DWORD len)
{
    std::vector<std::string> out;
    const char* end = p + len;
    while (p < end && *p) {
        std::string s(p);
        p += s.size() + 1;
        out.push_back(s);
    }
    return out;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx_),
                  SCARD_S_SUCCESS);
    }
    void TearDown() override
    {
        if (ctx_) {
            EXPECT_EQ(SCardReleaseContext(ctx_), SCARD_S_SUCCESS);
        }
    }

    std::vector<std::string> Readers()
    {
        LPSTR list = nullptr;
        DWORD len = SCARD_AUTOALLOCATE;
        EXPECT_EQ(SCardListReadersA(ctx_, nullptr, reinterpret_cast<LPSTR>(&list), &len),
                  SCARD_S_SUCCESS);
        std::vector<std::string> names;
        if (list) {
            names = SplitMultiString(list, len);
            EXPECT_EQ(SCardFreeMemory(ctx_, list), SCARD_S_SUCCESS);
        }
        return names;
    }

    std::string FirstReader()
    {
        const char* named = std::getenv("SELVAT_READER0");
        if (named && *named)
            return named;
        auto names = Readers();
        return names.empty() ? std::string() : names.front();
    }

    SCARDCONTEXT ctx_ = 0;
};

TEST(NoService, EstablishContextReportsNoService)
{
    SCARDCONTEXT ctx = 0x1234;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), kNoService);
    // Nothing was established: the handle is not one pcsc-lite knows.
    EXPECT_NE(SCardIsValidContext(ctx), SCARD_S_SUCCESS);
}

TEST_F(Bridge, ContextIsValidUntilReleased)
{
    EXPECT_EQ(SCardIsValidContext(ctx_), SCARD_S_SUCCESS);
    ASSERT_EQ(SCardReleaseContext(ctx_), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardIsValidContext(ctx_), kInvalidHandle);
    ctx_ = 0;
}

TEST_F(Bridge, ListReadersAutoAllocateAndCallerBufferAgree)
{
    // Autoallocated: a heap block that SCardFreeMemory gives back. Done many times, a block
    // that came from pcsc-lite's malloc, or one freed twice, would fail or bring the heap down.
    std::string first;
    DWORD firstLen = 0;
    for (int i = 0; i < 200; i++) {
        LPSTR list = nullptr;
        DWORD len = SCARD_AUTOALLOCATE;
        ASSERT_EQ(SCardListReadersA(ctx_, nullptr, reinterpret_cast<LPSTR>(&list), &len),
                  SCARD_S_SUCCESS);
        ASSERT_NE(list, nullptr);
        ASSERT_GT(len, 2u);
        ASSERT_EQ(list[len - 1], '\0');
        ASSERT_EQ(list[len - 2], '\0');
        if (i == 0) {
            first.assign(list, len);
            firstLen = len;
        } else {
            ASSERT_EQ(std::string(list, len), first);
        }
        ASSERT_EQ(SCardFreeMemory(ctx_, list), SCARD_S_SUCCESS);
    }
    auto names = SplitMultiString(first.data(), firstLen);
    ASSERT_GE(names.size(), 2u) << "one vpcd entry gives a reader pair";
    if (const char* named = std::getenv("SELVAT_READER0")) {
        EXPECT_EQ(names.front(), named);
    }

    // The length alone, then the caller's buffer.
    DWORD len = 0;
    ASSERT_EQ(SCardListReadersA(ctx_, nullptr, nullptr, &len), SCARD_S_SUCCESS);
    EXPECT_EQ(len, firstLen);
    std::vector<char> buf(len + 8, 'x');
    DWORD got = static_cast<DWORD>(buf.size());
    ASSERT_EQ(SCardListReadersA(ctx_, nullptr, buf.data(), &got), SCARD_S_SUCCESS);
    EXPECT_EQ(got, firstLen);
    EXPECT_EQ(std::string(buf.data(), got), first);
    EXPECT_EQ(buf[got], 'x') << "nothing written past the list";

    DWORD small = firstLen - 1;
    EXPECT_EQ(SCardListReadersA(ctx_, nullptr, buf.data(), &small), kInsufficientBuffer);
}

TEST_F(Bridge, GetStatusChangeFillsWindowsReaderStates)
{
    auto names = Readers();
    ASSERT_GE(names.size(), 2u);

    // Two entries plus a guard: each entry is 56 bytes with a 36-byte ATR array; the guard
    // shows whether anything wrote past the caller's array.
    SCARD_READERSTATEA st[3];
    static_assert(sizeof(SCARD_READERSTATEA) == 56, "Windows layout");
    std::memset(st, 0xA5, sizeof(st));
    for (int i = 0; i < 2; i++) {
        st[i].szReader = names[i].c_str();
        st[i].pvUserData = reinterpret_cast<void*>(static_cast<INT_PTR>(0x1000 + i));
        st[i].dwCurrentState = SCARD_STATE_UNAWARE;
        st[i].dwEventState = 0;
        st[i].cbAtr = 0;
    }
    SCARD_READERSTATEA guard;
    std::memcpy(&guard, &st[2], sizeof(guard));

    ASSERT_EQ(SCardGetStatusChangeA(ctx_, 0, st, 2), SCARD_S_SUCCESS);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(st[i].szReader, names[i].c_str());
        EXPECT_EQ(st[i].pvUserData, reinterpret_cast<void*>(static_cast<INT_PTR>(0x1000 + i)));
        EXPECT_TRUE(st[i].dwEventState & SCARD_STATE_CHANGED) << std::hex << st[i].dwEventState;
        // No card program is attached: the reader is empty and reports no ATR.
        EXPECT_TRUE(st[i].dwEventState & SCARD_STATE_EMPTY) << std::hex << st[i].dwEventState;
        EXPECT_FALSE(st[i].dwEventState & (SCARD_STATE_PRESENT | SCARD_STATE_UNKNOWN |
                                           SCARD_STATE_UNAVAILABLE))
            << std::hex << st[i].dwEventState;
        EXPECT_EQ(st[i].cbAtr, 0u);
    }
    EXPECT_EQ(std::memcmp(&guard, &st[2], sizeof(guard)), 0);

    // Nothing changed since: the known state times out at once.
    for (int i = 0; i < 2; i++)
        st[i].dwCurrentState = st[i].dwEventState & ~SCARD_STATE_CHANGED;
    EXPECT_EQ(SCardGetStatusChangeA(ctx_, 0, st, 2), kTimeout);
    for (int i = 0; i < 2; i++)
        EXPECT_FALSE(st[i].dwEventState & SCARD_STATE_CHANGED) << std::hex << st[i].dwEventState;
}

TEST_F(Bridge, ConnectToEmptyReaderReportsNoSmartcard)
{
    std::string reader = FirstReader();
    ASSERT_FALSE(reader.empty());
    SCARDHANDLE card = 0;
    DWORD proto = 0xdeadbeef;
    EXPECT_EQ(SCardConnectA(ctx_, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &proto),
              kNoSmartcard);
    EXPECT_EQ(SCardConnectA(ctx_, "No Such Reader 00 00", SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &proto),
              kUnknownReader);
}

TEST_F(Bridge, DirectConnectionReportsWindowsCardState)
{
    // A direct connection needs no card; SCardStatus then tells the reader's state in Windows
    // terms (SCARD_ABSENT is 1 on Windows and 2 in pcsc-lite, where 2 on Windows means present).
    std::string reader = FirstReader();
    ASSERT_FALSE(reader.empty());
    SCARDHANDLE card = 0;
    DWORD proto = 0xdeadbeef;
    ASSERT_EQ(SCardConnectA(ctx_, reader.c_str(), SCARD_SHARE_DIRECT, 0, &card, &proto),
              SCARD_S_SUCCESS);
    EXPECT_EQ(proto, SCARD_PROTOCOL_UNDEFINED);

    LPSTR name = nullptr;
    DWORD nameLen = SCARD_AUTOALLOCATE;
    DWORD state = 0xdeadbeef, active = 0xdeadbeef;
    BYTE atr[36];
    DWORD atrLen = sizeof(atr);
    LONG rv = SCardStatusA(card, reinterpret_cast<LPSTR>(&name), &nameLen, &state, &active, atr,
                           &atrLen);
    ASSERT_EQ(rv, SCARD_S_SUCCESS) << std::hex << rv;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), reader);
    // A multi-string, as on Windows: the name and two zeros.
    ASSERT_EQ(nameLen, reader.size() + 2);
    EXPECT_EQ(name[nameLen - 2], '\0');
    EXPECT_EQ(name[nameLen - 1], '\0');
    EXPECT_EQ(SCardFreeMemory(ctx_, name), SCARD_S_SUCCESS);

    // The caller's buffer: one byte short is refused with the length needed.
    std::vector<char> buf(reader.size() + 2, 'x');
    DWORD bufLen = static_cast<DWORD>(reader.size() + 1);
    EXPECT_EQ(SCardStatusA(card, buf.data(), &bufLen, nullptr, nullptr, nullptr, nullptr),
              kInsufficientBuffer);
    EXPECT_EQ(bufLen, reader.size() + 2);
    bufLen = static_cast<DWORD>(buf.size());
    ASSERT_EQ(SCardStatusA(card, buf.data(), &bufLen, nullptr, nullptr, nullptr, nullptr),
              SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(buf.data(), bufLen), reader + std::string(2, '\0'));
    EXPECT_EQ(state, static_cast<DWORD>(SCARD_ABSENT));
    EXPECT_EQ(atrLen, 0u);

    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardDisconnect(card, SCARD_LEAVE_CARD), kInvalidHandle);
}

TEST_F(Bridge, EntryPointsWithoutCounterpartAnswerUnsupported)
{
    // Wide-string and card database entry points are not forwarded; they must answer, with
    // the stack intact (stdcall: the callee pops its arguments).
    DWORD len = 0;
    EXPECT_EQ(SCardListReadersW(ctx_, nullptr, nullptr, &len), kUnsupported);
    LPSTR cards = nullptr;
    DWORD cardsLen = SCARD_AUTOALLOCATE;
    EXPECT_EQ(SCardListCardsA(ctx_, nullptr, nullptr, 0, reinterpret_cast<LPSTR>(&cards),
                              &cardsLen),
              kUnsupported);
    // The context still works after those calls.
    EXPECT_EQ(SCardIsValidContext(ctx_), SCARD_S_SUCCESS);
}

TEST(ProtocolControlInfo, DataExportsCarryWindowsProtocolValues)
{
    EXPECT_EQ(SCARD_PCI_T0->dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));
    EXPECT_EQ(SCARD_PCI_T1->dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(SCARD_PCI_RAW->dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_RAW));
    EXPECT_EQ(SCARD_PCI_T0->cbPciLength, sizeof(SCARD_IO_REQUEST));
}

class BridgeWithCard : public Bridge {
protected:
    void SetUp() override
    {
        Bridge::SetUp();
        std::string reply;
        ASSERT_TRUE(selvat_test::vcardCommand(std::string("insert 0 ") + BRIDGE_CARD_FILE, &reply))
            << reply;
        reader_ = selvat_test::readerName(0);
        ASSERT_FALSE(reader_.empty());
    }
    void TearDown() override
    {
        if (card_) {
            EXPECT_EQ(SCardDisconnect(card_, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
        }
        EXPECT_TRUE(selvat_test::removeCard(0));
        Bridge::TearDown();
    }

    std::string reader_;
    SCARDHANDLE card_ = 0;
};

TEST_F(BridgeWithCard, StatusChangeGivesTheAtrInTheWindowsArray)
{
    SCARD_READERSTATEA st[2];
    std::memset(st, 0xA5, sizeof(st));
    st[0].szReader = reader_.c_str();
    st[0].pvUserData = nullptr;
    st[0].dwCurrentState = SCARD_STATE_UNAWARE;
    SCARD_READERSTATEA guard;
    std::memcpy(&guard, &st[1], sizeof(guard));

    ASSERT_EQ(SCardGetStatusChangeA(ctx_, 0, st, 1), SCARD_S_SUCCESS);
    EXPECT_TRUE(st[0].dwEventState & SCARD_STATE_PRESENT) << std::hex << st[0].dwEventState;
    EXPECT_FALSE(st[0].dwEventState & SCARD_STATE_EMPTY) << std::hex << st[0].dwEventState;
    ASSERT_EQ(st[0].cbAtr, sizeof(kCardAtr));
    EXPECT_EQ(std::memcmp(st[0].rgbAtr, kCardAtr, sizeof(kCardAtr)), 0);
    for (size_t i = sizeof(kCardAtr); i < sizeof(st[0].rgbAtr); i++)
        EXPECT_EQ(st[0].rgbAtr[i], 0) << "ATR byte " << i;
    EXPECT_EQ(std::memcmp(&guard, &st[1], sizeof(guard)), 0);
}

TEST_F(BridgeWithCard, ConnectStatusTransmitReconnect)
{
    DWORD proto = 0;
    ASSERT_EQ(SCardConnectA(ctx_, reader_.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &proto),
              SCARD_S_SUCCESS);
    EXPECT_EQ(proto, static_cast<DWORD>(SCARD_PROTOCOL_T1)) << "the ATR offers T=1 only";

    // Status, both outputs autoallocated; the state is Windows' enumeration, not a bit mask.
    LPSTR name = nullptr;
    LPBYTE atr = nullptr;
    DWORD nameLen = SCARD_AUTOALLOCATE, atrLen = SCARD_AUTOALLOCATE, state = 0, active = 0;
    ASSERT_EQ(SCardStatusA(card_, reinterpret_cast<LPSTR>(&name), &nameLen, &state, &active,
                           reinterpret_cast<LPBYTE>(&atr), &atrLen),
              SCARD_S_SUCCESS);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(atr, nullptr);
    EXPECT_EQ(std::string(name), reader_);
    EXPECT_EQ(state, static_cast<DWORD>(SCARD_SPECIFIC));
    EXPECT_EQ(active, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    ASSERT_EQ(atrLen, sizeof(kCardAtr));
    EXPECT_EQ(std::memcmp(atr, kCardAtr, sizeof(kCardAtr)), 0);
    EXPECT_EQ(SCardFreeMemory(ctx_, name), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardFreeMemory(ctx_, atr), SCARD_S_SUCCESS);

    ASSERT_EQ(SCardBeginTransaction(card_), SCARD_S_SUCCESS);
    // A command the card answers with data, through the T=1 protocol control information.
    BYTE resp[258];
    DWORD respLen = sizeof(resp);
    SCARD_IO_REQUEST recvPci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
    ASSERT_EQ(SCardTransmit(card_, SCARD_PCI_T1, kScriptedCommand, sizeof(kScriptedCommand),
                            &recvPci, resp, &respLen),
              SCARD_S_SUCCESS);
    ASSERT_EQ(respLen, sizeof(kScriptedAnswer));
    EXPECT_EQ(std::memcmp(resp, kScriptedAnswer, sizeof(kScriptedAnswer)), 0);
    EXPECT_EQ(recvPci.dwProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    // And one the card's own emulation answers: SELECT by name.
    const BYTE select[] = {0x00, 0xA4, 0x04, 0x0C, 0x09, 'f', 'o', 'm', 's', '_', 'r', 'o', 'o', 't'};
    respLen = sizeof(resp);
    ASSERT_EQ(SCardTransmit(card_, SCARD_PCI_T1, select, sizeof(select), nullptr, resp, &respLen),
              SCARD_S_SUCCESS);
    ASSERT_EQ(respLen, 2u);
    EXPECT_EQ(resp[0], 0x90);
    EXPECT_EQ(resp[1], 0x00);
    EXPECT_EQ(SCardEndTransaction(card_, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);

    // The card saw exactly those two commands, byte for byte.
    std::string reply;
    ASSERT_TRUE(selvat_test::vcardCommand("apdus 0", &reply)) << reply;
    EXPECT_EQ(reply, "OK 80CA9F7F00 00A4040C09666F6D735F726F6F74");

    // A too small answer buffer is reported, not overrun.
    BYTE small[4];
    std::memset(small, 0xEE, sizeof(small));
    DWORD smallLen = 3;
    EXPECT_EQ(SCardTransmit(card_, SCARD_PCI_T1, kScriptedCommand, sizeof(kScriptedCommand),
                            nullptr, small, &smallLen),
              kInsufficientBuffer);
    EXPECT_EQ(small[3], 0xEE);

    DWORD again = 0;
    ASSERT_EQ(SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                             SCARD_RESET_CARD, &again),
              SCARD_S_SUCCESS);
    EXPECT_EQ(again, static_cast<DWORD>(SCARD_PROTOCOL_T1));
}

}  // namespace

// SCARD_ATTR_ATR_STRING is answered from the card's ATR, in the three Windows forms.
TEST_F(BridgeWithCard, AtrAttributeIsTheCardsAtr)
{
    DWORD proto = 0;
    ASSERT_EQ(SCardConnectA(ctx_, reader_.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &proto),
              SCARD_S_SUCCESS);
    LPBYTE atr = nullptr;
    DWORD len = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardGetAttrib(card_, SCARD_ATTR_ATR_STRING, reinterpret_cast<LPBYTE>(&atr), &len),
              SCARD_S_SUCCESS);
    ASSERT_NE(atr, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(atr), len),
              std::string(reinterpret_cast<const char*>(kCardAtr), sizeof(kCardAtr)));
    EXPECT_EQ(SCardFreeMemory(ctx_, atr), SCARD_S_SUCCESS);

    DWORD need = 0;
    ASSERT_EQ(SCardGetAttrib(card_, SCARD_ATTR_ATR_STRING, nullptr, &need), SCARD_S_SUCCESS);
    EXPECT_EQ(need, sizeof(kCardAtr));
    BYTE small[4];
    DWORD smallLen = sizeof(small);
    EXPECT_EQ(SCardGetAttrib(card_, SCARD_ATTR_ATR_STRING, small, &smallLen), kInsufficientBuffer);
    EXPECT_EQ(smallLen, sizeof(kCardAtr));
}

// SELVAT_BRIDGE_READERS lists only the readers it names.
TEST_F(Bridge, ReaderFilterListsOnlyTheNamedReaders)
{
    const std::string second = selvat_test::readerName(1);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(SetEnvironmentVariableA("SELVAT_BRIDGE_READERS", second.c_str()));
    DWORD len = 0;
    EXPECT_EQ(SCardListReadersA(ctx_, nullptr, nullptr, &len), SCARD_S_SUCCESS);
    EXPECT_EQ(len, second.size() + 2);
    LPSTR list = nullptr;
    DWORD alen = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersA(ctx_, nullptr, reinterpret_cast<LPSTR>(&list), &alen),
              SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(list, alen), second + std::string(2, '\0'));
    EXPECT_EQ(SCardFreeMemory(ctx_, list), SCARD_S_SUCCESS);

    ASSERT_TRUE(SetEnvironmentVariableA("SELVAT_BRIDGE_READERS", "No Such Reader"));
    EXPECT_EQ(SCardListReadersA(ctx_, nullptr, nullptr, &len),
              static_cast<LONG>(0x8010002E));
    ASSERT_TRUE(SetEnvironmentVariableA("SELVAT_BRIDGE_READERS", nullptr));
    EXPECT_EQ(Readers().size(), 2u);
}
