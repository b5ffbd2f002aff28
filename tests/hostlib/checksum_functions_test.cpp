// The checksum, digest and string functions through the real library (loaded and bound as
// the host does), and the file members with failing system calls put in.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/simhost.h"
#include "checksum/checksum_file.h"
#include "checksum/crc32.h"
#include "checksum_library.h"

using checksum_test::hex;
using checksum_test::Library;
using checksum_test::write_file;
using checksum_test::run_unix;
using checksum_test::unix_name;
using checksum_test::with_pid;
using selvat::CallRecord;

namespace {

Library& lib() {
  static Library* l = new Library();  // one copy of the library per process, like the host
  return *l;
}

// The common CRC-32 (final XOR included), bit by bit: the reference for the register.
uint32_t common_crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string le_bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}

std::string result_text(const CallRecord& r) {
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  EXPECT_EQ(r.result.type, 'C') << selvat::Describe(r);
  return r.result.bytes;
}

std::string pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// md5sum of a file, in upper case; the empty text when md5sum could not run.
std::string md5sum_of(const std::string& name) {
  std::istringstream out(run_unix("md5sum '" + unix_name(name) + "'"));
  std::string digest;
  out >> digest;
  for (auto& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

#if defined(_WIN32)
unsigned current_error_mode() {
  unsigned mode = SetErrorMode(0);
  SetErrorMode(mode);
  return mode;
}
#endif

TEST(ChecksumFunctions, LibraryBinds) { ASSERT_TRUE(lib().ok()) << lib().why(); }

// The CRC table is the library's state: all zero until BLDCRCTBL, which STRCS and FILECS
// never call themselves.
TEST(ChecksumFunctions, CrcTableIsFilledOnlyByBldCrcTbl) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string file = with_pid("crc-before") + ".bin";
  write_file(file, "abcdef");
  const uint32_t mask = selvat::checksum::kFileChecksumMask;

  EXPECT_EQ(hex(result_text(lib().call("STRCS", {lib().text("ab")}))), "FFFF0000");
  EXPECT_EQ(hex(result_text(lib().call("STRCS", {lib().text("abcd")}))), "00000000");
  EXPECT_EQ(result_text(lib().call("FILECS", {lib().text(file)})), le_bytes(0 ^ mask));

  CallRecord built = lib().call("BLDCRCTBL");
  EXPECT_TRUE(built.ok());
  EXPECT_FALSE(built.result.set);  // sets no result
  EXPECT_EQ(hex(result_text(lib().call("STRCS", {lib().text("123456789")}))), "D9C60B34");
  EXPECT_EQ(result_text(lib().call("FILECS", {lib().text(file)})),
            le_bytes(~common_crc32("abcdef") ^ mask));
  EXPECT_TRUE(lib().call("BLDCRCTBL").ok());  // again: the same table
  EXPECT_EQ(hex(result_text(lib().call("STRCS", {lib().text("123456789")}))), "D9C60B34");
  std::remove(file.c_str());
}

TEST(ChecksumFunctions, StrCsRunsOverEveryByte) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  ASSERT_TRUE(lib().call("BLDCRCTBL").ok());
  const std::string texts[] = {"", "a", std::string("a\0b", 3), std::string(5, '\0'),
                               pattern(1000, 1), pattern(70000, 2)};
  for (const auto& t : texts)
    EXPECT_EQ(result_text(lib().call("STRCS", {lib().text(t)})), le_bytes(~common_crc32(t)))
        << "length " << t.size();
}

// Sizes around the 32,767-byte chunk, and a large file: FILEMD5 agrees with md5sum, FILECS
// with the common CRC-32.
TEST(ChecksumFunctions, FilesAroundTheChunkSize) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  ASSERT_TRUE(lib().call("BLDCRCTBL").ok());
  const size_t sizes[] = {0, 1, 32766, 32767, 32768, 65534, 65535, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    const std::string name = with_pid("chunk-" + std::to_string(size)) + ".bin";
    const std::string content = pattern(size, uint32_t(size));
    write_file(name, content);
    const std::string digest = result_text(lib().call("FILEMD5", {lib().text(name)}));
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest, md5sum_of(name)) << "size " << size;
    EXPECT_EQ(result_text(lib().call("FILECS", {lib().text(name)})),
              le_bytes(~common_crc32(content) ^ selvat::checksum::kFileChecksumMask))
        << "size " << size;
    std::remove(name.c_str());
  }
  // The empty file: the digest of no bytes, and the register of no bytes with the mask.
  const std::string empty = with_pid("empty") + ".bin";
  write_file(empty, "");
  EXPECT_EQ(result_text(lib().call("FILEMD5", {lib().text(empty)})),
            "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(result_text(lib().call("FILECS", {lib().text(empty)})),
            le_bytes(0xFFFFFFFFu ^ selvat::checksum::kFileChecksumMask));
  std::remove(empty.c_str());
}

