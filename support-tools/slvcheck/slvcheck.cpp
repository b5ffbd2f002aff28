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

const char* const kCardExports[] = {
    "scAvailable",   "scCountReaders",      "scGetReaderByIndex", "scGetReaders",
    "scReaderConnected", "scReaderCanRead", "scGetCardType",      "scReadInfo",
    "scFillTestInfo", "scGetInfoString",    "scGetInfo",          "scGetFullInfoString",
    "scGetDebugInfo", "scGetErrorString",   "scVersionInfo"};
const char* const kUtilityExports[] = {"ToShortName", "ToLongName",    "VF2FPW",
                                       "ShellExec",   "DestroyWin",    "GetMACAddress",
                                       "GetGUID",     "SlvGetOpenFile", "SlvGetSaveFile",
                                       "SlvGetDir"};
const char* const kFllExports[] = {"DispatchAPI"};
constexpr int kRegisteredFunctions = 88;
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The fifteen fields of the policy record, as the card library numbers them.
const char* const kFieldNames[15] = {
    "first name",     "surname",     "patronymic",    "sex",           "date of birth",
    "place of birth", "citizenship code", "citizenship", "owner date",  "policy number",
    "insurer OGRN",   "insurer OKATO", "date of issue", "insurer data B", "insurer data A"};

// The fields every policy carries: a read that leaves one of them empty read a card whose
// data is damaged or was cut short, however much else it gave.
const int kRequiredFields[] = {1, 0, 3, 4, 9};  // surname, first name, sex, birth date, number

struct Deliverable {
  const char* name;      // on the workstation
  const char* native;    // this system's build of it, or nullptr
  bool library;
  const char* const* exports;
  size_t export_count;
  bool host_library;     // bound through DispatchAPI
};

#ifdef _WIN32
#define NATIVE(x) nullptr
#else
#define NATIVE(x) x
#endif
const Deliverable kDeliverables[] = {
    {"slvscrd.dll", NATIVE("libslvscrd.so"), true, kCardExports, 15, false},
    {"selvat.fll", NATIVE("libselvat_fll.so"), true, kFllExports, 1, true},
    {"Selvat.dll", nullptr, true, kUtilityExports, 10, false},
    {"slvstart.exe", nullptr, false, nullptr, 0, false},
    {"SlvSwitch.exe", nullptr, false, nullptr, 0, false},
};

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

struct Options {
  std::string server, local, as_name = "slvstart.exe";
  bool read = false;
  int reader = -1;
  bool show_personal = false;
  bool json = false;
};

bool parse_int(const char* s, int* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (*end || errno || v < 0 || v > 1000) return false;
  *out = static_cast<int>(v);
  return true;
}

int bind_count(void* dispatch_symbol, std::string* why) {
  auto dispatch = reinterpret_cast<SlvDispatchEntry>(dispatch_symbol);
  selvat::SimHost host;
  SlvBindRequest r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.service = selvat::SimHostService;
  r.context = &host;
  r.handles = host.handleTable();
  const int32_t rc = dispatch(SLV_REQUEST_BIND, &r);
  if (rc != SLV_INTERFACE_VERSION || r.version != SLV_INTERFACE_VERSION || !r.table) {
    *why = "bind answered " + std::to_string(rc);
    return -1;
  }
  return r.table->count;
}

void check_machine(Report& rep) {
  Section& s = rep.section("machine", "Machine");
  s.text("system", "System", os_version());
  const uint32_t cp = ansi_code_page();
  if (cp) {
    s.number("codePage", "ANSI code page", cp);
    if (cp != 1251)
      rep.problem("the ANSI code page is " + std::to_string(cp) +
                  ", the suite needs 1251 (Cyrillic): its Russian texts and card data will not "
                  "show; set the system locale for non-Unicode programs to Russian");
  }
  s.text("currentDirectory", "Current folder", current_directory());
  s.text("programDirectory", "Program folder", ansi_to_utf8(program_directory()));
}

