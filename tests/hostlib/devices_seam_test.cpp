// The device queries over made-up adapter lists and a recording smart-card service: which
// adapter is taken, what the PC/SC calls are handed (time-outs, reader records, share mode,
// disposition) and what is freed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/simhost.h"
#include "devices/device_system.h"

namespace {

using selvat::CallRecord;
using selvat::SimHost;
using selvat::devices::AdapterInfo;
using selvat::devices::DeviceOps;
using selvat::devices::ReaderState;

// The length is held apart from the bytes so that a case can claim more or fewer than it lists,
// such as length 2 with bytes 0, 0, 7.
struct Adapter {
  unsigned length;
  std::vector<uint8_t> address;
};

// One scenario: the answers the fake services give and a record of what they were asked. Assigning
// a new Fake() to the fixture's object starts a fresh scenario without moving it, so g stays
// valid.
struct Fake {
  std::vector<Adapter> adapters;
  uint32_t query_answer = 111;   // what the size query answers when there are adapters
  std::vector<uint32_t> sizes;   // sizes handed to the fetch
  std::vector<std::string> log;

  LONG establish = SCARD_S_SUCCESS, list = SCARD_S_SUCCESS, connect = SCARD_S_SUCCESS,
       attrib = SCARD_S_SUCCESS;
  // The explicit length 6 keeps the zeros inside the literal. With the closing zero the list is 7
  // bytes, which is why a test expects "list into 7".
  std::string readers = std::string("R0\0R1\0", 6) + '\0';
  // Calls past the end of this vector answer SCARD_S_SUCCESS, and calls past the end of
  // event_states report state 0, so an untouched Fake means no card.
  std::vector<LONG> status_answers;        // one per get_status_change
  std::vector<DWORD> event_states;         // event state of the first reader, per call
  // The size of timeouts is also the index of the next status call: clearing it makes the next
  // call count as the first again.
  std::vector<DWORD> timeouts, counts, first_current;
  std::vector<std::string> names;          // reader names of the first call
  std::string atr = "\x3B\x02\x14\x50";
  // Blocks handed out and not yet given back; TearDown expects 0. A fresh Fake() restarts the
  // count, so earlier scenarios in a test rely on the log to show their frees.
  int allocations = 0;
};
// The entries of kFake are lambdas without captures and reach the current scenario only through
// this pointer, so it must be set before any of them runs.
Fake* g = nullptr;

// Recognisable values: the release and disconnect entries compare what they receive with these, so
// a wrong handle shows up in the log.
const SCARDCONTEXT kContext = 0x1234;
const SCARDHANDLE kCard = 0x5678;

// The entries go by position, so their order must follow the members of DeviceOps.
const DeviceOps kFake = {
    [](AdapterInfo* buffer, uint32_t* size) -> uint32_t {
      const uint32_t need = uint32_t(g->adapters.size() * sizeof(AdapterInfo));
      // A null buffer asks for the size only. Without adapters the size is 0 and the answer is
      // kNoData, whatever query_answer holds.
      if (!buffer) {
        g->log.push_back("size query");
        *size = need;
        return need ? g->query_answer : selvat::devices::kNoData;
      }
      // Recorded before the size check, so that a fetch with too small a buffer is seen as well.
      g->sizes.push_back(*size);
      if (*size < need) return selvat::devices::kBufferOverflow;
      // Address bytes that a case does not list are therefore zero, not leftovers of the caller's
      // buffer.
      std::memset(buffer, 0, need);
      for (size_t i = 0; i < g->adapters.size(); ++i) {
        AdapterInfo& a = buffer[i];
        // The links point into the caller's own buffer, and the last record ends the chain with
        // null.
        a.Next = i + 1 < g->adapters.size() ? &buffer[i + 1] : nullptr;
        // The length is passed on unclamped, even 20, while the copy below stops at 8 bytes.
        a.AddressLength = g->adapters[i].length;
        for (size_t k = 0; k < g->adapters[i].address.size() && k < 8; ++k)
          a.Address[k] = g->adapters[i].address[k];
      }
      return 0;
    },
    [](DWORD scope, SCARDCONTEXT* context) -> LONG {
      g->log.push_back("establish " + std::to_string(scope));
      if (g->establish == SCARD_S_SUCCESS) *context = kContext;
      return g->establish;
    },
    [](SCARDCONTEXT context) -> LONG {
      // A wrong context gets a text of its own, so the exact log comparisons fail on it.
      g->log.push_back(context == kContext ? "release" : "release of another context");
      return SCARD_S_SUCCESS;
    },
    [](SCARDCONTEXT, char* readers, DWORD* length) -> LONG {
      if (g->list != SCARD_S_SUCCESS) {
        g->log.push_back("list fails");
        return g->list;
      }
      if (!readers) {
        g->log.push_back("list size");
        *length = DWORD(g->readers.size());
        return SCARD_S_SUCCESS;
      }
      // In this mode the readers argument is really the address of a pointer that receives a new
      // block. The marker has to be tested before the length is taken as a buffer size.
      if (*length == SCARD_AUTOALLOCATE) {
        g->log.push_back("list allocated");
        char* copy = static_cast<char*>(std::malloc(g->readers.size()));
        std::memcpy(copy, g->readers.data(), g->readers.size());
        *reinterpret_cast<char**>(readers) = copy;
        ++g->allocations;
        *length = DWORD(g->readers.size());
        return SCARD_S_SUCCESS;
      }
      g->log.push_back("list into " + std::to_string(*length));
      if (*length < g->readers.size()) return LONG(SCARD_E_INSUFFICIENT_BUFFER);
      std::memcpy(readers, g->readers.data(), g->readers.size());
      return SCARD_S_SUCCESS;
    },
    [](SCARDCONTEXT, DWORD timeout, ReaderState* states, DWORD count) -> LONG {
      // Taken before the push below, so the first call has index 0.
      const size_t call = g->timeouts.size();
      g->log.push_back("status");
      g->timeouts.push_back(timeout);
      g->counts.push_back(count);
      g->first_current.push_back(states[0].dwCurrentState);
      // Only the first call must start from SCARD_STATE_UNAWARE; a second one carries over the
      // state reported by the first.
      if (call == 0) {
        for (DWORD i = 0; i < count; ++i) {
          g->names.push_back(states[i].szReader);
          EXPECT_EQ(states[i].dwCurrentState, DWORD(SCARD_STATE_UNAWARE));
        }
      }
      // Only the first record gets an event state; the other readers' records stay as the caller
      // filled them.
      states[0].dwEventState = call < g->event_states.size() ? g->event_states[call] : 0;
      return call < g->status_answers.size() ? g->status_answers[call] : SCARD_S_SUCCESS;
    },
    [](SCARDCONTEXT, const char* reader, DWORD share, DWORD protocols, SCARDHANDLE* card,
       DWORD* active) -> LONG {
      g->log.push_back(std::string("connect ") + reader + " " + std::to_string(share) + " " +
                       std::to_string(protocols));
      if (g->connect != SCARD_S_SUCCESS) return g->connect;
      *card = kCard;
      *active = SCARD_PROTOCOL_T1;
      return SCARD_S_SUCCESS;
    },
    [](SCARDHANDLE, DWORD id, BYTE* value, DWORD* length) -> LONG {
      // The log tells which mode the caller chose, since the length is overwritten further down.
      g->log.push_back("attrib " + std::to_string(id) +
                       (*length == SCARD_AUTOALLOCATE ? " allocated" : " into buffer"));
      if (g->attrib != SCARD_S_SUCCESS) return g->attrib;
      BYTE* copy = static_cast<BYTE*>(std::malloc(g->atr.size()));
      std::memcpy(copy, g->atr.data(), g->atr.size());
      *reinterpret_cast<BYTE**>(value) = copy;
      ++g->allocations;
      *length = DWORD(g->atr.size());
      return SCARD_S_SUCCESS;
    },
    [](SCARDCONTEXT, const void* memory) -> LONG {
      g->log.push_back(memory ? "free" : "free of nothing");
      // Freeing null is logged under its own text and leaves the balance alone, so it cannot hide
      // a block that was never freed.
      if (memory) --g->allocations;
      std::free(const_cast<void*>(memory));
      return SCARD_S_SUCCESS;
    },
    [](SCARDHANDLE card, DWORD disposition) -> LONG {
      g->log.push_back("disconnect " + std::to_string(card == kCard) + " " +
                       std::to_string(disposition));
      return SCARD_S_SUCCESS;
    },
};

// Puts the fake table in place for each test and checks afterwards that service memory and host
// handles were all given back.
class DevicesSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &fake_;
    selvat::devices::set_device_ops(&kFake);
  }
  void TearDown() override {
    // The fake table is withdrawn before g is cleared, so no entry can run with a null g.
    selvat::devices::set_device_ops(nullptr);
    EXPECT_EQ(fake_.allocations, 0);
    // The arguments of the calls are released first, so that only handles left behind by the
    // functions themselves would be counted.
    host_.releaseArguments();
    EXPECT_EQ(host_.liveHandles(), 0u);
    g = nullptr;
  }
  // Expects success, so a test of a failing call has to go to bridge_ directly.
  CallRecord call(const char* name, std::vector<SlvParameter> args = {}) {
    CallRecord r = bridge_.call(selvat::FindHandler(name), SimHost::block(args));
    EXPECT_TRUE(r.ok()) << selvat::Describe(r);
    return r;
  }
  Fake fake_;
  SimHost host_;
  // Declared after host_, to which it is bound: members are built in this order and destroyed in
  // reverse.
  selvat::StandaloneBridge bridge_{host_};
};

