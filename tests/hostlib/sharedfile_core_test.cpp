// The shared-file core: the order of the system calls (with failing ones put in) and real
// files. Locks between processes: sharedfile_functions_test.cpp.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/simhost.h"
#include "sharedfile/shared_file.h"
#include "sharedfile_procs.h"

#include <cmath>
#include <limits>

using namespace selvat::sharedfile;
using namespace sharedfile_test;

namespace {

// ---- the calls, with failures put in ---------------------------------------------------------

// A recording table: every call is logged; the call named in fail_at fails.
struct Recorder {
  std::string log;
  std::string fail_at;      // "seek", "seek2" (the repositioning), "lock", "read", "write", "close"
  int seeks = 0;
  int read_result = -2;     // -2: the count asked for
  int write_result = -2;    // -2: the count asked for (a short write: fewer)
  std::vector<uint8_t> written;
};
// The entries of FileOps are plain function pointers and carry no state of their own, so the fakes
// reach the current recorder through this global. It is valid only between SetUp and TearDown.
Recorder* g_rec = nullptr;

void note(const std::string& s) {
  if (!g_rec->log.empty()) g_rec->log += ' ';
  g_rec->log += s;
}
int fake_open(const char*) { note("open"); return g_rec->fail_at == "open" ? -1 : 7; }
long fake_seek(int, long off) {
  note("seek(" + std::to_string(off) + ")");
  ++g_rec->seeks;
  if (g_rec->fail_at == "seek" && g_rec->seeks == 1) return -1;
  if (g_rec->fail_at == "seek2" && g_rec->seeks == 2) return -1;
  return off;
}
int fake_lock(int, long n) { note("lock(" + std::to_string(n) + ")"); return g_rec->fail_at == "lock" ? -1 : 0; }
int fake_unlock(int, long n) { note("unlock(" + std::to_string(n) + ")"); return 0; }
int fake_read(int, void* buf, unsigned n) {
  note("read(" + std::to_string(n) + ")");
  if (g_rec->fail_at == "read") return -1;
  int r = g_rec->read_result == -2 ? int(n) : g_rec->read_result;
  std::memset(buf, 'x', size_t(r));
  return r;
}
int fake_write(int, const void* buf, unsigned n) {
  note("write(" + std::to_string(n) + ")");
  if (g_rec->fail_at == "write") return -1;
  const int r = g_rec->write_result == -2 ? int(n) : g_rec->write_result;
  if (r > 0) g_rec->written.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + r);
  return r;
}
int fake_close(int) { note("close"); return g_rec->fail_at == "close" ? -1 : 0; }
const FileOps kFake = {fake_open, fake_seek, fake_lock, fake_unlock, fake_read, fake_write, fake_close};

class SharedFileCalls : public ::testing::Test {
 protected:
  // The recorder is set before the table is installed, so no fake can run without one.
  void SetUp() override {
    g_rec = &rec;
    set_file_ops(&kFake);
  }
  // Undone in the reverse order. The real calls have to be back afterwards, because the
  // SharedFileReal tests run in the same program.
  void TearDown() override {
    set_file_ops(nullptr);
    g_rec = nullptr;
  }
  Recorder rec;
};

// Lock and unlock take a length but no offset: they work from the current file position. Reading
// 10 bytes at 5 leaves the position at 15, so the code must seek back to 5 before unlocking, or it
// would address [15, 25) and leave [5, 15) locked.
TEST_F(SharedFileCalls, ReadTakesExactlyItsRangeAndUnlocksFromTheSameOffset) {
  const struct {
    int32_t offset, count;
    const char* fail_at;
    int read_result;
    int32_t n;
    const char* calls;
  } cases[] = {
      {5, 10, "", -2, 10, "seek(5) lock(10) read(10) seek(5) unlock(10)"},
      // Past the end: fewer bytes, the full range is still unlocked.
      {5, 10, "", 4, 4, "seek(5) lock(10) read(10) seek(5) unlock(10)"},
      {0, 256, "", -2, 256, "seek(0) lock(256) read(256) seek(0) unlock(256)"},
      // Above the buffer: cut to 256, never read past it.
      {0, 257, "", -2, 256, "seek(0) lock(256) read(256) seek(0) unlock(256)"},
      {0, 100000, "", -2, 256, "seek(0) lock(256) read(256) seek(0) unlock(256)"},
      {5, 10, "seek", -2, 0, "seek(5)"},
      {5, 10, "lock", -2, 0, "seek(5) lock(10)"},
      {5, 10, "read", -2, 0, "seek(5) lock(10) read(10) seek(5) unlock(10)"},
      // The repositioning failed: no unlock at some other place.
      {5, 10, "seek2", -2, 10, "seek(5) lock(10) read(10) seek(5)"},
      {5, 0, "", -2, 0, ""},
      {5, -1, "", -2, 0, ""},
      {-1, 10, "", -2, 0, ""},
      {-9999, 10, "", -2, 0, ""},
  };
  for (const auto& c : cases) {
    // Assigned in place, so g_rec keeps pointing at it while the log, the seek counter and the
    // failure are cleared.
    rec = Recorder{};
    rec.fail_at = c.fail_at;
    rec.read_result = c.read_result;
    // The 16 spare bytes catch an overrun inside the array. They start as zero and the fake read
    // fills with 'x', so a read of 257 bytes would change the first spare byte, which is checked
    // below.
    uint8_t buffer[kReadBufferSize + 16];
    std::memset(buffer, 0, sizeof buffer);
    int32_t n = shared_read(7, c.offset, c.count, buffer);
    EXPECT_EQ(n, c.n) << c.offset << "," << c.count << " " << c.fail_at;
    EXPECT_EQ(rec.log, c.calls) << c.offset << "," << c.count << " " << c.fail_at;
    EXPECT_EQ(buffer[kReadBufferSize], 0) << "wrote past the buffer";
  }
}

