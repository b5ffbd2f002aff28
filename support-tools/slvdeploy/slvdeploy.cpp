// slvdeploy: puts the release it belongs to into a server folder, safely, and takes it back.
//
//   slvdeploy SERVER_DIR                        check the release, keep what changes, put the files in
//   slvdeploy SERVER_DIR --dry-run              only say what it would do
//   slvdeploy SERVER_DIR --older                the same when the release is older than the folder's
//   slvdeploy SERVER_DIR --rollback [--dry-run] put back the last backup (and remove it)
//   slvdeploy SERVER_DIR --rollback --replace-changed   also over files changed by hand since
//
// The release is found from the program's own place: RELEASE_ROOT\tools\slvdeploy.exe uses
// RELEASE_ROOT\server\, RELEASE_ROOT\SHA256SUMS and RELEASE_ROOT\MANIFEST.txt (deploy.h).
// A deploy or rollback holds the server folder's lock (common/server_lock.h) for its whole
// run; while another run holds it, nothing is changed (exit 1, the holder named). A dry run
// takes no lock and says when a run is under way. What can be refused without looking at the
// server folder's files (the release, where this program lies, the release's own folder given
// as the server folder, a rollback without a backup) is refused before the lock is taken, so
// that the folder stays exactly as it was (the lock file makes SelvatBackup\). Before anything
// changes, the paths a deploy and its rollback need and the room on the disk are checked.
// Before a deploy or rollback, temporary copies a cut-off run left in SERVER_DIR are removed.
// Exit status: 0 done (also a dry run, and a deploy with nothing to change), 1 failure
// (nothing changed, or what was changed put back), 2 usage.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_out.h"
#include "common/server_lock.h"
#include "cp1251_text.h"
#include "deploy.h"