// A Cyrillic name, in Windows-1251 bytes as the programs pass it, reaches the system as
// it is.
TEST(ChecksumFunctions, CyrillicFileName) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  ASSERT_TRUE(lib().call("BLDCRCTBL").ok());
  const std::string name = with_pid("отчёт") + ".bin";
  const std::string text = pattern(5000, 77);
  write_file(name, text);
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    std::fclose(f);
  } else {
    // Wine with the ANSI code page 1251 but no Russian glibc locale takes the Unix side's
    // file names as ASCII and cannot make this file at all.
    GTEST_SKIP() << "this system cannot make a file with a Cyrillic name";
  }
  EXPECT_EQ(result_text(lib().call("FILEMD5", {lib().text(name)})), md5sum_of(name));
  EXPECT_EQ(result_text(lib().call("FILECS", {lib().text(name)})),
            le_bytes(~common_crc32(text) ^ selvat::checksum::kFileChecksumMask));
  std::remove(name.c_str());
}

TEST(ChecksumFunctions, FileThatCannotBeOpened) {
  ASSERT_TRUE(lib().ok()) << lib().why();
#if defined(_WIN32)
  SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
  // A name that does not exist, and a folder (it opens natively, but its read fails).
  for (const char* name : {"no-such-file.bin", "."}) {
    for (const char* fn : {"FILEMD5", "FILECS"}) {
      CallRecord r = lib().call(fn, {lib().text(name)});
      EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << fn << " " << name << ": " << selvat::Describe(r);
      EXPECT_EQ(r.errorText, "File cannot be opened!") << fn << " " << name;
      EXPECT_TRUE(r.faults.empty()) << fn << ": " << r.faults.front();
#if defined(_WIN32)
      // The error mode is put back before the error is raised.
      EXPECT_EQ(current_error_mode(), unsigned(SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX)) << fn;
#endif
    }
  }
  std::FILE* probe = std::fopen("no-such-file.bin", "rb");
  EXPECT_EQ(probe, nullptr);  // nothing was created
  if (probe) std::fclose(probe);
  EXPECT_EQ(lib().call("FILEMD5", {lib().integer(5)}).errorNumber, 11);  // the host's check
}

struct TextCase {
  std::string in;
  std::string out;
};

TEST(ChecksumFunctions, CharsToHex) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const std::string long_text = pattern(300, 9);
  const struct {
    std::string s;
    SlvParameter n;
    std::string digits;
  } cases[] = {
      {"AB", Library::integer(2), "4142"},
      {"AB", Library::integer(3), "414200"},  // the fetched copy's terminating zero
      {"AB", Library::integer(1), "41"},
      {"AB", Library::integer(0), ""},
      {"AB", Library::integer(-4), ""},
      {"AB", Library::number(2.9), "4142"},
      {std::string("A\0B", 3), Library::integer(3), "410042"},
      {"\xFF\x80", Library::integer(2), "FF80"},
      // Never past the copy's terminating zero...
      {"AB", Library::integer(100000), "414200"},
      // ...nor past the 260-byte digit buffer: 129 bytes at most.
      {long_text, Library::integer(200), hex(long_text.substr(0, 129))},
      {long_text, Library::integer(129), hex(long_text.substr(0, 129))},
      {long_text, Library::integer(128), hex(long_text.substr(0, 128))},
  };
  for (const auto& c : cases) {
    CallRecord r = lib().call("CHARSTOHEX", {lib().text(c.s), c.n});
    EXPECT_EQ(result_text(r), c.digits) << hex(c.s.substr(0, 8)) << " n " << c.n.value.integer;
  }
}

