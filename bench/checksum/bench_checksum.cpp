// Benchmarks of the checksum functions, each paired round by round with its best peer here:
//   FILEMD5 of a 512 MB file   vs  OpenSSL EVP MD5 over the same 32,767-byte reads
//   FILECS of that file        vs  the same reads with no computation (the page-cache read
//                                  rate: the bound for a checksum run under the reads), and
//                                  isa-l crc32_gzip_refl / zlib crc32 over the same reads
//   STRCS, 64 x 1 MiB in memory vs  isa-l and zlib over the same MiB in memory
//   SIMILARC of two 32 KB texts, n 5 (goal: under 50 ms)
// Every comparison is paired the shared way (bench/paired.h): in each round ours and that peer
// run back to back, the order turning from round to round for every peer, one ratio per pair
// (the peer's time over ours: above 1, ours is faster), summarised as min/median/max, and the
// peer's result compared with ours in every round: digests with OpenSSL's, CRC values with
// isa-l's and zlib's (the bare reads have no result to compare).
//
// The library is the real one (selvat.fll on Wine, libselvat_fll.so natively), loaded and
// bound by the host harness. The peers are the native programs bench-peer (x86-64: OpenSSL,
// isa-l, zlib) and bench-peer32 (i386: OpenSSL), which time themselves, so their start is
// not counted; on Wine they are started by their Unix names.
//
//   bench-checksum FILE ROUNDS PEER_DIR [MB]   FILE is made (MB megabytes, default 512) when
//                                              it does not exist or has another size;
//                                              PEER_DIR is the Unix folder of the peers

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checksum/checksum_file.h"
#include "checksum/crc32.h"
#include "checksum_library.h"
#include "harness.h"
#include "paired.h"

namespace {

using Clock = std::chrono::steady_clock;
using selvat::bench::Pairs;
using selvat::bench::Run;
using selvat::bench::median;
namespace cs = selvat::checksum;
constexpr size_t kPiece = size_t(1) << 20;
constexpr int kMemPieces = 64;
volatile uint32_t sink = 0;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

using checksum_test::program_dir;
using checksum_test::unix_name;

bool make_file(const std::string& path, size_t size) {
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (probe && size_t(probe.tellg()) == size) return true;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(512);
  std::vector<uint32_t> block(1 << 18);
  for (size_t done = 0; done < size; done += block.size() * 4) {
    for (auto& w : block) w = rng();
    f.write(reinterpret_cast<const char*>(block.data()),
            std::streamsize(std::min(size - done, block.size() * 4)));
  }
  return bool(f);
}

struct Lib {
  std::ostringstream log;
  selvat::harness::Harness h{log};
  bool ok = false;
  std::string why;
  Lib() { ok = h.load(checksum_test::library_path(), &why) && h.bind(&why); }
  selvat::CallRecord call(const std::string& name, std::vector<SlvParameter> args) {
    selvat::CallRecord r = h.call(name, std::move(args));
    h.host.releaseArguments();
    return r;
  }
};

// One measurement of a peer: its own time and its result text.
struct PeerRun {
  bool ok = false;
  double seconds = 0;
  std::string result;
};

std::string g_peer_dir;

PeerRun run_peer(const std::string& program, const std::string& mode, const std::string& file,
                 const std::string& extra = "") {
  PeerRun r;
  std::string out = checksum_test::run_unix(
      "'" + g_peer_dir + "/" + program + "' " + mode + " '" + unix_name(file) + "' " + extra, 600000);
  std::istringstream in(out);
  r.ok = bool(in >> r.seconds >> r.result);
  return r;
}

bool peer_exists(const std::string& program) {
  return checksum_test::run_unix("test -x '" + g_peer_dir + "/" + program + "' && echo yes")
             .rfind("yes", 0) == 0;
}

uint32_t le32(const std::string& b) {
  if (b.size() != 4) return 0;
  return uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 |
         uint32_t(uint8_t(b[3])) << 24;
}

std::string hex32(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", unsigned(v));
  return buf;
}

// The reads of FILECS and FILEMD5 with nothing done on the bytes: the same system calls, the
// same buffer size, one buffer.
double read_only(const std::string& file) {
  const cs::ChecksumFileOps& ops = cs::system_checksum_file_ops();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[cs::kFileChunkSize]);
  auto t0 = Clock::now();
  int fd = ops.open(file.c_str());
  if (fd < 0) return 0;
  size_t total = 0;
  for (;;) {
    int n = ops.read(fd, buffer.get(), cs::kFileChunkSize);
    if (n < 0) break;
    total += size_t(n);
    if (unsigned(n) < cs::kFileChunkSize) break;
  }
  ops.close(fd);
  const double s = seconds_since(t0);
  sink ^= uint32_t(total) ^ buffer[0];
  return s;
}