// An adapter is passed over when its length is 0 or all bytes within its length are zero. In the
// third case that skips two adapters and yields the address starting with 0A.
TEST_F(DevicesSeam, MacAddressOfTheFirstAdapterWithOne) {
  struct Case {
    std::vector<Adapter> adapters;
    std::string address;
  } cases[] = {
      {{}, ""},
      {{{6, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}}}, "\x02\x11\x22\x33\x44\x55"},
      {{{0, {0x02, 0x11}}, {6, {0, 0, 0, 0, 0, 0}}, {6, {0x0A, 0, 0, 0, 0, 0x01}}},
       std::string("\x0A\0\0\0\0\x01", 6)},
      {{{6, {0, 0, 0, 0, 0, 0}}, {0, {}}}, ""},
      // Only the first length bytes count: a non-zero byte beyond them does not.
      {{{2, {0, 0, 7}}, {3, {0, 0, 7}}}, std::string("\0\0\x07", 3)},
      // At most 8 bytes, whatever the length says.
      {{{20, {1, 2, 3, 4, 5, 6, 7, 8}}}, "\x01\x02\x03\x04\x05\x06\x07\x08"},
  };
  for (const Case& c : cases) {
    fake_.adapters = c.adapters;
    fake_.sizes.clear();
    CallRecord r = call("MACADDRESS");
    EXPECT_EQ(r.result.type, 'C');
    // Compared as hexadecimal, so that a mismatch in zero or unprintable bytes can be read in the
    // failure message.
    EXPECT_EQ(selvat::HexBytes(r.result.bytes), selvat::HexBytes(c.address));
    // One fetch, into a buffer of exactly the reported size; none when there is no adapter.
    if (c.adapters.empty()) {
      EXPECT_TRUE(fake_.sizes.empty());
    } else {
      EXPECT_EQ(fake_.sizes, std::vector<uint32_t>{uint32_t(c.adapters.size() * sizeof(AdapterInfo))});
    }
  }
}

