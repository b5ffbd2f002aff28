// The hammer: 8 processes write 10,000 records of 64 bytes each into one file through the
// real library, all into the same 64 record places, retrying whenever a lock is refused,
// and read records back between writes. Afterwards every record in the file, and every
// record read on the way, is whole: one writer's bytes, never a mix of two.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "checksum_library.h"
#include "sharedfile_procs.h"

using checksum_test::Library;
using selvat::CallRecord;
using namespace sharedfile_test;

namespace {

// A stress test that is both parent and child. The parent zero-fills a shared file, starts eight
// copies of its own program with --writer and waits for all of them. Each copy opens the file
// through the library and keeps writing checksummed records to pseudo-random places, reading some
// back, then leaves its counters in a stats file. Only after the children have ended does the
// parent add up those counters and check every place in the shared file.
constexpr int kWriters = 8;
constexpr int kRecordsPerWriter = 10000;
constexpr int kSlots = 64;
constexpr int kRecordSize = 64;
constexpr long kRetryLimit = 5000000;  // a lock refused this often in a row: something is wrong

// 32-bit FNV-1a. The multiplication relies on unsigned wrap-around, so the hash must stay in
// uint32_t.
uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Lowest byte first, whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01. get32
// is its exact inverse.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// "SLVR", writer, a zero byte, place (16 bits), sequence (32 bits), 48 bytes that follow
// from writer and sequence (zero bytes among them), checksum of the 60 bytes before it.
std::string make_record(int writer, uint32_t seq, int slot) {
  uint8_t r[kRecordSize];
  std::memcpy(r, "SLVR", 4);
  r[4] = uint8_t(writer);
  r[5] = 0;
  r[6] = uint8_t(slot);
  r[7] = uint8_t(slot >> 8);
  put32(r + 8, seq);
  // Every byte depends on writer and sequence, so the whole record can be rebuilt from its header.
  // Writer 1, sequence 5, k = 12 gives 31 + 35 + 156 = 222. Between two writers with the same
  // sequence each of these bytes differs.
  for (int k = 12; k < 60; ++k) r[k] = uint8_t(writer * 31 + seq * 7 + uint32_t(k) * 13);
  put32(r + 60, fnv1a(r, 60));
  // The length is passed explicitly because the record contains zero bytes, at which a C-string
  // constructor would stop.
  return std::string(reinterpret_cast<char*>(r), kRecordSize);
}

// Empty is a place still holding the zeros the parent wrote. That is legitimate while the writers
// run, but not at the end.
enum class Check { Whole, Empty, Torn };

Check check_record(const std::string& s, int slot) {
  // A short or long read counts as torn, and the fixed offsets below depend on this size check.
  if (s.size() != size_t(kRecordSize)) return Check::Torn;
  if (s == std::string(kRecordSize, '\0')) return Check::Empty;
  const uint8_t* r = reinterpret_cast<const uint8_t*>(s.data());
  if (std::memcmp(r, "SLVR", 4) != 0 || r[4] >= kWriters) return Check::Torn;
  if (get32(r + 60) != fnv1a(r, 60)) return Check::Torn;
  // The checksum alone would accept an intact record that landed in the wrong place. Rebuilding it
  // with the slot the caller expects catches that too.
  return make_record(r[4], get32(r + 8), slot) == s ? Check::Whole : Check::Torn;
}

struct Stats {
  long written = 0, write_refusals = 0, reads = 0, read_refusals = 0, torn_reads = 0;
};

// The body of a child process. Each failing step has its own exit code from 10 to 16, which the
// parent reports. Torn reads do not change the exit code; they reach the parent through the stats
// file.
int writer_main(const std::string& path, int writer, const std::string& stats_path) {
  Library lib;
  if (!lib.ok()) return 10;
  CallRecord opened = lib.call("SHOPEN", {lib.text(path)});
  const int32_t fd = opened.result.integer;
  if (!opened.ok() || fd < 0) return 11;
  Stats st;
  // A different non-zero seed for each writer, the same on every run. The xorshift steps below
  // would stay at zero forever if started from zero.
  uint32_t rng = 0x9E3779B9u * uint32_t(writer + 1);
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
  };
  for (uint32_t seq = 0; seq < uint32_t(kRecordsPerWriter); ++seq) {
    // The remainder is taken while the value is still unsigned, so the slot lies in 0 to 63.
    const int slot = int(next() % kSlots);
    const std::string record = make_record(writer, seq, slot);
    // The count starts again for each record, so only an unbroken run of refusals ends the child.
    for (long tries = 0;; ++tries) {
      if (tries > kRetryLimit) return 12;
      CallRecord r = lib.call("SHWRITE", {Library::integer(fd), Library::integer(slot * kRecordSize),
                                          lib.text(record)});
      // A failed call or a result that is not logical ends the child; a logical false is just a
      // refused lock and is tried again with the same bytes.
      if (!r.ok() || r.result.type != 'L') return 13;
      if (r.result.logical) break;
      ++st.write_refusals;
      std::this_thread::yield();
    }
    ++st.written;
    // Every fourth write is followed by a read of a random place, which makes 2,500 reads per
    // writer.
    if (seq % 4 == 3) {
      const int at = int(next() % kSlots);
      for (long tries = 0;; ++tries) {
        if (tries > kRetryLimit) return 14;
        CallRecord r = lib.call("SHREAD", {Library::integer(fd), Library::integer(at * kRecordSize),
                                           Library::integer(kRecordSize)});
        if (!r.ok() || r.result.type != 'C') return 15;
        // Empty bytes mean the lock was refused. They cannot mean end of file, since the parent
        // filled all the places beforehand.
        if (!r.result.bytes.empty()) {
          ++st.reads;
          if (check_record(r.result.bytes, at) == Check::Torn) ++st.torn_reads;
          break;
        }
        ++st.read_refusals;
        std::this_thread::yield();
      }
    }
  }
  lib.call("SHCLOSE", {Library::integer(fd)});
  std::ofstream out(stats_path, std::ios::trunc);
  // The parent reads the five numbers back in this same order.
  out << st.written << ' ' << st.write_refusals << ' ' << st.reads << ' ' << st.read_refusals
      << ' ' << st.torn_reads << '\n';
  return out.good() ? 0 : 16;
}