std::string cpu_line() {
  std::string model = checksum_test::run_unix("grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2");
  std::string flags = checksum_test::run_unix(
      "grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\\n' | grep -x -E "
      "'sse2|sse4_1|pclmulqdq|avx|avx2|avx512f|avx512vl|avx512bw|vpclmulqdq|vaes|sha_ni' "
      "| tr '\\n' ' '");
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  };
  return trim(model) + "; flags: " + trim(flags);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "bench-512mb.bin";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  g_peer_dir = argc > 3 ? argv[3] : unix_name(program_dir());
  while (g_peer_dir.size() > 1 && g_peer_dir.back() == '/') g_peer_dir.pop_back();
  const size_t size = size_t(argc > 4 ? std::max(1, std::atoi(argv[4])) : 512) << 20;
  const double mb = double(size) / (1 << 20);
  const double mem_mb = double(kPiece) * kMemPieces / (1 << 20);
#if defined(_WIN32)
  const char* build = "selvat.fll (i686, Wine)";
  // Our code here is i386 code: the like-for-like OpenSSL is the i386 build, with its
  // 32-bit assembly, run natively (its reads do not pass through Wine). The x86-64 build is
  // shown beside it.
  const std::string md5_peer = peer_exists("bench-peer32") ? "bench-peer32" : "bench-peer";
#else
  const char* build = "libselvat_fll.so (x86-64, native)";
  const std::string md5_peer = "bench-peer";
