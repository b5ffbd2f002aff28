// The registered functions of shared-file I/O: SHOPEN, SHCLOSE, SHREAD, SHWRITE.

#include "bridge/bridge.h"
#include "sharedfile/shared_file.h"

#include <cmath>
#include <cstring>

namespace selvat::sharedfile {
namespace {

const char kNoText[] = "Shit Error!";

// An offset or a count by the numeric argument rule, except that a number whose truncated value
// lies outside 0..2^31-1 gives -1, which the core refuses without a call: the rule keeps the
// low 32 bits, so 4294967296 would read or write at byte 0 and 4294967306 would be a count of
// 10, places the caller never asked for. Infinities and NaN are outside too.
int32_t RangeArgument(const ParameterBlock& block, int i) {
  if (i < ParameterCount(block) && Parameter(block, i).type == 'N') {
    const double v = std::trunc(Parameter(block, i).value.real);
    if (!(v >= 0.0 && v <= 2147483647.0)) return -1;
  }
  return NumericArgument(block, i);
}

void ShOpen(HostBridge& host, const ParameterBlock& block) {
  int32_t name = FetchText(host, block, 0);
  if (name == 0) host.RaiseErrorText(kNoText);
  const int32_t length = lastTextLength;
  int fd = -1;
  {
    LockedHandle text(host, name);
    const char* chars = reinterpret_cast<const char*>(text.data());
    // A name with a zero byte inside names no file: the system would open the part before it.
    if (chars && std::strlen(chars) == size_t(length)) fd = shared_open(chars);
  }
  host.ReturnInteger(fd, 8);
  host.FreeHandle(name);
}

void ShClose(HostBridge& host, const ParameterBlock& block) {
  host.ReturnLogical(shared_close(NumericArgument(block, 0)) ? 1 : 0);
}

void ShRead(HostBridge& host, const ParameterBlock& block) {
  int fd = NumericArgument(block, 0);
  int32_t offset = RangeArgument(block, 1);
  int32_t count = RangeArgument(block, 2);
  uint8_t buffer[kReadBufferSize];
  int32_t n = shared_read(fd, offset, count, buffer);
  ReturnBytes(host, buffer, n);
}

void ShWrite(HostBridge& host, const ParameterBlock& block) {
  int fd = NumericArgument(block, 0);
  int32_t offset = RangeArgument(block, 1);
  int32_t data = FetchText(host, block, 2);
  if (data == 0) host.RaiseErrorText(kNoText);
  int32_t len = lastTextLength;
  int32_t n;
  {
    LockedHandle bytes(host, data);
    n = shared_write(fd, offset, bytes.data(), len);
  }
  // True only when every byte is in the file: a short write (a full disk, a size limit) is a
  // failure, though some bytes went in.
  host.ReturnLogical(len > 0 && n == len ? 1 : 0);
  host.FreeHandle(data);
}

}  // namespace
}  // namespace selvat::sharedfile

namespace {
const selvat::HandlerRow kSharedFileRows[] = {
    {"SHOPEN", selvat::sharedfile::ShOpen},
    {"SHCLOSE", selvat::sharedfile::ShClose},
    {"SHREAD", selvat::sharedfile::ShRead},
    {"SHWRITE", selvat::sharedfile::ShWrite},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_sharedfile = {
    kSharedFileRows, sizeof kSharedFileRows / sizeof kSharedFileRows[0]};
