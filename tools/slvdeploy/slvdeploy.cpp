// slvdeploy: puts the release it belongs to into a server folder, safely, and takes it back.
//
//   slvdeploy SERVER_DIR             check the release, keep what changes, put the files in
//   slvdeploy SERVER_DIR --dry-run   only say what it would do
//   slvdeploy SERVER_DIR --rollback  put back the last backup (and remove it)
//
// The release is found from the program's own place: RELEASE_ROOT\tools\slvdeploy.exe uses
// RELEASE_ROOT\server\, RELEASE_ROOT\SHA256SUMS and RELEASE_ROOT\MANIFEST.txt (deploy.h).
// A deploy or rollback holds the server folder's lock (common/server_lock.h) for its whole
// run; while another run holds it, nothing is changed (exit 1, the holder named). A dry run
// takes no lock and says when a run is under way. Before a deploy or rollback, temporary
// copies a cut-off run left in SERVER_DIR are removed.
// Exit status: 0 done (also a dry run, and a deploy with nothing to change), 1 failure
// (nothing changed, or what was changed put back), 2 usage.
#include <windows.h>

#include <string>
#include <vector>

#include "console_out.h"
#include "cp1251_text.h"
#include "common/server_lock.h"
#include "deploy.h"

namespace {

using namespace selvat::deploy;

// Every text here is Windows-1251 (compiled in) or a path of the ANSI code page, which is 1251
// on the clinics' machines.
void say(const std::string& text) { selvat::console::out(selvat::tools::cp1251_to_utf8(text)); }
void complain(const std::string& text) {
  selvat::console::err(selvat::tools::cp1251_to_utf8(text));
}

int usage() {
  complain(
      "Использование: slvdeploy ПАПКА_СЕРВЕРА [--dry-run | --rollback]\n"
      "  без ключа    проверить выпуск и разложить его файлы в папке сервера\n"
      "  --dry-run    только показать, что было бы сделано\n"
      "  --rollback   вернуть файлы последней резервной копии (папка SelvatBackup)\n");
  return 2;
}

const char* change_word(Change c) {
  switch (c) {
    case Change::unchanged: return "без изменений";
    case Change::replace: return "заменить     ";
    case Change::add: return "добавить     ";
    case Change::remove: return "убрать       ";
  }
  return "";
}

std::string step_line(const Step& s) {
  std::string line = std::string("  ") + change_word(s.change) + " " + s.name;
  if (!s.program.empty() && s.name != "slvstart.exe") line += " (slvstart.exe для " + s.program + ")";
  return line + "\n";
}

int report_failure(const Outcome& out, const std::string& what) {
  std::string text = "Ошибка: " + what + " не выполнено.\n";
  for (const std::string& m : out.messages) text += "  " + m + "\n";
  if (out.not_restored.empty()) {
    text += "Папка сервера осталась как была.\n";
  } else {
    text += "Не удалось вернуть прежние файлы:";
    for (const std::string& n : out.not_restored) text += " " + n;
    text += "\n";
  }
  complain(text);
  return 1;
}

// Who holds the lock, as the holder wrote it.
std::string holder_text(const selvat::common::LockHolder& h) {
  std::string text = std::string("компьютер ") + (h.computer[0] ? h.computer : "(не записан)");
  if (h.since[0]) text += std::string(", с ") + h.since;
  return text;
}

std::string program_path() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// The release this program belongs to, checked; false (said) when it is damaged or incomplete.
bool release_checked(const Ops& ops, Release* release) {
  const std::string root = release_root_of(program_path());
  std::vector<std::string> problems;
  if (!root.empty() && check_release(root, ops, release, &problems)) return true;
  std::string text = "Выпуск в " + root + " повреждён или неполон, папка сервера не тронута:\n";
  for (const std::string& p : problems) text += "  " + p + "\n";
  complain(text);
  return false;
}

int run_deploy(const std::string& server, bool dry_run, const Release& release, const Ops& ops) {
  const std::string& root = release.root;
  const std::vector<Step> steps = plan_deploy(release, server, ops);
  int changing = 0;
  for (const Step& s : steps) changing += s.change != Change::unchanged;
  std::string text = std::string(dry_run ? "Пробный запуск, ничего не меняется.\n" : "") + "Выпуск " +
                     release.version + " (" + root + ") -> папка сервера " + server + "\n";
  for (const Step& s : steps) text += step_line(s);
  if (dry_run || changing == 0) {
    text += changing == 0 ? "Все файлы уже на месте, менять нечего.\n"
                          : "Будет изменено файлов: " + std::to_string(changing) +
                                "; прежнее состояние будет сохранено в " +
                                join(join(server, kBackupFolder), next_backup(steps, server, ops)) + ".\n";
    say(text);
    return 0;
  }
  say(text);
  const Outcome out = deploy(steps, server, release.version, ops);
  if (!out.done) return report_failure(out, "обновление папки сервера");
  say("Готово: изменено файлов " + std::to_string(out.changed) + ". Прежнее состояние сохранено в " +
      join(server, out.backup) + "\nВернуть его: slvdeploy " + server + " --rollback\n");
  return 0;
}

int run_rollback(const std::string& server, const Ops& ops) {
  const std::vector<std::string> folders = backup_folders(server, ops);
  if (folders.empty()) {
    complain("Резервных копий нет: в " + join(server, kBackupFolder) + " нечего возвращать.\n");
    return 1;
  }
  Backup backup;
  std::string problem;
  if (!read_backup(server, folders.back(), ops, &backup, &problem)) {
    complain("Откат не выполнен, папка сервера не тронута: " + problem + "\n");
    return 1;
  }
  const std::vector<Step> steps = plan_rollback(backup, server, ops);
  std::string text = "Откат папки сервера " + server + " к копии " + kBackupFolder + "\\" + backup.folder + "\n";
  for (const Step& s : steps) text += step_line(s);
  say(text);
  const Outcome out = rollback(backup, steps, server, ops);
  if (!out.done) return report_failure(out, "откат");
  std::string done = "Готово: изменено файлов " + std::to_string(out.changed) + ". Копия " + backup.folder + " убрана";
  done += folders.size() > 1 ? "; следующий откат вернёт " + folders[folders.size() - 2] + ".\n"
                             : "; других резервных копий нет.\n";
  for (const std::string& m : out.messages) done += "  " + m + "\n";
  say(done);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  bool dry_run = false, rollback_mode = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dry-run" && !dry_run) {
      dry_run = true;
    } else if (a == "--rollback" && !rollback_mode) {
      rollback_mode = true;
    } else if (!a.empty() && a[0] != '-' && server.empty()) {
      server = a;
    } else {
      return usage();
    }
  }
  if (server.empty() || (dry_run && rollback_mode)) return usage();
  server = clean_folder(server);
  const Ops& ops = system_ops();
  if (!ops.is_dir(server.c_str())) {
    complain("Нет папки сервера " + server + "\n");
    return 1;
  }
  const selvat::common::LockOps& lock_ops = selvat::common::system_lock_ops();
  // A damaged release is refused before anything of the server folder is touched, its lock too.
  Release release;
  if (!rollback_mode && !release_checked(ops, &release)) return 1;
  if (dry_run) {
    if (selvat::common::look_lock(server.c_str(), lock_ops) == selvat::common::LockState::held) {
      selvat::common::LockHolder holder;
      selvat::common::read_holder(server.c_str(), lock_ops, &holder);
      say("Сейчас с папкой сервера работает другой запуск slvdeploy (обновление или откат): " +
          holder_text(holder) + ". Что показано ниже, может измениться, когда он закончит.\n");
    }
    return run_deploy(server, true, release, ops);
  }
  // One changer at a time: the lock is held until the program ends (the system lets it go
  // when the program is killed, too).
  selvat::common::ServerLock lock;
  selvat::common::LockHolder other;
  switch (selvat::common::take_lock(server.c_str(), lock_ops, &lock, &other)) {
    case selvat::common::TakeOutcome::taken:
      set_server_lock(&lock);
      break;
    case selvat::common::TakeOutcome::held:
      complain("Папку сервера " + server + " сейчас меняет другой запуск slvdeploy (обновление или откат): " +
               holder_text(other) + ".\nДождитесь, пока он закончит, и запустите снова. Ничего не изменено.\n");
      return 1;
    case selvat::common::TakeOutcome::failed: {
      char path[selvat::common::kLockPathCapacity];
      selvat::common::lock_path(server.c_str(), path);
      complain("Не удалось занять папку сервера: файл блокировки " + std::string(path) +
               " не создаётся и не открывается для записи. Ничего не изменено.\n");
      return 1;
    }
  }
  // A run that was cut off (the machine switched off, the window closed) may have left its
  // temporary copy in the folder, under a name only the safe replacement uses.
  const size_t left = ops.remove_temporaries(server.c_str());
  if (left) say("Убраны временные файлы прерванного прошлого запуска: " + std::to_string(left) + "\n");
  const int status = rollback_mode ? run_rollback(server, ops) : run_deploy(server, false, release, ops);
  set_server_lock(nullptr);
  selvat::common::release_lock(&lock, lock_ops);
  return status;
}