#endif
  Lib lib;
  if (!lib.ok) {
    std::fprintf(stderr, "cannot load the library: %s\n", lib.why.c_str());
    return 1;
  }
  if (!peer_exists("bench-peer")) {
    std::fprintf(stderr, "no peer program in %s (build the native tree)\n", g_peer_dir.c_str());
    return 1;
  }
  if (!make_file(file, size)) {
    std::fprintf(stderr, "cannot make %s\n", file.c_str());
    return 1;
  }
  std::printf("library: %s; file: %s (%.0f MB); %d rounds, ours and the peer paired, the order"
              " alternating\n",
              build, file.c_str(), mb, rounds);
  std::printf("processor: %s\n", cpu_line().c_str());
  std::printf("CRC path of this processor: %s (512-bit VPCLMULQDQ %s, 256-bit %s)\n",
              cs::crc_path_name(cs::crc_best_path()),
              cs::crc_path_available(cs::CrcPath::kVpclmul) ? "available" : "not available",
              cs::crc_path_available(cs::CrcPath::kVpclmul256) ? "available" : "not available");
  lib.call("BLDCRCTBL", {});
  cs::crc_fill_process_table();

  // The bytes for STRCS: the file's first MiB, also what the in-memory peers run over.
  std::string head(kPiece, '\0');
  {
    std::ifstream f(file, std::ios::binary);
    f.read(&head[0], std::streamsize(kPiece));
  }
  const uint8_t* head_bytes = reinterpret_cast<const uint8_t*>(head.data());

  uint32_t str_crc = 0;
  auto peer_run = [&](const std::string& program, const std::string& mode, const std::string& extra = "") {
    PeerRun p = run_peer(program, mode, file, extra);
    Run r;
    r.ok = p.ok && p.result != "none";
    r.seconds = p.seconds;
    r.result = p.result;
    return r;
  };
  auto ours_md5 = [&] {
    Run r;
    auto t0 = Clock::now();
    selvat::CallRecord rec = lib.call("FILEMD5", {lib.h.host.text(file)});
    r.seconds = seconds_since(t0);
    r.ok = rec.ok();
    r.result = rec.result.bytes;
    return r;
  };
  // FILECS's register with the mask taken off, and its complement: the common CRC-32.
  auto ours_cs = [&] {
    Run r;
    auto t0 = Clock::now();
    selvat::CallRecord rec = lib.call("FILECS", {lib.h.host.text(file)});
    r.seconds = seconds_since(t0);
    r.ok = rec.ok() && rec.result.bytes.size() == 4;
    r.result = hex32(~(le32(rec.result.bytes) ^ cs::kFileChecksumMask));
    return r;
  };
  auto bare_reads = [&] {
    Run r;
    r.seconds = read_only(file);
    r.ok = r.seconds > 0;
    r.result = "-";  // nothing computed: nothing to compare
    return r;
  };
  // STRCS in memory. Its work is the register over the value's bytes, timed here as the
  // library runs it: the same CRC core, linked into this program, since the simulated host
  // copies the block to a new address whenever it is unlocked and would be measured instead.
  // STRCS gives the register without the final XOR: the complement of the common CRC-32.
  auto ours_str = [&] {
    Run r;
    auto t0 = Clock::now();
    uint32_t all = 0;
    for (int i = 0; i < kMemPieces; ++i) {
      str_crc = cs::crc_process_run(cs::kCrcStart, head_bytes, kPiece);
      all ^= str_crc;
    }
    r.seconds = seconds_since(t0);
    sink ^= all;
    r.ok = true;
    r.result = hex32(~str_crc);
    return r;
  };
  const std::string pieces = std::to_string(kMemPieces);
  Pairs md5_p(true), md5_p64(true), cs_read_p(true), cs_isal_p(true), cs_zlib_p(true),
      str_isal_p(true), str_zlib_p(true);
  std::vector<double> strcs_fn_s, crc_piece_s;
  double crc_piece_mb = 0;
  bool strcs_fn_agree = true;
  const bool have_isal = peer_run("bench-peer", "isal-mem", "1").ok;
  const bool have_zlib = peer_run("bench-peer", "zlib-mem", "1").ok;

  for (int r = 0; r < rounds; ++r) {
    selvat::bench::run_pair(r, md5_p, ours_md5, [&] { return peer_run(md5_peer, "md5"); });
#if defined(_WIN32)
    if (md5_peer != "bench-peer")
      selvat::bench::run_pair(r, md5_p64, ours_md5, [&] { return peer_run("bench-peer", "md5"); });
#endif
    selvat::bench::run_pair(r, cs_read_p, [&] {
      Run o = ours_cs();
      o.result = "-";  // against the bare reads only the time counts
      return o;
    }, bare_reads);
    if (have_isal) selvat::bench::run_pair(r, cs_isal_p, ours_cs, [&] { return peer_run("bench-peer", "isal"); });
    if (have_zlib) selvat::bench::run_pair(r, cs_zlib_p, ours_cs, [&] { return peer_run("bench-peer", "zlib"); });
    if (have_isal)
      selvat::bench::run_pair(r, str_isal_p, ours_str, [&] { return peer_run("bench-peer", "isal-mem", pieces); });
    if (have_zlib)
      selvat::bench::run_pair(r, str_zlib_p, ours_str, [&] { return peer_run("bench-peer", "zlib-mem", pieces); });
    // The registered function itself, through DispatchAPI and the simulated host: its own
    // figure, and the same register.
    if (!have_isal && !have_zlib) ours_str();
    auto t0 = Clock::now();
    bool same = true;
    for (int i = 0; i < kMemPieces; ++i) {
      selvat::CallRecord strcs = lib.call("STRCS", {lib.h.host.text(head)});
      same = same && strcs.ok() && le32(strcs.result.bytes) == str_crc;
    }
    strcs_fn_s.push_back(seconds_since(t0));
    // The CRC core over one piece of FILECS's size, again and again (the piece in the cache, as
    // FILECS has it right after each read): the CRC rate of the FILECS bound.
    const size_t piece_runs = kPiece * kMemPieces / cs::kFileChunkSize;
    t0 = Clock::now();
    uint32_t piece_all = 0;
    for (size_t i = 0; i < piece_runs; ++i)
      piece_all ^= cs::crc_process_run(cs::kCrcStart, head_bytes + (i % 8) * 64, cs::kFileChunkSize);
    crc_piece_s.push_back(seconds_since(t0));
    crc_piece_mb = double(piece_runs) * cs::kFileChunkSize / (1 << 20);
    sink ^= piece_all;
    strcs_fn_agree = strcs_fn_agree && same;
  }

  auto rate = [](double megabytes, const std::vector<double>& s) {
    const double m = median(s);
    return m > 0 ? megabytes / m : 0.0;
  };
  const bool digests_agree = md5_p.agree() && (md5_p64.ratios().empty() || md5_p64.agree());
  const bool cs_agree = cs_read_p.agree() && (!have_isal || cs_isal_p.agree()) && (!have_zlib || cs_zlib_p.agree());
  const bool str_agree = (!have_isal || str_isal_p.agree()) && (!have_zlib || str_zlib_p.agree()) && strcs_fn_agree;
  std::printf("\nFILEMD5  ours %7.0f MB/s | OpenSSL EVP MD5 (%s) %7.0f MB/s, same reads\n",
              rate(mb, md5_p.ours_seconds()), md5_peer == "bench-peer32" ? "i386, native" : "x86-64",
              rate(mb, md5_p.peer_seconds()));
  std::printf("         ratio %s (goal >= 1.0x); digests %s\n", md5_p.ratio_text().c_str(),
              md5_p.agreement_text().c_str());
  if (!md5_p64.ratios().empty())
    std::printf("         beside it OpenSSL x86-64 (native) %7.0f MB/s: ratio %s; digests %s\n",
                rate(mb, md5_p64.peer_seconds()), md5_p64.ratio_text().c_str(),
                md5_p64.agreement_text().c_str());
  // Reading and then summing each 32 KB piece, one after the other, cannot beat the reads by
  // more than the CRC's own time allows: time(FILECS) >= time(reads) + time(CRC), so the ratio
  // to the bare reads is at most 1 / (1 + read rate / CRC rate).
  const double read_rate = rate(mb, cs_read_p.peer_seconds());
  const double crc_rate = rate(crc_piece_mb, crc_piece_s);
  const double core_rate = rate(mem_mb, str_isal_p.ours_seconds().empty() ? str_zlib_p.ours_seconds()
                                                                         : str_isal_p.ours_seconds());
  std::printf("FILECS   ours %7.0f MB/s | the same reads, no computation %7.0f MB/s\n",
              rate(mb, cs_read_p.ours_seconds()), read_rate);
  if (crc_rate > 0)
    std::printf("         ratio %s; bound of reading then summing, 1/(1 + read/CRC) = 1/(1 + %.0f/%.0f) = %.3f\n"
                "         (CRC: the core over one %u-byte piece in the cache, as FILECS runs it after each read)\n",
                cs_read_p.ratio_text().c_str(), read_rate, crc_rate, 1 / (1 + read_rate / crc_rate),
                unsigned(cs::kFileChunkSize));
  else
    std::printf("         ratio %s\n", cs_read_p.ratio_text().c_str());
  if (have_isal)
    std::printf("         isa-l crc32_gzip_refl, same reads (native) %7.0f MB/s: ratio %s; CRC-32 %s\n",
                rate(mb, cs_isal_p.peer_seconds()), cs_isal_p.ratio_text().c_str(),
                cs_isal_p.agreement_text().c_str());
  if (have_zlib)
    std::printf("         zlib crc32, same reads (native)            %7.0f MB/s: ratio %s; CRC-32 %s\n",
                rate(mb, cs_zlib_p.peer_seconds()), cs_zlib_p.ratio_text().c_str(),
                cs_zlib_p.agreement_text().c_str());
  std::printf("STRCS    the CRC core linked into this benchmark (what STRCS runs) %7.0f MB/s, %.0f MB in"
              " memory (%d x 1 MiB)\n",
              core_rate, mem_mb, kMemPieces);
  std::printf("         STRCS itself through selvat.fll's DispatchAPI %7.0f MB/s (with the simulated"
              " host's copy of each value); registers %s\n",
              rate(mem_mb, strcs_fn_s), strcs_fn_agree ? "agree with the core's in every round" : "DIFFER");
  if (have_isal)
    std::printf("         isa-l crc32_gzip_refl in memory (native) %7.0f MB/s: ratio to the core %s (goal >= 0.9x); %s\n",
                rate(mem_mb, str_isal_p.peer_seconds()), str_isal_p.ratio_text().c_str(),
                str_isal_p.agreement_text().c_str());
  if (have_zlib)
    std::printf("         zlib crc32 in memory (native)            %7.0f MB/s: ratio to the core %s; %s\n",
                rate(mem_mb, str_zlib_p.peer_seconds()), str_zlib_p.ratio_text().c_str(),
                str_zlib_p.agreement_text().c_str());

  // SIMILARC of two 32 KB texts of words, n 5; and, for scale, the window-by-window
  // rescanning that the measure describes, on 4 KB texts.
  std::mt19937 rng(32);
  // Words of 2 to 9 random Cyrillic lower-case letters (Windows-1251), blank between.
  auto words = [&rng](size_t n) {
    std::string s;
    while (s.size() < n) {
      for (int k = int(2 + rng() % 8); k > 0; --k) s += char(0xE0 + rng() % 32);
      s += ' ';
    }
    s.resize(n);
    return s;
  };
  const std::string a = words(32768), b = words(32768);
  const int calls = 20;
  auto t0 = Clock::now();
  double value = 0;
  for (int i = 0; i < calls; ++i) {
    selvat::CallRecord rec = lib.call(
        "SIMILARC", {lib.h.host.text(a), lib.h.host.text(b), selvat::SimHost::integer(5)});
    value = rec.result.real;
  }
  const double sim_ms = 1000.0 * seconds_since(t0) / calls;
  const std::string a4 = a.substr(0, 4096), b4 = b.substr(0, 4096);
  t0 = Clock::now();
  long matched = 0;
  for (size_t L = 1; L <= 5; ++L) {
    for (size_t i = 0; i + L <= b4.size(); ++i) matched += a4.find(b4.data() + i, 0, L) != std::string::npos;
    for (size_t i = 0; i + L <= a4.size(); ++i) matched += b4.find(a4.data() + i, 0, L) != std::string::npos;
  }
  const double naive4_ms = 1000.0 * seconds_since(t0);
  std::printf("SIMILARC 32 KB x 32 KB, n 5: %.2f ms per call (goal < 50 ms), value %.3f;"
              " rescanning each window: %.1f ms at 4 KB x 4 KB (%ld matched), about %.0f ms at 32 KB\n",
              sim_ms, value, naive4_ms, matched, naive4_ms * 64);
  return digests_agree && cs_agree && str_agree ? 0 : 1;
}
