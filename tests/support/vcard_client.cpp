/*
 * Talks to the virtual card daemon over TCP, opening a fresh connection for each command.
 * vcardCommand does the whole exchange: it takes the endpoint from the environment, connects,
 * sends one line and reads up to the first newline. insertCard, removeCard and apduCount only
 * build that line and interpret the result. A failure before a complete reply line goes through
 * fail, while a refusal by the daemon returns false with the daemon's own text in *reply.
 */
#include "vcard_client.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef SOCKET socket_t;
#define SELVAT_BAD_SOCKET INVALID_SOCKET
#define closeSocket closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
typedef int socket_t;
#define SELVAT_BAD_SOCKET (-1)
#define closeSocket close
#endif

#ifndef SELVAT_CARDS_DIR
#error SELVAT_CARDS_DIR must name tests/stack/vcard/cards
#endif

namespace selvat_test {

namespace {

// Returns false in every case, so a caller can store the reason and leave in one statement; reply
// may be null.
bool fail(std::string* reply, const std::string& why)
{
    if (reply) *reply = "ERR transport: " + why;
    return false;
}

bool startSockets()
{
#ifdef _WIN32
    // Set only after WSAStartup succeeds, so a failed start is tried again by the next command.
    static bool started = false;
    if (!started) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
        started = true;
    }
#endif
    return true;
}

// "host:port" -> IPv4 address and port.
bool parseEndpoint(const char* text, sockaddr_in* addr)
{
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text) return false;
    const std::string host(text, static_cast<size_t>(colon - text));
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    // *end rejects trailing text, as in "80x"; an empty port parses as 0 and fails the range
    // check.
    if (!end || *end || port <= 0 || port > 65535) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<unsigned short>(port));
    // inet_addr does no name lookup, so a host name such as "localhost" is rejected here.
    addr->sin_addr.s_addr = inet_addr(host.c_str());
    return addr->sin_addr.s_addr != INADDR_NONE;
}

void setTimeout(socket_t s, int seconds)
{
#ifdef _WIN32
    // Winsock takes this timeout as a DWORD of milliseconds (20 s becomes 20000), POSIX as a
    // timeval.
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    tv.tv_sec = seconds;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

}  // namespace

bool vcardCommand(const std::string& line, std::string* reply)
{
    const char* endpoint = std::getenv("SELVAT_VCARD_CONTROL");
    if (!endpoint || !*endpoint) return fail(reply, "SELVAT_VCARD_CONTROL is not set");
    sockaddr_in addr;
    if (!parseEndpoint(endpoint, &addr)) return fail(reply, std::string("bad SELVAT_VCARD_CONTROL ") + endpoint);
    if (!startSockets()) return fail(reply, "WSAStartup");
    const socket_t s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == SELVAT_BAD_SOCKET) return fail(reply, "socket");
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        closeSocket(s);
        return fail(reply, std::string("cannot connect to ") + endpoint);
    }
    // insert and remove wait up to 5 s each for pcscd; a reinsert is both.
    setTimeout(s, 20);
    const std::string out = line + "\n";
    size_t sent = 0;
    // send may accept only part of the line, so the loop continues from the first unsent byte.
    while (sent < out.size()) {
        const int n = send(s, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) {
            closeSocket(s);
            return fail(reply, "send");
        }
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char c = 0;
    for (;;) {
        const int n = recv(s, &c, 1, 0);
        // Timeout, closed connection and error all end here, and a partial line is discarded.
        if (n <= 0) {
            closeSocket(s);
            return fail(reply, "no reply line");
        }
        if (c == '\n') break;
        // Bytes past the cap are still read, so the loop can reach the newline.
        if (answer.size() < 1000000) answer += c;
    }
    closeSocket(s);
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (reply) *reply = answer;
    return answer.compare(0, 2, "OK") == 0;
}

bool insertCard(int slot, const char* cardName)
{
    return vcardCommand("insert " + std::to_string(slot) + " " + cardPath(cardName));
}

bool removeCard(int slot)
{
    return vcardCommand("remove " + std::to_string(slot));
}

int apduCount(int slot)
{
    std::string reply;
    // A usable reply has at least four characters: "OK 12" is read from offset 3 and gives 12.
    if (!vcardCommand("count " + std::to_string(slot), &reply) || reply.size() < 4) return -1;
    return std::atoi(reply.c_str() + 3);
}

std::string readerName(int i)
{
    const std::string var = "SELVAT_READER" + std::to_string(i);
    const char* v = std::getenv(var.c_str());
    // Building a std::string from a null pointer is undefined, hence the test for an unset
    // variable.
    return v ? v : "";
}

std::string cardPath(const char* name)
{
    return std::string(SELVAT_CARDS_DIR) + "/" + name;
}

}  // namespace selvat_test
