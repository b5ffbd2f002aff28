// A child process for the utility library's tests on Windows.
//
//   <any name> [... exit=N ...]   appends its module path, its command line and its current
//                                 directory (one line each) to the file named by the
//                                 environment variable SELVAT_CHILD_LOG, then ends with exit
//                                 code N (0 without "exit=").
//   <any name> hold MODE FILE READY RELEASE
//                                 holds FILE open (MODE share, denywrite, exclusive) or locks
//                                 its byte 0 (MODE lock), sets the event READY and ends when the
//                                 event RELEASE is set.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int hold(const char* mode, const char* file, const char* ready, const char* release) {
  int share = _SH_DENYNO;
  if (std::strcmp(mode, "denywrite") == 0) share = _SH_DENYWR;
  if (std::strcmp(mode, "exclusive") == 0) share = _SH_DENYRW;
  const int fd = _sopen(file, _O_RDWR | _O_BINARY, share, _S_IREAD | _S_IWRITE);
  if (fd < 0) return 10;
  if (std::strcmp(mode, "lock") == 0) {
    _lseek(fd, 0, SEEK_SET);
    if (_locking(fd, _LK_NBLCK, 1) != 0) return 11;
  }
  HANDLE r = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, release);
  if (!r || !done) return 12;
  SetEvent(r);
  WaitForSingleObject(done, 30000);
  _close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], argv[3], argv[4], argv[5]);
  const char* line = GetCommandLineA();
  int code = 0;
  if (const char* e = std::strstr(line, "exit=")) code = std::atoi(e + 5);
  char module[MAX_PATH] = "", cwd[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, module, sizeof module);
  GetCurrentDirectoryA(sizeof cwd, cwd);
  if (const char* log = std::getenv("SELVAT_CHILD_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s\n%s\n%s\n", module, line, cwd);
      std::fclose(f);
    }
  }
  return code;
}