namespace {

using namespace selvat::deploy;

// Every text here is Windows-1251 (compiled in) or a path of the ANSI code page, which is 1251
// on the clinics' machines.
void say(const std::string& text) { selvat::console::out(selvat::tools::cp1251_to_utf8(text)); }
void complain(const std::string& text) {
  selvat::console::err(selvat::tools::cp1251_to_utf8(text));
}

const char* const kUsage =
    "Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run] [--older]\n"
    "               slvdeploy ПАПКА_СЕРВЕРА --rollback [--dry-run] [--replace-changed]\n"
    "  без ключей         проверить выпуск и установить его в папку сервера\n"
    "  --dry-run          только показать, что будет сделано (и для --rollback)\n"
    "  --older            установить выпуск, более старый, чем в папке сервера\n"
    "  --rollback         вернуть файлы последней резервной копии (папка SelvatBackup)\n"
    "  --replace-changed  при откате заменить и файлы, изменённые после установки\n"
    "                     (их содержимое сохраняется в SelvatBackup\\changed-NNNN)\n"
    "  -h, --help, /?     эта справка\n"
    "Программа запускается из папки tools выпуска.\n"
    "Коды завершения: 0 — сделано (в том числе пробный запуск), 1 — ошибка (папка\n"
    "сервера осталась как была или сказано, что делать дальше), 2 — неверная\n"
    "командная строка.\n";

int bad_command_line(const std::string& what) {
  complain(what + "\n" + kUsage);
  return 2;
}

// The program's path, quoted, for the commands suggested.
std::string program_path() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

std::string command(const std::string& server, const std::string& keys) {
  const std::string program = program_path();
  return "\"" + (program.empty() ? std::string("slvdeploy.exe") : program) + "\" \"" + server + "\" " + keys;
}

const char* plan_word(Change c, bool rollback) {
  switch (c) {
    case Change::unchanged: return "без изменений";
    case Change::replace: return rollback ? "вернуть      " : "заменить     ";
    case Change::add: return rollback ? "вернуть      " : "добавить     ";
    case Change::remove: return "убрать       ";
  }
  return "";
}

const char* done_word(Change c, bool rollback) {
  switch (c) {
    case Change::unchanged: return "без изменений";
    case Change::replace: return rollback ? "возвращён    " : "заменён      ";
    case Change::add: return rollback ? "возвращён    " : "добавлен     ";
    case Change::remove: return "убран        ";
  }
  return "";
}

std::string step_lines(const std::vector<Step>& steps, bool done, bool rollback) {
  std::string text;
  for (const Step& s : steps) {
    std::string line = std::string("  ") + (done ? done_word(s.change, rollback) : plan_word(s.change, rollback)) + " " + s.name;
    if (!s.program.empty() && s.name != "slvstart.exe") line += " (slvstart.exe для " + s.program + ")";
    if (s.changed_by_hand) line += " (изменён после установки)";
    text += line + "\n";
  }
  return text;
}

// What to do next after a failure, from what went wrong.
std::string advice(const Outcome& out, const std::string& server) {
  if (!out.not_restored.empty())
    return "Восстановите прежние файлы откатом:\n  " + command(server, "--rollback") + "\n";
  if (out.read_only)
    return "Снимите с файла атрибут \"только для чтения\" (или дайте право записи в папку сервера) и "
           "запустите slvdeploy снова.\n";
  if (out.busy)
    return "Файл занят: закройте программы комплекса на рабочих местах (их запускают с сервера) и "
           "запустите slvdeploy снова.\n";
  if (out.no_room) return "Освободите место на диске папки сервера и запустите slvdeploy снова.\n";
  return "";
}

int report_failure(const Outcome& out, const std::string& headline, const std::string& server) {
  std::string text = "Ошибка: " + headline + ".\n";
  for (const std::string& m : out.messages) text += "  " + m + "\n";
  if (out.not_restored.empty()) {
    text += "Папка сервера осталась как была.\n";
  } else {
    text += "Не удалось вернуть прежние файлы:";
    for (const std::string& n : out.not_restored) text += " " + n;
    text += "\n";
  }
  complain(text + advice(out, server));
  return 1;
}

// "22 знака", "25 знаков", "21 знак".
std::string characters(size_t n) {
  const size_t ten = n % 10, hundred = n % 100;
  const char* word = (hundred >= 11 && hundred <= 14) ? "знаков" : ten == 1 ? "знак" : (ten >= 2 && ten <= 4) ? "знака" : "знаков";
  return std::to_string(n) + " " + word;
}

// The checks that need nothing changed: the paths every later run of this shape needs, and the
// room on the disk. "" when both are fine, else the message.
std::string cannot_start(const std::vector<Step>& steps, const std::string& server, const std::string& backup,
                         const std::string& release_version, const Ops& ops) {
  const std::string longest = longest_unfit_path(steps, server, backup, release_version);
  if (!longest.empty())
    return "Путь к папке сервера слишком длинный: установке и откату понадобится путь длиной " +
           characters(longest.size()) + " (" + longest + "), а Windows допускает не больше " +
           characters(kPathLimit - 1) + ". Сократите путь к папке сервера хотя бы на " +
           characters(longest.size() - (kPathLimit - 1)) +
           " (например, подключите её как сетевой диск) и запустите slvdeploy снова.";
  const uint64_t need = room_needed(steps, server, ops);
  uint64_t free_bytes = 0;
  if (need && ops.free_space(server.c_str(), &free_bytes) && free_bytes < need)
    return "На диске папки сервера не хватает места: нужно " + std::to_string((need + 1023) / 1024) +
           " КБ, свободно " + std::to_string(free_bytes / 1024) +
           " КБ. Освободите место (старые резервные копии в SelvatBackup можно удалить, см. INSTALL-RU.txt, раздел 5) и "
           "запустите slvdeploy снова.";
  return "";
}

// Who holds the lock, as the holder wrote it.
std::string holder_text(const selvat::common::LockHolder& h) {
  std::string text = std::string("компьютер ") + (h.computer[0] ? h.computer : "(не записан)");
  if (h.since[0]) text += std::string(", с ") + h.since;
  return text;
}

// The release this program belongs to, checked, and the server folder not inside it; false
// (said) otherwise.
bool release_checked(const std::string& server, const Ops& ops, Release* release) {
  const std::string program = program_path();
  const std::string root = release_root_of(program);
  // Run from anywhere but the release's tools folder, it finds no release: say that, not that
  // the release is damaged.
  const size_t slash = program.find_last_of('\\');
  const std::string own = slash == std::string::npos ? "" : program.substr(0, slash);
  const std::string own_name = own.substr(own.find_last_of('\\') == std::string::npos ? 0 : own.find_last_of('\\') + 1);
  if (root.empty() || lstrcmpiA(own_name.c_str(), "tools") != 0 ||
      (!ops.is_file(join(root, kSums).c_str()) && !ops.is_dir(join(root, "server").c_str()))) {
    complain("slvdeploy.exe запускается из папки tools выпуска (ВЫПУСК\\tools\\slvdeploy.exe), а он лежит в " + own +
             ", где выпуска нет. Запустите его из папки tools распакованного выпуска.\n");
    return false;
  }
  std::vector<std::string> problems;
  if (!check_release(root, ops, release, &problems)) {
    std::string text = "Выпуск в " + root + " повреждён или неполон, папка сервера не тронута:\n";
    for (const std::string& p : problems) text += "  " + p + "\n";
    complain(text + "Такой выпуск не устанавливайте: возьмите архив выпуска заново.\n");
    return false;
  }
  // The release folder itself, or a folder inside it, is no server folder.
  const std::string root_slash = join(root, "");
  if (lstrcmpiA(server.c_str(), root.c_str()) == 0 ||
      (server.size() > root_slash.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, server.c_str(),
                                                           int(root_slash.size()), root_slash.c_str(),
                                                           int(root_slash.size())) == CSTR_EQUAL)) {
    complain("Папка " + server + " — это папка выпуска или папка внутри него (" + root +
             "), а не папка комплекса на сервере. Укажите папку сервера, где лежат программы комплекса и Station.dbf.\n");
    return false;
  }
  return true;
}