// Checks every deliverable beside the program; the card library stays loaded for the card
// checks (its handle in *card).
void check_deliverables(Report& rep, Library* card, CardApi* api) {
  Section& s = rep.section("deliverables", "Deliverables");
  const std::string dir = program_directory();
  for (const Deliverable& d : kDeliverables) {
    std::string file = d.name;
#ifndef _WIN32
    if (!d.native) {
      s.item(d.name).text("status", "not built for this system");
      continue;
    }
    file = d.native;
#endif
    Item& it = s.item(file);
    const std::string path = join_path(dir, file);
    const bool present = file_exists(path);
    it.flag("present", present);
    if (!present) {
      it.text("status", "missing");
      rep.problem(std::string(d.name) + " is missing from the program folder");
      continue;
    }
    const std::string version = file_version(path);
#ifdef _WIN32
    it.text("version", version.empty() ? "none" : version);
    if (version.empty()) rep.problem(std::string(d.name) + " has no version resource");
#endif
    if (!d.library) {
      it.text("status", "present");
      continue;
    }
    Library lib = load_library(path);
    it.flag("loads", lib.handle != nullptr);
    if (!lib.handle) {
      it.text("status", "does not load (" + lib.error + ")");
      rep.problem(std::string(d.name) + " does not load: " + lib.error);
      continue;
    }
    std::vector<std::string> missing;
    for (size_t i = 0; i < d.export_count; ++i)
      if (!find_symbol(lib, d.exports[i])) missing.push_back(d.exports[i]);
    it.number("exports", static_cast<int64_t>(d.export_count - missing.size()));
    it.number("exportsExpected", static_cast<int64_t>(d.export_count));
    it.list("exportsMissing", missing);
    std::string status = "loads, " + std::to_string(d.export_count - missing.size()) + " of " +
                         std::to_string(d.export_count) + " exports";
    if (!missing.empty()) {
      std::string names;
      for (const std::string& m : missing) names += (names.empty() ? "" : " ") + m;
      rep.problem(std::string(d.name) + " lacks exports: " + names);
      status += " (missing: " + names + ")";
    }
    if (d.host_library && missing.empty()) {
      std::string why;
      const int n = bind_count(find_symbol(lib, "DispatchAPI"), &why);
      it.number("registered", n);
      if (n < 0) {
        status += ", " + why;
        rep.problem(std::string(d.name) + " does not bind: " + why);
      } else {
        status += ", " + std::to_string(n) + " functions registered";
        // Natively the library is built without its Windows-only functions.
        if (n != kRegisteredFunctions && kWindows)
          rep.problem(std::string(d.name) + " registers " + std::to_string(n) + " functions, " +
                      std::to_string(kRegisteredFunctions) + " expected");
      }
    }
    it.text("status", status);
    if (std::strcmp(d.name, "slvscrd.dll") == 0 && missing.empty()) {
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
      continue;
    }
    unload_library(lib);
  }
}

// The message of the card library's error report without its service log: the log holds the
// card's answers, and with them the patient's data.
std::string error_message(const CardApi& api, bool show_personal) {
  std::string report = api.scGetErrorString();
  if (show_personal) return ansi_to_utf8(report);
  const size_t end = report.find("\n\n");
  std::string message = report.substr(0, end);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return ansi_to_utf8(message);
}

// After a read that gave something: every field a policy always carries must be filled. Only
// the names of the empty fields are reported, never a value; the service log (the card's
// answers) only with --show-personal.
void check_required_fields(Report& rep, Section& r, const CardApi& api, bool show_personal) {
  std::vector<std::string> missing;
  for (int field : kRequiredFields)
    if (!*api.scGetInfo(field)) missing.push_back(kFieldNames[field]);
  r.list("requiredEmpty", "Required, empty", missing);
  if (missing.empty()) return;
  std::string names;
  for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
  rep.problem("the card's data is damaged or cut: the read left empty " + names +
              " (every policy carries these fields)");
  if (show_personal) r.text("log", "Service log", "\n" + ansi_to_utf8(api.scGetDebugInfo()));
}

void check_cards(Report& rep, const CardApi& api, const Options& opt) {
  Section& s = rep.section("cardStack", "Card stack");
  if (!api.scAvailable) {
    s.text("status", "Status", "not checked: the card library is not usable");
    return;
  }
  const bool service = api.scAvailable() != 0;
  s.flag("service", "Smart-card service", service, "reachable", "not reachable");
  if (!service) {
    rep.problem("the smart-card service cannot be reached (is it running?)");
    return;
  }
  const int count = api.scCountReaders();
  s.number("readerCount", "Readers", count);
  if (count <= 0) {
    rep.problem("no card reader is connected");
    return;
  }
  int policy_reader = -1;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const std::string name = api.scGetReaderByIndex(i);
    names.push_back(name);
    Item& it = s.item("[" + std::to_string(i) + "] " + ansi_to_utf8(name));
    it.number("index", i);
    it.text("name", ansi_to_utf8(name));
    const bool card = api.scReaderCanRead(name.c_str()) != 0;
    it.flag("card", card);
    bool policy = false;
    if (card) {
      policy = api.scGetCardType(name.c_str()) == 1;
      it.flag("policyCard", policy);
      if (policy && policy_reader < 0) policy_reader = i;
    }
    it.text("status", !card ? "no card" : policy ? "policy card" : "a card, not a policy card");
  }
  if (!opt.read) return;
  const int reader = opt.reader >= 0 ? opt.reader : policy_reader;
  Section& r = rep.section("read", "Policy read");
  if (reader < 0 || reader >= count) {
    r.text("status", "Status", reader < 0 ? "no reader holds a policy card" : "no such reader");
    rep.problem(reader < 0 ? "policy read: no reader holds a policy card"
                           : "policy read: there is no reader " + std::to_string(reader));
    return;
  }
  r.text("reader", "Reader", ansi_to_utf8(names[reader]));
  if (!api.scReadInfo(names[reader].c_str(), 1)) {
    const std::string message = error_message(api, opt.show_personal);
    r.text("status", "Status", "failed");
    r.text("error", "Error", message);
    rep.problem("policy read failed: " + message);
    return;
  }
  r.text("status", "Status", "read");
  std::vector<std::string> filled, empty;
  for (int i = 0; i < 15; ++i) {
    const std::string value = api.scGetInfo(i);
    (value.empty() ? empty : filled).push_back(kFieldNames[i]);
    if (opt.show_personal) r.text("field" + std::to_string(i), kFieldNames[i], ansi_to_utf8(value));
  }
  r.number("filledCount", "Fields filled", static_cast<int64_t>(filled.size()));
  r.list("filled", "Filled", filled);
  r.list("empty", "Empty", empty);
  if (filled.empty()) {
    // The read went through but the card gave nothing: the service log says what it answered.
    rep.problem("the policy read gave no data (is it a policy card?)");
    if (opt.show_personal) r.text("log", "Service log", "\n" + ansi_to_utf8(api.scGetDebugInfo()));
  } else {
    check_required_fields(rep, r, api, opt.show_personal);
  }
  if (!opt.show_personal) r.note("Personal data not shown (--show-personal shows it)");
}

