/*
 * Checks installed files against a release: release_command reads the options, has the machine
 * section written, runs release_check and turns the collected problems into the exit status.
 * release_check first tests the release against its own lists, then sends each manifest entry with
 * the role "server" through compare, for the local folder and, if one was named, for the server
 * folder. Findings gather in the shared Report, so most failures add a problem and the check goes
 * on. A manifest that is missing, damaged or without server entries ends it early. Outside Windows
 * the command only prints a message and returns 2.
 */
#include "release_check.h"

#include "file_version.h"
#include "platform.h"
#include "release_list.h"
#include "sha256.h"
#ifdef _WIN32
#include "dry_run.h"
#include "updater_core.h"
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace slvcheck {
#ifdef _WIN32
namespace {

using selvat::tools::ManifestEntry;

// The manifest writes paths with '/': server/slvstart.exe becomes server\slvstart.exe before it is
// joined to a folder.
std::string windows_path(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// "dist/rel" becomes "dist\rel\", so names can simply be appended. An empty folder stays empty; a
// lone separator would turn it into the root of the drive.
std::string with_separator(const std::string& given) {
  const std::string dir = windows_path(given);
  if (dir.empty() || dir.back() == '\\') return dir;
  return dir + "\\";
}

// Shortens sums for the lines people read; the item's sha256 and releaseSha256 keep all the
// digits.
std::string short_sum(const std::string& sum) { return sum.substr(0, 16); }

// One file of a folder against its release entry. may_be_absent: the file need not be in this
// folder (the updater never copies a server name of its table to a workstation). The status
// says what is here, then what the release has.
void compare(Report& rep, Section& s, const Text& where, const std::string& folder,
             const std::string& name, const ManifestEntry& entry, bool may_be_absent) {
  // No other item is added to the section while this reference is in use.
  Item& it = s.item(name);
  const std::string path = join_path(folder, name);
  it.text("releaseVersion", entry.version);
  it.text("releaseSha256", entry.sha256);
  // An absent file ends the comparison here. With may_be_absent it counts as "same" and raises no
  // problem; otherwise it is a problem and "same" is false.
  if (!file_exists(path)) {
    it.flag("present", false);
    if (may_be_absent) {
      it.text("status", T("not here (the updater does not copy it to workstations)",
                          "нет (программа обновления не копирует его на рабочие места)"));
      it.flag("same", true);
    } else {
      it.text("status", T("missing", "нет"));
      it.flag("same", false);
      rep.problem(name + T(" is missing from the ", " нет в ") + where + T(" (release ", " (в выпуске ") +
                  entry.version + ")" +
                  advice(": copy it from the release's server\\ folder", ": скопируйте его из папки server\\ выпуска"));
    }
    return;
  }
  it.flag("present", true);
  std::string sum;
  const bool read = selvat::tools::sha256_file(path, &sum);
  std::string version = selvat::tools::file_version_text(path);
  // A file without version text is compared as "-", so it can match only an entry whose version is
  // "-" too.
  if (version.empty()) version = "-";
  it.text("sha256", read ? sum : "");
  // The text line shows the version in the status itself.
  it.text("version", version);
  it.show_version = false;
  // Both version and sum must match: a file with the right version number but other contents is
  // still reported. A file that could not be hashed is never the same.
  const bool same = read && version == entry.version && sum == entry.sha256;
  it.flag("same", same);
  const Text here = T("version ", "версия ") + version + ", SHA-256 " +
                    (read ? Text(short_sum(sum) + "...") : T("unreadable", "не читается"));
  const Text release = T("version ", "версия ") + entry.version + ", SHA-256 " + short_sum(entry.sha256) + "...";
  if (same) {
    // The JSON's status as it always was; the text line adds the version and the sum.
    it.text("status", Text("same as the release", (T("same as the release, ", "как в выпуске, ") + here).shown));
    return;
  }
  const Text detail = T("here ", "здесь ") + here + T("; the release has ", "; в выпуске ") + release;
  it.text("status", T("differs: ", "отличается: ") + detail);
  rep.problem(name + T(" in the ", " в ") + where + T(" differs from the release: ", " отличается от выпуска: ") +
              detail + advice(": copy the release's file over it (slvdeploy puts a release into the server folder)",
                         ": замените его файлом выпуска (в папку сервера выпуск устанавливает slvdeploy)"));
}

}  // namespace

// Works from the release outward: lists, release files, local folder, server folder. The order
// matters because the later steps take their expected versions and sums from the manifest read
// first.
void release_check(Report& rep, const ReleaseCheckOptions& opt) {
  Section& s = rep.section("release", T("Release", "Выпуск"));
  const std::string root = with_separator(opt.release);
  s.text("releaseDirectory", T("Release folder", "Папка выпуска"), ansi_to_utf8(root));
  std::string text, error;
  std::vector<ManifestEntry> manifest;
  std::vector<selvat::tools::SumEntry> sums;
  if (!selvat::tools::read_text_file(root + "MANIFEST.txt", &text)) {
    s.text("status", T("Status", "Состояние"), T("no MANIFEST.txt", "нет MANIFEST.txt"));
    rep.problem(T("the release folder has no MANIFEST.txt: ", "в папке выпуска нет MANIFEST.txt: ") +
                ansi_to_utf8(root) +
                advice(": name the folder the release's zip was unpacked into",
                  ": укажите папку, в которую распакован zip-архив выпуска"));
    return;
  }
  if (!selvat::tools::parse_manifest(text, &manifest, &error)) {
    s.text("status", T("Status", "Состояние"), T("MANIFEST.txt damaged", "MANIFEST.txt повреждён"));
    rep.problem(T("the release's MANIFEST.txt is damaged: ", "MANIFEST.txt выпуска повреждён: ") + error +
                advice(": unpack the release's zip again", ": распакуйте zip-архив выпуска заново"));
    return;
  }
  // The release itself first: its files as its own lists give them.
  std::vector<std::string> damaged;
  // The manifest is already parsed, so text can be used again. A SHA256SUMS that cannot be read or
  // parsed is noted as damaged, and the check continues with the manifest alone.
  if (!selvat::tools::read_text_file(root + "SHA256SUMS", &text) ||
      !selvat::tools::parse_sums(text, &sums, &error))
    damaged.push_back("SHA256SUMS");
  // Only entries with the role "server" are hashed; others are neither checked nor reported.
  for (const ManifestEntry& m : manifest) {
    std::string sum;
    if (m.role != "server") continue;
    // Two tests for each file: its contents against the manifest, then the manifest against
    // SHA256SUMS. The else keeps one file from being listed twice. When sums is empty the second
    // test is skipped, so a missing SHA256SUMS gives one problem and not one for each file.
    if (!selvat::tools::sha256_file(root + windows_path(m.path), &sum) || sum != m.sha256)
      damaged.push_back(m.path);
    else if (!sums.empty() &&
             std::none_of(sums.begin(), sums.end(), [&](const selvat::tools::SumEntry& e) {
               return e.path == m.path && e.sha256 == m.sha256;
             }))
      damaged.push_back(m.path);
  }
  // Damage is reported but does not stop the comparison, so the folders are still measured against
  // the manifest's values.
  for (const std::string& d : damaged)
    rep.problem(T("the release is damaged: ", "выпуск повреждён: ") + d +
                T(" does not match its lists", " не совпадает со списками выпуска") +
                advice(": unpack the release's zip again", ": распакуйте zip-архив выпуска заново"));
  s.list("damaged", T("Damaged files", "Повреждённые файлы"), std::vector<Text>(damaged.begin(), damaged.end()));

  std::vector<ManifestEntry> server_files;
  for (const ManifestEntry& m : manifest)
    if (m.role == "server") server_files.push_back(m);
  // The release's version is that of its slvstart.exe; "-" stays when the manifest has no such
  // entry.
  std::string version = "-";
  for (const ManifestEntry& m : server_files)
    if (m.path == "server/slvstart.exe") version = m.version;
  s.text("version", T("Version", "Версия"), version);
  if (server_files.empty()) {
    rep.problem(T("the release's MANIFEST.txt names no server file",
                  "в MANIFEST.txt выпуска нет ни одного файла для сервера") +
                advice(": unpack the release's zip again", ": распакуйте zip-архив выпуска заново"));
    return;
  }

  // Without --local the folder of the running program is checked, not the current directory.
  const std::string local = with_separator(opt.local.empty() ? program_directory() : opt.local);
  s.text("localDirectory", T("Local folder", "Папка рабочего места"), ansi_to_utf8(local));
  // A folder that cannot be read is one problem, not one for each of its files.
  const Text local_state = folder_state(local);
  if (!local_state.en.empty())
    rep.problem(T("the local folder ", "папка рабочего места ") + ansi_to_utf8(local) + " " + local_state +
                advice(": check the folder given with --local", ": проверьте папку, указанную в --local"));
  for (const ManifestEntry& m : server_files) {
    // The folder's state was reported once above; leaving the loop here adds no item for its
    // files.
    if (!local_state.en.empty()) break;
    // Drops the first folder of the path: server/slvstart.exe gives slvstart.exe. Without a '/'
    // find returns npos, npos + 1 is 0, and the whole path is kept.
    const std::string name = m.path.substr(m.path.find('/') + 1);
    // A server name of the updater's table stays on the server (slvstart.exe is one: row 2).
    const bool server_only = selvat::launchers::find_program_row(name.c_str()) >= 0;
    compare(rep, s, T("local folder", "папке рабочего места"), local, name, m, server_only);
  }
  if (opt.server.empty()) return;

  Section& v = rep.section("releaseServer", T("Server folder against the release", "Папка сервера и выпуск"));
  const std::string server = with_separator(opt.server);
  v.text("serverDirectory", T("Server folder", "Папка сервера"), ansi_to_utf8(server));
  const Text server_state = folder_state(server);
  if (!server_state.en.empty()) {
    rep.problem(T("the server folder ", "папка сервера ") + ansi_to_utf8(server) + " " + server_state +
                advice(": check the path given with --server, and that the server is on and shares the folder",
                  ": проверьте путь в --server, включён ли сервер и открыт ли к папке общий доступ"));
    return;
  }
  // Points into server_files, which must not be changed from here on.
  const ManifestEntry* updater = nullptr;
  for (const ManifestEntry& m : server_files) {
    // Nothing may be absent from the server folder, so a missing file is a problem here even where
    // the local folder allows it.
    compare(rep, v, T("server folder", "папке сервера"), server, m.path.substr(m.path.find('/') + 1), m, false);
    if (m.path == "server/slvstart.exe") updater = &m;
  }
  // The updater under the server name of every program that is there.
  if (!updater) return;
  // A row counts only if its local_name is present in the server folder. Then server_name has to
  // be there as well, with the version and sum of the release's slvstart.exe, whatever the file is
  // called.
  for (const selvat::launchers::ProgramRow& row : selvat::launchers::kProgramTable) {
    if (!row.local_name || !file_exists(server + row.local_name)) continue;
    // The subtraction gives the row's index in kProgramTable. It works only because row is a
    // reference into the table; a copy would have an unrelated address.
    if (selvat::launchers::find_program_row("slvstart.exe") == &row - selvat::launchers::kProgramTable)
      continue;  // that name is the updater's own file, compared above
    compare(rep, v, T("server folder", "папке сервера"), server, row.server_name, *updater, false);
  }
}

#else
void release_check(Report&, const ReleaseCheckOptions&) {}
#endif

// Looks at every argument after the program name, wherever the option stands.
bool holds_release_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--release") == 0) return true;
  return false;
}

// Any word that is not a known option or the value of one ends in usage before a report is begun.
// The machine section is passed in as a function, and release_command decides when it runs.
int release_command(int argc, char** argv, void (*machine)(Report&)) {
  ReleaseCheckOptions opt;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An empty argument counts as no value, so --local "" is answered with "needs a folder".
    const bool has_value = i + 1 < argc && argv[i + 1][0];
    if ((a == "--release" || a == "--local" || a == "--server") && has_value) {
      (a == "--release" ? opt.release : a == "--local" ? opt.local : opt.server) = argv[++i];
    } else if (a == "--json") {
      json = true;
    } else {
      // Reached for these three only when the value is missing, since the first branch takes them
      // otherwise.
      if (a == "--release" || a == "--local" || a == "--server") return usage(a + T(" needs a folder", ": нужна папка"));
      if (!a.empty() && a[0] == '-')
        return usage(T("unknown option ", "неизвестный ключ ") + ansi_to_utf8(a) +
                     T(" (with --release: --local, --server, --json)", " (с --release: --local, --server, --json)"));
      return usage(T("what is ", "лишний аргумент ") + ansi_to_utf8(a) +
                   T("? (every value follows its option)", " (каждое значение идёт после своего ключа)"));
    }
  }
#ifdef _WIN32
  // Sections are printed in the order they are added, so machine runs before release_check.
  Report rep;
  machine(rep);
  release_check(rep, opt);
  write_out(json ? rep.json() : rep.text());
  // The status comes from the problems alone, so it is the same for the text and the JSON form.
  return rep.problems().empty() ? 0 : 1;
#else
  (void)machine;
  (void)json;
  write_out(T("slvcheck: the release check needs Windows (the version resources)\n",
              "slvcheck: для сравнения с выпуском нужна Windows (ресурсы версий)\n").shown);
  return 2;
#endif
}

}  // namespace slvcheck
