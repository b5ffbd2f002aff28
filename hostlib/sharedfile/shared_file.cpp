/*
 * Transfers byte ranges of a shared file under a lock that lasts for one read or write. Each
 * shared_ function goes through the table g_ops points to, which starts as the platform's own
 * calls. A transfer is seek, lock, read or write, seek back, unlock; that order matters because
 * both platforms' locks start at the current file position. Failures come back as -1, false or 0,
 * with no error text.
 */
#include "shared_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <stdio.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace selvat::sharedfile {
namespace {

#if defined(_WIN32)

int sys_open(const char* name) {
  // Without _O_CREAT the permission argument has no effect. _O_BINARY stops line-end translation,
  // which would make byte counts differ from the locked range.
  return _sopen(name, _O_RDWR | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
}
long sys_seek(int fd, long offset) { return _lseek(fd, offset, SEEK_SET); }
int sys_lock(int fd, long count) { return _locking(fd, _LK_NBLCK, count); }
int sys_unlock(int fd, long count) { return _locking(fd, _LK_UNLCK, count); }
int sys_read(int fd, void* buffer, unsigned count) { return _read(fd, buffer, count); }
int sys_write(int fd, const void* buffer, unsigned count) { return _write(fd, buffer, count); }
int sys_close(int fd) { return _close(fd); }

#else

// The same calls on a POSIX system, with advisory record locks in place of the Windows
// byte-range locks (so they hold only between processes that take them).
int sys_open(const char* name) { return ::open(name, O_RDWR | O_CLOEXEC); }
long sys_seek(int fd, long offset) { return long(::lseek(fd, off_t(offset), SEEK_SET)); }
int record_lock(int fd, short type, long count) {
  struct flock fl = {};
  fl.l_type = type;
  // Counting from the current position gives record locks the same starting point as _locking, so
  // callers seek first on both platforms.
  fl.l_whence = SEEK_CUR;
  fl.l_start = 0;
  fl.l_len = off_t(count);
  // F_SETLK fails at once on a conflicting lock instead of waiting.
  return ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : -1;
}
int sys_lock(int fd, long count) { return record_lock(fd, F_WRLCK, count); }
int sys_unlock(int fd, long count) { return record_lock(fd, F_UNLCK, count); }
int sys_read(int fd, void* buffer, unsigned count) { return int(::read(fd, buffer, count)); }
int sys_write(int fd, const void* buffer, unsigned count) {
  return int(::write(fd, buffer, count));
}
int sys_close(int fd) { return ::close(fd); }

#endif

const FileOps kSystemOps = {sys_open, sys_seek, sys_lock, sys_unlock, sys_read, sys_write,
                            sys_close};
const FileOps* g_ops = &kSystemOps;

}  // namespace

const FileOps& system_file_ops() { return kSystemOps; }
const FileOps& file_ops() { return *g_ops; }
// Only the pointer is kept, so the table must stay alive while it is in use.
void set_file_ops(const FileOps* ops) { g_ops = ops ? ops : &kSystemOps; }

int shared_open(const char* name) {
  int fd = g_ops->open(name);
  return fd < 0 ? -1 : fd;
}

bool shared_close(int fd) {
  if (fd == -1) return false;
  return g_ops->close(fd) == 0;
}

int32_t shared_read(int fd, int32_t offset, int32_t count, uint8_t buffer[kReadBufferSize]) {
  if (offset < 0 || count <= 0) return 0;
  // Cut before locking, so that the lock covers just what is read: 300 bytes asked at offset 1000
  // lock and read 1000 to 1255.
  if (count > kReadBufferSize) count = kReadBufferSize;
  if (g_ops->seek(fd, offset) != offset) return 0;
  if (g_ops->lock(fd, count) != 0) return 0;
  int n = g_ops->read(fd, buffer, unsigned(count));
  // The read moved the position: unlock from where the lock was taken.
  if (g_ops->seek(fd, offset) == offset) g_ops->unlock(fd, count);
  if (n < 0) return 0;
  return n > count ? count : n;
}

int32_t shared_write(int fd, int32_t offset, const uint8_t* data, int32_t len) {
  if (offset < 0 || len <= 0 || data == nullptr) return 0;
  if (g_ops->seek(fd, offset) != offset) return 0;
  if (g_ops->lock(fd, len) != 0) return 0;
  int n = g_ops->write(fd, data, unsigned(len));
  // The write moved the position, and an unlock from there would name a different range.
  if (g_ops->seek(fd, offset) == offset) g_ops->unlock(fd, len);
  return n < 0 ? 0 : n;
}

}  // namespace selvat::sharedfile