TEST_F(SharedFileCalls, WriteTakesExactlyItsRangeAndWritesEveryByte) {
  // The explicit length keeps the zero byte in the middle; built from the bare literal, the string
  // would end after "ab".
  const std::string data("ab\0cd", 5);
  const struct {
    int32_t offset;
    int32_t len;
    const char* fail_at;
    int32_t n;
    const char* calls;
  } cases[] = {
      {3, 5, "", 5, "seek(3) lock(5) write(5) seek(3) unlock(5)"},
      {3, 5, "seek", 0, "seek(3)"},
      {3, 5, "lock", 0, "seek(3) lock(5)"},
      {3, 5, "write", 0, "seek(3) lock(5) write(5) seek(3) unlock(5)"},
      {3, 0, "", 0, ""},
      {-1, 5, "", 0, ""},
  };
  for (const auto& c : cases) {
    rec = Recorder{};
    rec.fail_at = c.fail_at;
    int32_t n = shared_write(7, c.offset, reinterpret_cast<const uint8_t*>(data.data()), c.len);
    EXPECT_EQ(n, c.n) << c.offset << "," << c.len << " " << c.fail_at;
    EXPECT_EQ(rec.log, c.calls) << c.offset << "," << c.len << " " << c.fail_at;
  }
  // Needs a run of its own: the last case above makes no call, and each reset empties the copy of
  // the written bytes.
  rec = Recorder{};
  shared_write(7, 0, reinterpret_cast<const uint8_t*>(data.data()), 5);
  EXPECT_EQ(std::string(rec.written.begin(), rec.written.end()), data);
}

// The recorder is replaced between the steps so that neither the failure nor the log of one step
// reaches the next. An invalid descriptor must be refused before the system is called, which the
// empty log proves.
TEST_F(SharedFileCalls, OpenAndClose) {
  EXPECT_EQ(shared_open("x"), 7);
  rec = Recorder{};
  rec.fail_at = "open";
  EXPECT_EQ(shared_open("x"), -1);
  rec = Recorder{};
  EXPECT_FALSE(shared_close(-1));
  EXPECT_EQ(rec.log, "");  // -1: no call at all
  EXPECT_TRUE(shared_close(7));
  rec.fail_at = "close";
  EXPECT_FALSE(shared_close(7));
}

