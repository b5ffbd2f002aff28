// slvcard: the policy card from the command line, through the card library's exports alone, as
// a host program uses them. `slvcard --help` (kHelp below) lists the commands and the exit
// status rule. The command line is checked whole before anything connects: a command line the
// tool does not take is status 2 whether or not a smart-card service runs.
//
// The library's Windows-1251 texts are printed as UTF-8; to a Windows console as characters
// (support-tools/console).
#include "console_out.h"
#include "cp1251_table.h"
#include "slvscrd.h"

#include <cstring>
#include <string>

namespace {

using selvat::console::format;

const char kUsage[] =
    "usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER]\n"
    "exit status: 0 done, 1 not done (the reason on stderr), 2 a command line slvcard does not take\n";

const char kHelp[] =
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
    "  slvcard -h | --help                this text\n"
    "\n"
    "READER is a number of the list (default 0) or a reader's name. Texts are UTF-8.\n"
    "\n"
    "Exit status, the same for every command:\n"
    "  0  done: the readers listed, a policy card in the reader (check), the policy read\n"
    "  1  not done: the smart-card service cannot be reached, there is no such reader, it holds\n"
    "     no card or no policy card, or the read failed. The reason goes to stderr (the library's\n"
    "     error report where it has one); what the command shows all the same goes to stdout:\n"
    "     check its three answers, log the service log, report the error report (not repeated\n"
    "     on stderr)\n"
    "  2  a command line slvcard does not take (nothing is connected then)\n";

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

void print(const std::string& cp1251) { selvat::console::out(toUtf8(cp1251)); }
void say(const std::string& cp1251) { selvat::console::err(toUtf8(cp1251)); }

int fail() {
    say(scGetErrorString());
    return 1;
}

int usage(const std::string& why = "") {
    if (!why.empty()) say("slvcard: " + why + "\n");
    say(std::string(kUsage) + "slvcard --help explains every command\n");
    return 2;
}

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

// The reader named by -r: a number in the list, or a name as it stands.
bool chooseReader(const std::string& choice, std::string* reader) {
    if (!choice.empty() && choice.find_first_not_of("0123456789") == std::string::npos) {
        // A number past any list (4294967296, say) names no reader; it is not cut to another.
        long index = 0;
        if (wholeNumber(choice, 32767, &index)) *reader = scGetReaderByIndex(static_cast<int>(index));
        if (reader->empty()) {
            say("slvcard: no reader " + choice + "\n");
            return false;
        }
        return true;
    }
    *reader = choice;
    return true;
}

// Probes the card and reads the policy.
bool readPolicy(const std::string& reader) {
    int type = scGetCardType(reader.c_str());
    if (type != 1) {
        // The card answered, but not as a policy card does: the report shows its answer.
        if (std::strstr(scGetDebugInfo(), "<< ")) say("slvcard: the card is no policy card\n");
        return false;
    }
    return scReadInfo(reader.c_str(), type) == 1;
}

// All fifteen fields in index order, each with its number and label.
std::string allFields() {
    std::string out;
    for (int i = 0; i < 15; ++i) {
        std::string label = kFieldLabels[i];  // Windows-1251: one byte a character
        label.resize(label.size() < 18 ? 18 : label.size(), ' ');
        out += format("%2d %s: ", i, label.c_str()) + scGetInfo(i) + "\n";
    }
    return out;
}

struct CommandLine {
    std::string command;
    std::string readerChoice = "0";
    std::string separator = ";";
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
        if (arg == "-h" || arg == "--help") return -1;
    }
    if (argc < 2) return usage();
    cl->command = fromCommandLine(argv[1]);
    if (!isCommand(cl->command)) return usage("unknown command " + cl->command);
    for (int i = 2; i < argc; ++i) {
        const std::string arg = fromCommandLine(argv[i]);
        if (arg == "-r" || arg == "-s") {
            if (i + 1 >= argc) return usage(arg + " needs " + (arg == "-r" ? "a reader" : "a separator"));
            if (arg == "-r" && cl->command == "list") return usage("list takes no reader");
            if (arg == "-s" && cl->command != "line") return usage("-s belongs to line");
            (arg == "-r" ? cl->readerChoice : cl->separator) = fromCommandLine(argv[++i]);
        } else if (cl->command == "field" && cl->field < 0 && (arg.empty() || arg[0] != '-')) {
            if (!wholeNumber(arg, 14, &cl->field)) {
                say("slvcard: field " + arg + ": the field is a number from 0 to 14\n");
                return usage();
            }
        } else {
            return usage("what is " + arg + "?");
        }
    }
    if (cl->command == "field" && cl->field < 0) return usage("field needs its number N (0 to 14)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    if (const int status = parse(argc, argv, &cl)) {
        if (status > 0) return status;
        print(kHelp);
        return 0;
    }

    if (!scAvailable()) {
        say("slvcard: the smart-card service cannot be reached\n");
        return 1;
    }
    if (cl.command == "list") {
        int count = scCountReaders();
        if (count == 0 && std::strlen(scGetErrorString()) > 0) return fail();
        for (int i = 0; i < count; ++i) print(format("%d: ", i) + scGetReaderByIndex(i) + "\n");
        return 0;
    }

    std::string reader;
    if (!chooseReader(cl.readerChoice, &reader)) return 1;
    if (cl.command == "check") {
        int connected = scReaderConnected(reader.c_str());
        int canRead = connected ? scReaderCanRead(reader.c_str()) : 0;
        int type = canRead ? scGetCardType(reader.c_str()) : 0;
        print("reader: " + reader + format("\nconnected: %d\ncard: %d\npolicy card: %d\n", connected, canRead, type));
        if (type == 1) return 0;
        // What the answers say, and the library's report where it has one (a card that
        // answered has its answer in the service log).
        const bool reported = std::strlen(scGetErrorString()) > 0;
        if (canRead && std::strstr(scGetDebugInfo(), "<< ")) say("slvcard: the card is no policy card\n");
        else if (!connected && !reported) say("slvcard: no reader " + reader + "\n");
        else if (connected && !canRead && !reported) say("slvcard: the reader holds no card\n");
        return reported ? fail() : 1;
    }
    const bool read = readPolicy(reader);
    if (cl.command == "report") {
        print(scGetErrorString());
        return read ? 0 : 1;
    }
    if (cl.command == "log") {
        print(scGetDebugInfo());
        return read ? 0 : fail();
    }
    if (!read) return fail();
    if (cl.command == "read") print(allFields());
    else if (cl.command == "field") print(std::string(scGetInfo(static_cast<int>(cl.field))) + "\n");
    else print(std::string(scGetInfoString(cl.separator.c_str())) + "\n");
    return 0;
}
