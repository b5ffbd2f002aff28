// slvcard: the policy card from the command line, through the card library's exports alone, as
// a host program uses them. `slvcard --help` lists the commands and the exit status rule. The
// command line is checked whole before anything is loaded or connected: a command line the tool
// does not take is status 2 whether or not the card library is found and a smart-card service
// runs.
//
// The card library is loaded at run time, as a host program loads it: slvcard starts from
// wherever it lies (the release keeps it in tools\, the library in server\), and its usage needs
// no library at all. It looks for slvscrd.dll in the folder given with -d, else in the current
// folder (the workstation's, where the suite runs), then in its own folder.
//
// What a person reads is Russian on a Russian system, English elsewhere (ui_language.h). The
// library's Windows-1251 texts are printed as UTF-8; to a Windows console as characters
// (support-tools/console).
#include "console_out.h"
#include "cp1251_table.h"
#include "ui_language.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {

using selvat::console::format;
using selvat::tools::say;

#ifdef _WIN32
#define CARD_CALL __cdecl
const char kLibraryName[] = "slvscrd.dll";
const char kSeparator = '\\';
#else
#define CARD_CALL
const char kLibraryName[] = "libslvscrd.so";
const char kSeparator = '/';
#endif

// The exports slvcard calls, bound by name as a host program binds them.
struct CardLibrary {
    int(CARD_CALL* scAvailable)();
    const char*(CARD_CALL* scGetDebugInfo)();
    const char*(CARD_CALL* scGetErrorString)();
    int(CARD_CALL* scCountReaders)();
    const char*(CARD_CALL* scGetReaderByIndex)(int);
    int(CARD_CALL* scReaderConnected)(const char*);
    int(CARD_CALL* scReaderCanRead)(const char*);
    int(CARD_CALL* scGetCardType)(const char*);
    int(CARD_CALL* scReadInfo)(const char*, int);
    const char*(CARD_CALL* scGetInfoString)(const char*);
    const char*(CARD_CALL* scGetInfo)(int);
};
CardLibrary card;

std::string usageText() {
    return say("usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER] [-d DIR]\n"
               "exit status: 0 done, 1 not done (the reason on stderr), 2 a command line slvcard does not take\n",
               "Использование: slvcard list | check | read | field N | line [-s РАЗД] | log | report  [-r СЧИТЫВАТЕЛЬ] [-d ПАПКА]\n"
               "Коды завершения: 0 — сделано, 1 — не сделано (причина в stderr), 2 — неверная командная строка\n");
}

