#include "deploy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/safe_replace.h"
#include "release_list.h"
#include "updater_core.h"

namespace selvat::deploy {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string windows_path(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Characters of a version resource that may stand in a folder name.
std::string folder_safe(const std::string& s) {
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
  int64_t secs = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
  int64_t days = secs / 86400;
  int64_t rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // days since 1970-01-01 to a civil date
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", int(y), int(m), int(d),
                int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
  return buf;
}

bool fits(const std::string& path) { return path.size() < kPathLimit; }

// The release lists' reader names what is wrong in English (slvcheck's JSON keeps it): said in
// Russian here.
std::string russian_list_error(const std::string& error) {
  std::string rest = error, out;
  if (rest.compare(0, 5, "line ") == 0) {
    const size_t colon = rest.find(": ");
    if (colon != std::string::npos) {
      out = "строка " + rest.substr(5, colon - 5) + ": ";
      rest = rest.substr(colon + 2);
    }
  }
  auto quoted = [&](const std::string& text, const char* head, const char* tail) {
    const size_t a = text.find('"'), b = text.rfind('"');
    if (a == std::string::npos || b <= a) return std::string(head) + tail;
    return std::string(head) + text.substr(a, b - a + 1) + tail;
  };
  if (rest == "not \"<sum>  <path>\"") return out + "не в виде \"СУММА  ПУТЬ\"";
  if (rest == "not four tab-separated fields") return out + "не четыре поля через табуляцию";
  if (rest == "no header line beginning with '#'") return out + "нет первой строки, начинающейся с #";
  if (rest == "the sum is not 64 lower-case hexadecimal digits")
    return out + "сумма — не 64 строчные шестнадцатеричные цифры";
  if (rest == "no version") return out + "не указана версия";
  if (rest == "no file is listed") return out + "в списке нет ни одного файла";
  if (rest.find("is not a relative path") != std::string::npos)
    return out + quoted(rest, "путь ", " — не путь внутри выпуска");
  if (rest.find("is listed twice") != std::string::npos) return out + quoted(rest, "", " указан дважды");
  if (rest.compare(0, 12, "unknown role") == 0) return out + quoted(rest, "неизвестное назначение ", "");
  return out + rest;
}

// The safe replacement, tried again while the file is refused (a workstation's updater may be
// copying it, or running from it, at this moment); a full disk or a missing source is not
// tried again.
bool put_with_tries(const Ops& ops, const std::string& source, const std::string& destination,
                    bool must_be_new, std::string* why, bool* temporary_left, PutResult* last = nullptr) {
  for (int attempt = 0;; ++attempt) {
    PutResult r;
    if (ops.put_file(source.c_str(), destination.c_str(), must_be_new, &r)) return true;
    *why = r.why;
    *temporary_left = *temporary_left || r.temporary_left;
    if (last) *last = r;
    if (!r.busy || attempt + 1 >= kTries) return false;
    ops.pause(kTryPause);
  }
}

std::string attribute_text(uint32_t a) {
  if (a == kNoAttributes || !(a & kKeptAttributes)) return "-";
  std::string t;
  if (a & kReadOnly) t += 'R';
  if (a & kHidden) t += 'H';
  if (a & kSystem) t += 'S';
  return t;
}

bool parse_attributes(const std::string& t, uint32_t* a) {
  *a = 0;
  if (t == "-") return true;
  for (char c : t) {
    if (c == 'R') *a |= kReadOnly;
    else if (c == 'H') *a |= kHidden;
    else if (c == 'S') *a |= kSystem;
    else return false;
  }
  return !t.empty();
}

// Gives path the kept attributes of want (the others as they are); true when nothing is to do.
bool give_attributes(const Ops& ops, const std::string& path, uint32_t want) {
  if (want == kNoAttributes) return true;
  const uint32_t now = ops.attributes(path.c_str());
  if (now == kNoAttributes) return false;
  if ((now & kKeptAttributes) == (want & kKeptAttributes)) return true;
  return ops.set_attributes(path.c_str(), (now & ~kKeptAttributes) | (want & kKeptAttributes));
}

// Removes a folder of ours with its files (it has no subfolders); false when something stays.
bool remove_folder(const Ops& ops, const std::string& dir) {
  bool ok = true;
  // The list first: a backup subfolder without its list is no backup for a rollback.
  const std::string list = join(dir, kBackupList);
  if (ops.is_file(list.c_str()) && !ops.remove_file(list.c_str())) ok = false;
  for (const std::string& name : ops.files(dir.c_str()))
    if (!ops.remove_file(join(dir, name).c_str())) ok = false;
  if (!ops.remove_dir(dir.c_str())) ok = false;
  return ok && !ops.is_dir(dir.c_str());
}

struct Kept {
  std::string name;
  bool existed = false;
  bool moved = false;  // a removal: the file moved into the subfolder, not copied
  std::string sha256;
  uint32_t attributes = kNoAttributes;
};

// One file's change in the set of moves: its prepared new copy (fresh) and, for a file that is
// replaced, its kept copy prepared beside it (restore), both under temporary names; a removal
// is a move of the file into the subfolder (and back).
struct Move {
  const Step* step = nullptr;
  const Kept* kept = nullptr;
  uint32_t want = kNoAttributes;  // the attributes the new file gets (kNoAttributes: as it comes)
  bool cleared = false;           // the old file's read-only attribute cleared for this run
  uint64_t stamp = 0;
  std::string fresh, restore;
};

// The attributes of want but read-only (kNoAttributes stays): what a prepared copy gets, so
// that it can be moved, replaced and removed like any other file.
uint32_t but_read_only(uint32_t want) { return want == kNoAttributes ? want : want & ~kReadOnly; }

// How a round of moves ended.
enum class Round { done, refused, failed };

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
      out.messages.push_back("не удалось создать папку " + root + " (нет права записи в папку сервера?)");
      out.read_only = true;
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
    out.messages.push_back("не удалось создать папку " + work + " (нет права записи в папку сервера?)");
    out.read_only = true;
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
    k.attributes = k.existed ? ops.attributes(target.c_str()) : kNoAttributes;
    if (k.existed && s->change == Change::remove) {
      // Removed by a move into the subfolder in step 3: nothing to copy, no room needed.
      k.moved = true;
      list += "moved\t" + s->name + "\r\n";
    } else if (k.existed) {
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
        out.busy = why == "файл занят или не читается";
        out.no_room = why.find("места") != std::string::npos;
        drop_backup();
        return out;
      }
      // The copy as the file was, attributes too (a copy does not carry them all).
      give_attributes(ops, copy, k.attributes);
      list += "kept\t" + s->name + "\t" + k.sha256 + "\t" + s->sha256 + "\t" + attribute_text(k.attributes) + "\r\n";
    } else {
      list += "added\t" + s->name + "\t" + s->sha256 + "\r\n";
    }
    kept.push_back(k);
  }
  // A rollback's own subfolder needs no list (nothing reads it): written when there is room.
  if (!ops.write_new(join(work, kBackupList).c_str(), list) && keep) {
    out.messages.push_back("не удалось записать список " + join(work, kBackupList) +
                           "; ничего не изменено");
    drop_backup();
    return out;
  }

  // 2. Every new file complete under its temporary name beside its target, checked, stamped
  // and given its attributes (read-only aside), and for a file that is replaced its kept copy
  // beside it too, so that a move can be put back at once; a read-only old file has the
  // attribute cleared for the run (set again on the new file, or on the old one when the run
  // fails). The contents of the server folder are not touched yet. Prepared copies that a
  // round of moves used up are prepared again before the next round.
  const uint64_t now = ops.now();
  std::vector<Move> moves;
  for (size_t i = 0; i < changing.size(); ++i) {
    Move m;
    m.step = changing[i];
    m.kept = &kept[i];
    m.want = m.step->attributes != kNoAttributes ? m.step->attributes
             : kept[i].existed                   ? kept[i].attributes
                                                 : kNoAttributes;
    m.stamp = now;
    if (stamp && kept[i].existed) {
      const uint64_t old_time = ops.write_time(join(server_dir, m.step->name).c_str());
      if (old_time && m.stamp < old_time + kStampStep) m.stamp = old_time + kStampStep;
    }
    moves.push_back(m);
  }
  std::string failure;  // why the run ends without its moves
  auto fail = [&](const Move& m, const std::string& why) {
    failure = "не удалось записать " + m.step->name + (why.empty() ? "" : " (" + why + ")");
  };
  auto prepare_all = [&]() {
    for (Move& m : moves) {
      if (m.step->change == Change::remove) continue;  // a move of the file itself
      const Kept& k = *m.kept;
      const std::string target = join(server_dir, m.step->name);
      // A read-only file is replaced all the same, and read-only again afterwards.
      if (k.existed && !m.cleared && k.attributes != kNoAttributes && (k.attributes & kReadOnly)) {
        if (!ops.set_attributes(target.c_str(), k.attributes & ~kReadOnly)) {
          fail(m, "файл только для чтения, и снять этот атрибут не удалось");
          out.read_only = true;
          return false;
        }
        m.cleared = true;
      }
      std::string why, sum;
      if (m.fresh.empty()) {
        PutResult r;
        bool ok = ops.prepare(m.step->source.c_str(), target.c_str(), &m.fresh, &r);
        temporary_left = temporary_left || r.temporary_left;
        if (!ok) {
          why = r.why;
          out.no_room = r.no_room;
          if (r.read_only) {
            why = "файл только для чтения";
            out.read_only = true;
          }
        }
        if (ok && (!ops.sha256(m.fresh.c_str(), &sum) || sum != m.step->sha256)) {
          ok = false;
          why = "записанный файл не совпадает с выпуском";
        }
        if (ok && stamp && !ops.set_write_time(m.fresh.c_str(), m.stamp)) {
          ok = false;
          why = "не удалось установить время изменения файла";
        }
        if (ok && !give_attributes(ops, m.fresh, but_read_only(m.want))) {
          ok = false;
          why = "не удалось установить атрибуты файла";
        }
        if (!ok) {
          fail(m, why);
          return false;
        }
      }
      if (k.existed && m.restore.empty()) {
        PutResult r;
        bool ok = ops.prepare(join(work, m.step->name).c_str(), target.c_str(), &m.restore, &r);
        temporary_left = temporary_left || r.temporary_left;
        if (!ok) {
          why = r.why;
          out.no_room = r.no_room;
        }
        if (ok && (!ops.sha256(m.restore.c_str(), &sum) || sum != k.sha256)) {
          ok = false;
          why = "копия не совпадает с файлом";
        }
        if (ok && !give_attributes(ops, m.restore, but_read_only(k.attributes))) {
          ok = false;
          why = "не удалось установить атрибуты файла";
        }
        if (!ok) {
          failure = "не удалось подготовить прежний " + m.step->name + " из " + work +
                    (why.empty() ? "" : " (" + why + ")");
          return false;
        }
      }
    }
    return true;
  };
  auto discard_all = [&]() {
    for (Move& m : moves) {
      for (std::string* t : {&m.fresh, &m.restore})
        if (!t->empty() && !ops.discard(t->c_str())) temporary_left = true;
      m.fresh.clear();
      m.restore.clear();
    }
  };
  // The moves made, last first, put back: a removed file moved back, a replaced one's prepared
  // old copy moved over the new one, an added one removed. A file that someone opened in the
  // last milliseconds may refuse its way back too: tried again, the rest of the set waits
  // meanwhile. What cannot be put back is named in not_restored.
  auto put_back = [&](size_t made) {
    for (size_t j = made; j-- > 0;) {
      Move& m = moves[j];
      const Kept& k = *m.kept;
      const std::string target = join(server_dir, m.step->name);
      bool ok = false;
      for (int attempt = 0; !ok && attempt < kTries; ++attempt) {
        if (attempt) ops.pause(kTryPause);
        if (m.step->change == Change::remove) {
          ok = !k.moved || ops.move(join(work, m.step->name).c_str(), target.c_str());
        } else if (k.existed) {
          // The new file may be read-only already (the attributes it was given).
          const uint32_t a = ops.attributes(target.c_str());
          if (a != kNoAttributes && (a & kReadOnly)) ops.set_attributes(target.c_str(), a & ~kReadOnly);
          ok = ops.commit(m.restore.c_str(), target.c_str(), true);
        } else {
          ok = ops.remove_file(target.c_str()) || !ops.is_file(target.c_str());
        }
      }
      if (ok && m.step->change != Change::remove && k.existed) m.restore.clear();
      if (!ok) out.not_restored.push_back(m.step->name);
    }
  };
  // 3. The moves of the whole set, one right after the other; the first that is refused ends
  // the round, and the moves made before it are put back at once (the refused one is not made).
  // *refused: the index of the refused one (moves.size() when the round could not be marked).
  auto move_all = [&](size_t* refused) {
    // A file seen in use now would refuse its move: the round is not begun.
    for (size_t i = 0; i < moves.size(); ++i) {
      const Kept& k = *moves[i].kept;
      if (k.existed && ops.in_use(join(server_dir, moves[i].step->name).c_str())) {
        *refused = i;
        return Round::refused;
      }
    }
    // The workstations' updaters see the moves begin and end (the lock's move sequence).
    if (!ops.mark_moves(true)) {
      *refused = moves.size();
      return Round::refused;
    }
    size_t made = 0;
    for (; made < moves.size(); ++made) {
      Move& m = moves[made];
      const std::string target = join(server_dir, m.step->name);
      bool ok;
      if (m.step->change == Change::remove) {
        ok = !m.kept->moved || ops.move(target.c_str(), join(work, m.step->name).c_str());
      } else {
        ok = ops.commit(m.fresh.c_str(), target.c_str(), m.kept->existed);
        if (ok) m.fresh.clear();
      }
      if (!ok) break;
    }
    *refused = made;
    Round round = Round::refused;
    if (made == moves.size()) {
      // The new files that are to be read-only made so (their copies could not be, to move).
      size_t i = 0;
      for (; i < moves.size(); ++i) {
        const Move& m = moves[i];
        if (m.step->change == Change::remove || m.want == kNoAttributes || !(m.want & kReadOnly)) continue;
        if (!give_attributes(ops, join(server_dir, m.step->name), m.want)) break;
      }
      if (i == moves.size()) {
        ops.mark_moves(false);
        return Round::done;
      }
      fail(moves[i], "не удалось установить атрибуты файла");
      round = Round::failed;
    }
    put_back(made);
    // A set that could not be put back whole stays marked as changing.
    if (out.not_restored.empty()) ops.mark_moves(false);
    return round;
  };

  Round round = Round::failed;
  size_t refused = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (!prepare_all()) {
      round = Round::failed;
      break;
    }
    if (attempt) ops.pause(kTryPause);
    round = move_all(&refused);
    if (round != Round::refused || !out.not_restored.empty()) break;
  }
  if (round == Round::refused) {
    if (refused == moves.size()) {
      failure = std::string("не удалось отметить замену файлов в файле блокировки ") + kBackupFolder + "\\" +
                common::kLockFile;
    } else {
      const Move& m = moves[refused];
      const uint32_t a = ops.attributes(join(server_dir, m.step->name).c_str());
      if (m.step->change == Change::remove) {
        failure = "не удалось убрать " + m.step->name + " (файл занят)";
        out.busy = true;
      } else if (a != kNoAttributes && (a & kReadOnly)) {
        fail(m, "файл только для чтения");
        out.read_only = true;
      } else {
        fail(m, "файл занят или защищён от записи");
        out.busy = true;
      }
    }
  }
  discard_all();
  if (round == Round::done) {
    out.done = true;
    out.changed = static_cast<int>(moves.size());
    for (const Move& m : moves)
      if (m.cleared)
        out.messages.push_back(m.step->name + ": снят атрибут \"только для чтения\", файл заменён" +
                               ((m.want & kReadOnly) ? ", атрибут поставлен снова" : ""));
    if (keep) {
      out.backup = std::string(kBackupFolder) + "\\" + sub;
    } else {
      drop_backup();
    }
  } else {
    // The old files read-only again, where they are the old ones.
    for (const Move& m : moves) {
      if (!m.cleared) continue;
      if (std::find(out.not_restored.begin(), out.not_restored.end(), m.step->name) != out.not_restored.end()) continue;
      give_attributes(ops, join(server_dir, m.step->name), m.kept->attributes);
    }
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

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return (last == '\\' || last == '/' || last == ':') ? dir + name : dir + "\\" + name;
}

