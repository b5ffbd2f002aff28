// SHOPEN, SHCLOSE, SHREAD and SHWRITE through the real library (loaded and bound as the
// host does), alone and against another process that holds a range locked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "checksum_library.h"
#include "sharedfile/shared_file.h"
#include "sharedfile_procs.h"

using checksum_test::Library;
using checksum_test::write_file;
using checksum_test::read_file;
using selvat::CallRecord;
using namespace sharedfile_test;

namespace {

Library& lib() {
  static Library* l = new Library();
  return *l;
}

std::string unique_path(const char* tag) {
  static int n = 0;
  return "sf-" + std::string(tag) + "-" + std::to_string(process_id()) + "-" +
         std::to_string(n++) + ".dat";
}

int32_t sh_open(const std::string& path) {
  CallRecord r = lib().call("SHOPEN", {lib().text(path)});
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  EXPECT_EQ(r.result.type, 'I');
  EXPECT_EQ(r.result.width, 8);
  return r.result.integer;
}

std::string sh_read(int32_t fd, int32_t offset, int32_t count) {
  CallRecord r = lib().call("SHREAD", {Library::integer(fd), Library::integer(offset),
                                       Library::integer(count)});
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  EXPECT_EQ(r.result.type, 'C');
  return r.result.bytes;
}

// -1 when the call did not give a logical.
int sh_write(int32_t fd, int32_t offset, const std::string& data) {
  CallRecord r =
      lib().call("SHWRITE", {Library::integer(fd), Library::integer(offset), lib().text(data)});
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  if (r.result.type != 'L') return -1;
  return r.result.logical ? 1 : 0;
}

int sh_close(int32_t fd) {
  CallRecord r = lib().call("SHCLOSE", {Library::integer(fd)});
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  if (r.result.type != 'L') return -1;
  return r.result.logical ? 1 : 0;
}

TEST(SharedFileFunctions, OpenNeverCreates) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string path = unique_path("missing");
  EXPECT_EQ(sh_open(path), -1);
  EXPECT_FALSE(file_exists(path));
  EXPECT_EQ(sh_close(-1), 0);
  lib().host().setInteger("num", 3);
  CallRecord r = lib().call("SHOPEN", {selvat::SimHost::reference(lib().host().variable("num"))});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, "Shit Error!");
}

TEST(SharedFileFunctions, ReadRanges) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string path = unique_path("read");
  std::string big(1000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 + 1);
  write_file(path, std::string("ab\0d", 4) + big);
  const int32_t fd = sh_open(path);
  ASSERT_GE(fd, 0);
  const struct {
    SlvParameter offset, count;
    std::string bytes;
  } cases[] = {
      {Library::integer(0), Library::integer(4), std::string("ab\0d", 4)},  // zero bytes kept
      {Library::integer(1), Library::integer(2), std::string("b\0", 2)},
      {Library::number(1.9), Library::integer(2), std::string("b\0", 2)},
      {Library::integer(4), Library::integer(256), big.substr(0, 256)},
      // Above the 256-byte buffer: cut to it.
      {Library::integer(4), Library::integer(257), big.substr(0, 256)},
      {Library::integer(4), Library::integer(100000), big.substr(0, 256)},
      {Library::integer(900), Library::integer(200), big.substr(896)},  // to the end
      {Library::integer(1004), Library::integer(10), ""},               // at the end
      {Library::integer(5000), Library::integer(10), ""},               // past it
      {Library::integer(0), Library::integer(0), ""},
      {Library::integer(0), Library::integer(-1), ""},
      {Library::integer(-1), Library::integer(4), ""},
      {Library::integer(-2147483647 - 1), Library::integer(4), ""},
  };
  for (const auto& c : cases) {
    CallRecord r = lib().call("SHREAD", {Library::integer(fd), c.offset, c.count});
    ASSERT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_EQ(r.result.bytes, c.bytes) << c.offset.value.integer << " " << c.count.value.integer;
  }
  // Two descriptors of one file in one process.
  const int32_t fd2 = sh_open(path);
  ASSERT_GE(fd2, 0);
  EXPECT_NE(fd2, fd);
  EXPECT_EQ(sh_read(fd2, 0, 2), "ab");
  EXPECT_EQ(sh_close(fd2), 1);
  EXPECT_EQ(sh_close(fd), 1);
  EXPECT_EQ(sh_close(fd), 0);  // already closed
  EXPECT_EQ(sh_read(fd, 0, 4), "");
  std::remove(path.c_str());
}

TEST(SharedFileFunctions, WriteRanges) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string path = unique_path("write");
  write_file(path, "0123456789");
  const int32_t fd = sh_open(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sh_write(fd, 2, std::string("X\0Y", 3)), 1);  // every byte, zero included
  EXPECT_EQ(sh_write(fd, 12, "end"), 1);                  // past the end: the file grows
  // Binary: line ends and the text-mode end-of-file byte go through untranslated.
  EXPECT_EQ(sh_write(fd, 15, "\n\r\x1A\n"), 1);
  EXPECT_EQ(sh_read(fd, 14, 10), "d\n\r\x1A\n");
  EXPECT_EQ(sh_write(fd, 0, ""), 0);                      // nothing written
  EXPECT_EQ(sh_write(fd, -1, "neg"), 0);
  lib().host().setInteger("num", 3);
  CallRecord r = lib().call("SHWRITE", {Library::integer(fd), Library::integer(0),
                                        selvat::SimHost::reference(lib().host().variable("num"))});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, "Shit Error!");
  EXPECT_EQ(sh_close(fd), 1);
  EXPECT_EQ(sh_write(fd, 0, "late"), 0);  // closed
  EXPECT_EQ(sh_write(-1, 0, "none"), 0);
  EXPECT_EQ(read_file(path), std::string("01X\0Y56789\0\0end\n\r\x1A\n", 19));
  std::remove(path.c_str());
}

