#include "dry_run.h"

#include "platform.h"
#include "updater_core.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace slvcheck {
namespace {

using namespace selvat::launchers;

struct Plan {
  const UpdaterOps* ops;
  std::string local_dir;
  Section* section;
  Report* report;
  std::vector<std::string> copied_names;  // local paths to be copied
  int copies = 0, current = 0, passed_over = 0;
};

const char* pass_name(const CopyPass& pass) {
  static std::string name;
  name = std::string(pass.server_subdir) + pass.mask;
  return name.c_str();
}

// Why a file would be copied: the local copy is missing, or differs in size or time.
Text copy_reason(const Plan& plan, const FileDecision& d) {
  FileInfo server{}, local{};
  if (!plan.ops->file_info(d.local_path, &local)) return T("missing", "нет на рабочем месте");
  if (!plan.ops->file_info(d.server_path, &server)) return T("changed", "изменился на сервере");
  if (server.size != local.size) return T("size differs", "другой размер");
  return T("time differs", "другое время изменения");
}

void visit(void* context, const FileDecision& d) {
  Plan& plan = *static_cast<Plan*>(context);
  // Where it goes, also when that does not fit the updater's buffer.
  const std::string to = plan.local_dir + d.pass->local_subdir + d.name;
  Text action, reason;
  switch (d.action) {
    case FileAction::up_to_date:
      ++plan.current;
      return;  // the common case: counted, not listed
    case FileAction::skipped_name:
      action = T("passed over", "пропустить");
      reason = T("a server name of the program table", "имя на сервере из таблицы программ");
      ++plan.passed_over;
      break;
    case FileAction::path_too_long:
      action = T("passed over", "пропустить");
      reason = T("path too long", "слишком длинный путь");
      ++plan.passed_over;
      break;
    case FileAction::temporary_name:
      action = T("passed over", "пропустить");
      reason = T("a temporary copy of the updater", "временная копия программы обновления");
      ++plan.passed_over;
      break;
    case FileAction::copied:
    case FileAction::copy_failed:
      action = T("copy", "скопировать");
      reason = copy_reason(plan, d);
      plan.copied_names.push_back(d.local_path);
      ++plan.copies;
      break;
  }
  Item& it = plan.section->item("[" + std::string(pass_name(*d.pass)) + "] " + ansi_to_utf8(d.name));
  it.text("pass", pass_name(*d.pass));
  it.text("file", ansi_to_utf8(d.name));
  it.text("action", action);
  it.text("reason", reason);
  it.text("to", ansi_to_utf8(to));
  it.text("status", action + " (" + reason + ")");
}

// The leftovers of the updater's temporary copies in the folders it writes: a copy cut off by a
// power cut, or one whose removal the system refused. The updater removes them at its next
// start, before its passes; which file they were meant for is not known.
std::vector<std::string> leftovers(const char* local_dir, const UpdaterOps& ops) {
  std::vector<std::string> found;
  for (const char* sub : kWrittenSubfolders) {
    const std::string pattern = std::string(local_dir) + sub + selvat::common::kTemporaryPrefix +
                                "*" + selvat::common::kTemporaryExtension;
    if (pattern.size() >= kPathCapacity) continue;
    char name[kPathCapacity];
    uint32_t attributes = 0;
    void* search = ops.replace->find_first(pattern.c_str(), name, &attributes);
    if (!search) continue;
    do {
      if (!(attributes & kAttributeDirectory) && selvat::common::is_temporary_name(name, std::strlen(local_dir) + std::strlen(sub)))
        found.push_back(ansi_to_utf8((std::string(sub) + name).c_str()));
    } while (ops.replace->find_next(search, name, &attributes));
    ops.replace->find_close(search);
  }
  return found;
}

// The server folders whose listing the updater would find failed (not readable, or broken off
// half-way): what they hold is not brought, and the updater's copy status says so. The system's
// calls are watched, the decisions stay the updater's; one dry run at a time.
struct FailedListing {
  std::string folder;  // with its separator
  uint32_t error;
};
std::vector<FailedListing> g_failed;
std::string g_pattern;  // of the listing under way

void note_listing(uint32_t error) {
  if (!system_updater_ops().listing_failed()) return;
  const std::string folder = g_pattern.substr(0, g_pattern.find_last_of("\\/") + 1);
  for (const FailedListing& f : g_failed)
    if (f.folder == folder) return;
  g_failed.push_back({folder, error});
}

void* watched_find_first(const char* pattern, FoundFile* entry) {
  g_pattern = pattern;
  void* search = system_updater_ops().find_first(pattern, entry);
  if (!search) note_listing(GetLastError());
  return search;
}

bool watched_find_next(void* search, FoundFile* entry) {
  if (system_updater_ops().find_next(search, entry)) return true;
  note_listing(GetLastError());
  return false;
}

std::string with_separator(const std::string& dir) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/' || dir.back() == ':') return dir;
  return dir + "\\";
}

}  // namespace

