// Short (8.3) and long forms of a path, written into a caller's buffer of a given capacity.
// A conversion counts only when the system's answer fits: 0 < length < capacity. The system
// answers with the length it would need when the buffer is too small; that is a failure here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::common {

struct PathNameOps {
  // As GetShortPathNameA / GetLongPathNameA: characters written (without the terminator),
  // the size needed when capacity is too small, 0 on failure.
  uint32_t (*get_short_path_name)(const char* path, char* out, uint32_t capacity);
  uint32_t (*get_long_path_name)(const char* path, char* out, uint32_t capacity);
};

const PathNameOps& system_path_name_ops();
const PathNameOps& path_name_ops();
void set_path_name_ops(const PathNameOps* ops);  // nullptr: the system's again

// The short form of path into out (capacity bytes; out may be path itself). On failure out
// is left as it was, unless it is a separate buffer: then out[0] is 0.
bool to_short_name(const char* path, char* out, size_t capacity);
// The long form, with the same rule.
bool to_long_name(const char* path, char* out, size_t capacity);

}  // namespace selvat::common