// ---- against another process -------------------------------------------------------------------

// A process that holds [offset, offset + count) locked until told to let go.
class LockHolder {
 public:
  LockHolder(const std::string& path, int32_t offset, int32_t count)
      : ready_(path + ".ready"), release_(path + ".release") {
    std::remove(ready_.c_str());
    std::remove(release_.c_str());
    child_ = spawn_self({"--hold", path, std::to_string(offset), std::to_string(count), ready_,
                         release_});
  }
  bool ready() { return started(child_) && wait_for_file(ready_); }
  int release() {
    touch(release_);
    int code = wait_child(child_);
    std::remove(ready_.c_str());
    std::remove(release_.c_str());
    return code;
  }
  ~LockHolder() {
    if (started(child_)) release();
  }

 private:
  std::string ready_, release_;
  Child child_;
};

// 0 when another process can lock the range at once.
int try_lock_elsewhere(const std::string& path, int32_t offset, int32_t count) {
  Child c = spawn_self({"--try-lock", path, std::to_string(offset), std::to_string(count)});
  return wait_child(c);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Another process holds [100, 110): every read or write that touches one of its bytes is
// refused at once, the ones beside it go through.
TEST(SharedFileFunctions, HeldRangeRefusesAtOnceDisjointRangesPass) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string path = unique_path("held");
  std::string content(300, '.');
  write_file(path, content);
  const int32_t fd = sh_open(path);
  ASSERT_GE(fd, 0);
  LockHolder holder(path, 100, 10);
  ASSERT_TRUE(holder.ready());

  const struct {
    int32_t offset, count;
    bool refused;
  } cases[] = {
      {100, 10, true}, {95, 10, true},  {109, 1, true},  {105, 50, true}, {0, 256, true},
      {90, 10, false}, {110, 5, false}, {0, 100, false}, {200, 50, false},
  };
  double slowest_refusal = 0;
  for (const auto& c : cases) {
    const std::string data(size_t(c.count), 'W');
    auto t0 = std::chrono::steady_clock::now();
    const std::string got = sh_read(fd, c.offset, c.count);
    const double read_ms = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    const int wrote = sh_write(fd, c.offset, data);
    const double write_ms = ms_since(t0);
    if (c.refused) {
      EXPECT_EQ(got, "") << c.offset << "+" << c.count;
      EXPECT_EQ(wrote, 0) << c.offset << "+" << c.count;
      slowest_refusal = std::max({slowest_refusal, read_ms, write_ms});
    } else {
      EXPECT_EQ(got, content.substr(size_t(c.offset), size_t(c.count))) << c.offset;
      EXPECT_EQ(wrote, 1) << c.offset;
      content.replace(size_t(c.offset), size_t(c.count), data);
    }
  }
  // One attempt, no waiting: a waiting lock would take the holder's whole lifetime, a
  // retrying one at least a second.
  EXPECT_LT(slowest_refusal, 250.0);
  std::printf("slowest refusal: %.2f ms\n", slowest_refusal);
  EXPECT_EQ(holder.release(), 0);
  // The refused writes left no byte behind; once let go, the range reads and writes.
  EXPECT_EQ(sh_read(fd, 100, 10), std::string(10, '.'));
  EXPECT_EQ(sh_write(fd, 100, "0123456789"), 1);
  content.replace(100, 10, "0123456789");
  EXPECT_EQ(sh_close(fd), 1);
  EXPECT_EQ(read_file(path), content);
  std::remove(path.c_str());
}

// After each read or write the range is free again, also when the read stopped at the end
// of the file: the whole locked range is unlocked, from where it was locked.
TEST(SharedFileFunctions, RangesAreReleasedAfterEachCall) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string path = unique_path("released");
  write_file(path, std::string(50, 'a'));
  const int32_t fd = sh_open(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sh_read(fd, 40, 100), std::string(10, 'a'));  // locks [40, 140), reads 10
  EXPECT_EQ(try_lock_elsewhere(path, 40, 100), 0);
  EXPECT_EQ(sh_write(fd, 20, "0123456789"), 1);
  EXPECT_EQ(try_lock_elsewhere(path, 20, 10), 0);
  EXPECT_EQ(sh_read(fd, 0, 300), std::string(20, 'a') + "0123456789" + std::string(20, 'a'));
  EXPECT_EQ(try_lock_elsewhere(path, 0, 256), 0);  // the read was cut to 256, and so the lock
  EXPECT_EQ(sh_close(fd), 1);
  std::remove(path.c_str());
}

int child_main(int argc, char** argv) {
  using namespace selvat::sharedfile;
  const std::string mode = argv[1];
  if (mode == "--hold" && argc == 7) {
    int fd = shared_open(argv[2]);
    if (fd < 0) return 2;
    if (file_ops().seek(fd, std::atol(argv[3])) != std::atol(argv[3])) return 3;
    if (file_ops().lock(fd, std::atol(argv[4])) != 0) return 4;
    touch(argv[5]);
    return wait_for_file(argv[6], 60000) ? 0 : 5;
  }
  if (mode == "--try-lock" && argc == 5) {
    int fd = shared_open(argv[2]);
    if (fd < 0) return 2;
    if (file_ops().seek(fd, std::atol(argv[3])) != std::atol(argv[3])) return 3;
    return file_ops().lock(fd, std::atol(argv[4])) == 0 ? 0 : 1;
  }
  return 100;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0 && std::strncmp(argv[1], "--gtest", 7) != 0)
    return child_main(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