std::string helpText() {
    return say(
        "slvcard: the policy card through the card library's exports, as a host program uses them.\n"
        "\n"
        "  slvcard list                       readers, numbered from 0\n"
        "  slvcard check [-r READER]          is the reader there, does it hold a card, is it a policy card\n"
        "  slvcard read [-r READER]           read the policy; all fifteen fields, numbered and labelled\n"
        "  slvcard field N [-r READER]        read the policy; field N alone (0 to 14, the numbers of read)\n"
        "  slvcard line [-s SEP] [-r READER]  read the policy; the fifteen fields on one line, SEP between\n"
        "                                     them (default ;)\n"
        "  slvcard log [-r READER]            read the policy; the service log of the read\n"
        "  slvcard report [-r READER]         read the policy; the library's error report (the last\n"
        "                                     failure and the service log), whatever came\n"
        "  slvcard -h | --help | /?           this text\n"
        "\n"
        "READER is a number of the list (default 0) or a reader's name. Texts are UTF-8.\n"
        "-d DIR: the folder of the card library (slvscrd.dll); without it slvcard looks in the\n"
        "current folder (run it in the workstation's program folder), then in its own folder.\n"
        "\n"
        "Exit status, the same for every command:\n"
        "  0  done: the readers listed, a policy card in the reader (check), the policy read\n"
        "  1  not done: the card library is not found or does not load, the smart-card service\n"
        "     cannot be reached, there is no such reader, it holds no card or no policy card, or\n"
        "     the read failed. The reason goes to stderr (the library's error report where it has\n"
        "     one), with what to do; what the command shows all the same goes to stdout: check its\n"
        "     three answers, log the service log, report the error report (not repeated on stderr)\n"
        "  2  a command line slvcard does not take (nothing is loaded or connected then)\n",
        "slvcard: работа с картой полиса через функции библиотеки карт — так же, как их вызывает программа комплекса.\n"
        "\n"
        "  slvcard list                       считыватели, с номерами от 0\n"
        "  slvcard check [-r СЧИТЫВАТЕЛЬ]     есть ли считыватель, вставлена ли карта, является ли она картой полиса\n"
        "  slvcard read [-r СЧИТЫВАТЕЛЬ]      прочитать полис: все пятнадцать полей с номерами и названиями\n"
        "  slvcard field N [-r СЧИТЫВАТЕЛЬ]   прочитать полис: только поле N (от 0 до 14, номера как в read)\n"
        "  slvcard line [-s РАЗД] [-r СЧИТЫВАТЕЛЬ]\n"
        "                                     прочитать полис: пятнадцать полей одной строкой, между\n"
        "                                     ними РАЗД (по умолчанию ;)\n"
        "  slvcard log [-r СЧИТЫВАТЕЛЬ]       прочитать полис: служебный журнал чтения\n"
        "  slvcard report [-r СЧИТЫВАТЕЛЬ]    прочитать полис: отчёт библиотеки об ошибке (последний\n"
        "                                     сбой и служебный журнал), чем бы ни кончилось чтение\n"
        "  slvcard -h | --help | /?           эта справка\n"
        "\n"
        "СЧИТЫВАТЕЛЬ — номер из списка (по умолчанию 0) или имя считывателя. Тексты в UTF-8.\n"
        "-d ПАПКА: папка библиотеки карт (slvscrd.dll); без этого ключа slvcard ищет её в текущей\n"
        "папке (запускайте его из папки рабочего места), затем в своей собственной папке.\n"
        "\n"
        "Коды завершения, одни для всех команд:\n"
        "  0  сделано: считыватели показаны, в считывателе карта полиса (check), полис прочитан\n"
        "  1  не сделано: библиотека карт не найдена или не загружается, служба смарт-карт\n"
        "     недоступна, такого считывателя нет, в нём нет карты или это не карта полиса, либо\n"
        "     чтение не удалось. Причина и что делать — в stderr (с отчётом библиотеки, где он\n"
        "     есть); а то, что команда всё равно показывает, — в stdout: три ответа check, журнал\n"
        "     log, отчёт report (в stderr он не повторяется)\n"
        "  2  неверная командная строка (тогда ничего не загружается и не подключается)\n");
}

// Labels of `read` by field number: the card library's own labels, and for the three fields it
// does not show (8, 13, 14) names of ours. Each is padded to 18 characters.
const char* const kFieldLabels[15] = {
    "Имя",           "Фамилия",        "Отчество",          "Пол",
    "Дата рождения", "Место рождения", "Гражданство (код)", "Гражданство",
    "Дата владельца", "Номер полиса",  "ОГРН СМО",          "ОКАТО СМО",
    "Дата выдачи",   "Данные СМО B",   "Данные СМО A"};

