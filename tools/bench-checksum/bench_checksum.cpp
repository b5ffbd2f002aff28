// Benchmarks of the checksum functions, each paired round by round with its best peer here:
//   FILEMD5 of a 512 MB file   vs  OpenSSL EVP MD5 over the same 32,767-byte reads
//   FILECS of that file        vs  the same reads with no computation (the page-cache read
//                                  rate: the bound for a checksum run under the reads), and
//                                  isa-l crc32_gzip_refl / zlib crc32 over the same reads
//   STRCS, 64 x 1 MiB in memory vs  isa-l and zlib over the same MiB in memory
//   SIMILARC of two 32 KB texts, n 5 (goal: under 50 ms)
// Each round runs ours and the peer back to back, the order alternating from round to round,
// and gives one ratio (the peer's time over ours: above 1, ours is faster); the summary is
// the minimum, median and maximum of the rounds' ratios. Every result is compared with the
// peer's: digests with OpenSSL's, CRC values with isa-l's and zlib's.
//
// The library is the real one (selvat.fll on Wine, libselvat_fll.so natively), loaded and
// bound by the host harness. The peers are the native programs bench-peer (x86-64: OpenSSL,
// isa-l, zlib) and bench-peer32 (i386: OpenSSL), which time themselves, so their start is
// not counted; on Wine they are started by their Unix names.
//
//   bench-checksum FILE ROUNDS PEER_DIR    FILE is made (512 MB) when it does not exist;
//                                          PEER_DIR is the Unix folder of the peers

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

namespace {

using Clock = std::chrono::steady_clock;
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

// The ratios of the rounds: min / median / max.
struct Ratios {
  std::vector<double> r;
  void add(double peer_s, double ours_s) {
    if (peer_s > 0 && ours_s > 0) r.push_back(peer_s / ours_s);
  }
  std::string text() const {
    if (r.empty()) return "no pairs";
    std::vector<double> s = r;
    std::sort(s.begin(), s.end());
    const double median =
        s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f (min/median/max of %zu pairs)", s.front(),
                  median, s.back(), s.size());
    return buf;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
  const size_t size = size_t(512) << 20;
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
  std::printf("CRC path of this processor: %s (VPCLMULQDQ path %s)\n",
              cs::crc_path_name(cs::crc_best_path()),
              cs::crc_path_available(cs::CrcPath::kVpclmul) ? "available" : "not available");
  lib.call("BLDCRCTBL", {});
  cs::crc_fill_process_table();

  // The bytes for STRCS: the file's first MiB, also what the in-memory peers run over.
  std::string head(kPiece, '\0');
  {
    std::ifstream f(file, std::ios::binary);
    f.read(&head[0], std::streamsize(kPiece));
  }
  const uint8_t* head_bytes = reinterpret_cast<const uint8_t*>(head.data());

  Ratios md5_r, md5_r64, cs_read_r, cs_isal_r, cs_zlib_r, str_isal_r, str_zlib_r;
  std::vector<double> md5_ours, md5_peer_s, md5_peer64_s, cs_ours, cs_read, cs_isal, cs_zlib,
      str_ours, str_isal, str_zlib;
  bool digests_agree = true, cs_agree = true, str_agree = true;
  std::string digest_ours, digest_peer;
  uint32_t file_crc = 0, str_crc = 0;
  std::string cs_values, str_values;