TEST(SharedFileHammer, EightWritersNeverTearARecord) {
  // The check itself tells a mix of two writers' halves from a record.
  ASSERT_EQ(check_record(make_record(1, 5, 3), 3), Check::Whole);
  // The header comes from writer 1 and the checksum from writer 2, so the checksum no longer fits.
  ASSERT_EQ(check_record(make_record(1, 5, 3).substr(0, 32) + make_record(2, 5, 3).substr(32), 3),
            Check::Torn);
  ASSERT_EQ(check_record(make_record(1, 5, 3), 4), Check::Torn);  // in another writer's place
  const std::string path = "hammer-" + std::to_string(process_id()) + ".dat";
  {
    // All 4,096 bytes exist before any child starts, and the inner scope closes the file first.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string zeros(size_t(kSlots * kRecordSize), '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Child> children;
  std::vector<std::string> stats_paths;
  for (int w = 0; w < kWriters; ++w) {
    stats_paths.push_back(path + ".stats." + std::to_string(w));
    // A leftover stats file must not pass for the result of a child that failed early.
    std::remove(stats_paths.back().c_str());
    children.push_back(spawn_self({"--writer", path, std::to_string(w), stats_paths.back()}));
    ASSERT_TRUE(started(children.back())) << "writer " << w;
  }
  // EXPECT rather than ASSERT, so the remaining children are still waited for when one fails.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(wait_child(children[size_t(w)]), 0) << "writer " << w;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  Stats total;
  for (const auto& sp : stats_paths) {
    std::ifstream in(sp);
    Stats s;
    in >> s.written >> s.write_refusals >> s.reads >> s.read_refusals >> s.torn_reads;
    EXPECT_TRUE(bool(in)) << sp;
    total.written += s.written;
    total.write_refusals += s.write_refusals;
    total.reads += s.reads;
    total.read_refusals += s.read_refusals;
    total.torn_reads += s.torn_reads;
    std::remove(sp.c_str());
  }

  std::ifstream f(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  f.close();
  ASSERT_EQ(file.size(), size_t(kSlots * kRecordSize));
  int torn = 0, whole = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    Check c = check_record(file.substr(size_t(slot * kRecordSize), kRecordSize), slot);
    if (c == Check::Torn) ++torn;
    if (c == Check::Whole) ++whole;
  }
  std::remove(path.c_str());

  std::printf(
      "hammer: %d processes, records written %ld, refusals met %ld (writes %ld, reads %ld), "
      "records read back %ld, torn records %d (of %d in the file), torn reads %ld, %.2f s\n",
      kWriters, total.written, total.write_refusals + total.read_refusals, total.write_refusals,
      total.read_refusals, total.reads, torn, whole + torn, total.torn_reads, seconds);
  EXPECT_EQ(total.written, long(kWriters) * kRecordsPerWriter);
  // This also rules out places left empty, which the torn count does not include.
  EXPECT_EQ(whole, kSlots);  // every place was written (10,000 random places per writer)
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(total.torn_reads, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the test framework starts: a child must not run the tests, or it would spawn
  // writers of its own. The count of 5 is the program name plus the four arguments given to
  // spawn_self.
  if (argc == 5 && std::strcmp(argv[1], "--writer") == 0)
    return writer_main(argv[2], std::atoi(argv[3]), argv[4]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