TEST_F(DevicesSeam, MacAddressEmptyWhenTheFetchFails) {
  fake_.adapters = {{6, {1, 2, 3, 4, 5, 6}}};
  fake_.query_answer = 111;
  // A list that grew between the query and the fetch: the fetch fails, the result is empty.
  static const DeviceOps growing = [] {
    // Only the adapter entry is replaced. The table is static because set_device_ops gets its
    // address and it must outlive this block.
    DeviceOps o = kFake;
    // Every fetch asks for more room than the size query reported, so repeating it would never
    // succeed.
    o.adapters_info = [](AdapterInfo* buffer, uint32_t* size) -> uint32_t {
      if (!buffer) {
        *size = sizeof(AdapterInfo);
        return 111;
      }
      *size = 2 * sizeof(AdapterInfo);
      return 111;
    };
    return o;
  }();
  selvat::devices::set_device_ops(&growing);
  CallRecord r = call("MACADDRESS");
  EXPECT_EQ(r.result.type, 'C');
  EXPECT_EQ(r.result.bytes, "");
}

// Seconds become milliseconds in unsigned 32-bit arithmetic, both calls get the same time-out.
TEST_F(DevicesSeam, ScardStatusTimeOuts) {
  // Worked out modulo 2^32: 4294968 * 1000 = 4294968000, less 4294967296 leaves 704; -1 becomes
  // 2^32 - 1000 = 4294966296. 4294967 is the largest count of seconds that does not wrap.
  struct Case {
    int32_t seconds;
    uint32_t ms;
  } cases[] = {{0, 0}, {5, 5000}, {-1, 4294966296u}, {4294967, 4294967000u},
               {4294968, 704}, {INT32_MAX, uint32_t(INT32_MAX) * 1000u}};
  for (const Case& c : cases) {
    fake_.timeouts.clear();
    CallRecord r = call("SCARDSTATUS", {SimHost::integer(c.seconds)});
    EXPECT_EQ(selvat::Describe(r), "I 0 (width 10)");
    // Two entries are expected because the fake reports no card, which leads to the second status
    // call.
    EXPECT_EQ(fake_.timeouts, (std::vector<DWORD>{c.ms, c.ms})) << c.seconds;
  }
}