std::string toUtf8(const char* text) {
    std::string out;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
        unsigned cp = slvscrd::cp1251ToUnicode(*s);
        if (cp == 0) cp = '?';
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
std::string toUtf8(const std::string& text) { return toUtf8(text.c_str()); }

// A command-line word as the library takes it. Windows hands a program its command line in
// Windows-1251; natively it is the terminal's UTF-8, converted here (a character the code page
// lacks becomes '?'; bytes that are no UTF-8 stay as they are).
std::string fromCommandLine(const char* word) {
#if defined(_WIN32)
    return word;
#else
    std::string out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(word);
    while (*s) {
        unsigned cp = *s;
        int len = cp < 0x80 ? 1 : (cp >> 5) == 6 ? 2 : (cp >> 4) == 14 ? 3 : 0;
        bool good = len > 0;
        if (len > 1) cp &= len == 2 ? 0x1F : 0x0F;
        for (int k = 1; good && k < len; ++k) {
            good = (s[k] >> 6) == 2;
            cp = (cp << 6) | (s[k] & 0x3F);
        }
        if (!good) {
            out += static_cast<char>(*s++);
            continue;
        }
        char c = '?';
        if (cp < 0x80) c = static_cast<char>(cp);
        for (unsigned b = 0x80; cp >= 0x80 && b < 0x100; ++b)
            if (slvscrd::cp1251ToUnicode(static_cast<unsigned char>(b)) == cp) c = static_cast<char>(b);
        out += c;
        s += len;
    }
    return out;
#endif
}

// Library texts (Windows-1251) to stdout and stderr; tool texts are UTF-8 already.
void print(const std::string& cp1251) { selvat::console::out(toUtf8(cp1251)); }
void report(const std::string& cp1251) { selvat::console::err(toUtf8(cp1251)); }
void tell(const std::string& utf8) { selvat::console::err("slvcard: " + utf8 + "\n"); }

int fail() {
    report(card.scGetErrorString());
    return 1;
}

int usage(const std::string& why) {
    tell(why);
    selvat::console::err(usageText() + say("slvcard --help explains every command\n",
                                           "slvcard --help объясняет каждую команду\n"));
    return 2;
}

// ---- the card library ------------------------------------------------------------------

std::string folderOf(const std::string& path) {
    const size_t cut = path.find_last_of(kSeparator == '/' ? "/" : "\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
std::string withSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != kSeparator && dir.back() != ':') dir += kSeparator;
    return dir;
}

#ifdef _WIN32
std::string currentFolder() {
    char buf[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? withSeparator(buf) : std::string(".\\");
}
std::string ownFolder() {
    char buf[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? folderOf(std::string(buf, n)) : std::string();
}
// A folder named on the command line as a full path: the library is loaded by its full path.
std::string fullFolder(const std::string& dir) {
    char buf[MAX_PATH + 1];
    const DWORD n = GetFullPathNameA(dir.c_str(), sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? withSeparator(buf) : withSeparator(dir);
}
bool exists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}
// The library by its full path; the folder it lies in is searched for what it imports.
void* open(const std::string& path, std::string* why) {
    // No box of the system's for a damaged file: the reason is printed instead.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetErrorMode(mode);
    if (!h) *why = format("error %lu", static_cast<unsigned long>(error));
    return reinterpret_cast<void*>(h);
}
void* symbol(void* lib, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
#else
std::string currentFolder() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? withSeparator(buf) : std::string("./");
}
std::string ownFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? folderOf(std::string(buf, static_cast<size_t>(n))) : std::string();
}
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
std::string fullFolder(const std::string& dir) {
    char buf[PATH_MAX];
    return realpath(dir.c_str(), buf) ? withSeparator(buf) : withSeparator(dir);
}
void* open(const std::string& path, std::string* why) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) *why = dlerror();
    return h;
}
void* symbol(void* lib, const char* name) { return dlsym(lib, name); }
#endif

// Finds and loads the card library and binds its exports; false (the reason said) when it is
// not found, does not load, or lacks an export.
bool loadCardLibrary(const std::string& given) {
    struct Place { std::string folder; std::string what; };
    Place places[2];
    int count = 0;
    if (!given.empty()) {
        places[count++] = {fullFolder(given), say("the folder given with -d", "папка, заданная -d")};
    } else {
        places[count++] = {currentFolder(), say("the current folder", "текущая папка")};
        const std::string own = ownFolder();
        if (!own.empty() && own != places[0].folder)
            places[count++] = {own, say("slvcard's own folder", "папка самого slvcard")};
    }
    std::string looked;
    for (int i = 0; i < count; ++i) {
        const std::string path = places[i].folder + kLibraryName;
        looked += (looked.empty() ? "" : ", ") + toUtf8(path) + " (" + places[i].what + ")";
        if (!exists(path)) continue;
        std::string why;
        void* lib = open(path, &why);
        if (!lib) {
            tell(toUtf8(path) + say(" does not load (", " не загружается (") + toUtf8(why) +
                 say("): bring an undamaged copy of the release's server\\slvscrd.dll",
                     "): замените его неповреждённым файлом server\\slvscrd.dll из выпуска"));
            return false;
        }
        const char* missing = nullptr;
        auto bind = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol(lib, name));
            if (!slot && !missing) missing = name;
        };
        bind(card.scAvailable, "scAvailable");
        bind(card.scGetDebugInfo, "scGetDebugInfo");
        bind(card.scGetErrorString, "scGetErrorString");
        bind(card.scCountReaders, "scCountReaders");
        bind(card.scGetReaderByIndex, "scGetReaderByIndex");
        bind(card.scReaderConnected, "scReaderConnected");
        bind(card.scReaderCanRead, "scReaderCanRead");
        bind(card.scGetCardType, "scGetCardType");
        bind(card.scReadInfo, "scReadInfo");
        bind(card.scGetInfoString, "scGetInfoString");
        bind(card.scGetInfo, "scGetInfo");
        if (missing) {
            tell(toUtf8(path) + say(" has no export ", " не содержит функции ") + missing +
                 say(": it is not the suite's card library; bring the release's server\\slvscrd.dll",
                     ": это не библиотека карт комплекса; замените его файлом server\\slvscrd.dll из выпуска"));
            return false;
        }
        return true;
    }
    tell(std::string(kLibraryName) + say(" (the card library) not found; looked for ",
                                         " (библиотека карт) не найдена; искали ") +
         looked +
         say(". Run slvcard in the workstation's program folder, or give that folder with -d DIR",
             ". Запустите slvcard из папки рабочего места или укажите её ключом -d ПАПКА"));
    return false;
}