Text folder_state(const std::string& server_dir) {
  Text state;
  DWORD attributes = GetFileAttributesA(server_dir.c_str());
  DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  if (attributes == INVALID_FILE_ATTRIBUTES && server_dir.size() > 1) {
    // A file given as the folder is found only without the separator the updater adds.
    const DWORD bare = GetFileAttributesA(server_dir.substr(0, server_dir.size() - 1).c_str());
    if (bare != INVALID_FILE_ATTRIBUTES && !(bare & FILE_ATTRIBUTE_DIRECTORY)) attributes = bare;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                ? T("does not exist", "не существует")
                : T("cannot be reached (", "недоступна (") + system_error_text(error, server_dir) + ")";
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    state = T("is a file, not a folder", "— это файл, а не папка");
  } else {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((server_dir + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
    } else {
      error = GetLastError();
      // An empty folder (a drive's root has no "." entry) is readable.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
        state = T("cannot be read (", "не читается (") + system_error_text(error, server_dir) + ")";
    }
  }
  return state;
}

namespace {

// The server folder as the copy passes will meet it: missing, not a folder, or not readable
// is a problem of its own (the passes would find nothing and copy nothing). True when readable.
bool check_server_folder(Report& rep, Section& s, const std::string& server_dir) {
  const Text state = folder_state(server_dir);
  s.text("serverState", T("Server folder state", "Состояние папки сервера"), state.en.empty() ? T("readable", "читается") : state);
  if (state.en.empty()) return true;
  rep.problem(T("updater: the server folder ", "программа обновления: папка сервера ") + ansi_to_utf8(server_dir) +
              " " + state +
              T(": the updater would copy nothing from it", ": программа обновления ничего из неё не скопирует") +
              advice("; check the path given with --server and that the server is on and shares the folder",
                     "; проверьте путь в --server, включён ли сервер и открыт ли к папке общий доступ"));
  return false;
}

bool same_path(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                                                int(a.size()), b.data(), int(b.size())) == CSTR_EQUAL;
}

// The font pass: every family of the table that is not present is added from its file in the
// local folder. Listed as "to add" only when that file is there after the copy (already local,
// or among the copies); a missing family whose file neither the workstation nor the server
// has is named apart: the updater would try it and add nothing.
void plan_fonts(Section& s, const Plan& plan, const char* local_dir) {
  std::vector<Text> to_add, unavailable;
  bool broadcast = false;
  for (const FontRow& row : kFontTable) {
    if (plan.ops->count_font_family(row.family) > 0) continue;
    broadcast = true;
    const std::string name = std::string(row.family) + " (" + row.file + ")";
    char path[kFontPathCapacity];
    if (!font_file_path(local_dir, row, path)) {
      to_add.push_back(std::string(row.family) + " (" + row.file +
                       T(": path too long, not added)", ": слишком длинный путь, не добавится)"));
      continue;
    }
    FileInfo info{};
    bool there = plan.ops->file_info(path, &info) && !(info.attributes & kAttributeDirectory);
    for (const std::string& c : plan.copied_names) there = there || same_path(c, path);
    (there ? to_add : unavailable).push_back(name);
  }
  s.list("fonts", T("Fonts to add", "Шрифты для добавления"), to_add);
  s.list("fontsUnavailable", T("Fonts missing, not on the server", "Шрифты, которых нет и на сервере"), unavailable);
  s.flag("fontChange", T("Font change broadcast", "Извещение о смене шрифтов"), broadcast, T("yes", "да"), T("no", "нет"));
}

}  // namespace

