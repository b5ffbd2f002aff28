// Shared-file I/O: a file open for reading and writing by several processes at once, read
// and written in ranges under a byte-range lock held only for the one read or write.
//
// The system calls go through a table so that tests can put failing ones in their place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::sharedfile {

constexpr int32_t kReadBufferSize = 256;  // SHREAD reads at most this many bytes per call

struct FileOps {
  // Read and write, binary, no sharing restriction, never created: -1 when it fails.
  int (*open)(const char* name);
  // Absolute position; the new position, or -1.
  long (*seek)(int fd, long offset);
  // Exclusive lock / unlock of count bytes from the current position, one attempt that
  // never waits; 0 on success.
  int (*lock)(int fd, long count);
  int (*unlock)(int fd, long count);
  // Bytes read or written, -1 on failure.
  int (*read)(int fd, void* buffer, unsigned count);
  int (*write)(int fd, const void* buffer, unsigned count);
  // 0 on success.
  int (*close)(int fd);
};

// The platform's calls: the run-time library's low-level file functions.
const FileOps& system_file_ops();

// The table in use; tests swap it (nullptr puts the system's back).
const FileOps& file_ops();
void set_file_ops(const FileOps* ops);

// The descriptor, or -1.
int shared_open(const char* name);

// False for -1 (without any call) and when the close fails.
bool shared_close(int fd);

// Bytes read into buffer under a lock of exactly [offset, offset + count). A count above
// kReadBufferSize is cut to it; a negative offset or count, a failed positioning, a
// refused lock and a failed read give 0.
int32_t shared_read(int fd, int32_t offset, int32_t count, uint8_t buffer[kReadBufferSize]);

// Bytes written under a lock of exactly [offset, offset + len); every byte of data is
// written, zero bytes included. A negative offset, an empty text, a failed positioning, a
// refused lock and a failed write give 0.
int32_t shared_write(int fd, int32_t offset, const uint8_t* data, int32_t len);

}  // namespace selvat::sharedfile