// SHREAD and SHWRITE take offset and count by the numeric argument rule, but a number whose
// truncated value is outside 0..2^31-1 is refused like a negative one: nothing is called. (The
// rule alone would keep its low 32 bits: 4294967296 is 0, and a write landed on byte 0.)
TEST_F(SharedFileCalls, OffsetsAndCountsOutsideTheRangeMakeNoCall) {
  using selvat::SimHost;
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with every number, so a check of the form "below 0 or above the maximum"
  // would let it through. It has to be refused all the same.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    SlvParameter offset, count;
    const char* calls;  // of SHREAD, and of SHWRITE with the same offset and 4 bytes of data
  } cases[] = {
      {SimHost::number(4294967296.0), SimHost::integer(4), ""},
      {SimHost::number(4294967301.0), SimHost::integer(4), ""},  // would be offset 5
      {SimHost::number(2147483648.0), SimHost::integer(4), ""},
      {SimHost::number(-1.0), SimHost::integer(4), ""},
      {SimHost::number(-4294967295.0), SimHost::integer(4), ""},  // would be offset 1
      {SimHost::number(1e300), SimHost::integer(4), ""},
      {SimHost::number(inf), SimHost::integer(4), ""},
      {SimHost::number(-inf), SimHost::integer(4), ""},
      {SimHost::number(nan), SimHost::integer(4), ""},
      {SimHost::integer(-1), SimHost::integer(4), ""},
      // Inside the range the rule stands: truncated toward zero.
      {SimHost::number(2147483647.9), SimHost::integer(4),
       "seek(2147483647) lock(4) read(4) seek(2147483647) unlock(4)"},
      {SimHost::number(5.9), SimHost::integer(4), "seek(5) lock(4) read(4) seek(5) unlock(4)"},
      {SimHost::number(-0.5), SimHost::integer(4), "seek(0) lock(4) read(4) seek(0) unlock(4)"},
      // The count of SHREAD (the data of SHWRITE is a text: its offset decides).
      {SimHost::integer(5), SimHost::number(4294967306.0), ""},  // would be a count of 10
      {SimHost::integer(5), SimHost::number(inf), ""},
      {SimHost::integer(5), SimHost::number(-2.0), ""},
      {SimHost::integer(5), SimHost::number(2147483647.0), "seek(5) lock(256) read(256) seek(5) unlock(256)"},
      {SimHost::integer(5), SimHost::number(10.5), "seek(5) lock(10) read(10) seek(5) unlock(10)"},
  };
  const selvat::FunctionHandler shread = selvat::FindHandler("SHREAD");
  const selvat::FunctionHandler shwrite = selvat::FindHandler("SHWRITE");
  // Both are looked up by name and may be null, so the test stops here rather than call through a
  // null pointer.
  ASSERT_TRUE(shread && shwrite);
  for (const auto& c : cases) {
    // Reads the member of the value that the type letter selects. 17 significant digits identify a
    // double exactly, so 2147483647.9 and 2147483648 stay apart in a failure message.
    auto shown = [](const SlvParameter& p) {
      char text[40];
      if (p.type == 'N') std::snprintf(text, sizeof text, "N %.17g", p.value.real);
      else std::snprintf(text, sizeof text, "I %d", int(p.value.integer));
      return std::string(text);
    };
    const std::string what = shown(c.offset) + ", " + shown(c.count);
    SimHost sim;
    selvat::StandaloneBridge bridge(sim);
    rec = Recorder{};
    selvat::CallRecord r = bridge.call(shread, SimHost::block({SimHost::integer(7), c.offset, c.count}));
    // A refused range is no error for the caller: the call succeeds and gives an empty text, or a
    // false logical from SHWRITE.
    ASSERT_TRUE(r.ok()) << what << ": " << selvat::Describe(r);
    EXPECT_EQ(r.result.type, 'C') << what;
    EXPECT_EQ(r.result.bytes.empty(), c.calls[0] == '\0') << what;
    EXPECT_EQ(rec.log, c.calls) << "SHREAD " << what;

    // The write below always sends the 4 bytes of "data", so the expected log fits only where the
    // count was the integer 4. The cases that vary the count are for SHREAD alone.
    if (c.count.type != 'I' || c.count.value.integer != 4) continue;
    rec = Recorder{};
    r = bridge.call(shwrite, SimHost::block({SimHost::integer(7), c.offset, sim.text("data")}));
    ASSERT_TRUE(r.ok()) << what << ": " << selvat::Describe(r);
    EXPECT_EQ(r.result.type, 'L') << what;
    EXPECT_EQ(r.result.logical != 0, c.calls[0] != '\0') << what;
    std::string want = c.calls;
    // Turns the expected read log into the one for a write, as the two differ only in the middle
    // call. The loop ends because "write" does not contain "read".
    for (std::string::size_type at; (at = want.find("read")) != std::string::npos;)
      want.replace(at, 4, "write");
    EXPECT_EQ(rec.log, want) << "SHWRITE " << what;
  }
}

// A name with a zero byte inside names no file: -1, and nothing is opened.
TEST_F(SharedFileCalls, ShOpenOfANameWithZeroInsideOpensNothing) {
  using selvat::SimHost;
  SimHost sim;
  selvat::StandaloneBridge bridge(sim);
  const selvat::FunctionHandler shopen = selvat::FindHandler("SHOPEN");
  ASSERT_TRUE(shopen);
  selvat::CallRecord r = bridge.call(shopen, SimHost::block({sim.text(std::string("f4.bin\0x", 8))}));
  EXPECT_EQ(selvat::Describe(r), "I -1 (width 8)");
  EXPECT_EQ(rec.log, "");
  r = bridge.call(shopen, SimHost::block({sim.text("f4.bin")}));
  EXPECT_EQ(selvat::Describe(r), "I 7 (width 8)");
  EXPECT_EQ(rec.log, "open");
}