int run_deploy(const std::string& server, bool dry_run, bool older, const Release& release, const Ops& ops) {
  const std::string& root = release.root;
  const std::vector<Step> steps = plan_deploy(release, server, ops);
  int changing = 0;
  for (const Step& s : steps) changing += s.change != Change::unchanged;
  std::string text = std::string(dry_run ? "Пробный запуск, ничего не меняется.\n" : "") + "Установка выпуска " +
                     release.version + " (" + root + ") в папку сервера " + server + "\n";
  if (dry_run || changing == 0) text += step_lines(steps, false, false);
  // An older release over a newer one is a way back: only when asked (a rollback is the usual
  // way back).
  const std::string installed = ops.file_version(join(server, "slvstart.exe").c_str());
  if (changing && compare_versions(release.version, installed) < 0 && !older) {
    complain(text + "Выпуск " + release.version + " старше того, что установлен в папке сервера (" + installed +
             "): это был бы возврат к прежней версии. Ничего не изменено.\nОбычно назад возвращаются откатом:\n  " +
             command(server, "--rollback") + "\nЧтобы всё же установить более старый выпуск, добавьте ключ --older.\n");
    return 1;
  }
  if (changing == 0) {
    say(text + "Все файлы уже на месте, менять нечего.\n");
    return 0;
  }
  const std::string backup = next_backup(steps, server, release.version, ops);
  const std::string problem = cannot_start(steps, server, backup, release.version, ops);
  if (!problem.empty()) {
    complain(text + problem + "\nНичего не изменено.\n");
    return 1;
  }
  if (dry_run) {
    say(text + "Будет изменено файлов: " + std::to_string(changing) + "; прежнее состояние будет сохранено в " +
        join(join(server, kBackupFolder), backup) + ".\n");
    return 0;
  }
  say(text);
  const Outcome out = deploy(steps, server, release.version, ops);
  if (!out.done) return report_failure(out, "обновление папки сервера не выполнено", server);
  std::string done = step_lines(steps, true, false);
  for (const std::string& m : out.messages) done += "  " + m + "\n";
  say(done + "Готово: изменено файлов " + std::to_string(out.changed) + ". Прежнее состояние сохранено в " +
      join(server, out.backup) + ".\nВернуть его откатом:\n  " + command(server, "--rollback") + "\n");
  return 0;
}

int no_backups(const std::string& server) {
  complain("Резервных копий нет: в " + join(server, kBackupFolder) + " нечего возвращать.\n");
  return 1;
}

