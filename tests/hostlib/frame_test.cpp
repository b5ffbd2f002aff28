// The frame on the stand-alone host: FetchText on every path, the numeric argument rule,
// ReturnBytes, raised errors, nested calls, and the faults the stand-alone host must catch.

#include "bridge/simhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace selvat {
namespace {

// Carries what Probe got out to the test, since a handler has no return value and takes only the
// host and the block. The handle is kept only to tell 0 from non-zero: Probe has already freed it
// when a test looks at it.
struct Fetched {
  int32_t handle = 0;
  std::string bytes;      // lastTextLength + 1 bytes of the copy, terminator included
  int32_t length = 0;     // lastTextLength after the fetch
  int32_t blockSize = 0;
};
Fetched gFetched;

// Fetches parameter 0 and records what it got.
void Probe(HostBridge& host, const ParameterBlock& block) {
  // Cleared before the fetch, because an error raised inside FetchText ends the call there. The
  // test then sees the defaults and not the values of an earlier probe.
  gFetched = Fetched{};
  // The cast is unchecked, so Probe may only run through a StandaloneBridge. It is needed for
  // handleSize, which is reached through that bridge's host().
  StandaloneBridge& sb = static_cast<StandaloneBridge&>(host);
  const int32_t h = FetchText(host, block, 0);
  gFetched.handle = h;
  gFetched.length = lastTextLength;
  if (h) {
    gFetched.blockSize = sb.host().handleSize(h);
    // The block is read only while this lock is held. The scope ends before FreeHandle below, so
    // the handle is unlocked when it is freed.
    LockedHandle bytes(host, h);
    gFetched.bytes.assign(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<size_t>(gFetched.length) + 1);
  }
  // Also reached with h == 0, when the parameter was not text. Such calls are expected to end
  // without a fault.
  host.FreeHandle(h);
}

class Frame : public ::testing::Test {
 protected:
  // Runs Probe on one parameter. The sentinel goes into lastTextLength first, so a test can tell a
  // length that was never written from a fetched 0. The caller has already built the parameter, so
  // its handle is in both counts and they must match, also when the call ends in a raised error.
  CallRecord probe(const SlvParameter& p) {
    lastTextLength = kSentinel;
    const size_t before = sim.liveHandles();
    CallRecord r = bridge.call(Probe, SimHost::block({p}));
    EXPECT_EQ(sim.liveHandles(), before) << "a handle outlived the call";
    return r;
  }
  static constexpr int32_t kSentinel = 4242;
  SimHost sim;
  // Declared after sim because it is built from it: members are constructed in this order and
  // destroyed in reverse, so the bridge never outlives its host.
  StandaloneBridge bridge{sim};
};

TEST_F(Frame, FetchTextCopiesCharacterValuesWhole) {
  // The explicit length keeps the inner zeros, as building from the bare literal would stop after
  // "a". The 5 bytes and one terminator explain the block size of 6 expected below.
  const std::string zeros("a\0b\0c", 5);
  CallRecord r = probe(sim.text(zeros));
  ASSERT_TRUE(r.ok()) << Describe(r);
  EXPECT_EQ(gFetched.length, 5);
  EXPECT_EQ(gFetched.bytes, zeros + '\0');
  EXPECT_EQ(gFetched.blockSize, 6);

  // Empty text still gives a real block holding just the terminator, so its handle is non-zero.
  // That tells it apart from a value that is not text, which gives 0.
  r = probe(sim.text(""));
  ASSERT_TRUE(r.ok()) << Describe(r);
  EXPECT_EQ(gFetched.length, 0);
  EXPECT_EQ(gFetched.bytes, std::string(1, '\0'));
  EXPECT_EQ(gFetched.blockSize, 1);
}

TEST_F(Frame, FetchTextReadsMemoFields) {
  // The largest memo accepted. One byte more, 32768, raises the 32K error in
  // FetchTextRaisesTheHostsErrors.
  const std::string most(32767, 'm');
  CallRecord r = probe(sim.reference(sim.memo(1, "other field first")));
  ASSERT_TRUE(r.ok());
  r = probe(sim.reference(sim.memo(1, most)));
  ASSERT_TRUE(r.ok()) << Describe(r);
  EXPECT_EQ(gFetched.length, 32767);
  EXPECT_EQ(gFetched.bytes, most + '\0');

  const std::string zeros("\0x\0", 3);
  r = probe(sim.reference(sim.memo(2, zeros)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(gFetched.bytes, zeros + '\0');
}

TEST_F(Frame, FetchTextReadsCharacterVariables) {
  const std::string zeros("\0\x01\0", 3);
  sim.setText("v", zeros);
  CallRecord r = probe(sim.reference(sim.variable("v")));
  ASSERT_TRUE(r.ok()) << Describe(r);
  EXPECT_EQ(gFetched.length, 3);
  EXPECT_EQ(gFetched.bytes, zeros + '\0');
  EXPECT_EQ(gFetched.blockSize, 4);   // the loaded handle was resized for the terminating zero
}

// What is not text gives 0 and leaves lastTextLength as it was.
TEST_F(Frame, FetchTextGivesNothingForOtherValues) {
  sim.setInteger("n", 5);
  sim.setNumber("x", 2.5);
  sim.setLogical("b", true);
  const SlvParameter cases[] = {
      SimHost::integer(7),
      SimHost::number(3.5),
      SimHost::logical(true),
      SimHost::reference(sim.variable("n")),
      SimHost::reference(sim.variable("x")),
      SimHost::reference(sim.variable("b")),
  };
  for (const SlvParameter& p : cases) {
    CallRecord r = probe(p);
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(gFetched.handle, 0) << p.type;
    EXPECT_EQ(gFetched.length, kSentinel) << p.type;
  }
  // A parameter that was not passed, and one whose handle names no block.
  lastTextLength = kSentinel;
  // Called without probe, which always passes one parameter. That is why the sentinel is set by
  // hand here.
  ParameterBlock none = SimHost::block({});
  EXPECT_TRUE(bridge.call(Probe, none).ok());
  EXPECT_EQ(gFetched.handle, 0);
  SlvParameter dangling = sim.text("abc");
  // The type still says text, and only the handle is wrong. The real block stays allocated, so
  // probe's count of live handles is not disturbed.
  dangling.value.handle = 999999;
  EXPECT_TRUE(probe(dangling).ok());
  EXPECT_EQ(gFetched.handle, 0);
  EXPECT_EQ(lastTextLength, kSentinel);
}

TEST_F(Frame, FetchTextRaisesTheHostsErrors) {
  sim.setText("gone", "x");
  // A negative status comes back as the positive error number: -12 is raised as 12. The negative
  // memo offset follows the same pattern, -1234 giving 1234, and it wins over the size of -2 in
  // the same case, which alone would give "Invalid memo size".
  sim.setLoadStatus("gone", -12);
  struct Case {
    const char* what;
    SlvParameter param;
    int32_t number;
    const char* text;
  } cases[] = {
      {"memo of 32768 bytes", SimHost::reference(sim.memo(1, std::string(32768, 'm'))), 0,
       "Memo is too large for FPATH function--32K limit"},
      {"short memo read", SimHost::reference(sim.memoWith(9, "abcd", 0, 10)), 0,
       "Error reading memo field\n"},
      {"negative memo size", SimHost::reference(sim.memoWith(1, "abcd", 0, -1)), 0,
       "Invalid memo size\n"},
      {"negative memo offset", SimHost::reference(sim.memoWith(1, "abcd", -1234, -2)), 1234, ""},
      {"variable load status", SimHost::reference(sim.variable("gone")), 12, ""},
      {"unknown variable", SimHost::reference(sim.variable("nobody")), 12, ""},
  };
  for (const Case& c : cases) {
    CallRecord r = probe(c.param);
    EXPECT_TRUE(r.faults.empty()) << c.what << Describe(r);
    // A number of 0 in the table marks a case that must raise a text and not a number.
    if (c.number) {
      EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER) << c.what;
      EXPECT_EQ(r.errorNumber, c.number) << c.what;
    } else {
      EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << c.what;
      EXPECT_EQ(r.errorText, c.text) << c.what;
    }
    EXPECT_EQ(lastTextLength, kSentinel) << c.what << ": frame state changed by an error";
  }
}

TEST_F(Frame, FetchTextRaises182WithoutHandles) {
  sim.setText("v", "abc");
  const SlvParameter cases[] = {sim.text("abc"), SimHost::reference(sim.memo(1, "abc"))};
  for (const SlvParameter& p : cases) {
    // Refusal starts only after the cases are built, since sim.text needs a handle for its own
    // argument. It is switched off again with -1 straight after the call.
    sim.refuseHandlesAfter = 0;
    CallRecord r = probe(p);
    sim.refuseHandlesAfter = -1;
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
    EXPECT_EQ(r.errorNumber, 182);
    EXPECT_TRUE(r.faults.empty()) << Describe(r);
  }
}

// Numbers are cut toward zero and then reduced to their low 32 bits. So 4294967295.0, which is
// 2^32 - 1, has all 32 bits set and reads as -1, and 2^52 + 5 leaves 5. NaN and values too big for
// 64 bits give 0, while other types give kNoValue.
TEST(NumericArgument, FollowsTheRule) {
  SimHost sim;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    SlvParameter p;
    int32_t want;
  } cases[] = {
      {SimHost::integer(7), 7},
      {SimHost::integer(-9999), -9999},
      {SimHost::number(3.9), 3},
      {SimHost::number(-3.9), -3},
      {SimHost::number(4294967295.0), -1},
      {SimHost::number(-4294967297.0), -1},
      {SimHost::number(2147483648.0), INT32_MIN},
      {SimHost::number(4503599627370501.0), 5},        // 2^52 + 5
      {SimHost::number(9223372036854775808.0), 0},     // 2^63: beyond any 64-bit truncation
      {SimHost::number(1e300), 0},
      {SimHost::number(nan), 0},
      {SimHost::logical(true), kNoValue},
      {sim.text("12"), kNoValue},
      {SimHost::reference(sim.variable("n")), kNoValue},
  };
  for (const Case& c : cases) {
    ParameterBlock b = SimHost::block({c.p});
    EXPECT_EQ(NumericArgument(b, 0), c.want) << c.p.type << " " << c.p.value.real;
  }
  ParameterBlock one = SimHost::block({SimHost::integer(1)});
  EXPECT_EQ(NumericArgument(one, 1), kNoValue);   // not passed
  // The clamp matters because the count comes with the block: trusting 60000 would send a reader
  // past the end of records.
  one.count = 60000;                                // a count beyond the block is clamped
  EXPECT_EQ(ParameterCount(one), SLV_MAX_PARAMETERS);
}

// ---- raised errors -------------------------------------------------------------------------

bool gReached = false;

// Sets a result and leaves a fetched handle open before raising, so the test can show that the
// error overrides the result and that the bridge reclaims the handle.
void FetchThenRaise(HostBridge& host, const ParameterBlock& block) {
  const int32_t h = FetchText(host, block, 0);   // owned by the call, not freed here
  (void)h;
  host.ReturnInteger(1, 10);
  host.RaiseError(302);
  gReached = true;
}

// The string is static, so its life does not depend on how RaiseErrorText leaves the handler. The
// test expects it back cut to SLV_ERROR_TEXT_SIZE - 1 characters, which leaves room for the
// terminator.
void RaiseLongText(HostBridge& host, const ParameterBlock&) {
  static const std::string text(400, 'e');
  host.RaiseErrorText(text.c_str());
  gReached = true;
}

void Xor(HostBridge& host, const ParameterBlock& block) {
  host.ReturnInteger(IntegerArgument(host, block, 0) ^ IntegerArgument(host, block, 1), 10);
}

TEST_F(Frame, RaiseErrorEndsTheCallAndLeavesTheFrameIntact) {
  gReached = false;
  // Counted before the argument is made, unlike in probe, so the argument's own handle adds one
  // below.
  const size_t before = sim.liveHandles();
  CallRecord r = bridge.call(FetchThenRaise, SimHost::block({sim.text("hello")}));
  EXPECT_FALSE(gReached) << "code after RaiseError ran";
  EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
  EXPECT_EQ(r.errorNumber, 302);
  EXPECT_TRUE(r.faults.empty()) << Describe(r);   // the fetched handle was reclaimed, not leaked
  EXPECT_EQ(sim.liveHandles(), before + 1);        // only the argument itself
  EXPECT_EQ(lastTextLength, 5);                    // set by the fetch, untouched by the error
  EXPECT_TRUE(bridge.OwnedHandles().empty());
  EXPECT_EQ(sim.callDepth(), 0);

  r = bridge.call(RaiseLongText, SimHost::block({}));
  EXPECT_FALSE(gReached);
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, std::string(SLV_ERROR_TEXT_SIZE - 1, 'e'));