std::string clean_folder(const std::string& dir) {
  std::string d = windows_path(dir);
  while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) {
    if (d.size() == 3 && d[1] == ':') break;  // "C:\"
    d.pop_back();
  }
  return d;
}

std::string release_root_of(const std::string& program) {
  const size_t slash = program.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  const std::string own = program.substr(0, slash);
  const size_t up = own.find_last_of("\\/");
  if (up == std::string::npos) return "";
  return up == 2 && own[1] == ':' ? own.substr(0, 3) : own.substr(0, up);
}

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
    problems->push_back(std::string(kSums) + ": список испорчен (" + russian_list_error(error) + ")");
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
  if (!listed(kManifest)) {
    problems->push_back(std::string(kManifest) + ": нет в " + kSums);
  } else if (!ops.read_text(join(root, kManifest).c_str(), &text)) {
    if (problems->empty()) problems->push_back(std::string(kManifest) + ": файл не читается");
  } else if (!tools::parse_manifest(text, &manifest, &error)) {
    problems->push_back(std::string(kManifest) + ": список испорчен (" + russian_list_error(error) + ")");
  } else {
    for (const tools::ManifestEntry& m : manifest) {
      const tools::SumEntry* e = listed(m.path);
      if (!e || e->sha256 != m.sha256)
        problems->push_back(std::string(kManifest) + ": " + m.path + " не совпадает с " + kSums);
    }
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

std::vector<Step> plan_deploy(const Release& release, const std::string& server_dir, const Ops& ops) {
  std::vector<Step> steps;
  for (const Release::File& f : release.server) steps.push_back({f.name, f.path, f.sha256, "", Change::unchanged});
  const Release::File* updater = nullptr;
  for (const Release::File& f : release.server)
    if (same_name(f.name, "slvstart.exe")) updater = &f;
  if (updater) {
    for (const launchers::ProgramRow& row : launchers::kProgramTable) {
      if (!row.local_name || !ops.is_file(join(server_dir, row.local_name).c_str())) continue;
      const auto same = std::find_if(steps.begin(), steps.end(),
                                     [&](const Step& s) { return same_name(s.name, row.server_name); });
      if (same != steps.end()) {
        same->program = row.local_name;
        continue;
      }
      steps.push_back({row.server_name, updater->path, updater->sha256, row.local_name, Change::unchanged});
    }
  }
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

bool read_backup(const std::string& server_dir, const std::string& folder, const Ops& ops,
                 Backup* backup, std::string* problem) {
  backup->folder = folder;
  backup->number = std::atoi(folder.substr(0, 4).c_str());
  backup->entries.clear();
  const std::string dir = join(join(server_dir, kBackupFolder), folder);
  std::string text;
  if (!ops.read_text(join(dir, kBackupList).c_str(), &text)) {
    *problem = std::string("в ней нет списка ") + kBackupList;
    return false;
  }
  size_t start = 0, line_no = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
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
    // kept NAME SUM [WRITTEN ATTRIBUTES], added NAME [WRITTEN]: the bracketed fields are
    // missing from the lists of slvdeploy before it checked for files changed by hand.
    Backup::Entry e;
    if ((f.size() == 3 || f.size() == 5) && f[0] == "kept" && tools::is_sha256_hex(f[2]) &&
        (f.size() == 3 || (tools::is_sha256_hex(f[3]) && parse_attributes(f[4], &e.attributes)))) {
      e.name = f[1];
      e.kept = true;
      e.sha256 = f[2];
      if (f.size() == 5) e.deployed = f[3];
      else e.attributes = kNoAttributes;
    } else if ((f.size() == 2 || (f.size() == 3 && tools::is_sha256_hex(f[2]))) && f[0] == "added") {
      e.name = f[1];
      if (f.size() == 3) e.deployed = f[2];
    } else {
      *problem = std::string("её список ") + kBackupList + " испорчен (строка " + std::to_string(line_no) + ")";
      return false;
    }
    if (e.name.empty() || e.name.find_first_of("\\/:") != std::string::npos) {
      *problem = std::string("её список ") + kBackupList + " испорчен (строка " + std::to_string(line_no) + ")";
      return false;
    }
    if (e.kept) {
      std::string sum;
      const std::string copy = join(dir, e.name);
      if (!ops.is_file(copy.c_str())) {
        *problem = "в ней нет файла " + e.name + ", который она должна хранить";
        return false;
      }
      if (!ops.sha256(copy.c_str(), &sum) || sum != e.sha256) {
        *problem = "файл " + e.name + " в ней изменён или не читается (SHA-256 не тот, что в " + kBackupList + ")";
        return false;
      }
    }
    backup->entries.push_back(e);
  }
  return true;
}

std::string next_backup(const std::vector<Step>& steps, const std::string& server_dir,
                        const std::string& release_version, const Ops& ops) {
  int number = 0;
  for (const std::string& f : backup_folders(server_dir, ops)) number = std::max(number, std::atoi(f.substr(0, 4).c_str()));
  // What the backup holds, and what replaced it: "1.0.0.0-to-1.0.1.0"; "empty" when nothing is
  // kept (every file is new), "unversioned" when what is kept has no version resource.
  std::string version;
  bool keeps = false;
  for (const Step& s : steps) {
    if (s.change != Change::replace && s.change != Change::remove) continue;
    keeps = true;
    if (version.empty()) version = ops.file_version(join(server_dir, s.name).c_str());
  }
  if (!keeps) version = "empty";
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%04d_", (number + 1) % 10000);
  return prefix + (version.empty() ? std::string("unversioned") : folder_safe(version)) + "-to-" +
         (release_version.empty() ? std::string("unversioned") : folder_safe(release_version));
}

Outcome deploy(const std::vector<Step>& steps, const std::string& server_dir,
               const std::string& release_version, const Ops& ops) {
  const std::string sub = next_backup(steps, server_dir, release_version, ops);
  const std::string header = "# slvdeploy: файлы папки сервера до установки выпуска " + release_version + ", " +
                             utc_text(ops.now()) + "; kept — сохранённый файл (SHA-256, SHA-256 записанного вместо него, атрибуты), added — добавленный (SHA-256)";
  return apply(steps, server_dir, sub, header, true, true, ops);
}

std::vector<Step> plan_rollback(const Backup& backup, const std::string& server_dir, const Ops& ops) {
  std::vector<Step> steps;
  const std::string dir = join(join(server_dir, kBackupFolder), backup.folder);
  for (const Backup::Entry& e : backup.entries) {
    const std::string target = join(server_dir, e.name);
    Step s{e.name, e.kept ? join(dir, e.name) : "", e.sha256, "", Change::unchanged};
    s.attributes = e.attributes;
    std::string sum;
    const bool there = ops.is_file(target.c_str());
    const bool read = there && ops.sha256(target.c_str(), &sum);
    if (e.kept)
      s.change = !there ? Change::add : (read && sum == e.sha256) ? Change::unchanged : Change::replace;
    else
      s.change = there ? Change::remove : Change::unchanged;
    // Not what the deploy wrote: put there by hand since (a file that cannot be read is taken
    // for one, so that nothing unknown is replaced without a word).
    s.changed_by_hand = s.change != Change::unchanged && there && !e.deployed.empty() && (!read || sum != e.deployed);
    s.unreadable = there && !read;
    steps.push_back(s);
  }
  return steps;
}

namespace {
// PREFIX-NNNN, or PREFIX-NNNN-2 and so on when that is there.
std::string free_folder(const char* prefix, const Backup& backup, const std::string& server_dir, const Ops& ops) {
  const std::string root = join(server_dir, kBackupFolder);
  char name[32];
  std::snprintf(name, sizeof name, "%s-%04d", prefix, backup.number);
  std::string found = name;
  for (int n = 2; n < 100 && ops.is_dir(join(root, found).c_str()); ++n) found = std::string(name) + "-" + std::to_string(n);
  return found;
}
}  // namespace

std::string changed_folder(const Backup& backup, const std::string& server_dir, const Ops& ops) {
  return free_folder("changed", backup, server_dir, ops);
}

std::string undo_folder(const Backup& backup, const std::string& server_dir, const Ops& ops) {
  return free_folder("undo", backup, server_dir, ops);
}

Outcome rollback(const Backup& backup, const std::vector<Step>& steps, const std::string& server_dir,
                 const Ops& ops, bool replace_changed) {
  std::vector<std::string> by_hand;
  for (const Step& s : steps)
    if (s.changed_by_hand) by_hand.push_back(s.name);
  if (!by_hand.empty() && !replace_changed) {
    Outcome out;
    std::string names;
    for (const std::string& n : by_hand) names += (names.empty() ? "" : ", ") + n;
    out.messages.push_back("после установки " + backup.folder + " изменены: " + names);
    return out;
  }
  const std::string root = join(server_dir, kBackupFolder);
  // The files changed by hand are kept: the rollback's own subfolder stays, holding only them.
  const std::string sub = by_hand.empty() ? undo_folder(backup, server_dir, ops) : changed_folder(backup, server_dir, ops);
  Outcome out = apply(steps, server_dir, sub, "# slvdeploy --rollback: файлы до отката", false, !by_hand.empty(), ops);
  if (!out.done) return out;
  if (!by_hand.empty()) {
    const std::string work = join(root, sub);
    for (const std::string& name : ops.files(work.c_str()))
      if (std::none_of(by_hand.begin(), by_hand.end(), [&](const std::string& n) { return same_name(n, name); }))
        ops.remove_file(join(work, name).c_str());
    for (const std::string& n : by_hand)
      out.messages.push_back(n + " был изменён после установки " + backup.folder + "; этот файл сохранён в " +
                             join(join(kBackupFolder, sub), n));
  }
  // What slvdeploy wrote into the backup goes, the list first (a subfolder without its list is
  // no backup); anything else stays, the subfolder renamed so that it is no backup any more.
  const std::string dir = join(root, backup.folder);
  const std::string list = join(dir, kBackupList);
  bool ok = !ops.is_file(list.c_str()) || ops.remove_file(list.c_str());
  for (const Backup::Entry& e : backup.entries)
    if (e.kept && ops.is_file(join(dir, e.name).c_str()) && !ops.remove_file(join(dir, e.name).c_str())) ok = false;
  if (ok) ops.remove_dir(dir.c_str());
  if (!ops.is_dir(dir.c_str())) {
    out.backup_gone = true;
  } else {
    std::string others;
    for (const std::string& n : ops.subfolders(dir.c_str())) others += (others.empty() ? "" : ", ") + n + "\\";
    for (const std::string& n : ops.files(dir.c_str())) others += (others.empty() ? "" : ", ") + n;
    std::string to = "returned-" + backup.folder;
    for (int n = 2; n < 100 && ops.is_dir(join(root, to).c_str()); ++n) to = "returned-" + backup.folder + "-" + std::to_string(n);
    if (ok && ops.move(dir.c_str(), join(root, to).c_str())) {
      out.backup_gone = true;
      out.messages.push_back("в резервной копии " + backup.folder + " лежали файлы, записанные не slvdeploy (" + others +
                             "): они не удалены, папка переименована в " + join(kBackupFolder, to) +
                             "; удалите её, когда эти файлы станут не нужны");
    } else {
      out.messages.push_back("не удалось убрать папку " + dir + " (в ней: " + others + "); перенесите её из папки " +
                             kBackupFolder + ", иначе следующий откат на ней остановится");
    }
  }
  // The last backup gone, the folder of backups goes too; it stays while it holds anything
  // (slvdeploy's lock file, for one).
  ops.remove_dir(root.c_str());
  return out;
}

int compare_versions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v, std::vector<unsigned long>* out) {
    size_t start = 0;
    for (;;) {
      const size_t dot = v.find('.', start);
      const std::string p = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string::npos) return false;
      out->push_back(std::strtoul(p.c_str(), nullptr, 10));
      if (dot == std::string::npos) return true;
      start = dot + 1;
    }
  };
  std::vector<unsigned long> x, y;
  if (!parts(a, &x) || !parts(b, &y)) return 0;
  while (x.size() < y.size()) x.push_back(0);
  while (y.size() < x.size()) y.push_back(0);
  return x < y ? -1 : x > y ? 1 : 0;
}