TEST_F(DevicesSeam, ReaderCardPresentPaths) {
  using selvat::devices::reader_card_present;
  // No service.
  fake_.establish = LONG(SCARD_E_NO_SERVICE);
  // Only a missing service gives -1. No context was obtained, so the log must show no release.
  EXPECT_EQ(reader_card_present(0), -1);
  EXPECT_EQ(fake_.log, std::vector<std::string>{"establish " + std::to_string(SCARD_SCOPE_SYSTEM)});

  // No readers: 0, the context released.
  fake_ = Fake();
  fake_.list = LONG(SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(reader_card_present(0), 0);
  EXPECT_EQ(fake_.log.back(), "release");
  EXPECT_TRUE(fake_.timeouts.empty());

  // A card at once: one status call.
  fake_ = Fake();
  fake_.event_states = {SCARD_STATE_PRESENT | SCARD_STATE_CHANGED};
  EXPECT_EQ(reader_card_present(7), 1);
  EXPECT_EQ(fake_.timeouts.size(), 1u);
  EXPECT_EQ(fake_.names, (std::vector<std::string>{"R0", "R1"}));
  // The list is fetched in two steps here, size first and then a buffer of exactly 7 bytes, so
  // there is no service block to free.
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"establish 2", "list size", "list into 7",
                                                 "status", "release"}));

  // No card at first: the second call starts from the first's event state; a card then is 1.
  fake_ = Fake();
  fake_.event_states = {SCARD_STATE_EMPTY | SCARD_STATE_CHANGED, SCARD_STATE_PRESENT};
  EXPECT_EQ(reader_card_present(9), 1);
  // The whole event state is handed back, the SCARD_STATE_CHANGED bit included.
  EXPECT_EQ(fake_.first_current,
            (std::vector<DWORD>{SCARD_STATE_UNAWARE, SCARD_STATE_EMPTY | SCARD_STATE_CHANGED}));
  // ... and no card then is 0; a failing second call (time-out) is 0 as well.
  fake_ = Fake();
  fake_.event_states = {SCARD_STATE_EMPTY, SCARD_STATE_EMPTY};
  EXPECT_EQ(reader_card_present(9), 0);
  fake_ = Fake();
  fake_.status_answers = {SCARD_S_SUCCESS, LONG(SCARD_E_TIMEOUT)};
  // The second call reports a card and fails at once: the failure decides, and the result is 0.
  fake_.event_states = {SCARD_STATE_EMPTY, SCARD_STATE_PRESENT};
  EXPECT_EQ(reader_card_present(9), 0);
  // A failing first call: 0 without a second.
  fake_ = Fake();
  fake_.status_answers = {LONG(SCARD_E_TIMEOUT)};
  fake_.event_states = {SCARD_STATE_PRESENT};
  EXPECT_EQ(reader_card_present(9), 0);
  EXPECT_EQ(fake_.timeouts.size(), 1u);
}