  // An ordinary call after two raised ones shows that the bridge still works: 5 ^ 3 is binary 101
  // ^ 011 = 110, which is 6.
  r = bridge.call(Xor, SimHost::block({SimHost::integer(5), SimHost::integer(3)}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result.integer, 6);
}

// A handler's host command runs a procedure that calls the library again, and that inner call
// raises: the outer call's handles and result are its own.
StandaloneBridge* gBridge = nullptr;
int32_t gOuterHandle = 0;
bool gOuterHandleLiveAfterCommand = false;

// ExecuteCommand runs the inner call to its end before it returns. If the clean-up after the inner
// error took every owned handle instead of the inner call's own, the outer handle would be dead at
// the check. gBridge must be set before this runs, as HostBridge alone is not used to ask about
// live handles.
void Outer(HostBridge& host, const ParameterBlock& block) {
  gOuterHandle = FetchText(host, block, 0);
  host.ExecuteCommand("DO Inner");
  gOuterHandleLiveAfterCommand = gBridge->host().handleLive(gOuterHandle);
  host.FreeHandle(gOuterHandle);
  host.ReturnLogical(1);
}

TEST_F(Frame, NestedCallsKeepTheirOwnScope) {
  gBridge = &bridge;
  CallRecord inner;
  // Runs while Outer is still active, so this bridge.call is nested in the one below. The inner
  // record is kept outside the lambda to be checked afterwards.
  sim.onCommand = [&](const std::string& c) {
    EXPECT_EQ(c, "DO Inner");
    inner = bridge.call(FetchThenRaise, SimHost::block({sim.text("inner text")}));
  };
  CallRecord r = bridge.call(Outer, SimHost::block({sim.text("outer")}));
  EXPECT_EQ(inner.status, SLV_CALL_ERROR_NUMBER);
  EXPECT_TRUE(gOuterHandleLiveAfterCommand);
  ASSERT_TRUE(r.ok()) << Describe(r);
  EXPECT_TRUE(r.result.logical);
  EXPECT_EQ(sim.commands, std::vector<std::string>{"DO Inner"});
}

// ---- ReturnBytes ---------------------------------------------------------------------------

std::string gBytes;
void ReturnSome(HostBridge& host, const ParameterBlock&) {
  ReturnBytes(host, gBytes.data(), static_cast<int32_t>(gBytes.size()));
}

TEST_F(Frame, ReturnBytesHandsOverAnyBytes) {
  // The cases cover no bytes at all, zeros with a high byte, and a length that would not fit in 16
  // bits: 70000 is above 65535.
  for (const std::string& bytes : {std::string(), std::string("\0\0\xFF", 3), std::string(70000, 'z')}) {
    gBytes = bytes;
    CallRecord r = bridge.call(ReturnSome, SimHost::block({}));
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(r.result.type, 'C');
    EXPECT_EQ(r.result.bytes, bytes);
  }
  // These calls pass no arguments, so any handle still alive would be a result block that was not
  // released.
  EXPECT_EQ(sim.liveHandles(), 0u);
  sim.refuseHandlesAfter = 0;
  CallRecord r = bridge.call(ReturnSome, SimHost::block({}));
  EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
  EXPECT_EQ(r.errorNumber, 182);
}

// ---- the faults the stand-alone host catches -----------------------------------------------

void FreesParameter(HostBridge& host, const ParameterBlock& b) { host.FreeHandle(b.records[0].value.handle); }
void ResizesParameter(HostBridge& host, const ParameterBlock& b) {
  host.ResizeHandle(b.records[0].value.handle, 100);
}
void Leaks(HostBridge& host, const ParameterBlock&) { host.NewHandle(8); }
void TwoResults(HostBridge& host, const ParameterBlock&) {
  host.ReturnInteger(1, 10);
  host.ReturnLogical(0);
}
// Reads through HandleData without LockHandle. The volatile keeps the compiler from dropping a
// read whose value is not used.
void ReadsUnlocked(HostBridge& host, const ParameterBlock& b) {
  volatile unsigned char c = *static_cast<unsigned char*>(host.HandleData(b.records[0].value.handle));
  (void)c;
}
void LeavesLocked(HostBridge& host, const ParameterBlock& b) { host.LockHandle(b.records[0].value.handle); }
// The length claims one byte more than the block of 4 holds.
void ResultTooLong(HostBridge& host, const ParameterBlock&) {
  HostValue v{};
  v.type = 'C';
  v.handle = host.NewHandle(4);
  v.length = 5;
  host.ReturnValue(v);
}
void ReturnsParameter(HostBridge& host, const ParameterBlock& b) { host.ReturnValue(b.records[0].value); }

TEST_F(Frame, StandaloneHostCatchesForbiddenHandling) {
  struct Case {
    FunctionHandler handler;
    const char* fault;
  } cases[] = {
      {FreesParameter, "freed handle"},
      {ResizesParameter, "resized handle"},
      {Leaks, "neither freed nor returned"},
      {TwoResults, "a second result"},
      {ReadsUnlocked, "while it was unlocked"},
      {LeavesLocked, "left locked"},
      {ResultTooLong, "does not fit"},
      {ReturnsParameter, "belongs to the host"},
  };
  // Each handler breaks one rule and must give exactly one fault, so a single mistake is not
  // reported twice. The argument is made afresh for each case, so that one handler's misuse cannot
  // affect the next.
  for (const Case& c : cases) {
    SlvParameter p = sim.text("abcd");
    CallRecord r = bridge.call(c.handler, SimHost::block({p}));
    ASSERT_EQ(r.faults.size(), 1u) << c.fault << Describe(r);
    EXPECT_NE(r.faults[0].find(c.fault), std::string::npos) << r.faults[0];
    EXPECT_TRUE(sim.handleLive(p.value.handle)) << c.fault;   // the host's handle survived
  }
}

// An unlocked block moves, so bytes kept from before the unlock are stale (ASan reports reads).
TEST_F(Frame, UnlockedBlocksMove) {
  const int32_t h = sim.newHandle(16);
  sim.lockHandle(h);
  // Kept only to compare addresses; it must not be read through once the handle is unlocked.
  void* first = sim.handleData(h);
  sim.unlockHandle(h);
  sim.lockHandle(h);
  EXPECT_NE(sim.handleData(h), first);
  // The table entry has to follow the move, as it holds the block's current address under the
  // handle's number. After the free it must be null.
  EXPECT_EQ(sim.handleTable()->blocks[h], sim.handleData(h));
  sim.unlockHandle(h);
  sim.freeHandle(h);
  EXPECT_EQ(sim.handleTable()->blocks[h], nullptr);
}

}  // namespace
}  // namespace selvat
