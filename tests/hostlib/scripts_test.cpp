// The case scripts (scripts/*.slv) through the harness: stand-alone, in-process DispatchAPI, and
// the library file loaded as the host loads it.

#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using selvat::harness::Harness;

std::string LibraryBesideProgram() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1) + "selvat.fll";
#else
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.find_last_of('/') + 1) + "libselvat_fll.so";
#endif
}

enum class Mode { Standalone, Dispatch, LibraryFile };

void Bind(Harness& h, Mode mode) {
  std::string why;
  switch (mode) {
    case Mode::Standalone:
      h.useStandalone();
      break;
    case Mode::Dispatch:
      h.useEntry([](int32_t request, void* data) -> int32_t { return selvat::Dispatch(request, data); });
      break;
    case Mode::LibraryFile:
      ASSERT_TRUE(h.load(LibraryBesideProgram(), &why)) << why;
      break;
  }
  ASSERT_TRUE(h.bind(&why)) << why;
}

struct Run {
  Mode mode;
  const char* script;
};

std::string RunName(const ::testing::TestParamInfo<Run>& info) {
  static const char* const modes[] = {"Standalone", "Dispatch", "LibraryFile"};
  std::string s = info.param.script;
  return s.substr(0, s.find('.')) + "_" + modes[static_cast<int>(info.param.mode)];
}

class Scripts : public ::testing::TestWithParam<Run> {};

TEST_P(Scripts, EveryCaseGivesItsResult) {
  std::ostringstream out;
  int calls = 0;
  {
    Harness h(out);
    Bind(h, GetParam().mode);
    if (HasFatalFailure()) return;
    std::ifstream in(std::string(SELVAT_SCRIPTS) + "/" + GetParam().script, std::ios::binary);
    ASSERT_TRUE(in) << GetParam().script;
    EXPECT_EQ(h.runScript(in, GetParam().script), 0) << out.str();
    // Every handle a call made was freed or handed over, error paths included.
    h.host.releaseArguments();
    EXPECT_EQ(h.host.liveHandles(), 0u) << out.str();
    EXPECT_TRUE(h.host.faults.empty());
  }
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) calls += l.find(") = ") != std::string::npos;
  EXPECT_GT(calls, 20) << "the script ran too few calls";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Scripts,
    ::testing::Values(Run{Mode::Standalone, "bits.slv"}, Run{Mode::Dispatch, "bits.slv"},
                      Run{Mode::LibraryFile, "bits.slv"}, Run{Mode::Standalone, "frame.slv"},
                      Run{Mode::Dispatch, "frame.slv"}, Run{Mode::LibraryFile, "frame.slv"}),
    RunName);

// The expectations can fail: a wrong one is counted, and so is a fault.
TEST(Harness, CountsAWrongExpectation) {
  std::ostringstream out;
  Harness h(out);
  Bind(h, Mode::LibraryFile);
  if (HasFatalFailure()) return;
  EXPECT_EQ(h.runLine("call BXOR 5 3 => I 6 (width 10)"), 0) << out.str();
  EXPECT_EQ(h.runLine("call BXOR 5 3 => I 7 (width 10)"), 1) << out.str();
  EXPECT_EQ(h.failures(), 1);
}

// Without DispatchAPI (stand-alone mode) a benchmark through it is a script error, not a crash;
// the stand-alone one still runs.
TEST(Harness, BenchWithoutDispatchIsAFailure) {
  std::ostringstream out;
  Harness h(out);
  Bind(h, Mode::Standalone);
  if (HasFatalFailure()) return;
  EXPECT_EQ(h.runLine("bench BXOR 3 5 3"), 1) << out.str();
  EXPECT_EQ(h.runLine("bench-direct BXOR 3 5 3"), 0) << out.str();
  EXPECT_EQ(h.failures(), 1);
}

