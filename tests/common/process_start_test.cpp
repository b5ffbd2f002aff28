// The process-start rules against a fake system: which files exist, what was started with
// which command line, how the current directory moved.
#include "common/process_start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using selvat::common::ProcessOps;

// The tests set this up and read it back through one ordered log, so comparing calls checks the
// order of steps as well as their arguments. Existence checks and reads of the current directory
// are not logged, so they never appear in an expected list.
struct FakeSystem {
  std::set<std::string> files;
  std::vector<std::string> calls;  // "create APP|CMD", "wait", "close", "cd DIR"
  std::set<std::string> enterable;
  std::string cwd = "C:\\work";
  bool refuse_create = false;
  uint32_t exit_code = 0;
  uint32_t cwd_answer_override = 0;  // nonzero: get_current_directory answers this
};
// The table holds plain function pointers with no context argument, so the fakes reach the current
// test's system through this pointer. It is null outside a running test of this fixture.
FakeSystem* g;

bool fake_exists(const char* p) { return g->files.count(p) != 0; }
bool fake_create(const char* app, char* cmd, void** process) {
  // Logged before the refusal, so a refused attempt can be told from one that was never made.
  g->calls.push_back(std::string("create ") + app + "|" + cmd);
  if (g->refuse_create) return false;
  *process = reinterpret_cast<void*>(0x1234);
  return true;
}
bool fake_wait(void* process, uint32_t* code) {
  // The number is only a marker and is never dereferenced. It shows that the handle given out by
  // create is the one waited on, and later closed.
  EXPECT_EQ(process, reinterpret_cast<void*>(0x1234));
  g->calls.push_back("wait");
  *code = g->exit_code;
  return true;
}
void fake_close(void* process) {
  EXPECT_EQ(process, reinterpret_cast<void*>(0x1234));
  g->calls.push_back("close");
}
uint32_t fake_getcwd(char* buffer, uint32_t capacity) {
  if (g->cwd_answer_override) return g->cwd_answer_override;
  // Too small a buffer is left unwritten and the answer counts the terminator; a successful answer
  // does not. For the seven characters of C:\work, capacity 7 answers 8 and capacity 8 answers 7.
  if (g->cwd.size() + 1 > capacity) return static_cast<uint32_t>(g->cwd.size() + 1);
  std::copy(g->cwd.begin(), g->cwd.end(), buffer);
  buffer[g->cwd.size()] = '\0';
  return static_cast<uint32_t>(g->cwd.size());
}
bool fake_setcwd(const char* p) {
  // Refused changes are logged too, which lets a test see an attempt to enter a directory that is
  // not enterable.
  g->calls.push_back(std::string("cd ") + p);
  if (!g->enterable.count(p)) return false;
  g->cwd = p;
  return true;
}
const ProcessOps kFake = {fake_exists, fake_create, fake_wait, fake_close, fake_getcwd, fake_setcwd};

class ProcessStart : public ::testing::Test {
 protected:
  void SetUp() override {
    g = &sys;
    selvat::common::set_process_ops(&kFake);
  }
  void TearDown() override {
    // The table is reset before the pointer is cleared, so the fakes are never installed while g
    // is null.
    selvat::common::set_process_ops(nullptr);
    g = nullptr;
  }
  FakeSystem sys;
};

std::string resolve(const char* program) {
  char out[selvat::common::kPathCapacity];
  // The fill leaves no terminator in the buffer, so a path that compares equal was terminated by
  // resolve_program itself.
  std::memset(out, '#', sizeof out);
  if (!selvat::common::resolve_program(program, out, sizeof out)) return "<none>";
  return out;
}

