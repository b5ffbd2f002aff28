// Benchmarks of the checksum functions, each side by side with a peer in the same run:
//   FILEMD5 of a 512 MB file        vs  md5sum of the same file
//   FILECS of that file, STRCS of 64 MB in memory  vs  zlib's crc32 (Python's zlib) of the same bytes
//   SIMILARC of two 32 KB texts, n 5 (goal: under 50 ms)
// The library is the real one (selvat.fll on Wine, libselvat_fll.so natively), loaded and bound
// by the host harness. The peers are Unix programs; on Wine they are started by their Unix names.
//
//   bench-checksum [FILE [ROUNDS]]     FILE is made (512 MB) when it does not exist

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "checksum_library.h"
#include "harness.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPiece = size_t(1) << 20;
volatile uint32_t sink = 0;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

using checksum_test::program_dir;
using checksum_test::unix_name;

// The peers read the whole 512 MB file: they may take minutes.
std::string run_unix(const std::string& command) { return checksum_test::run_unix(command, 600000); }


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
  Lib() {
#if defined(_WIN32)
    ok = h.load(program_dir() + "selvat.fll", &why) && h.bind(&why);
#else
    ok = h.load(program_dir() + "libselvat_fll.so", &why) && h.bind(&why);
#endif
  }
  selvat::CallRecord call(const std::string& name, std::vector<SlvParameter> args) {
    selvat::CallRecord r = h.call(name, std::move(args));
    h.host.releaseArguments();
    return r;
  }
};

// Python's zlib.crc32 over the file (read in 32,767-byte pieces, as FILECS reads it) and
// mem / 1 MB times over the file's first 1 MB in memory; seconds for each, best of its own
// repeats.
bool zlib_peer(const std::string& file, size_t mem, double* file_s, double* mem_s) {
  const std::string script =
      "import sys,time,zlib\n"
      "p=sys.argv[1]; m=int(sys.argv[2])\n"
      "best=9e9\n"
      "for _ in range(2):\n"
      "  t=time.perf_counter(); c=0\n"
      "  with open(p,'rb',buffering=0) as f:\n"
      "    while True:\n"
      "      b=f.read(32767)\n"
      "      c=zlib.crc32(b,c)\n"
      "      if len(b)<32767: break\n"
      "  best=min(best,time.perf_counter()-t)\n"
      "data=open(p,'rb').read(1048576); bm=9e9\n"
      "for _ in range(3):\n"
      "  t=time.perf_counter()\n"
      "  for _ in range(m//1048576): zlib.crc32(data)\n"
      "  bm=min(bm,time.perf_counter()-t)\n"
      "print(best, bm)\n";
  const std::string py = "bench-zlib-peer.py";
  std::ofstream(py, std::ios::trunc) << script;
  std::string out = run_unix("/usr/bin/python3 '" + unix_name(py) + "' '" + unix_name(file) + "' " +
                             std::to_string(mem));
  std::remove(py.c_str());
  std::istringstream in(out);
  return bool(in >> *file_s >> *mem_s);
}

double md5sum_peer(const std::string& file, std::string* digest) {
  auto t0 = Clock::now();
  std::string out = run_unix("/usr/bin/md5sum '" + unix_name(file) + "'");
  double s = seconds_since(t0);
  *digest = out.substr(0, 32);
  for (auto& c : *digest) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "bench-512mb.bin";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t size = size_t(512) << 20;
  const size_t mem = size_t(64) << 20;
  const double mb = double(size) / (1 << 20);
  const double mem_mb = double(mem) / (1 << 20);
#if defined(_WIN32)
  const char* build = "selvat.fll (i686, Wine)";
#else
  const char* build = "libselvat_fll.so (native)";
#endif
  Lib lib;
  if (!lib.ok) {
    std::fprintf(stderr, "cannot load the library: %s\n", lib.why.c_str());
    return 1;
  }
  if (!make_file(file, size)) {
    std::fprintf(stderr, "cannot make %s\n", file.c_str());
    return 1;
  }
  std::printf("library: %s; file: %s (%.0f MB); best of %d rounds, peer and ours alternating\n",
              build, file.c_str(), mb, rounds);
  lib.call("BLDCRCTBL", {});

  // The bytes for STRCS: the file's first 1 MB, also what the zlib peer runs over.
  std::string head(kPiece, '\0');
  {
    std::ifstream f(file, std::ios::binary);
    f.read(&head[0], std::streamsize(kPiece));
  }

  double md5_ours = 1e9, md5_peer = 1e9, cs_ours = 1e9, cs_peer = 1e9, str_ours = 1e9,
         str_peer = 1e9, str_call = 1e9;
  std::string digest_ours, digest_peer;
  for (int r = 0; r < rounds; ++r) {
    std::string d;
    md5_peer = std::min(md5_peer, md5sum_peer(file, &d));
    digest_peer = d;
    auto t0 = Clock::now();
    selvat::CallRecord rec = lib.call("FILEMD5", {lib.h.host.text(file)});
    md5_ours = std::min(md5_ours, seconds_since(t0));
    digest_ours = rec.result.bytes;

    double fs = 0, ms = 0;
    if (zlib_peer(file, mem, &fs, &ms)) {
      cs_peer = std::min(cs_peer, fs);
      str_peer = std::min(str_peer, ms);
    }
    t0 = Clock::now();
    lib.call("FILECS", {lib.h.host.text(file)});
    cs_ours = std::min(cs_ours, seconds_since(t0));
    // STRCS's work is the register over the value's bytes; run here as the library runs it
    // (the same code, linked in), since the simulated host copies the block to a new address
    // whenever it is unlocked and would be measured instead. 64 passes over 1 MB of the
    // file, a text that stays in the cache, as the peer's.
    selvat::checksum::crc_fill_process_table();
    t0 = Clock::now();
    uint32_t reg = 0;
    for (size_t at = 0; at < mem; at += kPiece)
      reg ^= selvat::checksum::crc_process_run(
          selvat::checksum::kCrcStart, reinterpret_cast<const uint8_t*>(head.data()), kPiece);
    sink ^= reg;
    str_ours = std::min(str_ours, seconds_since(t0));
    SlvParameter text = lib.h.host.text(head);
    t0 = Clock::now();
    lib.call("STRCS", {text});
    str_call = std::min(str_call, seconds_since(t0));
  }
  if (cs_peer > 1e8 || md5_peer > 1e8 || digest_peer.size() != 32) {
    std::fprintf(stderr, "a peer did not run (md5sum: \"%s\")\n", digest_peer.c_str());
    return 1;
  }
  std::printf("FILEMD5 %8.0f MB/s   md5sum %8.0f MB/s   ratio %.2fx (goal >= 0.95x)  digests %s\n",
              mb / md5_ours, mb / md5_peer, md5_peer / md5_ours,
              digest_ours == digest_peer ? "agree" : "DIFFER");
  std::printf("FILECS  %8.0f MB/s   zlib   %8.0f MB/s   ratio %.2fx (goal >= 2x)\n", mb / cs_ours,
              mb / cs_peer, cs_peer / cs_ours);
  std::printf("STRCS   %8.0f MB/s   zlib   %8.0f MB/s   ratio %.2fx (goal >= 2x), %.0f MB in memory"
              " (64 x 1 MB; one call of STRCS on 1 MB through the simulated host: %.0f MB/s)\n",
              mem_mb / str_ours, mem_mb / str_peer, str_peer / str_ours, mem_mb, 1.0 / str_call);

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
  return 0;
}
