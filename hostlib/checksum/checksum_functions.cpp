// The registered functions of checksums, digests and strings: BLDCRCTBL, STRCS, FILECS,
// FILEMD5, CHARSTOHEX, SIMILARC, FirstUp, VARCONTENT.

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bridge/bridge.h"
#include "checksum/checksum_file.h"
#include "checksum/cp1251_case.h"
#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "checksum/similarity.h"

namespace selvat::checksum {
namespace {

const char kFileNotOpened[] = "File cannot be opened!";
const char kNoText[] = "Shit Error!";

// CHARSTOHEX builds its digits in a buffer of this size, terminating zero included: at most
// 129 bytes are shown.
constexpr int32_t kHexBufferSize = 260;
constexpr int32_t kHexMaxBytes = (kHexBufferSize - 1) / 2;

// The character value of parameter i as it arrived (STRCS and VARCONTENT read it without a
// copy). Anything but a character value with a readable block is error 302.
const HostValue& CharacterParameter(HostBridge& host, const ParameterBlock& block, int i) {
  if (ParameterCount(block) <= i) host.RaiseError(kErrorArgument);
  const HostValue& v = Parameter(block, i).value;
  if (v.type != 'C' || v.length < 0) host.RaiseError(kErrorArgument);
  return v;
}

void BldCrcTbl(HostBridge&, const ParameterBlock&) { crc_fill_process_table(); }

void StrCs(HostBridge& host, const ParameterBlock& block) {
  const HostValue& s = CharacterParameter(host, block, 0);
  uint32_t reg = kCrcStart;
  {
    LockedHandle bytes(host, s.handle);
    if (s.length > 0 && bytes.data() == nullptr) host.RaiseError(kErrorArgument);
    if (s.length > 0) reg = crc_process_run(reg, bytes.data(), size_t(s.length));
  }
  uint8_t out[4];
  crc_to_bytes(reg, out);
  ReturnBytes(host, out, 4);
}

void CrcSink(void* context, const uint8_t* bytes, size_t n) {
  uint32_t& reg = *static_cast<uint32_t*>(context);
  reg = crc_process_run(reg, bytes, n);
}

void Md5Sink(void* context, const uint8_t* bytes, size_t n) {
  static_cast<Md5*>(context)->update(bytes, n);
}

// The name of parameter 0 as a fetched text and its length; error 302 when there is none.
int32_t FetchName(HostBridge& host, const ParameterBlock& block, int32_t* length) {
  int32_t name = FetchText(host, block, 0);
  if (name == 0) host.RaiseError(kErrorArgument);
  *length = lastTextLength;
  return name;
}

// -1 without a call for a name with a zero byte inside: the system would open the file named
// by the part before it.
int OpenNamed(HostBridge& host, int32_t name, int32_t length) {
  LockedHandle text(host, name);
  const char* chars = reinterpret_cast<const char*>(text.data());
  if (!chars || std::strlen(chars) != size_t(length)) return -1;
  return checksum_file_ops().open(chars);
}

std::unique_ptr<uint8_t[]> ChunkBuffer() {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kFileChunkSize]);
}

void FileCs(HostBridge& host, const ParameterBlock& block) {
  const ChecksumFileOps& ops = checksum_file_ops();
  int32_t length = 0;
  int32_t name = FetchName(host, block, &length);
  unsigned previous = ops.set_error_mode(kErrorModeFailCritical);
  int fd = OpenNamed(host, name, length);
  ops.set_error_mode(previous);
  host.FreeHandle(name);
  if (fd < 0) host.RaiseErrorText(kFileNotOpened);

  std::unique_ptr<uint8_t[]> buffer = ChunkBuffer();
  if (!buffer) {
    ops.close(fd);
    host.RaiseError(kErrorNoHandle);
  }
  uint32_t reg = kCrcStart;
  bool whole = read_file_chunks(fd, buffer.get(), CrcSink, &reg);
  ops.close(fd);
  buffer.reset();
  // A checksum over part of a file would pass for the file's own: a failed read is
  // reported like a file that cannot be opened.
  if (!whole) host.RaiseErrorText(kFileNotOpened);
  uint8_t out[4];
  crc_to_bytes(reg ^ kFileChecksumMask, out);
  ReturnBytes(host, out, 4);
}