std::string longest_unfit_path(const std::vector<Step>& steps, const std::string& server_dir,
                               const std::string& backup, const std::string& release_version) {
  const std::string root = join(server_dir, kBackupFolder);
  // The next deploy's backup: this release's files ("unversioned" at the longest) to another
  // release of a version as long.
  // (A rollback gives no version: its own paths only.)
  const std::string version = folder_safe(release_version);
  const std::string next = "0000_" + std::string(std::max<size_t>(version.size(), 11), 'x') + "-to-" + version;
  const std::string longer = !release_version.empty() && next.size() > backup.size() ? next : backup;
  // The folders files are written in: the server folder, the backups, the rollback's own
  // subfolder at its longest (changed-NNNN-NN); and the name a used backup may be given.
  const std::vector<std::string> dirs = {server_dir, join(root, longer), join(root, "changed-0000-00")};
  std::vector<std::string> names = {kBackupList, std::string(common::kTemporaryNameLength, 'x')};
  for (const Step& s : steps) names.push_back(s.name);
  std::string longest = join(root, "returned-" + longer + "-00");
  for (const std::string& d : dirs)
    for (const std::string& n : names)
      if (join(d, n).size() > longest.size()) longest = join(d, n);
  return fits(longest) ? "" : longest;
}

uint64_t room_needed(const std::vector<Step>& steps, const std::string& server_dir, const Ops& ops) {
  // Whole clusters of 4 KB, the usual size.
  auto clusters = [](uint64_t n) { return (n + 4095) / 4096 * 4096; };
  uint64_t kept = 0, fresh = 0;
  bool writes = false;
  for (const Step& s : steps) {
    if (s.change != Change::replace && s.change != Change::add) continue;
    writes = true;
    if (s.change == Change::replace) kept += clusters(ops.file_size(join(server_dir, s.name).c_str()));
    fresh += clusters(ops.file_size(s.source.c_str()));
  }
  // All at once before the first move: the copies kept in the backup, every new file beside
  // its old one, a second copy of every kept file beside it (for putting a move back at once),
  // and the list.
  return writes ? 2 * kept + fresh + 4096 : 0;
}


}  // namespace selvat::deploy