int run_rollback(const std::string& server, bool dry_run, bool replace_changed, const Ops& ops) {
  const std::vector<std::string> folders = backup_folders(server, ops);
  if (folders.empty()) return no_backups(server);
  Backup backup;
  std::string problem;
  if (!read_backup(server, folders.back(), ops, &backup, &problem)) {
    // Named, with the way past it: the older backups stay reachable.
    std::string text = "Откат не выполнен, папка сервера не тронута: резервная копия " +
                       join(kBackupFolder, folders.back()) + " непригодна: " + problem + ".\n";
    std::string older;
    for (size_t i = folders.size() - 1; i-- > 0 && older.empty();) {
      Backup b;
      std::string p;
      if (read_backup(server, folders[i], ops, &b, &p)) older = folders[i];
    }
    text += "Если эта копия не нужна, перенесите папку " + join(join(server, kBackupFolder), folders.back()) +
            " из " + kBackupFolder + " в другое место (или переименуйте так, чтобы имя не начиналось с четырёх цифр) и "
            "запустите откат снова";
    text += older.empty() ? ". Других пригодных резервных копий нет.\n" : "; он вернёт резервную копию " + older + ".\n";
    complain(text);
    return 1;
  }
  const std::vector<Step> steps = plan_rollback(backup, server, ops);
  std::vector<std::string> by_hand;
  for (const Step& s : steps)
    if (s.changed_by_hand) by_hand.push_back(s.name);
  std::string text = std::string(dry_run ? "Пробный запуск, ничего не меняется.\n" : "") + "Откат папки сервера " +
                     server + " к резервной копии " + kBackupFolder + "\\" + backup.folder + "\n";
  if (dry_run) text += step_lines(steps, false, true);
  // A file that cannot be read (another program holds it without sharing) is no hot fix: what
  // it holds is unknown until it is let go.
  std::string unreadable;
  for (const Step& s : steps)
    if (s.unreadable) unreadable += (unreadable.empty() ? "" : ", ") + s.name;
  if (!unreadable.empty()) {
    complain(text + "Откат не выполнен, папка сервера не тронута: не читается: " + unreadable +
             " (файл занят другой программой).\nФайл занят: закройте программы комплекса на рабочих местах (их "
             "запускают с сервера) и запустите откат снова.\n");
    return 1;
  }
  if (!by_hand.empty() && !replace_changed) {
    std::string names;
    for (const std::string& n : by_hand) names += (names.empty() ? "" : ", ") + n;
    complain(text + "Откат не выполнен, папка сервера не тронута: после установки " + backup.folder +
             " изменены файлы: " + names +
             " (их SHA-256 не тот, что записала установка; их положили вручную?).\nОткат заменил бы их. "
             "Чтобы выполнить откат, сохранив эти файлы в " + join(join(server, kBackupFolder), changed_folder(backup, server, ops)) +
             ", запустите:\n  " + command(server, "--rollback --replace-changed") + "\n");
    return 1;
  }
  const std::string problem_start = cannot_start(
      steps, server, by_hand.empty() ? undo_folder(backup, server, ops) : changed_folder(backup, server, ops), "", ops);
  if (!problem_start.empty()) {
    complain(text + problem_start + "\nНичего не изменено.\n");
    return 1;
  }
  int changing = 0;
  for (const Step& s : steps) changing += s.change != Change::unchanged;
  if (dry_run) {
    say(text + "Будет изменено файлов: " + std::to_string(changing) + "; резервная копия " + backup.folder +
        " после отката будет убрана.\n");
    return 0;
  }
  say(text);
  const Outcome out = rollback(backup, steps, server, ops, replace_changed);
  if (!out.done) return report_failure(out, "откат не выполнен", server);
  std::string done = step_lines(steps, true, true) + "Готово: изменено файлов " + std::to_string(out.changed) + ".";
  if (out.backup_gone) {
    done += " Резервная копия " + backup.folder + " убрана";
    done += folders.size() > 1 ? "; следующий откат вернёт " + folders[folders.size() - 2] + ".\n"
                               : "; других резервных копий нет.\n";
  } else {
    done += "\n";
  }
  for (const std::string& m : out.messages) done += "  " + m + "\n";
  say(done);
  return 0;
}