void dry_run(Report& rep, const DryRunOptions& opt) {
  Section& s = rep.section("updater", T("Updater dry run (nothing is copied)", "Пробный прогон программы обновления (ничего не копируется)"));
  // The updater takes its server folder and its name from argument 0, and its local folder
  // from the current one: the same pieces, put together as the system would hand them over.
  const std::string argument0 = with_separator(opt.server) + opt.as_name;
  char server_dir[kPathCapacity], own_name[kPathCapacity], local_dir[kPathCapacity];
  if (!split_argument0(argument0.c_str(), server_dir, own_name)) {
    s.text("status", T("Status", "Состояние"),
           T("the server path does not fit 259 characters: the updater would do nothing",
             "путь на сервере длиннее 259 знаков: программа обновления ничего не сделает"));
    rep.problem(T("updater: the server path is too long", "программа обновления: путь на сервере слишком длинный") +
                advice(": put the suite in a shorter server folder", ": поместите комплекс в папку сервера с более коротким путём"));
    return;
  }
  const std::string current = opt.local.empty() ? current_directory() : opt.local;
  if (!local_directory(current.c_str(), local_dir)) {
    s.text("status", T("Status", "Состояние"),
           T("the local path does not fit 259 characters: the updater would do nothing",
             "путь на рабочем месте длиннее 259 знаков: программа обновления ничего не сделает"));
    rep.problem(T("updater: the local path is too long", "программа обновления: путь на рабочем месте слишком длинный") +
                advice(": put the suite in a shorter local folder", ": поместите комплекс в папку с более коротким путём"));
    return;
  }
  s.text("server", T("Server folder", "Папка сервера"), ansi_to_utf8(server_dir));
  s.text("local", T("Local folder", "Папка рабочего места"), ansi_to_utf8(local_dir));
  s.text("startedAs", T("Started as", "Запущена как"), ansi_to_utf8(own_name));

  const bool server_readable = check_server_folder(rep, s, server_dir);

  UpdaterOps ops = system_updater_ops();
  ops.find_first = watched_find_first;
  ops.find_next = watched_find_next;
  g_failed.clear();
  Plan plan{&ops, local_dir, &s, &rep, {}, 0, 0, 0};
  run_copy_passes(server_dir, local_dir, ops, false, visit, &plan);
  std::vector<Text> unread;
  for (const FailedListing& f : g_failed) {
    const std::string name = ansi_to_utf8(f.folder.c_str());
    unread.push_back(name);
    // Named above, its subfolders with it (Wine, looking a name up without regard to case,
    // cannot list them either).
    if (!server_readable) continue;
    rep.problem(T("updater: the server folder ", "программа обновления: папка сервера ") + name +
                T(" cannot be read completely (", " читается не полностью (") +
                system_error_text(f.error, f.folder) +
                T("): the updater would not copy what it holds",
                  "): программа обновления не скопирует то, что в ней есть") +
                advice("; check that the workstation's user may read that folder and the network to the server",
                       "; проверьте, есть ли у пользователя рабочего места право на чтение этой папки и связь с сервером"));
  }
  // The local volume's rule, also when the passes compared no time (and so did not ask).
  s.text("timeRule", T("Write times compared", "Время изменения сравнивается"),
         local_time_rule(local_dir, ops) == TimeRule::fat
             ? T("within 2 seconds (FAT local disk)", "с точностью до 2 секунд (локальный диск FAT)")
             : T("to the second", "с точностью до секунды"));
  s.number("copies", T("Files to copy", "Будет скопировано файлов"), plan.copies);
  s.number("upToDate", T("Files up to date", "Файлов без изменений"), plan.current);
  s.number("passedOver", T("Files passed over", "Будет пропущено файлов"), plan.passed_over);
  s.list("unreadFolders", T("Server folders not read", "Не прочитаны папки сервера"), unread);
  // What the updater removes before its passes.
  const std::vector<std::string> cut = leftovers(local_dir, ops);
  s.list("leftovers", T("Cut-off copies left", "Остатки прерванных копий"), std::vector<Text>(cut.begin(), cut.end()));

  plan_fonts(s, plan, local_dir);

  char program[kPathCapacity];
  if (!program_to_start(local_dir, own_name, program)) {
    s.text("program", T("Program", "Программа"), T("path too long: nothing would start", "слишком длинный путь: ничего не запустится"));
    rep.problem(T("updater: the program path is too long, nothing would start",
                  "программа обновления: путь к программе слишком длинный, ничего не запустится") +
                advice(": put the suite in a shorter local folder", ": поместите комплекс в папку с более коротким путём"));
    return;
  }
  FileInfo info{};
  const bool present = ops.file_info(program, &info) && !(info.attributes & kAttributeDirectory);
  bool arriving = false;
  for (const std::string& c : plan.copied_names) arriving = arriving || c == program;
  s.text("program", T("Program", "Программа"), ansi_to_utf8(program));
  s.text("programState", T("Program state", "Состояние программы"),
         present ? (arriving ? T("present, replaced by the copy", "есть, будет заменена копией") : T("present", "есть"))
                 : arriving ? T("copied first", "сначала будет скопирована") : T("missing: nothing would start", "нет: ничего не запустится"));
  if (!present && !arriving)
    rep.problem(T("updater: ", "программа обновления: ") + ansi_to_utf8(program) +
                T(" is neither in the local folder nor copied", " нет ни в папке рабочего места, ни среди копируемых файлов") +
                advice(": check --as (the name the program is started under) and that the server folder holds "
                       "that program",
                       ": проверьте --as (имя, под которым запускается программа) и есть ли эта программа в "
                       "папке сервера"));
}

}  // namespace slvcheck
