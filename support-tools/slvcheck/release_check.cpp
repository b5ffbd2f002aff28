#include "release_check.h"

#include "file_version.h"
#include "platform.h"
#include "release_list.h"
#include "sha256.h"
#ifdef _WIN32
#include "updater_core.h"
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace slvcheck {
#ifdef _WIN32
namespace {

using selvat::tools::ManifestEntry;

std::string windows_path(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

std::string with_separator(const std::string& given) {
  const std::string dir = windows_path(given);
  if (dir.empty() || dir.back() == '\\') return dir;
  return dir + "\\";
}

std::string short_sum(const std::string& sum) { return sum.substr(0, 16); }

// One file of a folder against its release entry. expected_absent: the file need not be in
// this folder (the updater never copies a server name of its table to a workstation).
void compare(Report& rep, Section& s, const std::string& where, const std::string& folder,
             const std::string& name, const ManifestEntry& entry, bool may_be_absent) {
  Item& it = s.item(name);
  const std::string path = join_path(folder, name);
  it.text("releaseVersion", entry.version);
  it.text("releaseSha256", entry.sha256);
  if (!file_exists(path)) {
    it.flag("present", false);
    if (may_be_absent) {
      it.text("status", "not here (the updater does not copy it to workstations)");
      it.flag("same", true);
    } else {
      it.text("status", "missing");
      it.flag("same", false);
      rep.problem(name + " is missing from the " + where + " (release " + entry.version + ")");
    }
    return;
  }
  it.flag("present", true);
  std::string sum;
  const bool read = selvat::tools::sha256_file(path, &sum);
  std::string version = selvat::tools::file_version_text(path);
  if (version.empty()) version = "-";
  it.text("sha256", read ? sum : "");
  std::vector<std::string> differs;
  if (version != entry.version) differs.push_back("version " + version + ", the release has " + entry.version);
  if (!read)
    differs.push_back("cannot be read");
  else if (sum != entry.sha256)
    differs.push_back("SHA-256 " + short_sum(sum) + "..., the release has " + short_sum(entry.sha256) + "...");
  it.flag("same", differs.empty());
  std::string detail;
  for (const std::string& d : differs) detail += (detail.empty() ? "" : "; ") + d;
  if (differs.empty()) {
    it.text("status", "same as the release");
  } else {
    it.text("status", "differs: " + detail);
    rep.problem(name + " in the " + where + " differs from the release: " + detail);
  }
  // The text line shows "status, version V".
  it.text("version", version);
}

}  // namespace

void release_check(Report& rep, const ReleaseCheckOptions& opt) {
  Section& s = rep.section("release", "Release");
  const std::string root = with_separator(opt.release);
  s.text("releaseDirectory", "Release folder", ansi_to_utf8(root));
  std::string text, error;
  std::vector<ManifestEntry> manifest;
  std::vector<selvat::tools::SumEntry> sums;
  if (!selvat::tools::read_text_file(root + "MANIFEST.txt", &text)) {
    s.text("status", "Status", "no MANIFEST.txt");
    rep.problem("the release folder has no MANIFEST.txt: " + ansi_to_utf8(root));
    return;
  }
  if (!selvat::tools::parse_manifest(text, &manifest, &error)) {
    s.text("status", "Status", "MANIFEST.txt damaged");
    rep.problem("the release's MANIFEST.txt is damaged: " + error);
    return;
  }
  // The release itself first: its files as its own lists give them.
  std::vector<std::string> damaged;
  if (!selvat::tools::read_text_file(root + "SHA256SUMS", &text) ||
      !selvat::tools::parse_sums(text, &sums, &error))
    damaged.push_back("SHA256SUMS");
  for (const ManifestEntry& m : manifest) {
    std::string sum;
    if (m.role != "server") continue;
    if (!selvat::tools::sha256_file(root + windows_path(m.path), &sum) || sum != m.sha256)
      damaged.push_back(m.path);
    else if (!sums.empty() &&
             std::none_of(sums.begin(), sums.end(), [&](const selvat::tools::SumEntry& e) {
               return e.path == m.path && e.sha256 == m.sha256;
             }))
      damaged.push_back(m.path);
  }
  for (const std::string& d : damaged) rep.problem("the release is damaged: " + d + " does not match its lists");
  s.list("damaged", "Damaged files", damaged);

  std::vector<ManifestEntry> server_files;
  for (const ManifestEntry& m : manifest)
    if (m.role == "server") server_files.push_back(m);
  std::string version = "-";
  for (const ManifestEntry& m : server_files)
    if (m.path == "server/slvstart.exe") version = m.version;
  s.text("version", "Version", version);
  if (server_files.empty()) {
    rep.problem("the release's MANIFEST.txt names no server file");
    return;
  }

  const std::string local = with_separator(opt.local.empty() ? program_directory() : opt.local);
  s.text("localDirectory", "Local folder", ansi_to_utf8(local));
  for (const ManifestEntry& m : server_files) {
    const std::string name = m.path.substr(m.path.find('/') + 1);
    // A server name of the updater's table stays on the server (slvstart.exe is one: row 2).
    const bool server_only = selvat::launchers::find_program_row(name.c_str()) >= 0;
    compare(rep, s, "local folder", local, name, m, server_only);
  }
  if (opt.server.empty()) return;

  Section& v = rep.section("releaseServer", "Server folder against the release");
  const std::string server = with_separator(opt.server);
  v.text("serverDirectory", "Server folder", ansi_to_utf8(server));
  const ManifestEntry* updater = nullptr;
  for (const ManifestEntry& m : server_files) {
    compare(rep, v, "server folder", server, m.path.substr(m.path.find('/') + 1), m, false);
    if (m.path == "server/slvstart.exe") updater = &m;
  }
  // The updater under the server name of every program that is there.
  if (!updater) return;
  for (const selvat::launchers::ProgramRow& row : selvat::launchers::kProgramTable) {
    if (!row.local_name || !file_exists(server + row.local_name)) continue;
    if (selvat::launchers::find_program_row("slvstart.exe") == &row - selvat::launchers::kProgramTable)
      continue;  // that name is the updater's own file, compared above
    compare(rep, v, "server folder", server, row.server_name, *updater, false);
  }
}

#else
void release_check(Report&, const ReleaseCheckOptions&) {}
#endif

bool holds_release_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--release") == 0) return true;
  return false;
}

int release_command(int argc, char** argv, void (*machine)(Report&)) {
  ReleaseCheckOptions opt;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc && argv[i + 1][0];
    if ((a == "--release" || a == "--local" || a == "--server") && has_value) {
      (a == "--release" ? opt.release : a == "--local" ? opt.local : opt.server) = argv[++i];
    } else if (a == "--json") {
      json = true;
    } else {
      write_out("usage: slvcheck --release DIR [--local DIR] [--server DIR] [--json]\n");
      return 2;
    }
  }
  if (opt.release.empty()) {
    write_out("usage: slvcheck --release DIR [--local DIR] [--server DIR] [--json]\n");
    return 2;
  }
#ifdef _WIN32
  Report rep;
  machine(rep);
  release_check(rep, opt);
  write_out(json ? rep.json() : rep.text());
  return rep.problems().empty() ? 0 : 1;
#else
  (void)machine;
  (void)json;
  write_out("slvcheck: the release check needs Windows (the version resources)\n");
  return 2;
#endif
}

}  // namespace slvcheck