// The server folder as given: missing, a file and an unreachable share each said apart.
std::string folder_problem(const std::string& server) {
  const DWORD a = GetFileAttributesA(server.c_str());
  if (a != INVALID_FILE_ATTRIBUTES)
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? "" : server + " — это файл, а не папка. Укажите папку комплекса на сервере.";
  if (server.size() > 2 && server[0] == '\\' && server[1] == '\\' && server[2] != '?' && server[2] != '.') {
    // \\COMPUTER\SHARE: is the share itself there?
    const size_t host_end = server.find('\\', 2);
    const size_t share_end = host_end == std::string::npos ? std::string::npos : server.find('\\', host_end + 1);
    const std::string share = server.substr(0, share_end);
    if (GetFileAttributesA(join(share, "").c_str()) == INVALID_FILE_ATTRIBUTES)
      return "Сетевая папка " + share + " недоступна: нет связи с компьютером " +
             server.substr(2, host_end == std::string::npos ? std::string::npos : host_end - 2) +
             " или у него нет такой общей папки. Проверьте сеть и имя папки.";
  }
  return "Нет папки сервера " + server + ". Проверьте путь.";
}

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  bool dry_run = false, rollback_mode = false, older = false, replace_changed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help" || a == "/?") {
      say(kUsage);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    bool* flag = a == "--dry-run" ? &dry_run : a == "--rollback" ? &rollback_mode : a == "--older" ? &older
                 : a == "--replace-changed" ? &replace_changed : nullptr;
    if (flag) {
      if (*flag) return bad_command_line("Ключ " + a + " указан дважды.");
      *flag = true;
    } else if (!a.empty() && a[0] == '-') {
      return bad_command_line("Неизвестный ключ: " + a);
    } else if (a.empty()) {
      return bad_command_line("Пустое имя папки сервера.");
    } else if (!server.empty()) {
      return bad_command_line("Лишний аргумент: " + a + " (папка сервера уже указана: " + server + ")");
    } else {
      server = a;
    }
  }
  if (server.empty()) return bad_command_line("Не указана папка сервера.");
  if (older && rollback_mode) return bad_command_line("Ключ --older — только для установки, не для отката.");
  if (replace_changed && !rollback_mode) return bad_command_line("Ключ --replace-changed — только для --rollback.");
  // The full path: what the messages and the suggested commands name is typed anywhere.
  char full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameA(clean_folder(server).c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) {
    complain("Путь к папке сервера слишком длинный или неверный: " + server + ". Проверьте путь.\n");
    return 1;
  }
  server = clean_folder(full);
  const Ops& ops = system_ops();
  const std::string problem = folder_problem(server);
  if (!problem.empty()) {
    complain(problem + "\n");
    return 1;
  }
  // A damaged release, this program out of the release's tools folder, the release's own folder
  // as the server folder and a rollback with no backup are refused before the lock is taken:
  // nothing of the server folder is touched, the lock file (and SelvatBackup\ for it) neither.
  Release release;
  if (!rollback_mode && !release_checked(server, ops, &release)) return 1;
  if (rollback_mode && backup_folders(server, ops).empty()) return no_backups(server);
  const selvat::common::LockOps& lock_ops = selvat::common::system_lock_ops();
  if (dry_run) {
    if (selvat::common::look_lock(server.c_str(), lock_ops) == selvat::common::LockState::held) {
      selvat::common::LockHolder holder;
      selvat::common::read_holder(server.c_str(), lock_ops, &holder);
      say("Сейчас с папкой сервера работает другой запуск slvdeploy (установка или откат): " +
          holder_text(holder) + ". Что показано ниже, может измениться, когда он закончит.\n");
    }
    return rollback_mode ? run_rollback(server, true, replace_changed, ops)
                         : run_deploy(server, true, older, release, ops);
  }
  // One changer at a time: the lock is held until the program ends (the system lets it go
  // when the program is killed, too).
  char lock_file[selvat::common::kLockPathCapacity], lock_folder[selvat::common::kLockPathCapacity];
  if (!selvat::common::lock_path(server.c_str(), lock_file) ||
      !selvat::common::lock_folder_path(server.c_str(), lock_folder)) {
    const std::string longest = join(join(server, kBackupFolder), selvat::common::kLockFile);
    complain("Путь к папке сервера слишком длинный: файлу блокировки нужен путь длиной " + characters(longest.size()) +
             " (" + longest + "), а Windows допускает не больше " + characters(kPathLimit - 1) +
             ". Сократите путь к папке сервера (например, подключите её как сетевой диск) и запустите slvdeploy "
             "снова.\nНичего не изменено.\n");
    return 1;
  }
  selvat::common::ServerLock lock;
  selvat::common::LockHolder other;
  switch (selvat::common::take_lock(server.c_str(), lock_ops, &lock, &other)) {
    case selvat::common::TakeOutcome::taken:
      set_server_lock(&lock);
      break;
    case selvat::common::TakeOutcome::held:
      complain("Папку сервера " + server + " сейчас меняет другой запуск slvdeploy (установка или откат): " +
               holder_text(other) + ".\nДождитесь, пока он закончит, и запустите снова. Ничего не изменено.\n");
      return 1;
    case selvat::common::TakeOutcome::failed: {
      const std::string why = ops.is_dir(lock_folder)
                                  ? "файл блокировки " + std::string(lock_file) + " не создаётся и не открывается для записи"
                                  : "не удалось создать папку " + std::string(lock_folder) + " для файла блокировки";
      complain("Не удалось заблокировать папку сервера: " + why +
               " (нет права записи в папку сервера?). Ничего не изменено.\nДля установки и отката дайте право записи в "
               "папку сервера и запустите slvdeploy снова.\n");
      return 1;
    }
  }
  // A run that was cut off (the machine switched off, the window closed) may have left its
  // temporary copy in the folder, under a name only the safe replacement uses.
  const size_t left = ops.remove_temporaries(server.c_str());
  if (left) say("Убраны временные файлы прерванного прошлого запуска: " + std::to_string(left) + "\n");
  const int status = rollback_mode ? run_rollback(server, false, replace_changed, ops)
                                   : run_deploy(server, false, older, release, ops);
  set_server_lock(nullptr);
  selvat::common::release_lock(&lock, lock_ops);
  return status;
}