void FileMd5(HostBridge& host, const ParameterBlock& block) {
  const ChecksumFileOps& ops = checksum_file_ops();
  int32_t length = 0;
  int32_t name = FetchName(host, block, &length);
  unsigned previous = ops.set_error_mode(kErrorModeFailCritical);
  int fd = OpenNamed(host, name, length);
  if (fd < 0) {
    host.FreeHandle(name);
    ops.set_error_mode(previous);
    host.RaiseErrorText(kFileNotOpened);
  }
  std::unique_ptr<uint8_t[]> buffer = ChunkBuffer();
  if (!buffer) {
    ops.close(fd);
    host.FreeHandle(name);
    ops.set_error_mode(previous);
    host.RaiseError(kErrorNoHandle);
  }
  Md5 md5;
  bool whole = read_file_chunks(fd, buffer.get(), Md5Sink, &md5);
  uint8_t digest[16];
  md5.finish(digest);
  ops.close(fd);
  host.FreeHandle(name);
  ops.set_error_mode(previous);
  // As in FILECS: the digest of part of a file is not given out as the file's.
  if (!whole) host.RaiseErrorText(kFileNotOpened);

  // 32 digits in a block of 33, the last byte a zero.
  char text[33];
  md5_hex(digest, text);
  int32_t result = host.NewHandle(33);
  if (result == 0) host.RaiseError(kErrorNoHandle);
  bool copied = false;
  {
    LockedHandle block(host, result);
    if (block.data() != nullptr) {
      std::memcpy(block.data(), text, 33);
      copied = true;
    }
  }
  if (!copied) {
    host.FreeHandle(result);
    host.RaiseError(kErrorNoHandle);
  }
  HostValue value = {};
  value.type = 'C';
  value.length = 32;
  value.handle = result;
  host.ReturnValue(value);
}

void CharsToHex(HostBridge& host, const ParameterBlock& block) {
  int32_t s = FetchText(host, block, 0);
  int32_t length = lastTextLength;
  int32_t n = NumericArgument(block, 1);
  if (s == 0) host.RaiseError(kErrorArgument);
  // The fetched copy holds length bytes and a terminating zero; nothing beyond it is read,
  // and no more digits are made than the buffer holds.
  if (n > length + 1) n = length + 1;
  if (n > kHexMaxBytes) n = kHexMaxBytes;
  char digits[kHexBufferSize];
  int32_t count = 0;
  {
    LockedHandle text(host, s);
    static const char hex[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < n; ++i) {
      uint8_t b = text.data()[i];
      digits[count++] = hex[b >> 4];
      digits[count++] = hex[b & 0xF];
    }
  }
  digits[count] = '\0';
  host.FreeHandle(s);
  ReturnBytes(host, digits, count);
}

void SimilarC(HostBridge& host, const ParameterBlock& block) {
  int32_t a = FetchText(host, block, 0);
  int32_t b = FetchText(host, block, 1);
  int32_t n = ParameterCount(block) >= 3 ? NumericArgument(block, 2) : 2;
  double value = 0.0;
  if (n > 0 && a != 0 && b != 0) {
    LockedHandle ta(host, a);
    LockedHandle tb(host, b);
    const char* pa = reinterpret_cast<const char*>(ta.data());
    const char* pb = reinterpret_cast<const char*>(tb.data());
    try {
      value = similarity(ta.data(), std::strlen(pa), tb.data(), std::strlen(pb), n);
    } catch (const std::bad_alloc&) {
      host.RaiseError(kErrorNoHandle);
    }
  }
  host.ReturnNumber(value, 6, 3);
  host.FreeHandle(a);
  host.FreeHandle(b);
}

void FirstUp(HostBridge& host, const ParameterBlock& block) {
  int32_t s = FetchText(host, block, 0);
  if (s == 0) host.RaiseErrorText(kNoText);
  int32_t len = lastTextLength;
  {
    LockedHandle text(host, s);
    first_up(text.data(), size_t(len));
    ReturnBytes(host, text.data(), len);
  }
  host.FreeHandle(s);
}

void VarContent(HostBridge& host, const ParameterBlock& block) {
  // Only a character value has bytes to copy; for anything else the length and handle
  // fields mean something else.
  const HostValue& x = CharacterParameter(host, block, 0);
  LockedHandle bytes(host, x.handle);
  if (x.length > 0 && bytes.data() == nullptr) host.RaiseError(kErrorArgument);
  ReturnBytes(host, bytes.data(), x.length);
}

}  // namespace
}  // namespace selvat::checksum

namespace {
const selvat::HandlerRow kChecksumRows[] = {
    {"FILEMD5", selvat::checksum::FileMd5},     {"CHARSTOHEX", selvat::checksum::CharsToHex},
    {"VARCONTENT", selvat::checksum::VarContent}, {"SIMILARC", selvat::checksum::SimilarC},
    {"FirstUp", selvat::checksum::FirstUp},     {"BLDCRCTBL", selvat::checksum::BldCrcTbl},
    {"STRCS", selvat::checksum::StrCs},         {"FILECS", selvat::checksum::FileCs},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_checksum = {
    kChecksumRows, sizeof kChecksumRows / sizeof kChecksumRows[0]};
