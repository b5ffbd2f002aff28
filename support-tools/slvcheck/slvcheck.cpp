// slvcheck: the workstation check a support engineer runs first. It reads and reports, and
// changes nothing: no file is written, no setting touched; the libraries are loaded only to
// see that they load and answer.
//
//   slvcheck [--read [--reader N]] [--show-personal] [--server DIR [--local DIR] [--as NAME]]
//            [--json]
//   slvcheck --help        every option explained, with an example
//
// Exit status: 0 nothing wrong, 1 a check found a problem, 2 usage error (--help: 0).
#include "bridge/bridge.h"
#ifdef _WIN32
#include "dry_run.h"
#include "updater_core.h"
#endif
#include "bridge/simhost.h"
#include "platform.h"
#include "release_check.h"
#include "report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace slvcheck {
namespace {

// The length of this list is repeated by hand as 15 in kDeliverables. A name added or removed here
// needs that number changed too, or the loop over the exports reads past the end or skips a name.
const char* const kCardExports[] = {
    "scAvailable",   "scCountReaders",      "scGetReaderByIndex", "scGetReaders",
    "scReaderConnected", "scReaderCanRead", "scGetCardType",      "scReadInfo",
    "scFillTestInfo", "scGetInfoString",    "scGetInfo",          "scGetFullInfoString",
    "scGetDebugInfo", "scGetErrorString",   "scVersionInfo"};
// Ten names, matched by the 10 in the Selvat.dll row of kDeliverables.
const char* const kUtilityExports[] = {"ToShortName", "ToLongName",    "VF2FPW",
                                       "ShellExec",   "DestroyWin",    "GetMACAddress",
                                       "GetGUID",     "SlvGetOpenFile", "SlvGetSaveFile",
                                       "SlvGetDir"};
// One export is enough here: the other functions are not looked up by name but counted in the
// table that a bind request returns (see bind_count).
const char* const kFllExports[] = {"DispatchAPI"};
// Compared with the count from bind_count on Windows only; a native build reports its count
// without being judged by it.
constexpr int kRegisteredFunctions = 88;
#ifdef _WIN32
// A constant and not an #ifdef around the comparison, so that the code using it is compiled on
// both kinds of system.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The fifteen fields of the policy record, as the card library numbers them: the JSON's names
// and the Russian reader's.
const char* const kFieldNames[15] = {
    "first name",     "surname",     "patronymic",    "sex",           "date of birth",
    "place of birth", "citizenship code", "citizenship", "owner date",  "policy number",
    "insurer OGRN",   "insurer OKATO", "date of issue", "insurer data B", "insurer data A"};
// Runs parallel to kFieldNames: position i must mean the same field in both, since field_name
// pairs them by index and scGetInfo is asked with that same number.
const char* const kFieldNamesRu[15] = {
    "имя",            "фамилия",     "отчество",      "пол",           "дата рождения",
    "место рождения", "код гражданства", "гражданство", "дата владельца", "номер полиса",
    "ОГРН СМО",       "ОКАТО СМО",   "дата выдачи",   "данные СМО B",  "данные СМО A"};
// No range check: i must be 0 to 14. The callers pass a loop counter below 15 or an entry of
// kRequiredFields.
Text field_name(int i) { return T(kFieldNames[i], kFieldNamesRu[i]); }

// The fields every policy carries: a read that leaves one of them empty read a card whose
// data is damaged or was cut short, however much else it gave.
const int kRequiredFields[] = {1, 0, 3, 4, 9};  // surname, first name, sex, birth date, number

// One row of the table of files to check. The library flag decides how far the check goes: false
// stops at presence (and, on Windows, the version), true goes on to loading and looking up the
// exports.
struct Deliverable {
  const char* name;      // on the workstation
  const char* native;    // this system's build of it, or nullptr
  bool library;
  const char* const* exports;
  // The pointer above carries no length, so this must equal the number of names in the array it
  // points to.
  size_t export_count;
  bool host_library;     // bound through DispatchAPI
};

#ifdef _WIN32
// On Windows the native names drop out of the table and the file looked for is the row's name;
// elsewhere they stay and replace it. A row that is nullptr on a non-Windows system is listed as
// not built for it.
#define NATIVE(x) nullptr
#else
#define NATIVE(x) x
#endif
// The rows are checked and reported in this order. The name also acts as a key: check_deliverables
// recognises the card library by "slvscrd.dll", so renaming that row would leave the card checks
// without their functions.
const Deliverable kDeliverables[] = {
    {"slvscrd.dll", NATIVE("libslvscrd.so"), true, kCardExports, 15, false},
    {"selvat.fll", NATIVE("libselvat_fll.so"), true, kFllExports, 1, true},
    {"Selvat.dll", nullptr, true, kUtilityExports, 10, false},
    {"slvstart.exe", nullptr, false, nullptr, 0, false},
    {"SlvSwitch.exe", nullptr, false, nullptr, 0, false},
};

// Entry points into the loaded card library. They are filled together or not at all, so a null
// scAvailable stands for the whole set being unusable, and they hold only while the library stays
// loaded: main unloads it after check_cards.
struct CardApi {
  int (*scAvailable)();
  int (*scCountReaders)();
  const char* (*scGetReaderByIndex)(int);
  int (*scReaderCanRead)(const char*);
  int (*scGetCardType)(const char*);
  int (*scReadInfo)(const char*, int);
  const char* (*scGetInfo)(int);
  const char* (*scGetErrorString)();
  const char* (*scGetDebugInfo)();
};

// The command line after parsing. The defaults also serve as "not given" marks: main and the
// checks compare against them instead of keeping separate flags.
struct Options {
  std::string server, local, as_name = "slvstart.exe";
  bool read = false;
  // -1 means no --reader was given; parse_int refuses negative numbers, so a user cannot enter
  // this value.
  int reader = -1;
  bool show_personal = false;
  bool json = false;
};

// Accepts a whole decimal number from 0 to 1000 and leaves *out alone on failure. "12" gives 12;
// "12x" fails because strtol stops at the x, "1001" and "-1" fail on the range, and an empty
// string is refused before strtol sees it.
bool parse_int(const char* s, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (*end || errno || v < 0 || v > 1000) return false;
  *out = static_cast<int>(v);
  return true;
}

// Plays the host for the library: sends a bind request through its DispatchAPI entry with a
// simulated host behind it and returns how many functions the answered table holds. Returns -1 and
// fills *why when the bind is not accepted. The symbol must not be null, as it is called without a
// test.
int bind_count(void* dispatch_symbol, Text* why) {
  auto dispatch = reinterpret_cast<SlvDispatchEntry>(dispatch_symbol);
  // Lives only until this function returns, and the request points into it. The caller therefore
  // takes just the count and unloads the library afterwards.
  selvat::SimHost host;
  SlvBindRequest r;
  // Clears the fields the library is to fill, so that the test after the call sees a version and a
  // table only if the library wrote them.
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.service = selvat::SimHostService;
  r.context = &host;
  r.handles = host.handleTable();
  const int32_t rc = dispatch(SLV_REQUEST_BIND, &r);
  // Three things must hold: the return value and the version written into the request both equal
  // the interface version, and a table was supplied. Without the last test the count below would
  // be read through a null pointer.
  if (rc != SLV_INTERFACE_VERSION || r.version != SLV_INTERFACE_VERSION || !r.table) {
    *why = T("bind answered ", "подключение вернуло ") + std::to_string(rc);
    return -1;
  }
  // Read while the library is still loaded, since the table belongs to the request it has just
  // answered.
  return r.table->count;
}

// Also handed to release_command as a function pointer, so the --release report opens with the
// same section; a change of its parameters has to be made there as well.
void check_machine(Report& rep) {
  Section& s = rep.section("machine", T("Machine", "Компьютер"));
  s.text("system", T("System", "Система"), os_version());
  const uint32_t cp = ansi_code_page();
  // Zero means there is no code page to judge: neither the number nor a problem is reported.
  if (cp) {
    s.number("codePage", T("ANSI code page", "Кодовая страница ANSI"), cp);
    // A wrong code page is a problem of its own and so makes the exit status 1, even when every
    // file and card is in order. With 1252, for example, the text names 1252 and says that 1251 is
    // needed.
    if (cp != 1251)
      rep.problem(T("the ANSI code page is ", "кодовая страница ANSI — ") + std::to_string(cp) +
                  T(", the suite needs 1251 (Cyrillic): its Russian texts and card data will not "
                    "show; set the system locale for non-Unicode programs to Russian",
                    ", комплексу нужна 1251 (кириллица): его русские тексты и данные карт будут "
                    "показаны неверно; выберите русский язык для программ, не поддерживающих Юникод "
                    "(Панель управления, «Язык и региональные стандарты», вкладка «Дополнительно»)"));
  }
  s.text("currentDirectory", T("Current folder", "Текущая папка"), current_directory());
  // The program folder comes in the ANSI code page and is converted for the report; the current
  // folder above is passed on as it comes.
  s.text("programDirectory", T("Program folder", "Папка программы"), ansi_to_utf8(program_directory()));
}

// What to bring for a deliverable that is missing or not the release's.
Text bring() {
  // Starts with a colon because it is appended to the end of a problem's sentence. Being advice,
  // it reaches the text report only and leaves the JSON's problem text as it was.
  return advice(": bring it from the release's server\\ folder (or start the suite through slvstart.exe, "
           "which copies it from the server folder)",
           ": скопируйте его из папки server\\ выпуска (или запустите программу комплекса с сервера: "
           "программа обновления скопирует его из папки сервера)");
}

// Checks every deliverable in the workstation folder dir (the folder named with --local, else
// this program's own); the card library stays loaded for the card checks (its handle in *card).
void check_deliverables(Report& rep, const std::string& dir, bool named, Library* card, CardApi* api) {
  // Each file passes through stages: present, version, loads, exports, bind. A stage that makes
  // the next one pointless ends the row with continue, after setting its status and, where
  // something is wrong, adding a problem.
  Section& s = rep.section("deliverables", T("Deliverables", "Файлы комплекса"));
  s.text("directory", T("Folder checked", "Проверяемая папка"), ansi_to_utf8(dir));
  // The Russian forms are in the case that follows " нет в " in the message about a missing file;
  // they would not fit a sentence built in another way.
  const Text where = named ? T("the workstation folder", "папке рабочего места")
                           : T("the program folder", "папке программы");
#ifdef _WIN32
  // A folder named that is not there (mistyped, a share not reached) holds nothing to bring
  // files into: said once, with what to check, instead of every file "missing".
  if (named) {
    // folder_state is given the path with a separator at its end, and one is added only where
    // needed: "C:\Suite" becomes "C:\Suite\". A bare "C:" stays as it is, because "C:\" would mean
    // the root and not the current folder of that drive.
    const bool ends = !dir.empty() && (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':');
    const Text state = folder_state(ends ? dir : dir + "\\");
    // An empty state means that the folder can be used; otherwise the text says what is wrong with
    // it.
    if (!state.en.empty()) {
      s.text("state", T("Folder state", "Состояние папки"), state);
      rep.problem(T("the workstation folder ", "папка рабочего места ") + ansi_to_utf8(dir) + " " + state +
                  advice(": check the folder given with --local", ": проверьте папку, указанную в --local"));
      // Leaving here keeps the card functions null, so check_cards will report the card stack as
      // not checked.
      return;
    }
  }
#endif
  for (const Deliverable& d : kDeliverables) {
    std::string file = d.name;
#ifndef _WIN32
    // Listed for completeness with a status but no problem, so a native run does not fail over
    // files that exist only for Windows.
    if (!d.native) {
      s.item(d.name).text("status", T("not built for this system", "не собран для этой системы"));
      continue;
    }
    // From here the item and the path use the native name, while the problems go on naming the
    // file as it is called on the workstation.
    file = d.native;
#endif
    Item& it = s.item(file);
    const std::string path = join_path(dir, file);
    const bool present = file_exists(path);
    it.flag("present", present);
    if (!present) {
#ifdef _WIN32
      // A server name of the updater's table (slvstart.exe is one) stays on the server: the
      // updater never copies it to a workstation's folder.
      if (selvat::launchers::find_program_row(d.name) >= 0) {
        // Only a status and no problem: the absence is normal here and must not turn the exit
        // status to 1.
        it.text("status", T("not here (the updater does not copy it to workstations)",
                            "нет (программа обновления не копирует его на рабочие места)"));
        continue;
      }
#endif
      // The absence is recorded twice on purpose: as the item's status, and as a problem, which
      // also decides the exit status.
      it.text("status", T("missing", "нет"));
      rep.problem(std::string(d.name) + T(" is missing from ", " нет в ") + where + bring());
      continue;
    }
    const std::string version = file_version(path);
#ifdef _WIN32
    // A missing version does not end the row: the file is still loaded and its exports counted, so
    // one file can add several problems.
    it.text("version", version.empty() ? T("none", "нет") : Text(version));
    if (version.empty())
      rep.problem(std::string(d.name) +
                  T(" has no version resource", " не содержит сведений о версии") +
                  advice(": it is no build of the suite's release", ": это не файл выпуска комплекса") +
                  bring());
#endif
    // Programs stop here. They are never started, since that would do more than look.
    if (!d.library) {
      it.text("status", T("present", "есть"));
      continue;
    }
    // From here the library must either be unloaded at the end of the row or be handed over
    // through *card. Loading also runs the library's own start-up code.
    Library lib = load_library(path);
    it.flag("loads", lib.handle != nullptr);
    // Without a handle there is nothing to unload and no symbol to look up, so the row ends with
    // the loader's error text.
    if (!lib.handle) {
      it.text("status", T("does not load (", "не загружается (") + lib.error + ")");
      rep.problem(std::string(d.name) + T(" does not load: ", " не загружается: ") + lib.error +
                  advice(": bring an undamaged copy from the release's server\\ folder",
                    ": замените его неповреждённой копией из папки server\\ выпуска"));
      continue;
    }
    // Collects the names that cannot be found, so the report can say which are absent and not just
    // how many. With 2 of 15 missing, "exports" is 13 and "exportsExpected" 15.
    std::vector<std::string> missing;
    for (size_t i = 0; i < d.export_count; ++i)
      if (!find_symbol(lib, d.exports[i])) missing.push_back(d.exports[i]);
    it.number("exports", static_cast<int64_t>(d.export_count - missing.size()));
    it.number("exportsExpected", static_cast<int64_t>(d.export_count));
    it.list("exportsMissing", std::vector<Text>(missing.begin(), missing.end()));
    const std::string found = std::to_string(d.export_count - missing.size());
    const std::string expected = std::to_string(d.export_count);
    // Built from pieces whose word order suits both languages: "loads, 13 of 15 exports" against
    // "загружается, функций: 13 из 15". The last Russian piece is empty because the noun has
    // already been said.
    Text status = T("loads, ", "загружается, функций: ") + found + T(" of ", " из ") + expected +
                  T(" exports", "");
    if (!missing.empty()) {
      std::string names;
      for (const std::string& m : missing) names += (names.empty() ? "" : " ") + m;
      rep.problem(std::string(d.name) + T(" lacks exports: ", " не содержит функций: ") + names +
                  advice(": it is no build of this release", ": это не файл этого выпуска") + bring());
      status = status + T(" (missing: ", " (нет: ") + names + ")";
    }
    // The bind is tried only when the export was found; otherwise bind_count would call through a
    // null pointer.
    if (d.host_library && missing.empty()) {
      Text why;
      const int n = bind_count(find_symbol(lib, "DispatchAPI"), &why);
      it.number("registered", n);
      // Negative is bind_count's sign of failure; zero is a real count and goes to the other
      // branch, where on Windows it differs from the expected 88 and becomes a problem.
      if (n < 0) {
        status = status + ", " + why;
        rep.problem(std::string(d.name) + T(" does not bind: ", " не подключается: ") + why + bring());
      } else {
        status = status + T(", ", ", зарегистрировано функций: ") + std::to_string(n) +
                 T(" functions registered", "");
        // Natively the library is built without its Windows-only functions.
        if (n != kRegisteredFunctions && kWindows)
          rep.problem(std::string(d.name) + T(" registers ", " регистрирует функций: ") + std::to_string(n) +
                      T(" functions, ", ", а нужно ") + std::to_string(kRegisteredFunctions) +
                      T(" expected", "") + bring());
      }
    }
    // Set last, because the export and bind steps above append to the same text.
    it.text("status", status);
    // Compared with the workstation name, so it also matches when the file loaded was
    // libslvscrd.so. Requiring all exports means that none of the pointers below can be null once
    // scAvailable is set.
    if (std::strcmp(d.name, "slvscrd.dll") == 0 && missing.empty()) {
      // The casts check nothing: a type that differs from the library's real signature would
      // compile and go wrong only at the call. Keep these in step with CardApi.
      api->scAvailable = reinterpret_cast<int (*)()>(find_symbol(lib, "scAvailable"));
      api->scCountReaders = reinterpret_cast<int (*)()>(find_symbol(lib, "scCountReaders"));
      api->scGetReaderByIndex =
          reinterpret_cast<const char* (*)(int)>(find_symbol(lib, "scGetReaderByIndex"));
      api->scReaderCanRead = reinterpret_cast<int (*)(const char*)>(find_symbol(lib, "scReaderCanRead"));
      api->scGetCardType = reinterpret_cast<int (*)(const char*)>(find_symbol(lib, "scGetCardType"));
      api->scReadInfo = reinterpret_cast<int (*)(const char*, int)>(find_symbol(lib, "scReadInfo"));
      api->scGetInfo = reinterpret_cast<const char* (*)(int)>(find_symbol(lib, "scGetInfo"));
      api->scGetErrorString = reinterpret_cast<const char* (*)()>(find_symbol(lib, "scGetErrorString"));
      api->scGetDebugInfo = reinterpret_cast<const char* (*)()>(find_symbol(lib, "scGetDebugInfo"));
      *card = lib;
      // Skips the unload below: the pointers just stored lead into this library. The handle is now
      // main's to release.
      continue;
    }
    // The other libraries are released as soon as their row is done, so no more than one of them
    // is loaded beside the card library.
    unload_library(lib);
  }
}

// The message of the card library's error report without its service log: the log holds the
// card's answers, and with them the patient's data.
std::string error_message(const CardApi& api, bool show_personal) {
  // Copied into a string at once, so the cutting below works on our own text and not on the
  // library's buffer.
  std::string report = api.scGetErrorString();
  // With --show-personal the whole report is passed on, log included.
  if (show_personal) return ansi_to_utf8(report);
  // The first blank line is taken as the border between message and log. For "no answer\n\nlog
  // lines" the result is "no answer".
  const size_t end = report.find("\n\n");
  // When there is no blank line, find gives npos and substr keeps the whole text.
  std::string message = report.substr(0, end);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return ansi_to_utf8(message);
}

// After a read that gave something: every field a policy always carries must be filled. Only
// the names of the empty fields are reported, never a value; the service log (the card's
// answers) only with --show-personal.
void check_required_fields(Report& rep, Section& r, const CardApi& api, bool show_personal) {
  // Relies on a successful scReadInfo just before, since scGetInfo is asked for that read's
  // values. A field counts as missing when its string is empty; its content is not judged.
  std::vector<Text> missing;
  for (int field : kRequiredFields)
    if (!*api.scGetInfo(field)) missing.push_back(field_name(field));
  // Recorded before the early return, so a good read also passes its empty list to the report.
  r.list("requiredEmpty", T("Required, empty", "Обязательные, пустые"), missing);
  if (missing.empty()) return;
  rep.problem(T("the card's data is damaged or cut: the read left empty ",
                "данные карты повреждены или неполны: после чтения пусты поля ") +
              join_texts(missing, ", ") +
              T(" (every policy carries these fields)", " (они есть на каждом полисе)") +
              advice(": read the card once more; if the same fields stay empty, the patient's insurer "
                     "replaces the card",
                     ": прочитайте карту ещё раз; если те же поля снова пусты, карту нужно заменить: "
                     "пациенту следует обратиться в свою страховую организацию"));
  // The leading line break puts the log, which can have many lines, below its label.
  if (show_personal) r.text("log", T("Service log", "Служебный журнал"), "\n" + ansi_to_utf8(api.scGetDebugInfo()));
}

// Goes from the service to the readers to the card and stops at the first level that fails,
// because the next ones could only repeat the same trouble. Must run after check_deliverables,
// which fills api, and before main unloads the library.
void check_cards(Report& rep, const CardApi& api, const Options& opt) {
  Section& s = rep.section("cardStack", T("Card stack", "Считыватели и карты"));
  // No problem is added here: whatever kept the library from being usable was already reported
  // with the deliverables.
  if (!api.scAvailable) {
    s.text("status", T("Status", "Состояние"),
           T("not checked: the card library is not usable", "не проверено: библиотека карт непригодна"));
    return;
  }
  const bool service = api.scAvailable() != 0;
  s.flag("service", T("Smart-card service", "Служба смарт-карт"), service, T("reachable", "доступна"),
         T("not reachable", "недоступна"));
  if (!service) {
    // Unlike the other problems, the shown form of the first part is empty and the advice is a
    // full sentence, not a continuation. The JSON keeps its short text and the reader sees only
    // the longer one.
    rep.problem(Text("the smart-card service cannot be reached (is it running?)", "") +
                advice("the smart-card service cannot be reached: start the Smart Card service (SCardSvr) "
                       "and run the check again",
                       "служба смарт-карт недоступна: запустите службу \"Смарт-карта\" (SCardSvr) и "
                       "повторите проверку"));
    return;
  }
  const int count = api.scCountReaders();
  s.number("readerCount", T("Readers", "Считывателей"), count);
  // Also catches a negative count, which the loop and the index test further down could not use.
  if (count <= 0) {
    rep.problem(T("no card reader is connected", "не подключён ни один считыватель") +
                advice(": connect the reader (its cable, its driver) and run the check again",
                       ": подключите считыватель (кабель, драйвер) и повторите проверку"));
    return;
  }
  // Stays -1 until a policy card turns up; the test before the read uses that to tell "no policy
  // card" from "no such reader".
  int policy_reader = -1;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = api.scGetReaderByIndex(i);
    // Kept as the library gave them, because the same bytes go back to scReadInfo. Only the copies
    // for the report are converted to UTF-8.
    names.push_back(name);
    // The number in brackets is the one --reader takes, and it also tells apart two readers of the
    // same name.
    Item& it = s.item("[" + std::to_string(i) + "] " + ansi_to_utf8(name));
    it.number("index", i);
    it.text("name", ansi_to_utf8(name));
    const bool card = api.scReaderCanRead(name.c_str()) != 0;
    it.flag("card", card);
    bool policy = false;
    // The card type is asked only when a card can be read; without one the item has no
    // "policyCard" value at all.
    if (card) {
      policy = api.scGetCardType(name.c_str()) == 1;
      it.flag("policyCard", policy);
      // The first match wins: with policy cards in readers 1 and 2, reader 1 is read.
      if (policy && policy_reader < 0) policy_reader = i;
    }
    it.text("status", !card    ? T("no card", "нет карты")
                      : policy ? T("policy card", "карта полиса")
                               : T("a card, not a policy card", "карта, но не карта полиса"));
  }
  // Without --read the check ends with the list, and scReadInfo is never called.
  if (!opt.read) return;
  // A reader named by the user is taken even if its card was not recognised as a policy card, so a
  // doubtful card can still be tried.
  const int reader = opt.reader >= 0 ? opt.reader : policy_reader;
  Section& r = rep.section("read", T("Policy read", "Чтение полиса"));
  // Valid numbers run from 0 to count - 1: with two readers, --reader 2 ends here. This also
  // guards the indexing of names below.
  if (reader < 0 || reader >= count) {
    r.text("status", T("Status", "Состояние"),
           reader < 0 ? T("no reader holds a policy card", "ни в одном считывателе нет карты полиса")
                      : T("no such reader", "нет такого считывателя"));
    rep.problem(reader < 0 ? T("policy read: no reader holds a policy card",
                               "чтение полиса: ни в одном считывателе нет карты полиса") +
                                 advice(": insert the patient's policy card and run the check again",
                                        ": вставьте карту полиса пациента и повторите проверку")
                           : T("policy read: there is no reader ", "чтение полиса: нет считывателя ") +
                                 std::to_string(reader) +
                                 advice(": --reader takes a number of the list above",
                                        ": --reader принимает номер из списка выше"));
    return;
  }
  r.text("reader", T("Reader", "Считыватель"), ansi_to_utf8(names[reader]));
  if (!api.scReadInfo(names[reader].c_str(), 1)) {
    // Fetched right after the failed call, before anything else is asked of the library; the log
    // part is left out unless --show-personal was given.
    const std::string message = error_message(api, opt.show_personal);
    r.text("status", T("Status", "Состояние"), T("failed", "не прочитан"));
    r.text("error", T("Error", "Ошибка"), message);
    rep.problem(T("policy read failed: ", "не удалось прочитать полис: ") + message +
                advice(": take the card out, insert it again and run the check again",
                  ": выньте карту, вставьте её снова и повторите проверку"));
    return;
  }
  r.text("status", T("Status", "Состояние"), T("read", "прочитан"));
  std::vector<Text> filled, empty;
  // Runs over all fields of field_name, so each lands in exactly one of the two lists and together
  // they hold 15 names.
  for (int i = 0; i < 15; ++i) {
    const std::string value = api.scGetInfo(i);
    (value.empty() ? empty : filled).push_back(field_name(i));
    // The values leave this loop only here. The keys are numbered "field0" to "field14", so they
    // do not depend on the names or the language.
    if (opt.show_personal) r.text("field" + std::to_string(i), field_name(i), ansi_to_utf8(value));
  }
  r.number("filledCount", T("Fields filled", "Заполнено полей"), static_cast<int64_t>(filled.size()));
  r.list("filled", T("Filled", "Заполнены"), filled);
  r.list("empty", T("Empty", "Пусты"), empty);
  // An entirely empty read gets one problem of its own. Running the check of required fields too
  // would add a second message listing all five for the same cause.
  if (filled.empty()) {
    // The read went through but the card gave nothing: the service log says what it answered.
    rep.problem(T("the policy read gave no data (is it a policy card?)",
                  "чтение полиса не дало данных (это точно карта полиса?)") +
                advice(": insert the patient's policy card", ": вставьте карту полиса пациента"));
    if (opt.show_personal)
      r.text("log", T("Service log", "Служебный журнал"), "\n" + ansi_to_utf8(api.scGetDebugInfo()));
  } else {
    check_required_fields(rep, r, api, opt.show_personal);
  }
  // Tells the reader that values were held back by choice, so that their absence is not taken for
  // a failed read.
  if (!opt.show_personal)
    r.note(T("Personal data not shown (--show-personal shows it)",
             "Персональные данные не показаны (их показывает --show-personal)"));
}