TEST_F(ProcessStart, ResolvesByTheRules) {
  sys.files = {".\\tool.com", ".\\tool.exe", ".\\run.bat", ".\\job.cmd", "C:\\bin\\app.exe",
               "C:\\bin\\app.bat", ".\\data.txt", "C:\\v1.2\\prog.exe", "D:prog.bat",
               "C:\\bin\\plain"};
  struct Case {
    const char* program;
    const char* want;
  } cases[] = {
      {"tool", ".\\tool.com"},             // .com before .exe
      {"run", ".\\run.bat"},               // .bat after missing .com/.exe
      {"job", ".\\job.cmd"},
      {"C:\\bin\\app", "C:\\bin\\app.exe"},
      {"data.txt", ".\\data.txt"},         // an extension is taken as given
      {"tool.exe", ".\\tool.exe"},
      {"C:\\v1.2\\prog", "C:\\v1.2\\prog.exe"},  // a dot in a folder is no extension
      {"D:prog", "D:prog.bat"},            // after the colon
      {"C:\\bin\\plain", "<none>"},         // no extension and none of the four exists
      {"missing", "<none>"},
      {"missing.exe", "<none>"},
      {"", "<none>"},
      {nullptr, "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve(c.program), c.want) << (c.program ? c.program : "(null)");
}

TEST_F(ProcessStart, ResolvedPathMustFit) {
  // 253 characters of folder + "\a.exe" = 259 characters: fits 260 bytes; one more does not,
  // and is never cut.
  const std::string folder = "C:\\" + std::string(250, 'd');
  sys.files = {folder + "\\a.exe", folder + "\\b.exe"};
  EXPECT_EQ(resolve((folder + "\\a").c_str()), folder + "\\a.exe");  // 259 characters fit
  const std::string longer = "C:\\" + std::string(251, 'd');
  // The file exists, so length is the only reason left to refuse it: 254 characters of folder and
  // 6 of name make 260, or 261 bytes with the terminator.
  sys.files.insert(longer + "\\a.exe");
  EXPECT_EQ(resolve((longer + "\\a").c_str()), "<none>");  // 260 characters do not
}

// A blank or a tab in the program's path brings quotes. One blank joins the arguments, which keep
// their own, so " lead" ends up after two.
TEST_F(ProcessStart, CommandLine) {
  struct Case {
    const char* program;
    const char* args;
    const char* want;
  } cases[] = {
      {"prog", "a b  \"c\"", "prog a b  \"c\""},  // arguments unchanged
      {"prog", "", "prog"},                       // no blank for empty arguments
      {"prog", nullptr, "prog"},
      {"C:\\Мед Офис\\~Kvlm.exe", "-x", "\"C:\\Мед Офис\\~Kvlm.exe\" -x"},
      {"C:\\a\tb\\p", "", "\"C:\\a\tb\\p\""},
      {"C:\\dir\\p.exe", " lead", "C:\\dir\\p.exe  lead"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selvat::common::command_line(c.program, c.args), c.want) << c.program;
}

TEST_F(ProcessStart, StartsWaitsAndCloses) {
  sys.files = {".\\job.exe"};
  sys.exit_code = 7;
  auto r = selvat::common::start_program("job", "1 2", true);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.waited);
  EXPECT_EQ(r.exit_code, 7u);
  // The application is the resolved path, while the command line keeps the name as the caller
  // wrote it.
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"create .\\job.exe|job 1 2", "wait", "close"}));

  sys.calls.clear();
  r = selvat::common::start_program("job", "", false);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.waited);
  // The handle is closed even when nobody waits for the process.
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"create .\\job.exe|job", "close"}));
}

TEST_F(ProcessStart, NothingStartedWhenMissingOrRefused) {
  auto r = selvat::common::start_program("nothing", "", true);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(sys.calls.empty());

  sys.files = {".\\job.exe"};
  sys.refuse_create = true;
  r = selvat::common::start_program("job", "", true);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"create .\\job.exe|job"}));  // no wait, no close
}

TEST_F(ProcessStart, RunInDirectoryRestoresDriveThenDirectory) {
  sys.files = {".\\job.exe"};
  // The fake compares whole strings, so the bare drive needs its own entry beside the full
  // directory.
  sys.enterable = {"D:\\data", "C:", "C:\\work"};
  auto r = selvat::common::run_in_directory("job", "", "D:\\data");
  EXPECT_TRUE(r.started);
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"cd D:\\data", "create .\\job.exe|job", "wait",
                                                 "close", "cd C:", "cd C:\\work"}));
  EXPECT_EQ(sys.cwd, "C:\\work");
}

TEST_F(ProcessStart, RunInDirectoryIgnoresABadDirectoryAndRestoresWhenNothingStarted) {
  sys.enterable = {"C:", "C:\\work"};
  auto r = selvat::common::run_in_directory("job", "", "Q:\\nowhere");
  EXPECT_FALSE(r.started);
  // No create appears because no file exists. Both steps back are still made, although the
  // directory never changed.
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"cd Q:\\nowhere", "cd C:", "cd C:\\work"}));

  sys.calls.clear();
  r = selvat::common::run_in_directory("job", "", "");  // empty: not entered at all
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"cd C:", "cd C:\\work"}));
}

TEST_F(ProcessStart, RunInDirectoryWithoutANotedDirectoryMovesNothingBack) {
  sys.files = {".\\job.exe"};
  sys.enterable = {"D:\\data"};
  sys.cwd_answer_override = 300;  // the current directory does not fit 260 bytes
  selvat::common::run_in_directory("job", "", "D:\\data");
  // C:\work is not enterable here, but an attempt to return would still have been logged, so the
  // list proves that none was made.
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"cd D:\\data", "create .\\job.exe|job", "wait",
                                                 "close"}));
}

}  // namespace
