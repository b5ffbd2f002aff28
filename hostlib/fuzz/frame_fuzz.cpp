// libFuzzer target: random parameter blocks (types, lengths, handles, references, counts) for
// the bit and number functions and for FetchText and the numeric argument rule on every
// parameter, on the stand-alone bridge and through DispatchAPI. A rule the frame breaks (a
// leaked handle, bytes reached unlocked, two results, a host handle freed) aborts; ASan and
// UBSan catch reads and writes past a block.

#include "bridge/simhost.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace selvat;

const char* const kFunctions[] = {
    "BXOR",     "BOR",       "BAND",     "BNOT",    "BSHR",      "BSHL",      "CBITSET",
    "CBITCLEAR", "CBITTEST", "CBITS2LIST", "CLIST2BITS", "DBL2NUM", "NUM2DBL", "NUM2LONG",
    "FLOAT2NUM", "LONG2NUM", "INT2NUM",  "LONGINC", "ULONGSUM", "ULONG2NUM", "UINT2NUM"};
constexpr int kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// Every parameter through FetchText and the numeric argument rule.
void Probe(HostBridge& host, const ParameterBlock& block) {
  uint32_t sum = 0;
  for (int i = 0; i <= ParameterCount(block); ++i) {
    sum += static_cast<uint32_t>(NumericArgument(block, i));
    const int32_t h = FetchText(host, block, i);
    if (h) {
      const int32_t len = lastTextLength;
      {
        LockedHandle bytes(host, h);
        if (!bytes.data() || bytes.data()[len] != '\0') std::abort();
        for (int32_t k = 0; k < len; ++k) sum += bytes.data()[k];
      }
      host.FreeHandle(h);
    }
  }
  host.ReturnInteger(static_cast<int32_t>(sum), 10);
}

SlvParameter MakeParameter(FuzzedDataProvider& in, SimHost& sim) {
  switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
      return sim.text(in.ConsumeRandomLengthString(300));
    case 1:
      return SimHost::integer(in.ConsumeIntegral<int32_t>());
    case 2: {
      double d;
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      std::memcpy(&d, &bits, sizeof d);
      return SimHost::number(d, in.ConsumeIntegralInRange(-5, 40));
    }
    case 3:
      return SimHost::logical(in.ConsumeBool());
    case 4: {
      const int16_t area = in.ConsumeIntegralInRange<int16_t>(1, 3);
      const bool big = in.ConsumeBool() && in.ConsumeBool();
      std::string contents = big ? std::string(in.ConsumeIntegralInRange(32760, 32770), 'x')
                                 : in.ConsumeRandomLengthString(200);
      const int32_t offset = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int32_t>(INT32_MIN, 0);
      const int64_t size = in.ConsumeBool() ? -2 : in.ConsumeIntegralInRange<int64_t>(-3, 40000);
      return SimHost::reference(sim.memoWith(area, contents, offset, size));
    }
    case 5: {
      const std::string name = "v" + std::to_string(in.ConsumeIntegralInRange(0, 3));
      switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: sim.setText(name, in.ConsumeRandomLengthString(200)); break;
        case 1: sim.setInteger(name, in.ConsumeIntegral<int32_t>()); break;
        case 2: sim.setNumber(name, in.ConsumeFloatingPoint<double>()); break;
        case 3: sim.setLogical(name, in.ConsumeBool()); break;
        default:
          sim.setText(name, "");
          sim.setLoadStatus(name, in.ConsumeIntegral<int32_t>());
          break;
      }
      return SimHost::reference(sim.variable(name));
    }
    case 6: {
      // Raw bytes: any type letter, any work area and locator; a character value's handle
      // names no block (a host that lies about a live block's length is beyond the library).
      SlvParameter p;
      std::memset(&p, 0, sizeof p);
      const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof p);
      if (!raw.empty()) std::memcpy(&p, raw.data(), raw.size());
      if (p.type == 'C') p.value.handle = static_cast<int32_t>(0x40000000 | (p.value.handle & 0xFFFF));
      return p;
    }
    case 7: {
      // A live handle with a shorter declared length.
      SlvParameter p = sim.text(in.ConsumeRandomLengthString(100));
      p.value.length = in.ConsumeIntegralInRange(0, p.value.length);
      return p;
    }
    default: {
      SlvParameter p = sim.text(in.ConsumeRandomLengthString(20));
      p.value.length = in.ConsumeIntegralInRange<int32_t>(INT32_MIN, -1);
      return p;
    }
  }
}

void Check(const CallRecord& r, const char* how) {
  if (!r.faults.empty()) {
    std::fprintf(stderr, "%s: %s\n", how, Describe(r).c_str());
    std::abort();
  }
  if (r.status == SLV_CALL_FAULT) {
    std::fprintf(stderr, "%s: library fault %s\n", how, r.errorText.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  SimHost sim;
  StandaloneBridge bridge(sim);
  const int which = in.ConsumeIntegralInRange(0, kFunctionCount);
  FunctionHandler handler = which == kFunctionCount ? Probe : FindHandler(kFunctions[which]);
  if (!handler) std::abort();
  std::vector<SlvParameter> params;
  const int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) params.push_back(MakeParameter(in, sim));
  ParameterBlock block = SimHost::block(params);
  if (in.ConsumeBool()) block.count = in.ConsumeIntegral<uint16_t>();   // a count that lies
  const int32_t refuse = in.ConsumeIntegralInRange(-1, 3);

  sim.refuseHandlesAfter = refuse;
  Check(bridge.call(handler, block), "stand-alone");

  SlvBindRequest bind;
  std::memset(&bind, 0, sizeof bind);
  bind.size = sizeof bind;
  bind.service = SimHostService;
  bind.context = &sim;
  bind.handles = in.ConsumeBool() ? sim.handleTable() : nullptr;
  if (Dispatch(SLV_REQUEST_BIND, &bind) != SLV_INTERFACE_VERSION) std::abort();
  SlvCallRequest call;
  std::memset(&call, 0, sizeof call);
  call.size = sizeof call;
  call.handler = reinterpret_cast<SlvEntry>(handler);
  call.params = &block;
  sim.refuseHandlesAfter = refuse;
  sim.beginCall();
  if (Dispatch(SLV_REQUEST_CALL, &call) != SLV_OK) std::abort();
  Check(sim.endCall(call.status, call.errorNumber, call.errorText), "DispatchAPI");

  sim.releaseArguments();
  if (sim.liveHandles() != 0) std::abort();
  return 0;
}
