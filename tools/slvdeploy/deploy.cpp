#include "deploy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "release_list.h"
#include "updater_core.h"

namespace selvat::deploy {

namespace {

// Folds ASCII letters only; other bytes, Cyrillic ones included, compare as they are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Release lists are matched with '/' in their paths and converted only when a path goes to Ops.
// same_name does not treat the two separators as equal, so comparing must come before converting.
std::string windows_path(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Characters of a version resource that may stand in a folder name.
std::string folder_safe(const std::string& s) {
  // Works byte by byte and cuts to 32, so "1, 2 b" becomes "1--2-b" and a long version cannot
  // stretch the backup path without limit.
  std::string out;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-';
    out += ok ? c : '-';
  }
  return out.substr(0, 32);
}

// FILETIME ticks as "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(uint64_t ticks) {
  // FILETIME counts 100 ns ticks from 1601, so the division gives seconds and the subtraction
  // moves the origin to 1970.
  int64_t secs = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
  int64_t days = secs / 86400;
  int64_t rest = secs % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. One second
  // before gives days 0 and rest -1, turned into day -1 and 86399, which is 23:59:59 of the day
  // before.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // days since 1970-01-01 to a civil date
  days += 719468;
  // Counts in 400-year eras of 146097 days, from years that begin on 1 March so that the leap day
  // falls last. Day 0 of 1970 is 719468 here: era 4, day 135080 of it, year 369, day 306 of that
  // year.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next civil year.
  // Day 306 gives mp 10, hence 1 January, and y = 369 + 1600 + 1 = 1970.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", int(y), int(m), int(d),
                int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
  return buf;
}

// The size counts no terminating zero, and a path of exactly kPathLimit characters is already
// refused.
bool fits(const std::string& path) { return path.size() < kPathLimit; }

// The safe replacement, tried again while the file is refused (a workstation's updater may be
// copying it, or running from it, at this moment); a full disk or a missing source is not
// tried again.
bool put_with_tries(const Ops& ops, const std::string& source, const std::string& destination,
                    bool must_be_new, std::string* why, bool* temporary_left) {
  // Makes at most kTries attempts, pausing only between them. *temporary_left is only ever raised,
  // never cleared, so one flag can gather the leftovers of many files; the caller must start it at
  // false.
  for (int attempt = 0;; ++attempt) {
    PutResult r;
    if (ops.put_file(source.c_str(), destination.c_str(), must_be_new, &r)) return true;
    *why = r.why;
    *temporary_left = *temporary_left || r.temporary_left;
    if (!r.busy || attempt + 1 >= kTries) return false;
    ops.pause(kTryPause);
  }
}

// Removes a folder of ours with its files (it has no subfolders); false when something stays.
bool remove_folder(const Ops& ops, const std::string& dir) {
  // A refused file does not stop the loop: as much as possible is removed, and the result is true
  // only when every call worked and the folder is really gone.
  bool ok = true;
  // The list first: a backup subfolder without its list is no backup for a rollback.
  const std::string list = join(dir, kBackupList);
  if (ops.is_file(list.c_str()) && !ops.remove_file(list.c_str())) ok = false;
  for (const std::string& name : ops.files(dir.c_str()))
    if (!ops.remove_file(join(dir, name).c_str())) ok = false;
  if (!ops.remove_dir(dir.c_str())) ok = false;
  return ok && !ops.is_dir(dir.c_str());
}

// What apply found before changing a file. kept[i] describes changing[i], and both the time
// stamping and the restore rely on that pairing; sha256 stays empty when the file did not exist.
struct Kept {
  std::string name;
  bool existed = false;
  std::string sha256;
};

// One file's change in the set of moves: its prepared new copy (fresh) and, for a file that
// was there, its kept copy prepared beside it (restore), both under temporary names.
struct Move {
  const Step* step = nullptr;
  bool existed = false;
  std::string kept_copy;  // in the backup subfolder
  std::string kept_sum;
  uint64_t stamp = 0;
  std::string fresh, restore;
};

// Applies the changing steps. The files that change are first kept in backup_root\sub (made
// new) with the list; then every new file and every kept one is prepared under a temporary
// name beside its target, and the moves of the whole set are made together, put back at once
// and tried again as a set while one is refused. keep: the subfolder stays after success (a
// deploy's backup); else it is removed (a rollback's safety copy).
Outcome apply(const std::vector<Step>& steps, const std::string& server_dir, const std::string& sub,
              const std::string& list_header, bool stamp, bool keep, const Ops& ops) {
  Outcome out;
  const std::string root = join(server_dir, kBackupFolder);
  const std::string work = join(root, sub);
  bool made_root = false;
  if (!ops.is_dir(root.c_str())) {
    if (!ops.make_dir(root.c_str())) {
      out.messages.push_back("не удалось создать папку " + root);
      return out;
    }
    made_root = true;
  }
  auto drop_backup = [&]() {
    bool ok = remove_folder(ops, work);
    if (made_root && !ops.remove_dir(root.c_str())) ok = false;
    if (!ok) out.messages.push_back("не удалось убрать папку " + work);
  };
  if (!ops.make_dir(work.c_str())) {
    out.messages.push_back("не удалось создать папку " + work);
    if (made_root) ops.remove_dir(root.c_str());
    return out;
  }

  std::vector<const Step*> changing;
  for (const Step& s : steps)
    if (s.change != Change::unchanged) changing.push_back(&s);

  // 1. Keep what is about to change.
  std::vector<Kept> kept;
  std::string list = list_header + "\r\n";
  bool temporary_left = false;
  for (const Step* s : changing) {
    const std::string target = join(server_dir, s->name);
    Kept k;
    k.name = s->name;
    k.existed = ops.is_file(target.c_str());
    if (k.existed) {
      std::string why;
      const std::string copy = join(work, s->name);
      // Read, copied and checked again while a workstation's updater holds the file (the kept
      // copy is new in our own folder: only reading the file can be refused).
      bool ok = false;
      for (int attempt = 0; fits(copy) && !ok && attempt < kTries; ++attempt) {
        if (attempt) ops.pause(kTryPause);
        if (ops.is_file(copy.c_str())) ops.remove_file(copy.c_str());
        if (!ops.sha256(target.c_str(), &k.sha256)) {
          why = "файл занят или не читается";
          continue;
        }
        if (!put_with_tries(ops, target, copy, true, &why, &temporary_left)) continue;
        std::string copy_sum;
        ok = ops.sha256(copy.c_str(), &copy_sum) && copy_sum == k.sha256;
        if (!ok) why = "копия не совпадает с файлом";
      }
      if (!ok) {
        out.messages.push_back("не удалось сохранить " + s->name + " в " + work +
                               (why.empty() ? "" : " (" + why + ")") + "; ничего не изменено");
        drop_backup();
        return out;
      }
      list += "kept\t" + s->name + "\t" + k.sha256 + "\r\n";
    } else {
      list += "added\t" + s->name + "\r\n";
    }
    kept.push_back(k);
  }
  if (!ops.write_new(join(work, kBackupList).c_str(), list)) {
    out.messages.push_back("не удалось записать список " + join(work, kBackupList) +
                           "; ничего не изменено");
    drop_backup();
    return out;
  }

  // 2. Every new file complete under its temporary name beside its target, checked and
  // stamped, and the kept one beside it too, so that a move can be put back at once; the
  // server folder is not touched yet. Prepared copies that a round of moves used up are
  // prepared again before the next round.
  const uint64_t now = ops.now();
  std::vector<Move> moves;
  for (size_t i = 0; i < changing.size(); ++i) {
    Move m;
    m.step = changing[i];
    m.existed = kept[i].existed;
    m.kept_copy = join(work, m.step->name);
    m.kept_sum = kept[i].sha256;
    m.stamp = now;
    if (stamp && m.existed) {
      const uint64_t old_time = ops.write_time(join(server_dir, m.step->name).c_str());
      if (old_time && m.stamp < old_time + kStampStep) m.stamp = old_time + kStampStep;
    }
    moves.push_back(m);
  }
  auto discard_all = [&]() {
    for (Move& m : moves) {
      for (std::string* t : {&m.fresh, &m.restore})
        if (!t->empty() && !ops.discard(t->c_str())) temporary_left = true;
      m.fresh.clear();
      m.restore.clear();
    }
  };
  auto prepare_all = [&](std::string* failure) {
    for (Move& m : moves) {
      const std::string target = join(server_dir, m.step->name);
      std::string why, sum;
      if (m.step->change != Change::remove && m.fresh.empty()) {
        PutResult r;
        bool ok = ops.prepare(m.step->source.c_str(), target.c_str(), &m.fresh, &r);
        temporary_left = temporary_left || r.temporary_left;
        if (!ok) why = r.why;
        if (ok && (!ops.sha256(m.fresh.c_str(), &sum) || sum != m.step->sha256)) {
          ok = false;
          why = "записанный файл не совпадает с выпуском";
        }
        if (ok && stamp && !ops.set_write_time(m.fresh.c_str(), m.stamp)) {
          ok = false;
          why = "не удалось поставить время файла";
        }
        if (!ok) {
          *failure = "не удалось записать " + m.step->name + (why.empty() ? "" : " (" + why + ")");
          return false;
        }
      }
      if (m.existed && m.restore.empty()) {
        PutResult r;
        bool ok = ops.prepare(m.kept_copy.c_str(), target.c_str(), &m.restore, &r);
        temporary_left = temporary_left || r.temporary_left;
        if (!ok) why = r.why;
        if (ok && (!ops.sha256(m.restore.c_str(), &sum) || sum != m.kept_sum)) {
          ok = false;
          why = "копия не совпадает с файлом";
        }
        if (!ok) {
          *failure = "не удалось приготовить прежний " + m.step->name + " из " + work +
                     (why.empty() ? "" : " (" + why + ")");
          return false;
        }
      }
    }
    return true;
  };
  // The moves of the whole set, one right after the other; the first that is refused ends the
  // round, and the moves made before it are put back at once (the refused one is not made).
  // True when all went in; else *refused is the index of the refused one, and not_back names
  // the files whose move could not be put back.
  auto move_all = [&](size_t* refused, std::vector<std::string>* not_back) {
    // A file seen in use now would refuse its move: the round is not begun.
    for (size_t i = 0; i < moves.size(); ++i) {
      if (moves[i].existed && ops.in_use(join(server_dir, moves[i].step->name).c_str())) {
        *refused = i;
        return false;
      }
    }
    // The workstations' updaters see the moves begin and end (the lock's move sequence).
    if (!ops.mark_moves(true)) {
      *refused = 0;
      return false;
    }
    size_t made = 0;
    for (; made < moves.size(); ++made) {
      Move& m = moves[made];
      const std::string target = join(server_dir, m.step->name);
      bool ok;
      if (m.step->change == Change::remove) {
        ok = ops.remove_file(target.c_str()) && !ops.is_file(target.c_str());
      } else {
        ok = ops.commit(m.fresh.c_str(), target.c_str(), m.existed);
        if (ok) m.fresh.clear();
      }
      if (!ok) break;
    }
    *refused = made;
    if (made == moves.size()) {
      ops.mark_moves(false);
      return true;
    }
    for (size_t j = made; j-- > 0;) {
      Move& m = moves[j];
      const std::string target = join(server_dir, m.step->name);
      bool ok = false;
      // A file that someone opened in the last milliseconds may refuse its way back too:
      // tried again, the rest of the set waits meanwhile.
      for (int attempt = 0; !ok && attempt < kTries; ++attempt) {
        if (attempt) ops.pause(kTryPause);
        if (m.existed)
          ok = ops.commit(m.restore.c_str(), target.c_str(), m.step->change != Change::remove);
        else
          ok = ops.remove_file(target.c_str()) || !ops.is_file(target.c_str());
      }
      if (ok && m.existed) m.restore.clear();
      if (!ok) not_back->push_back(m.step->name);
    }
    // A set that could not be put back whole stays marked as changing.
    if (not_back->empty()) ops.mark_moves(false);
    return false;
  };

  std::string failure;
  bool moved = false;
  size_t refused = 0;
  for (int round = 0; round < kTries && failure.empty(); ++round) {
    if (!prepare_all(&failure)) break;
    if (round) ops.pause(kTryPause);
    if (move_all(&refused, &out.not_restored)) {
      moved = true;
      break;
    }
    if (!out.not_restored.empty()) break;
  }
  if (!moved && failure.empty()) {
    const Step& s = *moves[refused].step;
    failure = std::string("не удалось ") + (s.change == Change::remove ? "убрать " : "записать ") + s.name +
              " (файл занят или защищён от записи)";
  }
  discard_all();
  if (moved) {
    out.done = true;
    out.changed = static_cast<int>(moves.size());
    if (keep) {
      out.backup = std::string(kBackupFolder) + "\\" + sub;
    } else {
      drop_backup();
    }
  } else {
    out.messages.push_back(failure);
    if (out.not_restored.empty()) {
      drop_backup();
    } else {
      out.messages.push_back("прежние файлы лежат в " + work);
    }
  }
  if (temporary_left && ops.remove_temporaries) ops.remove_temporaries(server_dir.c_str());
  return out;
}

}  // namespace