const char kUsageLine[] =
    "usage: slvcheck [--read [--reader N]] [--show-personal]"
    " [--server DIR [--local DIR] [--as NAME]] [--json]\n"
    "       slvcheck --release DIR [--local DIR] [--server DIR] [--json]\n"
    "       slvcheck --help\n";

// Every option with what it does and an example, as a support engineer types it.
int help() {
  write_out(std::string(kUsageLine) +
            "\n"
            "The workstation check: reports the machine, the deliverables beside this program\n"
            "and the card stack, and changes nothing (no file written, no setting touched).\n"
            "Exit status: 0 nothing wrong found, 1 a check found a problem (listed at the end),\n"
            "2 a wrong command line.\n"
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
            "  --server DIR     add the updater's dry run (Windows only): what slvstart.exe\n"
            "                   started from the server folder DIR would copy, pass over, add\n"
            "                   as fonts and start\n"
            "                     slvcheck --server \\\\server\\suite\n"
            "  --local DIR      with --server: the workstation's local folder (default: the\n"
            "                   current folder, as when the updater is started)\n"
            "                     slvcheck --server \\\\server\\suite --local C:\\Suite\n"
            "  --as NAME        with --server: the name the updater is started under on the\n"
            "                   server (default slvstart.exe)\n"
            "                     slvcheck --server \\\\server\\suite --as Kovalem.exe\n"
            "  --json           write the report as one JSON object with stable keys\n"
            "                     slvcheck --read --json > check.json\n"
            "  --release DIR    instead of the checks above: compare the deliverables of the\n"
            "                   workstation (--local, default the folder of this program) and\n"
            "                   with --server the server folder with the unpacked release DIR,\n"
            "                   file by file, by version and SHA-256\n"
            "                     slvcheck --release D:\\selvat-1.0.0-win32 --local C:\\Suite\n"
            "  --help, -h       this text\n");
  return 0;
}

// A wrong command line: what was wrong, the usage line, where the rest is explained.
int usage(const std::string& what) {
  write_out("slvcheck: " + what + "\n" + kUsageLine + "slvcheck --help explains every option.\n");
  return 2;
}

}  // namespace
}  // namespace slvcheck

int main(int argc, char** argv) {
  using namespace slvcheck;
  // slvcheck --release ...: a command of its own (release_check.h).
  if (holds_release_option(argc, argv)) return release_command(argc, argv, check_machine);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc && argv[i + 1][0];
    if (a == "--help" || a == "-h" || a == "/?") {
      return help();
    } else if (a == "--read") {
      opt.read = true;
    } else if (a == "--reader") {
      if (!has_value) return usage("--reader needs a reader number");
      if (!parse_int(argv[++i], &opt.reader))
        return usage(std::string("--reader takes a reader number from 0 to 1000, not ") + argv[i]);
    } else if (a == "--show-personal") {
      opt.show_personal = true;
    } else if (a == "--server" || a == "--local" || a == "--as") {
      if (!has_value) return usage(a + (a == "--as" ? " needs a name" : " needs a folder"));
      (a == "--server" ? opt.server : a == "--local" ? opt.local : opt.as_name) = argv[++i];
    } else if (a == "--json") {
      opt.json = true;
    } else {
      return usage("unknown option " + a);
    }
  }
  if (opt.reader >= 0 && !opt.read) return usage("--reader needs --read");
  if (opt.server.empty() && !opt.local.empty()) return usage("--local needs --server");
  if (opt.server.empty() && opt.as_name != "slvstart.exe") return usage("--as needs --server");
#ifndef _WIN32
  if (!opt.server.empty()) {
    write_out("slvcheck: the updater's dry run needs Windows\n");
    return 2;
  }
#endif
  Report rep;
  check_machine(rep);
  Library card;
  CardApi api{};
  check_deliverables(rep, &card, &api);
  check_cards(rep, api, opt);
  unload_library(card);
#ifdef _WIN32
  if (!opt.server.empty()) dry_run(rep, {opt.server, opt.local, opt.as_name});
#endif
  write_out(opt.json ? rep.json() : rep.text());
  return rep.problems().empty() ? 0 : 1;
}
