// Reading a file for FILECS and FILEMD5: read-only, binary, in chunks of 32,767 bytes
// through one buffer, one read after another until a read returns fewer bytes. The system
// calls go through a table so that tests can put failing ones in their place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvat::checksum {

constexpr unsigned kFileChunkSize = 32767;

// Critical errors fail without a system dialog.
constexpr unsigned kErrorModeFailCritical = 1;

struct ChecksumFileOps {
  int (*open)(const char* name);                     // read-only, binary; -1 on failure
  int (*read)(int fd, void* buffer, unsigned count);  // bytes read, -1 on failure
  int (*close)(int fd);
  unsigned (*set_error_mode)(unsigned mode);          // gives the previous mode
};

const ChecksumFileOps& system_checksum_file_ops();
const ChecksumFileOps& checksum_file_ops();
void set_checksum_file_ops(const ChecksumFileOps* ops);  // nullptr: the system's again

// Feeds every chunk that the reads give to sink, the last short (possibly empty) one
// included. False when a read fails; the chunks before it have been fed.
using ChunkSink = void (*)(void* context, const uint8_t* bytes, size_t n);
bool read_file_chunks(int fd, uint8_t* buffer, ChunkSink sink, void* context);

}  // namespace selvat::checksum