// Adds a separator only where one is needed: "D:\srv" and "a" give "D:\srv\a", "D:\" gives "D:\a",
// and an empty folder gives the name alone.
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return (last == '\\' || last == '/' || last == ':') ? dir + name : dir + "\\" + name;
}

// "C:/srv//" becomes "C:\srv". A drive root keeps its separator, because "C:" alone means the
// current folder on that drive.
std::string clean_folder(const std::string& dir) {
  std::string d = windows_path(dir);
  while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) {
    if (d.size() == 3 && d[1] == ':') break;  // "C:\"
    d.pop_back();
  }
  return d;
}

// Goes up two levels: "D:\rel\tools\x.exe" gives "D:\rel", and "D:\tools\x.exe" gives "D:\" with
// its separator kept. A path with fewer than two separators gives an empty string.
std::string release_root_of(const std::string& program) {
  const size_t slash = program.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  const std::string own = program.substr(0, slash);
  const size_t up = own.find_last_of("\\/");
  if (up == std::string::npos) return "";
  return up == 2 && own[1] == ':' ? own.substr(0, 3) : own.substr(0, up);
}

// Gathers all the problems it can find in one pass and returns early only when the checksum list
// is absent or unreadable, since everything after rests on it.
bool check_release(const std::string& root, const Ops& ops, Release* release,
                   std::vector<std::string>* problems) {
  problems->clear();
  release->root = root;
  release->server.clear();
  std::string text, error;
  std::vector<tools::SumEntry> sums;
  const std::string sums_path = join(root, kSums);
  if (!ops.read_text(sums_path.c_str(), &text)) {
    problems->push_back(std::string(kSums) + ": файла нет (" + sums_path + ")");
    return false;
  }
  if (!tools::parse_sums(text, &sums, &error)) {
    problems->push_back(std::string(kSums) + ": список испорчен (" + error + ")");
    return false;
  }
  for (const tools::SumEntry& e : sums) {
    const std::string path = join(root, windows_path(e.path));
    std::string sum;
    if (!fits(path) || !ops.is_file(path.c_str())) {
      problems->push_back(e.path + ": файла нет");
    } else if (!ops.sha256(path.c_str(), &sum)) {
      problems->push_back(e.path + ": файл не читается");
    } else if (sum != e.sha256) {
      problems->push_back(e.path + ": файл изменён (SHA-256 не тот, что в " + kSums + ")");
    }
  }
  // Returns a pointer into sums, which must not change while the result is in use.
  auto listed = [&](const std::string& path) -> const tools::SumEntry* {
    for (const tools::SumEntry& e : sums)
      if (same_name(e.path, path)) return &e;
    return nullptr;
  };
  for (const char* name : kDeliverables) {
    const std::string path = std::string("server/") + name;
    if (const tools::SumEntry* e = listed(path))
      release->server.push_back({name, join(root, windows_path(e->path)), e->sha256});
    else
      problems->push_back(path + ": нет в " + kSums);
  }
  std::vector<tools::ManifestEntry> manifest;
  // The manifest has to be in the checksum list itself, so its own contents were covered by the
  // loop above before its rows are compared.
  if (!listed(kManifest)) {
    problems->push_back(std::string(kManifest) + ": нет в " + kSums);
  } else if (!ops.read_text(join(root, kManifest).c_str(), &text)) {
    // Reported only if nothing else was, because a missing or unreadable manifest has already been
    // named by the checksum loop.
    if (problems->empty()) problems->push_back(std::string(kManifest) + ": файл не читается");
  } else if (!tools::parse_manifest(text, &manifest, &error)) {
    problems->push_back(std::string(kManifest) + ": список испорчен (" + error + ")");
  } else {
    for (const tools::ManifestEntry& m : manifest) {
      const tools::SumEntry* e = listed(m.path);
      if (!e || e->sha256 != m.sha256)
        problems->push_back(std::string(kManifest) + ": " + m.path + " не совпадает с " + kSums);
    }
    // Each deliverable needs a manifest row with the role "server"; the release version is taken
    // from the row of slvstart.exe.
    for (const char* name : kDeliverables) {
      const std::string path = std::string("server/") + name;
      const auto m = std::find_if(manifest.begin(), manifest.end(),
                                  [&](const tools::ManifestEntry& x) { return same_name(x.path, path); });
      if (m == manifest.end() || m->role != "server")
        problems->push_back(std::string(kManifest) + ": нет строки " + path + " с ролью server");
      else if (same_name(name, "slvstart.exe"))
        release->version = m->version;
    }
  }
  return problems->empty();
}