TEST(ChecksumFunctions, SimilarC) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const struct {
    std::string a, b;
    int n;  // 0: left out
    double value;
  } cases[] = {
      {"abc", "abd", 0, 0.6},  {"ab", "ba", 2, 4.0 / 6}, {"ab", "ba", 1, 1.0},
      {"aa", "a", 0, 1.0},     {"abc", "ABC", 0, 0.0},   {"", "abc", 0, 0.0},
      {"same", "same", 3, 1.0}, {"abc", "abc", -1, 0.0},
      // Lengths end at the first zero byte.
      {std::string("ab\0zz", 5), "ab", 2, 1.0},
  };
  for (const auto& c : cases) {
    std::vector<SlvParameter> args = {lib().text(c.a), lib().text(c.b)};
    if (c.n != 0) args.push_back(Library::integer(c.n));
    CallRecord r = lib().call("SIMILARC", args);
    ASSERT_TRUE(r.ok()) << selvat::Describe(r);
    EXPECT_EQ(r.result.type, 'N');
    EXPECT_EQ(r.result.width, 6);
    EXPECT_EQ(r.result.decimals, 3);
    EXPECT_NEAR(r.result.real, c.value, 1e-12) << c.a << " / " << c.b << " n " << c.n;
  }
  // A text argument that is no text gives 0, not an error (through a variable that holds a
  // number).
  lib().host().setInteger("num", 5);
  CallRecord r = lib().call("SIMILARC",
                            {selvat::SimHost::reference(lib().host().variable("num")), lib().text("a")});
  ASSERT_TRUE(r.ok()) << selvat::Describe(r);
  EXPECT_EQ(r.result.real, 0.0);
}

TEST(ChecksumFunctions, FirstUpAndVarContent) {
  ASSERT_TRUE(lib().ok()) << lib().why();
  const TextCase first_up[] = {
      {"JOHN smith-jones", "John Smith-Jones"},
      {"o'neil", "O'neil"},
      {"  two blanks", "  Two Blanks"},
      {"", ""},
      // "ПЁТР ивАнов" -> "Пётр Иванов" in Windows-1251
      {"\xCF\xA8\xD2\xD0 \xE8\xE2\xC0\xED\xEE\xE2", "\xCF\xB8\xF2\xF0 \xC8\xE2\xE0\xED\xEE\xE2"},
      {"ёж-ЁЛКА", "Ёж-Ёлка"},
      {std::string("ab\0cd", 5), std::string("Ab\0cd", 5)},
  };
  for (const auto& c : first_up)
    EXPECT_EQ(result_text(lib().call("FirstUp", {lib().text(c.in)})), c.out) << c.in;
  lib().host().setInteger("num", 5);
  CallRecord r = lib().call("FirstUp", {selvat::SimHost::reference(lib().host().variable("num"))});
  EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT);
  EXPECT_EQ(r.errorText, "Shit Error!");

  for (const std::string& s : {std::string(""), std::string("abc"), std::string("a\0\0b", 4),
                               pattern(40000, 4)})
    EXPECT_EQ(result_text(lib().call("VARCONTENT", {lib().text(s)})), s);
  // Only a character value has bytes to copy.
  EXPECT_EQ(lib().call("VARCONTENT", {Library::integer(7)}).errorNumber, 302);
  EXPECT_EQ(lib().call("VARCONTENT", {Library::number(1.5)}).errorNumber, 302);
  EXPECT_EQ(lib().call("VARCONTENT", {Library::logical(true)}).errorNumber, 302);
}

// ---- the file members with the system calls replaced -------------------------------------------

struct FileFake {
  std::string log;
  unsigned mode = 0x8000;  // the caller's error mode
  std::string content;
  size_t at = 0;
  int fail_read_at = -1;   // the read (counted from 0) that fails
  int reads = 0;
  bool open_fails = false;
};
FileFake* g_fake = nullptr;