// Only the shown form is returned, since the usage goes straight to the screen and never into a
// report.
std::string usage_line() {
  return T("usage: slvcheck [--read [--reader N]] [--show-personal] [--local DIR]"
           " [--server DIR [--as NAME]] [--json]\n"
           "       slvcheck --release DIR [--local DIR] [--server DIR] [--json]\n"
           "       slvcheck --help | -h | /?\n"
           "exit status: 0 nothing wrong found, 1 a problem found, 2 a wrong command line\n",
           "Использование: slvcheck [--read [--reader N]] [--show-personal] [--local ПАПКА]"
           " [--server ПАПКА [--as ИМЯ]] [--json]\n"
           "       slvcheck --release ПАПКА [--local ПАПКА] [--server ПАПКА] [--json]\n"
           "       slvcheck --help | -h | /?\n"
           "Коды завершения: 0 — неполадок не найдено, 1 — найдены неполадки, 2 — неверная командная строка\n")
      .shown;
}

}  // namespace

// Every option with what it does and an example, as a support engineer types it.
int help() {
  // Written as one text per language, so an option added to main has to be described in both, and
  // in usage_line as well.
  write_out(usage_line() + T(
            "\n"
            "The workstation check: reports the machine, the deliverables of the workstation\n"
            "folder (--local, else the folder of this program) and the card stack, and changes\n"
            "nothing (no file written, no setting touched).\n"
            "Exit status: 0 nothing wrong found, 1 a check found a problem (listed at the end,\n"
            "each with what to do), 2 a wrong command line.\n"
            "\n"
            "  --read           also read the policy card and say which of its 15 fields are\n"
            "                   filled; a field every policy carries (surname, first name, sex,\n"
            "                   date of birth, policy number) left empty is a problem\n"
            "                     slvcheck --read\n"
            "  --reader N       with --read: read the card in reader N (its number in the card\n"
            "                   stack list) instead of the first reader with a policy card\n"
            "                     slvcheck --read --reader 1\n"
            "  --show-personal  also show the card's values and the service log (the card's\n"
            "                   answers); without it no personal data is printed\n"
            "                     slvcheck --read --show-personal\n"
            "  --local DIR      the workstation's folder: its deliverables are checked (default:\n"
            "                   the folder of this program), and with --server it is the local\n"
            "                   folder of the dry run (default: the current folder, as when the\n"
            "                   updater is started)\n"
            "                     slvcheck --local C:\\Suite\n"
            "  --server DIR     add the updater's dry run (Windows only): what slvstart.exe\n"
            "                   started from the server folder DIR would copy, pass over, add\n"
            "                   as fonts and start\n"
            "                     slvcheck --server \\\\server\\suite\n"
            "                     slvcheck --server \\\\server\\suite --local C:\\Suite\n"
            "  --as NAME        with --server: the name the updater is started under on the\n"
            "                   server (default slvstart.exe)\n"
            "                     slvcheck --server \\\\server\\suite --as Kovalem.exe\n"
            "  --json           write the report as one JSON object with stable keys (and\n"
            "                   English values, whatever the system's language)\n"
            "                     slvcheck --read --json > check.json\n"
            "  --release DIR    instead of the checks above: compare the deliverables of the\n"
            "                   workstation (--local, default the folder of this program) and\n"
            "                   with --server the server folder with the unpacked release DIR,\n"
            "                   file by file, by version and SHA-256\n"
            "                     slvcheck --release D:\\selvat-1.0.0-win32 --local C:\\Suite\n"
            "  --help, -h, /?   this text\n",
            "\n"
            "Проверка рабочего места: сведения о компьютере, файлы комплекса в папке рабочего\n"
            "места (--local, иначе в папке этой программы), считыватели и карты. Ничего не\n"
            "меняет (файлы не пишутся, настройки не трогаются).\n"
            "Коды завершения: 0 — неполадок не найдено, 1 — найдены неполадки (список в конце,\n"
            "у каждой сказано, что делать), 2 — неверная командная строка.\n"
            "\n"
            "  --read           ещё и прочитать карту полиса и сказать, какие из 15 полей\n"
            "                   заполнены; пустое поле, которое есть на каждом полисе (фамилия,\n"
            "                   имя, пол, дата рождения, номер полиса), — неполадка\n"
            "                     slvcheck --read\n"
            "  --reader N       с --read: читать карту в считывателе N (его номер в списке\n"
            "                   считывателей) вместо первого считывателя с картой полиса\n"
            "                     slvcheck --read --reader 1\n"
            "  --show-personal  показать и данные карты, и служебный журнал (ответы карты); без\n"
            "                   него персональные данные не выводятся\n"
            "                     slvcheck --read --show-personal\n"
            "  --local ПАПКА    папка рабочего места: проверяются её файлы комплекса (по\n"
            "                   умолчанию папка этой программы), а с --server это и папка\n"
            "                   пробного прогона (по умолчанию текущая папка, как при\n"
            "                   запуске программы обновления)\n"
            "                     slvcheck --local C:\\Suite\n"
            "  --server ПАПКА   добавить пробный прогон программы обновления (только Windows):\n"
            "                   что slvstart.exe, запущенный из папки сервера ПАПКА, скопировал бы,\n"
            "                   пропустил, добавил как шрифты и запустил\n"
            "                     slvcheck --server \\\\server\\suite\n"
            "                     slvcheck --server \\\\server\\suite --local C:\\Suite\n"
            "  --as ИМЯ         с --server: имя, под которым программа обновления запускается на\n"
            "                   сервере (по умолчанию slvstart.exe)\n"
            "                     slvcheck --server \\\\server\\suite --as Kovalem.exe\n"
            "  --json           вывести отчёт одним объектом JSON с постоянными ключами (и\n"
            "                   английскими значениями на любом языке системы)\n"
            "                     slvcheck --read --json > check.json\n"
            "  --release ПАПКА  вместо проверок выше: сравнить файлы комплекса рабочего места\n"
            "                   (--local, по умолчанию папка этой программы), а с --server и папку\n"
            "                   сервера, с распакованным выпуском ПАПКА, файл за файлом, по версии\n"
            "                   и SHA-256\n"
            "                     slvcheck --release D:\\selvat-1.0.0-win32 --local C:\\Suite\n"
            "  --help, -h, /?   эта справка\n").shown);
  // Becomes the exit status: asking for help is not an error.
  return 0;
}