// Starts with one step per release file, then adds copies of slvstart.exe under other names for
// the programs present in the server folder. The changes are worked out last, when the list of
// steps is complete.
std::vector<Step> plan_deploy(const Release& release, const std::string& server_dir, const Ops& ops) {
  std::vector<Step> steps;
  for (const Release::File& f : release.server) steps.push_back({f.name, f.path, f.sha256, "", Change::unchanged});
  const Release::File* updater = nullptr;
  for (const Release::File& f : release.server)
    if (same_name(f.name, "slvstart.exe")) updater = &f;
  if (updater) {
    for (const launchers::ProgramRow& row : launchers::kProgramTable) {
      if (!row.local_name || !ops.is_file(join(server_dir, row.local_name).c_str())) continue;
      // A server name already planned gets the program noted on its existing step; a second step
      // would write the same file twice.
      const auto same = std::find_if(steps.begin(), steps.end(),
                                     [&](const Step& s) { return same_name(s.name, row.server_name); });
      if (same != steps.end()) {
        same->program = row.local_name;
        continue;
      }
      steps.push_back({row.server_name, updater->path, updater->sha256, row.local_name, Change::unchanged});
    }
  }
  // A target that exists but cannot be read counts as different and is replaced.
  for (Step& s : steps) {
    const std::string target = join(server_dir, s.name);
    std::string sum;
    if (!ops.is_file(target.c_str()))
      s.change = Change::add;
    else
      s.change = ops.sha256(target.c_str(), &sum) && sum == s.sha256 ? Change::unchanged : Change::replace;
  }
  return steps;
}