// Up to 10 reader records, from the list as far as it reaches.
TEST_F(DevicesSeam, AtMostTenReaders) {
  std::string list;
  // Each name brings its own zero; the one added after the loop closes the list.
  for (int i = 0; i < 12; ++i) list += "Reader " + std::to_string(i) + '\0';
  fake_.readers = list + '\0';
  selvat::devices::reader_card_present(0);
  EXPECT_EQ(fake_.counts.front(), 10u);
  ASSERT_EQ(fake_.names.size(), 10u);
  EXPECT_EQ(fake_.names[9], "Reader 9");

  // A list without its closing zeros is read no further than its length.
  fake_ = Fake();
  fake_.readers = std::string("Only\0Cut", 8);
  selvat::devices::reader_card_present(0);
  // "Cut" has no zero within the 8 bytes, so it is not taken as a reader name.
  EXPECT_EQ(fake_.names, std::vector<std::string>{"Only"});
}

TEST_F(DevicesSeam, ScardAtrConnectsSharedAndLeavesTheCard) {
  CallRecord r = call("SCARDATR");
  EXPECT_EQ(selvat::HexBytes(r.result.bytes), "3B 02 14 50");
  const std::string attr = "attrib " + std::to_string(SCARD_ATTR_ATR_STRING) + " allocated";
  const std::string connect = "connect R0 " + std::to_string(SCARD_SHARE_SHARED) + " " +
                              std::to_string(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  const std::string leave = "disconnect 1 " + std::to_string(SCARD_LEAVE_CARD);
  // The order matters: the attribute block is freed, the card disconnected, the reader list freed
  // and the context released last. Only the first reader, R0, is tried.
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"establish 2", "list allocated", connect, attr,
                                                 "free", leave, "free", "release"}));

  // The attribute cannot be read: empty, and only the reader list is freed.
  fake_ = Fake();
  fake_.attrib = LONG(0x8010001F);
  r = call("SCARDATR");
  EXPECT_EQ(r.result.type, 'C');
  EXPECT_EQ(r.result.bytes, "");
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"establish 2", "list allocated", connect, attr,
                                                 leave, "free", "release"}));

  // No card: no disconnect.
  fake_ = Fake();
  fake_.connect = LONG(SCARD_E_NO_SMARTCARD);
  r = call("SCARDATR");
  EXPECT_EQ(r.result.bytes, "");
  // The reader list is still freed after a failed connect, and the attribute is never asked for.
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"establish 2", "list allocated", connect, "free",
                                                 "release"}));

  // No service, no readers.
  fake_ = Fake();
  fake_.establish = LONG(SCARD_E_NO_SERVICE);
  EXPECT_EQ(call("SCARDATR").result.bytes, "");
  EXPECT_EQ(fake_.log, std::vector<std::string>{"establish 2"});
  fake_ = Fake();
  fake_.list = LONG(SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(call("SCARDATR").result.bytes, "");
  // A failed listing allocated nothing, so the context is released without any free.
  EXPECT_EQ(fake_.log, (std::vector<std::string>{"establish 2", "list fails", "release"}));
}

// No value handle for the byte result: error 182, with every context, connection and block of
// the smart-card service already given back.
TEST_F(DevicesSeam, NoResultHandleIs182AndLeavesNothingOpen) {
  fake_.adapters = {{6, {1, 2, 3, 4, 5, 6}}};
  for (const char* name : {"MACADDRESS", "SCARDATR"}) {
    fake_.log.clear();
    // With 0 the host refuses the very first handle; -1 below lifts the limit again before the
    // results are checked.
    host_.refuseHandlesAfter = 0;
    CallRecord r = bridge_.call(selvat::FindHandler(name), SimHost::block({}));
    host_.refuseHandlesAfter = -1;
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER) << name << ": " << selvat::Describe(r);
    EXPECT_EQ(r.errorNumber, 182) << name;
    EXPECT_TRUE(r.faults.empty()) << selvat::Describe(r);
    EXPECT_EQ(fake_.allocations, 0) << name;
  }
  // The log was cleared for each name, so this looks at SCARDATR, the last one: its context was
  // released despite the error.
  EXPECT_EQ(fake_.log.back(), "release");
}

}  // namespace