// SHWRITE is true only when every byte was written: a short write (a full disk, a file size
// limit) is false although its bytes are in the file; the lock is still given back.
TEST_F(SharedFileCalls, ShWriteTrueOnlyForEveryByte) {
  using selvat::SimHost;
  const selvat::FunctionHandler shwrite = selvat::FindHandler("SHWRITE");
  ASSERT_TRUE(shwrite);
  const struct {
    int write_result;
    const char* result;
  } cases[] = {{-2, "L .T."}, {4, "L .T."}, {3, "L .F."}, {1, "L .F."}, {0, "L .F."}, {-1, "L .F."}};
  for (const auto& c : cases) {
    SimHost sim;
    selvat::StandaloneBridge bridge(sim);
    rec = Recorder{};
    rec.write_result = c.write_result;
    const selvat::CallRecord r =
        bridge.call(shwrite, SimHost::block({SimHost::integer(7), SimHost::integer(5), sim.text("data")}));
    EXPECT_EQ(selvat::Describe(r), c.result) << c.write_result;
    EXPECT_EQ(rec.log, "seek(5) lock(4) write(4) seek(5) unlock(4)") << c.write_result;
  }
}

// ---- real files ------------------------------------------------------------------------------

std::string unique_path(const char* tag) {
  // The counter separates files within one run, the process id separates runs going on at the same
  // time.
  static int n = 0;
  return temp_dir() + "selvat-sf-" + tag + "-" + std::to_string(process_id()) + "-" +
         std::to_string(n++) + ".dat";
}

// Binary mode keeps line ends and zero bytes as given. A failed assertion leaves only this helper
// and marks the test as failed; the caller carries on.
void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Gives an empty string both for an empty file and for one that cannot be opened.
std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// Builds the string from the returned length, so zero bytes survive. A refused range, a failed
// call and a read at the end of the file all give "", since shared_read returns 0 for each.
std::string read_at(int fd, int32_t offset, int32_t count) {
  uint8_t buffer[kReadBufferSize];
  int32_t n = shared_read(fd, offset, count, buffer);
  return std::string(reinterpret_cast<char*>(buffer), size_t(n));
}

// Checks the disk as well as the result, because an open that created the file and then failed
// would also return -1.
TEST(SharedFileReal, OpenNeverCreates) {
  std::string path = unique_path("missing");
  EXPECT_EQ(shared_open(path.c_str()), -1);
  EXPECT_FALSE(file_exists(path));
}

TEST(SharedFileReal, ReadsAndWritesRanges) {
  std::string path = unique_path("rw");
  write_file(path, "abcd");
  int fd = shared_open(path.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_at(fd, 0, 10), "abcd");
  EXPECT_EQ(read_at(fd, 1, 2), "bc");
  EXPECT_EQ(read_at(fd, 4, 10), "");
  EXPECT_EQ(read_at(fd, 100, 10), "");
  const std::string zeroed("X\0Y", 3);
  // Starts inside the 4-byte file and ends past it: "cd" is overwritten and the file grows to 5
  // bytes.
  EXPECT_EQ(shared_write(fd, 2, reinterpret_cast<const uint8_t*>(zeroed.data()), 3), 3);
  EXPECT_EQ(read_at(fd, 0, 256), std::string("abX\0Y", 5));
  // A second descriptor of the same process and file sees the same bytes.
  int fd2 = shared_open(path.c_str());
  ASSERT_GE(fd2, 0);
  EXPECT_EQ(read_at(fd2, 0, 256), std::string("abX\0Y", 5));
  EXPECT_TRUE(shared_close(fd2));
  EXPECT_TRUE(shared_close(fd));
  // No other file may be opened between the two closes, because the system could hand out the same
  // number again and this close would then succeed on the wrong file.
  EXPECT_FALSE(shared_close(fd));  // already closed
  EXPECT_EQ(read_file(path), std::string("abX\0Y", 5));
  // A closed descriptor reads and writes nothing.
  EXPECT_EQ(read_at(fd, 0, 4), "");
  EXPECT_EQ(shared_write(fd, 0, reinterpret_cast<const uint8_t*>("zz"), 2), 0);
  std::remove(path.c_str());
}

TEST(SharedFileReal, ReadsAFullBufferFromALargeFile) {
  std::string path = unique_path("big");
  std::string content(1000, '\0');
  // The low byte of i * 7 takes 256 different values before it repeats, so data read from a
  // slightly wrong offset does not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  write_file(path, content);
  int fd = shared_open(path.c_str());
  ASSERT_GE(fd, 0);
  // Asks for 300 and gets the 256 that fit the buffer, bytes 10 to 265. The next read is cut by
  // the file instead: from 900 only 100 bytes are left.
  EXPECT_EQ(read_at(fd, 10, 300), content.substr(10, 256));
  EXPECT_EQ(read_at(fd, 900, 256), content.substr(900, 100));
  EXPECT_TRUE(shared_close(fd));
  std::remove(path.c_str());
}

}  // namespace
