// The two lists at the root of a release:
//   SHA256SUMS    the format of `sha256sum`: "<64 lower-case hex><two blanks><path>" per line
//                 (a '*' in place of the second blank is the binary-mode mark, also taken), LF
//                 or CRLF line ends, paths relative to the release root with '/'.
//   MANIFEST.txt  a header line beginning with '#', then per file: path, role ("server",
//                 "tool" or "doc"), version ("1.0.0.0", "-" for a file without one) and SHA-256,
//                 separated by tabs; CRLF line ends.
// Both parsers refuse what a damaged or foreign file would hold: a short or upper-case sum, an
// absolute path or one that climbs out of the release ("..", a drive, a backslash), a path named
// twice.
#pragma once

#include <string>
#include <vector>

namespace selvat::tools {

struct SumEntry {
  std::string path;  // relative, with '/'
  std::string sha256;
};

struct ManifestEntry {
  std::string path;
  std::string role;
  std::string version;  // "-" when the file has none
  std::string sha256;
};

// False with *error naming the line ("line 3: ...") when the text is not such a list.
bool parse_sums(const std::string& text, std::vector<SumEntry>* out, std::string* error);
bool parse_manifest(const std::string& text, std::vector<ManifestEntry>* out, std::string* error);

// A path of a list is safe to join to the release root: relative, '/'-separated, no empty,
// "." or ".." part, no backslash, colon or control character.
bool safe_relative_path(const std::string& path);

bool is_sha256_hex(const std::string& s);

// The whole of a (small) file; false when it cannot be read.
bool read_text_file(const std::string& path, std::string* text);

}  // namespace selvat::tools