// A FoxPro procedure run by a host command may call the library again before the command
// returns; the harness maps "DO name" to a script procedure.
TEST(Harness, RunsProcedureOfAHostCommand) {
  std::ostringstream out;
  Harness h(out);
  Bind(h, Mode::LibraryFile);
  if (HasFatalFailure()) return;
  h.runLine("proc Inner");
  h.runLine("call BAND 12 10 => I 8 (width 10)");
  h.runLine("end");
  h.runCommand("DO Inner");
  EXPECT_EQ(h.failures(), 0) << out.str();
  EXPECT_NE(out.str().find("BAND(12, 10) = I 8"), std::string::npos) << out.str();
}

}  // namespace

// The library's own DispatchAPI, binding with a table of the test's instead of its own.
template <const SlvRegistrationTable* Table>
int32_t SLV_CDECL EntryWithTable(int32_t request, void* data) {
  const int32_t rc = selvat::Dispatch(request, data);
  if (request == SLV_REQUEST_BIND && rc == SLV_INTERFACE_VERSION) {
    static_cast<SlvBindRequest*>(data)->table = Table;
  }
  return rc;
}

// The harness calls the load function (count -2) once after the bind and the unload function
// (count -3) once at the end, as the run time does.
namespace loading {
int loads = 0, unloads = 0;
void OnLoad(selvat::HostBridge&, const selvat::ParameterBlock&) { ++loads; }
void OnUnload(selvat::HostBridge&, const selvat::ParameterBlock&) { ++unloads; }
const SlvFunctionRecord kRecords[] = {
    {"ONLOAD", reinterpret_cast<SlvEntry>(OnLoad), -2, ""},
    {"ONUNLOAD", reinterpret_cast<SlvEntry>(OnUnload), -3, ""},
};
const SlvRegistrationTable kTable = {nullptr, 2, kRecords};
const SlvDispatchEntry Entry = EntryWithTable<&kTable>;
}  // namespace loading

TEST(Harness, CallsTheLoadAndUnloadFunctions) {
  std::ostringstream out;
  {
    Harness h(out);
    h.useEntry(loading::Entry);
    std::string why;
    ASSERT_TRUE(h.bind(&why)) << why;
    EXPECT_EQ(loading::loads, 1);
    EXPECT_EQ(loading::unloads, 0);
  }
  EXPECT_EQ(loading::loads, 1);
  EXPECT_EQ(loading::unloads, 1);
}

// A library whose unload function leaves an event handler installed is about to be unmapped
// with it: the harness counts that as a failure.
namespace leaving {
int32_t Handler(selvat::HostBridge&, uint32_t, selvat::EventRecord&) { return 0; }
void OnLoad(selvat::HostBridge& host, const selvat::ParameterBlock&) {
  host.InstallEventHandler(Handler);
}
void OnUnload(selvat::HostBridge&, const selvat::ParameterBlock&) {}
const SlvFunctionRecord kRecords[] = {
    {"ONLOAD", reinterpret_cast<SlvEntry>(OnLoad), -2, ""},
    {"ONUNLOAD", reinterpret_cast<SlvEntry>(OnUnload), -3, ""},
};
const SlvRegistrationTable kTable = {nullptr, 2, kRecords};
const SlvDispatchEntry Entry = EntryWithTable<&kTable>;
}  // namespace leaving

TEST(Harness, HandlerLeftAfterUnloadIsAFault) {
  std::ostringstream out;
  Harness h(out);
  h.useEntry(leaving::Entry);
  std::string why;
  ASSERT_TRUE(h.bind(&why)) << why;
  EXPECT_EQ(h.runLine("events"), 0);
  EXPECT_NE(out.str().find("events 1"), std::string::npos) << out.str();
  EXPECT_EQ(h.failures(), 0);
  h.unload();
  EXPECT_EQ(h.failures(), 1);
  EXPECT_NE(out.str().find("FAULT: 1 event handler(s) still installed after ONUNLOAD"),
            std::string::npos)
      << out.str();
}