// ---- the commands ----------------------------------------------------------------------

// A decimal number of digits alone, the whole text; false for anything else and above limit.
bool wholeNumber(const std::string& text, long limit, long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long v = 0;
    for (char c : text) {
        v = v * 10 + (c - '0');
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

std::string noReader(const std::string& reader) {
    return say("no reader ", "нет считывателя ") + toUtf8(reader) +
           say(": slvcard list shows the readers that are connected (check the reader's cable)",
               ": slvcard list показывает подключённые считыватели (проверьте кабель считывателя)");
}
std::string noPolicyCard() {
    return say("the card is no policy card: insert the patient's policy card",
               "карта в считывателе — не карта полиса: вставьте карту полиса пациента");
}

// The reader named by -r: a number in the list, or a name as it stands.
bool chooseReader(const std::string& choice, std::string* reader) {
    if (!choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos) {
        // A number past any list (4294967296, say) names no reader; it is not cut to another.
        long index = 0;
        if (wholeNumber(choice, 32767, &index)) *reader = card.scGetReaderByIndex(static_cast<int>(index));
        if (reader->empty()) {
            tell(noReader(choice));
            return false;
        }
        return true;
    }
    *reader = choice;
    return true;
}

// Probes the card and reads the policy; *told: what went wrong is said already.
bool readPolicy(const std::string& reader, bool* told) {
    *told = false;
    int type = card.scGetCardType(reader.c_str());
    if (type != 1) {
        // The card answered, but not as a policy card does: the report shows its answer.
        if (std::strstr(card.scGetDebugInfo(), "<< ")) {
            tell(noPolicyCard());
            *told = true;
        }
        return false;
    }
    return card.scReadInfo(reader.c_str(), type) == 1;
}

// A read that failed: what that means at the reader and what to do, then the library's own
// report (the probes would replace it, so it is kept first).
int failRead(const std::string& reader, bool told) {
    const std::string libraryReport = card.scGetErrorString();
    if (!told) {
        if (!card.scReaderConnected(reader.c_str())) tell(noReader(reader));
        else if (!card.scReaderCanRead(reader.c_str()))
            tell(say("the reader holds no card: insert the policy card and run again",
                     "в считывателе нет карты: вставьте карту полиса и повторите команду"));
        else
            tell(say("the policy was not read: take the card out, insert it again and run again "
                     "(slvcard log shows the card's answers)",
                     "полис не прочитан: выньте карту, вставьте её снова и повторите команду "
                     "(slvcard log показывает ответы карты)"));
    }
    report(libraryReport);
    return 1;
}

// All fifteen fields in index order, each with its number and label.
std::string allFields() {
    std::string out;
    for (int i = 0; i < 15; ++i) {
        std::string label = kFieldLabels[i];  // Windows-1251: one byte a character
        label.resize(label.size() < 18 ? 18 : label.size(), ' ');
        out += format("%2d %s: ", i, label.c_str()) + card.scGetInfo(i) + "\n";
    }
    return out;
}

struct CommandLine {
    std::string command;
    std::string readerChoice = "0";
    std::string separator = ";";
    std::string libraryFolder;
    long field = -1;
};

bool isCommand(const std::string& c) {
    for (const char* known : {"list", "check", "read", "field", "line", "log", "report"})
        if (c == known) return true;
    return false;
}

// 0 when the line is taken, else the status to end with (help 0 is given as -1).
int parse(int argc, char** argv, CommandLine* cl) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "/?") return -1;
    }
    if (argc < 2) return usage(say("no command given", "не задана команда"));
    cl->command = fromCommandLine(argv[1]);
    if (!isCommand(cl->command))
        return usage(say("unknown command ", "неизвестная команда ") + toUtf8(cl->command));
    for (int i = 2; i < argc; ++i) {
        const std::string arg = fromCommandLine(argv[i]);
        if (arg == "-r" || arg == "-s" || arg == "-d") {
            if (i + 1 >= argc)
                return usage(arg == "-r"   ? say("-r needs a reader", "-r: нужен считыватель")
                             : arg == "-s" ? say("-s needs a separator", "-s: нужен разделитель")
                                           : say("-d needs a folder", "-d: нужна папка"));
            if (arg == "-r" && cl->command == "list")
                return usage(say("list takes no reader", "команде list считыватель (-r) не нужен"));
            if (arg == "-s" && cl->command != "line")
                return usage(say("-s belongs to line", "ключ -s — только для команды line"));
            (arg == "-r" ? cl->readerChoice : arg == "-s" ? cl->separator : cl->libraryFolder) =
                arg == "-d" ? std::string(argv[++i]) : fromCommandLine(argv[++i]);
        } else if (cl->command == "field" && cl->field < 0 && (arg.empty() || arg[0] != '-')) {
            if (!wholeNumber(arg, 14, &cl->field))
                return usage("field " + toUtf8(arg) +
                             say(": the field is a number from 0 to 14", ": номер поля — число от 0 до 14"));
        } else {
            return usage(say("what is ", "лишний аргумент ") + toUtf8(arg) + say("?", ""));
        }
    }
    if (cl->command == "field" && cl->field < 0)
        return usage(say("field needs its number N (0 to 14)", "field: нужен номер поля N (от 0 до 14)"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    if (const int status = parse(argc, argv, &cl)) {
        if (status > 0) return status;
        selvat::console::out(helpText());
        return 0;
    }
    if (!loadCardLibrary(cl.libraryFolder)) return 1;

    if (!card.scAvailable()) {
        tell(say("the smart-card service cannot be reached: start the Smart Card service (SCardSvr) and run again",
                 "служба смарт-карт недоступна: запустите службу \"Смарт-карта\" (SCardSvr) и повторите команду"));
        return 1;
    }
    if (cl.command == "list") {
        int count = card.scCountReaders();
        if (count == 0 && std::strlen(card.scGetErrorString()) > 0) return fail();
        for (int i = 0; i < count; ++i) print(format("%d: ", i) + card.scGetReaderByIndex(i) + "\n");
        return 0;
    }

    std::string reader;
    if (!chooseReader(cl.readerChoice, &reader)) return 1;
    if (cl.command == "check") {
        int connected = card.scReaderConnected(reader.c_str());
        int canRead = connected ? card.scReaderCanRead(reader.c_str()) : 0;
        int type = canRead ? card.scGetCardType(reader.c_str()) : 0;
        selvat::console::out(say("reader: ", "считыватель: ") + toUtf8(reader) + "\n" +
                             say("connected: ", "подключён: ") + std::to_string(connected) + "\n" +
                             say("card: ", "карта вставлена: ") + std::to_string(canRead) + "\n" +
                             say("policy card: ", "карта полиса: ") + std::to_string(type) + "\n");
        if (type == 1) return 0;
        // What the answers say, and the library's report where it has one (a card that
        // answered has its answer in the service log).
        const bool reported = std::strlen(card.scGetErrorString()) > 0;
        if (canRead && std::strstr(card.scGetDebugInfo(), "<< ")) tell(noPolicyCard());
        else if (!connected && !reported) tell(noReader(reader));
        else if (connected && !canRead && !reported)
            tell(say("the reader holds no card: insert the policy card and run again",
                     "в считывателе нет карты: вставьте карту полиса и повторите команду"));
        return reported ? fail() : 1;
    }
    bool told = false;
    const bool read = readPolicy(reader, &told);
    if (cl.command == "report") {
        print(card.scGetErrorString());
        return read ? 0 : 1;
    }
    if (cl.command == "log") {
        print(card.scGetDebugInfo());
        return read ? 0 : failRead(reader, told);
    }
    if (!read) return failRead(reader, told);
    if (cl.command == "read") print(allFields());
    else if (cl.command == "field") print(std::string(card.scGetInfo(static_cast<int>(cl.field))) + "\n");
    else print(std::string(card.scGetInfoString(cl.separator.c_str())) + "\n");
    return 0;
}