  for (int r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;

    // FILEMD5 against OpenSSL.
    double ours_s = 0;
    selvat::CallRecord rec;
    auto ours_md5 = [&] {
      auto t0 = Clock::now();
      rec = lib.call("FILEMD5", {lib.h.host.text(file)});
      ours_s = seconds_since(t0);
    };
    PeerRun p;
    if (ours_first) ours_md5();
    p = run_peer(md5_peer, "md5", file);
    if (!ours_first) ours_md5();
    digest_ours = rec.result.bytes;
    if (!p.ok) {
      std::fprintf(stderr, "the OpenSSL peer did not run\n");
      return 1;
    }
    digest_peer = p.result;
    digests_agree = digests_agree && digest_ours == digest_peer;
    md5_ours.push_back(ours_s);
    md5_peer_s.push_back(p.seconds);
    md5_r.add(p.seconds, ours_s);
#if defined(_WIN32)
    if (md5_peer != "bench-peer") {
      PeerRun p64 = run_peer("bench-peer", "md5", file);
      if (p64.ok) {
        md5_peer64_s.push_back(p64.seconds);
        md5_r64.add(p64.seconds, ours_s);
        digests_agree = digests_agree && p64.result == digest_ours;
      }
    }
#endif

    // FILECS against the bare reads, and isa-l and zlib over the same reads.
    double read_s = 0;
    auto ours_cs = [&] {
      auto t0 = Clock::now();
      rec = lib.call("FILECS", {lib.h.host.text(file)});
      ours_s = seconds_since(t0);
    };
    if (ours_first) ours_cs();
    read_s = read_only(file);
    if (!ours_first) ours_cs();
    cs_ours.push_back(ours_s);
    cs_read.push_back(read_s);
    cs_read_r.add(read_s, ours_s);
    // The register with the mask taken off, and its complement: the common CRC-32.
    file_crc = ~(le32(rec.result.bytes) ^ cs::kFileChecksumMask);
    PeerRun isal = run_peer("bench-peer", "isal", file);
    PeerRun zlib = run_peer("bench-peer", "zlib", file);
    if (isal.ok && isal.result != "none") {
      cs_isal.push_back(isal.seconds);
      cs_isal_r.add(isal.seconds, ours_s);
      cs_agree = cs_agree && isal.result == hex32(file_crc);
    }
    if (zlib.ok && zlib.result != "none") {
      cs_zlib.push_back(zlib.seconds);
      cs_zlib_r.add(zlib.seconds, ours_s);
      cs_agree = cs_agree && zlib.result == hex32(file_crc);
    }
    cs_values = "ours " + hex32(file_crc) + ", isa-l " + isal.result + ", zlib " + zlib.result;

    // STRCS in memory. Its work is the register over the value's bytes, run here as the
    // library runs it (the same code, linked in), since the simulated host copies the block
    // to a new address whenever it is unlocked and would be measured instead.
    auto ours_str = [&] {
      auto t0 = Clock::now();
      uint32_t all = 0;
      for (int i = 0; i < kMemPieces; ++i) {
        str_crc = cs::crc_process_run(cs::kCrcStart, head_bytes, kPiece);
        all ^= str_crc;
      }
      ours_s = seconds_since(t0);
      sink ^= all;
    };
    const std::string pieces = std::to_string(kMemPieces);
    PeerRun isal_mem, zlib_mem;
    if (ours_first) ours_str();
    isal_mem = run_peer("bench-peer", "isal-mem", file, pieces);
    if (!ours_first) ours_str();
    zlib_mem = run_peer("bench-peer", "zlib-mem", file, pieces);
    str_ours.push_back(ours_s);
    // STRCS gives the register without the final XOR: the complement of the common CRC-32.
    const std::string common = hex32(~str_crc);
    if (isal_mem.ok && isal_mem.result != "none") {
      str_isal.push_back(isal_mem.seconds);
      str_isal_r.add(isal_mem.seconds, ours_s);
      str_agree = str_agree && isal_mem.result == common;
    }
    if (zlib_mem.ok && zlib_mem.result != "none") {
      str_zlib.push_back(zlib_mem.seconds);
      str_zlib_r.add(zlib_mem.seconds, ours_s);
      str_agree = str_agree && zlib_mem.result == common;
    }
    // And the registered function itself on the same MiB gives the same register.
    selvat::CallRecord strcs = lib.call("STRCS", {lib.h.host.text(head)});
    str_agree = str_agree && le32(strcs.result.bytes) == str_crc;
    str_values = "ours (complemented) " + common + ", isa-l " + isal_mem.result + ", zlib " +
                 zlib_mem.result;
  }

  auto rate = [](double megabytes, const std::vector<double>& s) {
    const double m = median(s);
    return m > 0 ? megabytes / m : 0.0;
  };
  std::printf("\nFILEMD5  ours %7.0f MB/s | OpenSSL EVP MD5 (%s) %7.0f MB/s, same reads\n", rate(mb, md5_ours),
              md5_peer == "bench-peer32" ? "i386, native" : "x86-64", rate(mb, md5_peer_s));
  std::printf("         ratio %s (goal >= 1.0x); digests %s (%s)\n", md5_r.text().c_str(),
              digests_agree ? "agree in every round" : "DIFFER", digest_ours.c_str());
  if (!md5_peer64_s.empty())
    std::printf("         beside it OpenSSL x86-64 (native) %7.0f MB/s: ratio %s\n",
                rate(mb, md5_peer64_s), md5_r64.text().c_str());
  std::printf("FILECS   ours %7.0f MB/s | the same reads, no computation %7.0f MB/s\n",
              rate(mb, cs_ours), rate(mb, cs_read));
  std::printf("         ratio %s (goal >= 0.95x)\n", cs_read_r.text().c_str());
  std::printf("         isa-l crc32_gzip_refl, same reads (native) %7.0f MB/s: ratio %s\n",
              rate(mb, cs_isal), cs_isal_r.text().c_str());
  std::printf("         zlib crc32, same reads (native)            %7.0f MB/s: ratio %s\n",
              rate(mb, cs_zlib), cs_zlib_r.text().c_str());
  std::printf("         CRC-32 values %s (%s)\n", cs_agree ? "agree in every round" : "DIFFER",
              cs_values.c_str());
  std::printf("STRCS    ours %7.0f MB/s, %.0f MB in memory (%d x 1 MiB)\n", rate(mem_mb, str_ours),
              mem_mb, kMemPieces);
  std::printf("         isa-l crc32_gzip_refl in memory (native) %7.0f MB/s: ratio %s (goal >= 0.9x)\n",
              rate(mem_mb, str_isal), str_isal_r.text().c_str());
  std::printf("         zlib crc32 in memory (native)            %7.0f MB/s: ratio %s\n",
              rate(mem_mb, str_zlib), str_zlib_r.text().c_str());
  std::printf("         values %s (%s; the STRCS call agrees)\n",
              str_agree ? "agree in every round" : "DIFFER", str_values.c_str());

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