// A wrong command line: what was wrong, the usage, where the rest is explained.
int usage(const Text& what) {
  // main returns this function's result directly, and does so before any check starts, so a wrong
  // command line never produces a partial report.
  write_out("slvcheck: " + what.shown + "\n" + usage_line() +
            T("slvcheck --help explains every option.\n", "slvcheck --help объясняет каждый ключ.\n").shown);
  return 2;
}

bool is_help(const std::string& a) { return a == "--help" || a == "-h" || a == "/?"; }

}  // namespace slvcheck

int main(int argc, char** argv) {
  using namespace slvcheck;
  // The whole line is searched before anything is parsed, so help is shown even when another
  // option on the line is wrong.
  for (int i = 1; i < argc; ++i)
    if (is_help(argv[i])) return help();
  // slvcheck --release ...: a command of its own (release_check.h).
  if (holds_release_option(argc, argv)) return release_command(argc, argv, check_machine);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An empty next argument does not count as a value, so --local "" is refused instead of
    // silently meaning the default folder.
    const bool has_value = i + 1 < argc && argv[i + 1][0];
    if (a == "--read") {
      opt.read = true;
    } else if (a == "--reader") {
      if (!has_value) return usage(T("--reader needs a reader number", "--reader: нужен номер считывателя"));
      // The increment moves past the value, so the loop does not see it again and argv[i] in the
      // message below is the text that was refused.
      if (!parse_int(argv[++i], &opt.reader))
        return usage(T("--reader takes a reader number from 0 to 1000, not ",
                       "--reader принимает номер считывателя от 0 до 1000, а не ") +
                     std::string(argv[i]));
    } else if (a == "--show-personal") {
      opt.show_personal = true;
    } else if (a == "--server" || a == "--local" || a == "--as") {
      // The three options that take a text share one branch; the conditional below picks the field
      // to store it in. Given twice, the last one stands.
      if (!has_value)
        return usage(a + (a == "--as" ? T(" needs a name", ": нужно имя") : T(" needs a folder", ": нужна папка")));
      (a == "--server" ? opt.server : a == "--local" ? opt.local : opt.as_name) = argv[++i];
    } else if (a == "--json") {
      opt.json = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage(T("unknown option ", "неизвестный ключ ") + ansi_to_utf8(a));
    } else {
      // Reached by a word that no option claimed, and by an empty argument, which the branch above
      // lets through.
      return usage(T("what is ", "лишний аргумент ") + ansi_to_utf8(a) + T("? (every value follows its option)", " (каждое значение идёт после своего ключа)"));
    }
  }
  // Tested after the loop, so the two options may come in either order.
  if (opt.reader >= 0 && !opt.read) return usage(T("--reader needs --read", "ключ --reader — только вместе с --read"));
  // Compares with the default name, so giving exactly that name without --server passes, as it
  // changes nothing.
  if (opt.server.empty() && opt.as_name != "slvstart.exe")
    return usage(T("--as needs --server", "ключ --as — только вместе с --server"));