int fake_open(const char* name) {
  g_fake->log += "open(" + std::string(name) + ",mode " + std::to_string(g_fake->mode) + ") ";
  return g_fake->open_fails ? -1 : 9;
}
int fake_read(int, void* buf, unsigned n) {
  g_fake->log += "read ";
  if (g_fake->reads++ == g_fake->fail_read_at) return -1;
  size_t take = std::min<size_t>(n, g_fake->content.size() - g_fake->at);
  std::memcpy(buf, g_fake->content.data() + g_fake->at, take);
  g_fake->at += take;
  return int(take);
}
int fake_close(int) {
  g_fake->log += "close ";
  return 0;
}
unsigned fake_mode(unsigned m) {
  g_fake->log += "mode(" + std::to_string(m) + ") ";
  unsigned prev = g_fake->mode;
  g_fake->mode = m;
  return prev;
}
const selvat::checksum::ChecksumFileOps kFakeOps = {fake_open, fake_read, fake_close, fake_mode};

class FileMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    selvat::checksum::set_checksum_file_ops(&kFakeOps);
    selvat::checksum::crc_fill_process_table();
  }
  void TearDown() override {
    selvat::checksum::set_checksum_file_ops(nullptr);
    g_fake = nullptr;
  }
  CallRecord call(const char* name, const std::string& file) {
    selvat::StandaloneBridge bridge(host);
    CallRecord r = bridge.call(selvat::FindHandler(name), selvat::SimHost::block({host.text(file)}));
    host.releaseArguments();
    return r;
  }
  selvat::SimHost host;
  FileFake fake;
};

// The error mode is 1 while the file opens (FILEMD5: until it is closed) and the caller's
// again afterwards; the reads go on while they return the full 32,767 bytes.
TEST_F(FileMembers, ErrorModeAndReads) {
  fake.content = pattern(32767 * 2, 5);
  CallRecord r = call("FILEMD5", "f");
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  EXPECT_EQ(fake.log, "mode(1) open(f,mode 1) read read read close mode(32768) ");
  EXPECT_EQ(fake.mode, 0x8000u);

  fake = FileFake{};
  fake.content = pattern(100, 6);
  r = call("FILECS", "f");
  EXPECT_TRUE(r.ok()) << selvat::Describe(r);
  EXPECT_EQ(fake.log, "mode(1) open(f,mode 1) mode(32768) read close ");
  EXPECT_EQ(r.result.bytes,
            le_bytes(~common_crc32(fake.content) ^ selvat::checksum::kFileChecksumMask));
}

// A read that fails after the file opened: the result would be the digest of part of the
// file, so the call ends with the open error, the file closed and the mode put back.
TEST_F(FileMembers, FailedReadIsNotASuccess) {
  for (const char* fn : {"FILEMD5", "FILECS"}) {
    for (int fail_at : {0, 1}) {
      fake = FileFake{};
      fake.content = pattern(40000, 7);
      fake.fail_read_at = fail_at;
      CallRecord r = call(fn, "f");
      EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << fn << " " << selvat::Describe(r);
      EXPECT_EQ(r.errorText, "File cannot be opened!");
      EXPECT_TRUE(r.faults.empty()) << fn << ": " << r.faults.front();
      EXPECT_NE(fake.log.find("close"), std::string::npos) << fn;
      EXPECT_EQ(fake.mode, 0x8000u) << fn;
    }
  }
}

// A name with a zero byte inside names no file: the open error, and nothing is opened (the
// system would have opened "f" itself).
TEST_F(FileMembers, NameWithZeroInsideOpensNothing) {
  for (const char* fn : {"FILEMD5", "FILECS"}) {
    fake = FileFake{};
    fake.content = "the file f";
    CallRecord r = call(fn, std::string("f\0x", 3));
    EXPECT_EQ(r.status, SLV_CALL_ERROR_TEXT) << fn << " " << selvat::Describe(r);
    EXPECT_EQ(r.errorText, "File cannot be opened!") << fn;
    EXPECT_EQ(fake.log, "mode(1) mode(32768) ") << fn;
    EXPECT_EQ(fake.mode, 0x8000u) << fn;
  }
}

TEST_F(FileMembers, OpenFailurePutsTheModeBackFirst) {
  for (const char* fn : {"FILEMD5", "FILECS"}) {
    fake = FileFake{};
    fake.open_fails = true;
    CallRecord r = call(fn, "f");
    EXPECT_EQ(r.errorText, "File cannot be opened!") << fn;
    EXPECT_EQ(fake.log, "mode(1) open(f,mode 1) mode(32768) ") << fn;
    EXPECT_TRUE(r.faults.empty()) << fn << ": " << r.faults.front();
  }
}

}  // namespace
