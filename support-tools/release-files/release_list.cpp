/*
 * Parses the two lists of a release and checks each entry before handing it on. Text is cut into
 * lines, each line into fields, and entry_problem applies the checks both lists share, with a set
 * of the paths seen so far in that list. The first bad line ends the parse with its number in the
 * error. read_text_file loads the text the parsers take.
 */
#include "release_list.h"

#include <cstdio>
#include <set>

namespace selvat::tools {

namespace {
// Splits into lines at LF, dropping one CR before it; a last line without LF counts.
std::vector<std::string> lines_of(const std::string& text) {
  // Blank lines are kept, so an index here matches the line number in the file; the parsers skip
  // them. An LF at the very end adds no extra line.
  std::vector<std::string> lines;
  // A list saved by Notepad as UTF-8 begins with a byte order mark: read as without one.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// index counts from 0 and the message from 1.
std::string at_line(size_t index, const std::string& what) {
  return "line " + std::to_string(index + 1) + ": " + what;
}

// Gives one field more than there are tabs, empty ones included: "a", two tabs and "b" make three
// fields.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Also records the path: the first call for a path returns false, a later one true. "Docs/A.txt"
// and "docs/a.txt" share a key.
bool lower_key_seen(std::set<std::string>* seen, const std::string& path) {
  // Windows folds case: two paths differing only in case name one file there.
  std::string key = path;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return !seen->insert(key).second;
}
}  // namespace

// Upper case is refused, so an accepted sum has the same spelling as Sha256::hex() and can be
// compared as text.
bool is_sha256_hex(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool safe_relative_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A doubled or trailing slash shows up as an empty part. Only whole parts count: "a/../b" is
    // refused, "a..b" is not.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Taken as unsigned so that bytes from 0x80 up, as in non-ASCII names, do not compare as
  // negative and fall below 0x20.
  for (unsigned char c : path)
    if (c < 0x20 || c == '\\' || c == ':' || c == 0x7f) return false;
  return true;
}

// What is wrong with one listed file (its sum, its path, a path listed before), or "".
static std::string entry_problem(const std::string& path, const std::string& sha256, std::set<std::string>* seen) {
  if (!is_sha256_hex(sha256)) return "the sum is not 64 lower-case hexadecimal digits";
  if (!safe_relative_path(path)) return "the path \"" + path + "\" is not a relative path inside the release";
  // Comes last because it adds the path to seen.
  if (lower_key_seen(seen, path)) return "\"" + path + "\" is listed twice";
  return "";
}

bool parse_sums(const std::string& text, std::vector<SumEntry>* out, std::string* error) {
  // After a failure out holds the entries before the bad line, so use it only when the result is
  // true.
  out->clear();
  std::set<std::string> seen;
  const std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    // 67 is 64 digits, two separator characters and at least one of path. The length is tested
    // first, which keeps line[64] and line[65] in range.
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
      *error = at_line(i, "not \"<sum>  <path>\"");
      return false;
    }
    SumEntry e{line.substr(66), line.substr(0, 64)};
    const std::string problem = entry_problem(e.path, e.sha256, &seen);
    if (!problem.empty()) {
      *error = at_line(i, problem);
      return false;
    }
    out->push_back(e);
  }
  if (out->empty()) {
    *error = "no file is listed";
    return false;
  }
  return true;
}

bool parse_manifest(const std::string& text, std::vector<ManifestEntry>* out, std::string* error) {
  out->clear();
  std::set<std::string> seen;
  const std::vector<std::string> lines = lines_of(text);
  if (lines.empty() || lines[0].empty() || lines[0][0] != '#') {
    *error = at_line(0, "no header line beginning with '#'");
    return false;
  }
  // Starts after the header, yet i stays the index in the file, so error numbers remain right.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() != 4) {
      *error = at_line(i, "not four tab-separated fields");
      return false;
    }
    // Depends on the members of ManifestEntry standing in the order of the columns.
    ManifestEntry e{f[0], f[1], f[2], f[3]};
    std::string problem = entry_problem(e.path, e.sha256, &seen);
    // Each later check runs only while problem is empty, so the first fault found is the one
    // reported.
    if (problem.empty() && e.role != "server" && e.role != "tool" && e.role != "doc")
      problem = "unknown role \"" + e.role + "\"";
    if (problem.empty() && e.version.empty()) problem = "no version";
    if (!problem.empty()) {
      *error = at_line(i, problem);
      return false;
    }
    out->push_back(e);
  }
  if (out->empty()) {
    *error = "no file is listed";
    return false;
  }
  return true;
}

bool read_text_file(const std::string& path, std::string* text) {
  // Binary mode delivers CR and LF as stored; lines_of deals with them.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  text->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text->append(buf, n);
    if (text->size() > (16u << 20)) break;  // no list of ours is that long
  }
  // A file over 16 MiB is a failure, not a shortened text; text then still holds what was read.
  const bool ok = !std::ferror(f) && text->size() <= (16u << 20);
  std::fclose(f);
  return ok;
}

}  // namespace selvat::tools
