// The DispatchAPI protocol in-process, with the stand-alone host behind the service entry.

#include "bridge/simhost.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace selvat {
namespace {

// The request only borrows sim: its address travels as the context, so sim must outlive every
// Dispatch made under this bind. With shareTable false the handle table pointer is null, which
// makes the library reach handle data through the service operation instead.
SlvBindRequest BindRequest(SimHost& sim, bool shareTable) {
  SlvBindRequest r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.service = SimHostService;
  r.context = &sim;
  r.handles = shareTable ? sim.handleTable() : nullptr;
  return r;
}

// Two results are kept apart here. Dispatch must answer SLV_OK even when the function raises an
// error, because that answer covers only the request; the function's own outcome comes back in
// r.status and is merged into the record by endCall. beginCall has to come first so that the
// record covers this call alone.
CallRecord Call(SimHost& sim, SlvEntry handler, const ParameterBlock* block) {
  SlvCallRequest r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.handler = handler;
  r.params = block;
  sim.beginCall();
  EXPECT_EQ(Dispatch(SLV_REQUEST_CALL, &r), SLV_OK);
  EXPECT_EQ(r.errorText[SLV_ERROR_TEXT_SIZE - 1], '\0');
  return sim.endCall(r.status, r.errorNumber, r.errorText);
}

SlvEntry Entry(FunctionHandler h) { return reinterpret_cast<SlvEntry>(h); }

// An unknown name records a test failure and gives null, which Dispatch then refuses with
// SLV_E_HANDLER rather than calling it.
SlvEntry ByName(const char* name) {
  const SlvRegistrationTable& t = RegistrationTable();
  for (int16_t i = 0; i < t.count; ++i) {
    if (std::strcmp(t.records[i].name, name) == 0) return t.records[i].handler;
  }
  ADD_FAILURE() << name << " is not registered";
  return nullptr;
}

void Throws(HostBridge&, const ParameterBlock&) { throw std::runtime_error("broken invariant"); }
void NoMemory(HostBridge&, const ParameterBlock&) { throw std::bad_alloc(); }
// Raises a text longer than the request's error buffer, to show that it arrives cut to
// SLV_ERROR_TEXT_SIZE - 1 characters with the closing zero kept.
void LongText(HostBridge& host, const ParameterBlock&) {
  static const std::string text(1000, 't');
  host.RaiseErrorText(text.c_str());
}

// Requests before the bind are refused; then the bind answers 5000 and the table.
TEST(Dispatch, BindsAndRefusesMalformedRequests) {
  // A call request carries no binding of its own, so the SLV_E_UNBOUND check depends on nothing in
  // this process having bound earlier. The handler is set, which leaves the absent bind as the
  // reason for the refusal.
  SimHost sim;
  SlvCallRequest call;
  std::memset(&call, 0, sizeof call);
  call.size = sizeof call;
  call.handler = Entry(Throws);
  EXPECT_EQ(Dispatch(SLV_REQUEST_CALL, &call), SLV_E_UNBOUND);

  SlvBindRequest bind = BindRequest(sim, true);
  EXPECT_EQ(Dispatch(SLV_REQUEST_BIND, nullptr), SLV_E_REQUEST);
  EXPECT_EQ(Dispatch(99, &bind), SLV_E_REQUEST);
  bind.size = sizeof bind - 1;
  EXPECT_EQ(Dispatch(SLV_REQUEST_BIND, &bind), SLV_E_SIZE);
  bind.size = sizeof bind;
  // A successful bind answers the interface version, not SLV_OK.
  ASSERT_EQ(Dispatch(SLV_REQUEST_BIND, &bind), SLV_INTERFACE_VERSION);
  EXPECT_EQ(bind.version, 5000);
  ASSERT_NE(bind.table, nullptr);
  EXPECT_EQ(bind.table, &RegistrationTable());
  EXPECT_EQ(bind.table->next, nullptr);
  EXPECT_GE(bind.table->count, 21);

  call.handler = nullptr;
  EXPECT_EQ(Dispatch(SLV_REQUEST_CALL, &call), SLV_E_HANDLER);
  // The handler is still null here, so SLV_E_SIZE also shows that the size is checked before the
  // handler.
  call.size = 8;
  EXPECT_EQ(Dispatch(SLV_REQUEST_CALL, &call), SLV_E_SIZE);
}

TEST(Dispatch, CallsAndReportsEveryOutcome) {
  for (bool shareTable : {true, false}) {
    SimHost sim;
    // Each round has its own SimHost, so it must bind again: the earlier context is gone once its
    // round ends.
    SlvBindRequest bind = BindRequest(sim, shareTable);
    ASSERT_EQ(Dispatch(SLV_REQUEST_BIND, &bind), SLV_INTERFACE_VERSION);

    ParameterBlock b = SimHost::block({SimHost::integer(5), SimHost::integer(3)});
    // 5 is 0101 and 3 is 0011, so the exclusive or is 0110, which is 6.
    CallRecord r = Call(sim, ByName("BXOR"), &b);
    ASSERT_TRUE(r.ok()) << Describe(r);
    EXPECT_EQ(Describe(r), "I 6 (width 10)");

    // The fetch path of a memo field goes through HandleData: by the shared table or the
    // service operation.
    b = SimHost::block({SimHost::reference(sim.memo(1, "1-3,7"))});
    // Number n sets bit n-1, lowest byte first: 1, 2, 3 and 7 give 1 + 2 + 4 + 64 = 71, hex 47,
    // the letter G.
    r = Call(sim, ByName("CLIST2BITS"), &b);
    EXPECT_EQ(Describe(r), "C 4 \"G\\x00\\x00\\x00\" [47 00 00 00]") << shareTable;

    b = SimHost::block({SimHost::logical(true)});
    r = Call(sim, ByName("LONG2NUM"), &b);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
    EXPECT_EQ(r.errorNumber, 302);

    b = SimHost::block({SimHost::reference(sim.memo(2, std::string(40000, 'x')))});
    r = Call(sim, ByName("LONG2NUM"), &b);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
    EXPECT_EQ(r.errorText, "Memo is too large for FPATH function--32K limit");

    r = Call(sim, Entry(LongText), nullptr);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
    EXPECT_EQ(r.errorText.size(), static_cast<size_t>(SLV_ERROR_TEXT_SIZE - 1));

    r = Call(sim, Entry(Throws), nullptr);
    EXPECT_EQ(r.status, SLV_CALL_FAULT);
    EXPECT_EQ(r.errorText, "broken invariant");

    r = Call(sim, Entry(NoMemory), nullptr);
    EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
    EXPECT_EQ(r.errorNumber, 182);

    // No parameter block at all: a function that needs one reports the missing argument.
    r = Call(sim, ByName("BNOT"), nullptr);
    EXPECT_EQ(r.errorNumber, 302);

    // Once the arguments are released, a handle still alive would be one that a called function
    // left behind, on the error paths as well.
    sim.releaseArguments();
    EXPECT_EQ(sim.liveHandles(), 0u);
  }
}

// ---- events --------------------------------------------------------------------------------

int32_t Translate(HostBridge& host, uint32_t window, EventRecord& e) {
  if (e.kind != 17) return 0;
  if (window == 66) host.RaiseError(1234);
  e.message = 'q';
  host.ExecuteCommand("CLEAR TYPEAHEAD");
  return 1;
}
// Install returns nothing, so the id of the handler leaves it through this variable.
int32_t gInstalled = 0;
void Install(HostBridge& host, const ParameterBlock&) { gInstalled = host.InstallEventHandler(Translate); }

TEST(Dispatch, CallsInstalledEventHandlers) {
  SimHost sim;
  SlvBindRequest bind = BindRequest(sim, true);
  ASSERT_EQ(Dispatch(SLV_REQUEST_BIND, &bind), SLV_INTERFACE_VERSION);
  ASSERT_TRUE(Call(sim, Entry(Install), nullptr).ok());
  ASSERT_EQ(sim.events.size(), 1u);
  EXPECT_EQ(sim.events[0].id, gInstalled);
  EXPECT_NE(gInstalled, 0);

  SlvEventRecord ev;
  std::memset(&ev, 0, sizeof ev);
  ev.kind = 17;
  ev.message = 0xE9;
  SlvEventRequest r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.handler = sim.events[0].handler;
  r.window = 5;
  r.event = &ev;
  ASSERT_EQ(Dispatch(SLV_REQUEST_EVENT, &r), SLV_OK);
  EXPECT_EQ(r.status, SLV_CALL_DONE);
  EXPECT_EQ(r.result, 1);
  const uint32_t message = ev.message;
  EXPECT_EQ(message, static_cast<uint32_t>('q'));
  EXPECT_EQ(sim.commands, std::vector<std::string>{"CLEAR TYPEAHEAD"});

  r.window = 66;   // this handler raises there
  ev.message = 0xE9;
  ASSERT_EQ(Dispatch(SLV_REQUEST_EVENT, &r), SLV_OK);
  EXPECT_EQ(r.status, SLV_CALL_ERROR_NUMBER);
  EXPECT_EQ(r.errorNumber, 1234);
  // The same request held 1 from the previous event, so this also proves that Dispatch resets the
  // result when the handler raises.
  EXPECT_EQ(r.result, 0);
  r.event = nullptr;
  EXPECT_EQ(Dispatch(SLV_REQUEST_EVENT, &r), SLV_E_HANDLER);
}

// A host command's procedure calls the library again through DispatchAPI before the command
// returns.
void RunsCommand(HostBridge& host, const ParameterBlock& block) {
  // The handle h stays valid across the nested call, but lastTextLength is shared: it is 2 for
  // "xy" after this fetch and 7 once the nested call has fetched "abcdefg". A function that needs
  // its own length must save it before running a command.
  const int32_t h = FetchText(host, block, 0);
  host.ExecuteCommand("DO Nested");
  const int32_t len = lastTextLength;   // the nested call fetched a text of its own
  host.FreeHandle(h);
  host.ReturnInteger(len, 10);
}

TEST(Dispatch, AllowsNestedCallsFromHostCommands) {
  SimHost sim;
  SlvBindRequest bind = BindRequest(sim, true);
  ASSERT_EQ(Dispatch(SLV_REQUEST_BIND, &bind), SLV_INTERFACE_VERSION);
  CallRecord inner;
  // Runs while the outer Call is still open, so beginCall and endCall must nest without mixing the
  // two records.
  sim.onCommand = [&](const std::string&) {
    ParameterBlock b = SimHost::block({sim.text("abcdefg")});
    inner = Call(sim, ByName("LONG2NUM"), &b);
  };
  ParameterBlock b = SimHost::block({sim.text("xy")});
  CallRecord outer = Call(sim, Entry(RunsCommand), &b);
  ASSERT_TRUE(inner.ok()) << Describe(inner);
  // Only the first four of the seven bytes count, lowest first: 97 + 98 * 256 + 99 * 65536 + 100 *
  // 16777216.
  EXPECT_EQ(inner.result.real, 1684234849.0);   // "abcd"
  ASSERT_TRUE(outer.ok()) << Describe(outer);
  EXPECT_EQ(outer.result.integer, 7);
}

}  // namespace
}  // namespace selvat
