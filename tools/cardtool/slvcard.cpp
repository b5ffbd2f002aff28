// slvcard: the policy card from the command line, through the card library's exports alone, as
// a host program uses them.
//
//   slvcard list                      readers, numbered from 0
//   slvcard check [-r READER]         is the reader there, does it hold a card, what card
//   slvcard read [-r READER]          read the policy and print it, labelled
//   slvcard field N [-r READER]       read the policy and print field N alone
//   slvcard line [-s SEP] [-r READER] read the policy and print all fields on one line
//   slvcard log [-r READER]           read the policy and print the service log
//   slvcard report [-r READER]        read the policy and print the error report, whatever came
//
// READER is a number in the list (default 0) or a reader name. The library's Windows-1251 texts
// are printed as UTF-8. Exit status 0 on success; on a failure the error report goes to stderr
// and the status is 1 (2 for a usage error).
#include "cp1251_table.h"
#include "slvscrd.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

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

void print(const char* text) { std::fputs(toUtf8(text).c_str(), stdout); }

int fail() {
    std::fputs(toUtf8(scGetErrorString()).c_str(), stderr);
    return 1;
}

int usage() {
    std::fputs("usage: slvcard list | check | read | field N | line [-s SEP] | log | report  [-r READER]\n", stderr);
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
            std::fprintf(stderr, "slvcard: no reader %s\n", choice.c_str());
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
        if (std::strstr(scGetDebugInfo(), "<< ")) std::fputs("slvcard: the card is no policy card\n", stderr);
        return false;
    }
    return scReadInfo(reader.c_str(), type) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::string readerChoice = "0", separator = ";";
    long field = -1;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-r" && i + 1 < argc) readerChoice = argv[++i];
        else if (arg == "-s" && i + 1 < argc) separator = argv[++i];
        else if (command == "field" && field < 0 && (arg.empty() || arg[0] != '-')) {
            if (!wholeNumber(arg, 14, &field)) {
                std::fprintf(stderr, "slvcard: field %s: the field is a number from 0 to 14\n", arg.c_str());
                return usage();
            }
        }
        else return usage();
    }

    if (!scAvailable()) {
        std::fputs("slvcard: the smart-card service cannot be reached\n", stderr);
        return 1;
    }
    if (command == "list") {
        int count = scCountReaders();
        if (count == 0 && std::strlen(scGetErrorString()) > 0) return fail();
        for (int i = 0; i < count; ++i) {
            std::printf("%d: ", i);
            print(scGetReaderByIndex(i));
            std::printf("\n");
        }
        return 0;
    }

    std::string reader;
    if (!chooseReader(readerChoice, &reader)) return 1;
    if (command == "check") {
        int connected = scReaderConnected(reader.c_str());
        int canRead = connected ? scReaderCanRead(reader.c_str()) : 0;
        int type = canRead ? scGetCardType(reader.c_str()) : 0;
        std::printf("reader: ");
        print(reader.c_str());
        std::printf("\nconnected: %d\ncard: %d\npolicy card: %d\n", connected, canRead, type);
        return connected ? 0 : fail();
    }
    if (command == "report") {
        readPolicy(reader);
        print(scGetErrorString());
        return 0;
    }
    if (command == "read" || command == "field" || command == "line" || command == "log") {
        if (command == "field" && field < 0) return usage();
        if (!readPolicy(reader)) return fail();
        if (command == "read") print(scGetFullInfoString());
        else if (command == "field") { print(scGetInfo(static_cast<int>(field))); std::printf("\n"); }
        else if (command == "line") { print(scGetInfoString(separator.c_str())); std::printf("\n"); }
        else print(scGetDebugInfo());
        return 0;
    }
    return usage();
}