// Accepts four digits, an underscore and at least one more character: "0007_1.2" passes, while the
// "undo-0007" of a rollback does not. The fixed width makes the text sort a numeric one.
std::vector<std::string> backup_folders(const std::string& server_dir, const Ops& ops) {
  std::vector<std::string> found;
  for (const std::string& name : ops.subfolders(join(server_dir, kBackupFolder).c_str())) {
    bool ok = name.size() > 5 && name[4] == '_';
    for (size_t i = 0; ok && i < 4; ++i) ok = name[i] >= '0' && name[i] <= '9';
    if (ok) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Succeeds only if every line parses and every kept copy still matches its sum, so a rollback is
// planned from checked copies. On false, *backup may be partly filled and must not be used.
bool read_backup(const std::string& server_dir, const std::string& folder, const Ops& ops,
                 Backup* backup, std::string* problem) {
  backup->folder = folder;
  backup->number = std::atoi(folder.substr(0, 4).c_str());
  backup->entries.clear();
  const std::string dir = join(join(server_dir, kBackupFolder), folder);
  std::string text;
  if (!ops.read_text(join(dir, kBackupList).c_str(), &text)) {
    *problem = "в " + dir + " нет списка " + kBackupList;
    return false;
  }
  size_t start = 0, line_no = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines are counted too, so the number in a message matches the line in the
    // file.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    size_t s = 0;
    for (;;) {
      const size_t tab = line.find('\t', s);
      f.push_back(line.substr(s, tab == std::string::npos ? std::string::npos : tab - s));
      if (tab == std::string::npos) break;
      s = tab + 1;
    }
    Backup::Entry e;
    if (f.size() == 3 && f[0] == "kept" && tools::is_sha256_hex(f[2])) {
      e = {f[1], true, f[2]};
    } else if (f.size() == 2 && f[0] == "added") {
      e = {f[1], false, ""};
    } else {
      *problem = "список " + join(dir, kBackupList) + " испорчен (строка " + std::to_string(line_no) + ")";
      return false;
    }
    // Names are joined to the server folder and may then be replaced or removed there, so one such
    // as "..\a.exe" or "C:a.exe", which would lead elsewhere, is refused.
    if (e.name.empty() || e.name.find_first_of("\\/:") != std::string::npos) {
      *problem = "список " + join(dir, kBackupList) + " испорчен (строка " + std::to_string(line_no) + ")";
      return false;
    }
    if (e.kept) {
      std::string sum;
      const std::string copy = join(dir, e.name);
      if (!ops.is_file(copy.c_str()) || !ops.sha256(copy.c_str(), &sum) || sum != e.sha256) {
        *problem = "резервная копия " + copy + " отсутствует или изменена";
        return false;
      }
    }
    backup->entries.push_back(e);
  }
  return true;
}

// Takes the highest existing number plus one: after "0007_1.2", keeping files of version 1.3 gives
// "0008_1.3". It reads the versions in the server folder, so it must run before apply replaces the
// files.
std::string next_backup(const std::vector<Step>& steps, const std::string& server_dir, const Ops& ops) {
  int number = 0;
  for (const std::string& f : backup_folders(server_dir, ops)) number = std::max(number, std::atoi(f.substr(0, 4).c_str()));
  // The version of what is kept: "none" when nothing is (every file is new), "unknown" when
  // what is kept has no version resource.
  std::string version;
  bool keeps = false;
  for (const Step& s : steps) {
    if (s.change != Change::replace && s.change != Change::remove) continue;
    keeps = true;
    // The first step, in plan order, whose current file has a version decides the name.
    if (version.empty()) version = ops.file_version(join(server_dir, s.name).c_str());
  }
  if (!keeps) version = "none";
  char prefix[16];
  // The remainder holds the prefix at the four digits that backup_folders demands.
  std::snprintf(prefix, sizeof prefix, "%04d_", (number + 1) % 10000);
  return prefix + (version.empty() ? std::string("unknown") : folder_safe(version));
}

Outcome deploy(const std::vector<Step>& steps, const std::string& server_dir,
               const std::string& release_version, const Ops& ops) {
  const std::string sub = next_backup(steps, server_dir, ops);
  const std::string header = "# slvdeploy: файлы папки сервера до выпуска " + release_version + ", " +
                             utc_text(ops.now()) + "; kept - сохранённый файл, added - добавленный";
  return apply(steps, server_dir, sub, header, true, true, ops);
}

// Compares the folder as it is now with the backup: a kept file is added if gone, replaced if
// different and skipped if equal; a file the deploy added is removed if still there.
std::vector<Step> plan_rollback(const Backup& backup, const std::string& server_dir, const Ops& ops) {
  std::vector<Step> steps;
  const std::string dir = join(join(server_dir, kBackupFolder), backup.folder);
  for (const Backup::Entry& e : backup.entries) {
    const std::string target = join(server_dir, e.name);
    Step s{e.name, e.kept ? join(dir, e.name) : "", e.sha256, "", Change::unchanged};
    std::string sum;
    const bool there = ops.is_file(target.c_str());
    if (e.kept)
      s.change = !there ? Change::add
                 : (ops.sha256(target.c_str(), &sum) && sum == e.sha256) ? Change::unchanged
                                                                       : Change::replace;
    else
      s.change = there ? Change::remove : Change::unchanged;
    steps.push_back(s);
  }
  return steps;
}

// Runs through the same apply, with a temporary copy of the present files in a folder such as
// "undo-0007", so a failed rollback is itself put back. Times are not stamped.
Outcome rollback(const Backup& backup, const std::vector<Step>& steps, const std::string& server_dir,
                 const Ops& ops) {
  char sub[32];
  std::snprintf(sub, sizeof sub, "undo-%04d", backup.number);
  Outcome out = apply(steps, server_dir, sub, "# slvdeploy --rollback: файлы до отката", false, false, ops);
  // The backup is used up only by a finished rollback; after a failed one it stays for another
  // try. Failing to remove it adds a message but leaves the outcome done.
  if (out.done) {
    const std::string dir = join(join(server_dir, kBackupFolder), backup.folder);
    if (!remove_folder(ops, dir)) out.messages.push_back("не удалось убрать папку " + dir);
    // The last backup gone, the folder of backups goes too; it stays while it holds anything
    // (slvdeploy's lock file, for one).
    ops.remove_dir(join(server_dir, kBackupFolder).c_str());
  }
  return out;
}

}  // namespace selvat::deploy