#ifndef _WIN32
  // Refused before the checks start, with the status of a wrong command line and no report.
  if (!opt.server.empty()) {
    write_out(T("slvcheck: the updater's dry run needs Windows\n",
                "slvcheck: для пробного прогона программы обновления нужна Windows\n").shown);
    return 2;
  }
#endif
  Report rep;
  check_machine(rep);
  Library card;
  // The braces set every pointer to null, which is how check_cards knows that no usable library
  // was found.
  CardApi api{};
  const std::string folder = opt.local.empty() ? program_directory() : opt.local;
  // The order of the next three calls matters: this one loads the card library and fills api,
  // check_cards calls through it, and only then may the library go.
  check_deliverables(rep, folder, !opt.local.empty(), &card, &api);
  check_cards(rep, api, opt);
  unload_library(card);
#ifdef _WIN32
  // Receives --local as typed and not the folder worked out above: when it is empty, the dry run
  // has its own default, the current folder, while the deliverables were checked in the program's
  // folder.
  if (!opt.server.empty()) dry_run(rep, {opt.server, opt.local, opt.as_name});
#endif
  // The report is written once, after every check, so the JSON comes out as a single object.
  write_out(opt.json ? rep.json() : rep.text());
  // The exit status follows from the list of problems alone; statuses and notes in the sections do
  // not affect it.
  return rep.problems().empty() ? 0 : 1;
}
