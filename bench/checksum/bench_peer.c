/* The peers of the checksum benchmark, one measurement per start, timed inside the process
 * (its start is not counted), so that bench-checksum can pair each of its own rounds with
 * one round of a peer, natively or from Wine:
 *
 *   bench-peer md5  FILE        OpenSSL EVP MD5 over the file read in 32,767-byte chunks
 *   bench-peer read FILE        the same reads with no computation (the page-cache read rate)
 *   bench-peer isal FILE        isa-l crc32_gzip_refl over the same reads
 *   bench-peer zlib FILE        zlib crc32 over the same reads
 *   bench-peer isal-mem FILE K  isa-l over the file's first MiB, K times, in memory
 *   bench-peer zlib-mem FILE K  zlib over the same, in memory
 *
 * Prints "SECONDS RESULT": the digest in upper-case hexadecimal, or the CRC-32 (with its
 * final XOR, the common form) in hexadecimal, or the byte count for read. A mode that this
 * build lacks (the i386 build has only md5 and read) prints "none" and exits 3. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#ifdef BENCH_PEER_ISAL
#include <isa-l/crc.h>
#endif
#ifdef BENCH_PEER_ZLIB
#include <zlib.h>
#endif

enum { kChunk = 32767, kMiB = 1 << 20 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

typedef void (*Sink)(void* state, const unsigned char* p, size_t n);

static void md5_sink(void* state, const unsigned char* p, size_t n) {
  EVP_DigestUpdate((EVP_MD_CTX*)state, p, n);
}
static void read_sink(void* state, const unsigned char* p, size_t n) {
  (void)p;
  *(uint64_t*)state += n;
}
#ifdef BENCH_PEER_ISAL
static void isal_sink(void* state, const unsigned char* p, size_t n) {
  *(uint32_t*)state = crc32_gzip_refl(*(uint32_t*)state, p, n);
}
#endif
#ifdef BENCH_PEER_ZLIB
static void zlib_sink(void* state, const unsigned char* p, size_t n) {
  *(uint32_t*)state = (uint32_t)crc32(*(uint32_t*)state, p, (uInt)n);
}
#endif

/* As the library reads: one buffer, until a read returns fewer than 32,767 bytes. */
static int read_chunks(const char* name, Sink sink, void* state) {
  static unsigned char buffer[kChunk];
  int fd = open(name, O_RDONLY);
  if (fd < 0) return 0;
  for (;;) {
    ssize_t n = read(fd, buffer, kChunk);
    if (n < 0) {
      close(fd);
      return 0;
    }
    sink(state, buffer, (size_t)n);
    if (n < kChunk) break;
  }
  close(fd);
  return 1;
}

static int none(void) {
  printf("none\n");
  return 3;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench-peer md5|read|isal|zlib|isal-mem|zlib-mem FILE [K]\n");
    return 2;
  }
  const char* mode = argv[1];
  const char* file = argv[2];
  double t0, t1;
  if (strcmp(mode, "md5") == 0) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    t0 = now();
    EVP_DigestInit_ex(ctx, EVP_md5(), NULL);
    int ok = read_chunks(file, md5_sink, ctx);
    EVP_DigestFinal_ex(ctx, d, &len);
    t1 = now();
    EVP_MD_CTX_free(ctx);
    if (!ok) return 1;
    printf("%.9f ", t1 - t0);
    for (unsigned i = 0; i < len; ++i) printf("%02X", d[i]);
    printf("\n");
    return 0;
  }
  if (strcmp(mode, "read") == 0) {
    uint64_t bytes = 0;
    t0 = now();
    int ok = read_chunks(file, read_sink, &bytes);
    t1 = now();
    if (!ok) return 1;
    printf("%.9f %llu\n", t1 - t0, (unsigned long long)bytes);
    return 0;
  }
  if (strcmp(mode, "isal") == 0 || strcmp(mode, "zlib") == 0) {
    uint32_t crc = 0;
    Sink sink = NULL;
#ifdef BENCH_PEER_ISAL
    if (mode[0] == 'i') sink = isal_sink;
#endif
#ifdef BENCH_PEER_ZLIB
    if (mode[0] == 'z') sink = zlib_sink;
#endif
    if (!sink) return none();
    t0 = now();
    int ok = read_chunks(file, sink, &crc);
    t1 = now();
    if (!ok) return 1;
    printf("%.9f %08X\n", t1 - t0, crc);
    return 0;
  }
  if ((strcmp(mode, "isal-mem") == 0 || strcmp(mode, "zlib-mem") == 0) && argc > 3) {
    long k = atol(argv[3]);
    unsigned char* head = malloc(kMiB);
    FILE* f = fopen(file, "rb");
    if (!head || !f || fread(head, 1, kMiB, f) != kMiB) return 1;
    fclose(f);
    uint32_t crc = 0, all = 0;
    int isal = mode[0] == 'i';
#ifndef BENCH_PEER_ISAL
    if (isal) return none();
#endif
#ifndef BENCH_PEER_ZLIB
    if (!isal) return none();
#endif
    t0 = now();
    for (long i = 0; i < k; ++i) {
#ifdef BENCH_PEER_ISAL
      if (isal) crc = crc32_gzip_refl(0, head, kMiB);
#endif
#ifdef BENCH_PEER_ZLIB
      if (!isal) crc = (uint32_t)crc32(0, head, kMiB);
#endif
      all ^= crc;
    }
    t1 = now();
    free(head);
    printf("%.9f %08X %08X\n", t1 - t0, crc, all);
    return 0;
  }
  fprintf(stderr, "unknown mode %s\n", mode);
  return 2;
}
