/*
 * Sends open, read, close and error-mode calls through a switchable function table that starts as
 * the platform's own. The chunk loop reads through the current table and leaves opening and
 * closing the descriptor to its caller.
 */
#include "checksum_file.h"

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace selvat::checksum {
namespace {

#if defined(_WIN32)
// Without _O_BINARY the C run time would turn CR LF into LF and stop at Ctrl-Z, changing the bytes
// read.
int sys_open(const char* name) { return _open(name, _O_RDONLY | _O_BINARY); }
int sys_read(int fd, void* buffer, unsigned count) { return _read(fd, buffer, count); }
int sys_close(int fd) { return _close(fd); }
unsigned sys_set_error_mode(unsigned mode) { return SetErrorMode(mode); }
#else
int sys_open(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC); }
int sys_read(int fd, void* buffer, unsigned count) { return int(::read(fd, buffer, count)); }
int sys_close(int fd) { return ::close(fd); }
// No system error mode here: the value is only kept, so the order of setting and putting
// back can be seen.
unsigned g_error_mode = 0;
unsigned sys_set_error_mode(unsigned mode) {
  unsigned previous = g_error_mode;
  g_error_mode = mode;
  return previous;
}
#endif

const ChecksumFileOps kSystemOps = {sys_open, sys_read, sys_close, sys_set_error_mode};
const ChecksumFileOps* g_ops = &kSystemOps;

}  // namespace

const ChecksumFileOps& system_checksum_file_ops() { return kSystemOps; }
const ChecksumFileOps& checksum_file_ops() { return *g_ops; }
// Only the pointer is kept, so the table must outlive its use.
void set_checksum_file_ops(const ChecksumFileOps* ops) { g_ops = ops ? ops : &kSystemOps; }

// buffer must hold kFileChunkSize bytes. A 65,534-byte file gives two full chunks, then an empty
// one.
bool read_file_chunks(int fd, uint8_t* buffer, ChunkSink sink, void* context) {
  for (;;) {
    int n = g_ops->read(fd, buffer, kFileChunkSize);
    if (n < 0) return false;
    // Keeps sink inside buffer if a substituted read reports more than was asked.
    if (unsigned(n) > kFileChunkSize) n = int(kFileChunkSize);
    sink(context, buffer, size_t(n));
    if (unsigned(n) < kFileChunkSize) return true;
  }
}

}  // namespace selvat::checksum
