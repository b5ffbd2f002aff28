/*
 * Converts a path to its short or long form through a replaceable table of two system calls. Each
 * public conversion takes its entry from the table in force and passes it to one shared helper,
 * which checks the arguments, makes the call and copies a whole answer out. The table pointer is a
 * plain global without locking, so it has to be set before other threads convert.
 */
#include "path_names.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace selvat::common {
namespace {

#ifdef _WIN32
uint32_t sys_short(const char* path, char* out, uint32_t capacity) {
  return GetShortPathNameA(path, out, capacity);
}
uint32_t sys_long(const char* path, char* out, uint32_t capacity) {
  return GetLongPathNameA(path, out, capacity);
}
#else
uint32_t sys_short(const char*, char*, uint32_t) { return 0; }
uint32_t sys_long(const char*, char*, uint32_t) { return 0; }
#endif

const PathNameOps kSystemOps = {sys_short, sys_long};
const PathNameOps* g_ops = &kSystemOps;

bool convert(uint32_t (*call)(const char*, char*, uint32_t), const char* path, char* out,
             size_t capacity) {
  if (!out || capacity == 0) return false;
  const bool in_place = out == path;
  if (!path || capacity > 0x7FFFFFFF) {
    if (!in_place) out[0] = '\0';
    return false;
  }
  // Converted into a buffer of our own first, so that the caller's is written only with a
  // whole answer (in place, the input must stay readable while the system works).
  char local[4096];
  const size_t cap = capacity < sizeof local ? capacity : sizeof local;
  const uint32_t n = call(path, local, static_cast<uint32_t>(cap));
  // With a capacity of 8, an answer of 7 passes and 8 bytes are copied, terminator included; an
  // answer of 8 or more fails.
  if (n == 0 || n >= cap) {
    if (!in_place) out[0] = '\0';
    return false;
  }
  std::memcpy(out, local, n + 1);
  return true;
}

}  // namespace

const PathNameOps& system_path_name_ops() { return kSystemOps; }
const PathNameOps& path_name_ops() { return *g_ops; }
// Only the pointer is kept, so the table must outlive its use.
void set_path_name_ops(const PathNameOps* ops) { g_ops = ops ? ops : &kSystemOps; }

bool to_short_name(const char* path, char* out, size_t capacity) {
  return convert(path_name_ops().get_short_path_name, path, out, capacity);
}
bool to_long_name(const char* path, char* out, size_t capacity) {
  return convert(path_name_ops().get_long_path_name, path, out, capacity);
}

}  // namespace selvat::common
