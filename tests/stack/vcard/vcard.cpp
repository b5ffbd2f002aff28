// vcard: virtual policy cards for vpcd readers, driven over a line-based control channel.
//
//   vcard --port P [--slots N] --control C [--reader S NAME]... [--card S FILE]...
//         [--slot0 FILE] [--slot1 FILE] [--ready-file PATH] [--log FILE] [--verbose]
//   vcard --list-readers [--expect N] [--timeout MS]
//
// Slot S is the card of the vpcd reader on port P+S (a reader.conf entry on port Q serves the
// readers "NAME 00 00" on Q and "NAME 00 01" on Q+1). Every slot runs its own thread, so a card
// keeps answering while the control channel waits on PC/SC. Protocol and card file format:
// README.md.

#include <winscard.h>
#include <wintypes.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card.h"

using vcard::Bytes;

namespace {

FILE* g_log = stderr;
bool g_verbose = false;
std::mutex g_logMutex;
int g_wakePipe[2] = {-1, -1};
std::atomic<bool> g_stop{false};

void logf(const char* fmt, ...)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(g_log, "vcard: ");
    std::vfprintf(g_log, fmt, ap);
    std::fprintf(g_log, "\n");
    std::fflush(g_log);
    va_end(ap);
}

void onSignal(int)
{
    g_stop = true;
    const char c = 0;
    if (g_wakePipe[1] >= 0) (void)!write(g_wakePipe[1], &c, 1);
}

std::string pcscText(LONG rv)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%08lX %s", static_cast<unsigned long>(rv), pcsc_stringify_error(rv));
    return buf;
}

// ---- vpcd connection ---------------------------------------------------------------------------

bool readFull(int fd, uint8_t* p, size_t n)
{
    while (n) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeMessage(int fd, const Bytes& payload)
{
    if (payload.size() > 0xFFFF) return false;
    Bytes msg;
    msg.reserve(payload.size() + 2);
    msg.push_back(static_cast<uint8_t>(payload.size() >> 8));
    msg.push_back(static_cast<uint8_t>(payload.size()));
    msg.insert(msg.end(), payload.begin(), payload.end());
    size_t off = 0;
    while (off < msg.size()) {
        const ssize_t w = send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

int connectLocal(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- slots ---------------------------------------------------------------------------------------

struct Slot {
    int index = 0;
    int port = 0;
    std::string reader;  // PC/SC name; empty: looked up by list position

    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<const vcard::CardImage> card;  // the card in the slot, null when empty
    unsigned long generation = 0;                  // changes with every insert and remove
    int fd = -1;                                   // live vpcd connection
    int leaveAfter = 0;                            // >0: the card leaves on that command
    std::vector<Bytes> apdus;                      // commands since the last insert

    std::mutex control;  // one control command of this slot at a time

    SCARDCONTEXT holdContext = 0;
    SCARDHANDLE holdCard = 0;
    bool held = false;

    std::thread thread;
};

std::atomic<bool> g_stopSlots{false};

// Serves one vpcd connection until it ends. Returns when the reader closes it, the card is taken
// out, or the card leaves by itself.
void serve(Slot& s, int fd, const std::shared_ptr<const vcard::CardImage>& image)
{
    vcard::Card card(image);
    Bytes payload;
    for (;;) {
        uint8_t head[2];
        if (!readFull(fd, head, 2)) return;
        const size_t n = (size_t(head[0]) << 8) | head[1];
        payload.assign(n, 0);
        if (n && !readFull(fd, payload.data(), n)) return;
        if (n == 0) continue;
        bool leaving = false;
        if (n == 1) {
            switch (payload[0]) {
            case 0:  // power off
            case 1:  // power on
            case 2:  // reset
                card.reset();
                break;
            case 4:  // ATR
                if (!writeMessage(fd, card.atr())) return;
                break;
            default:
                break;
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.apdus.push_back(payload);
            if (s.leaveAfter > 0 && --s.leaveAfter == 0) {
                logf("slot %d: card leaves on command %zu", s.index, s.apdus.size());
                s.card.reset();
                ++s.generation;
                leaving = true;
            }
        }
        if (leaving) {
            // Pulled out mid-answer: the length of an answer, then the connection is reset.
            // vpcd reads the length, its read of the answer fails, and so does the transmit
            // (SCARD_E_NOT_TRANSACTED). A connection that just ends before the length would
            // give pcscd an empty answer and success instead.
            const uint8_t head[2] = {0x00, 0x02};
            (void)!send(fd, head, sizeof head, MSG_NOSIGNAL);
            const linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return;
        }
        const Bytes answer = card.process(payload);
        if (g_verbose) logf("slot %d: >> %s << %s", s.index, vcard::toHex(payload).c_str(), vcard::toHex(answer).c_str());
        if (!writeMessage(fd, answer)) return;
    }
}

void slotThread(Slot& s)
{
    std::unique_lock<std::mutex> lock(s.m);
    for (;;) {
        s.cv.wait(lock, [&] { return g_stopSlots || s.card; });
        if (g_stopSlots) return;
        const unsigned long gen = s.generation;
        const auto image = s.card;
        lock.unlock();
        const int fd = connectLocal(s.port);
        lock.lock();
        if (fd < 0) {
            // The reader is not listening (yet): try again shortly unless the card left.
            s.cv.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        if (g_stopSlots || s.generation != gen) {
            close(fd);
            continue;
        }
        s.fd = fd;
        lock.unlock();
        serve(s, fd, image);
        lock.lock();
        s.fd = -1;
        close(fd);
        if (s.generation == gen && s.card) {
            // The reader dropped the connection: reconnect after a pause.
            s.cv.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
}

// Caller holds s.m. Takes the card out and cuts its connection.
void ejectLocked(Slot& s)
{
    s.card.reset();
    ++s.generation;
    s.leaveAfter = 0;
    if (s.fd >= 0) shutdown(s.fd, SHUT_RDWR);
    s.cv.notify_all();
}

// ---- PC/SC side ------------------------------------------------------------------------------

class Context {
public:
    Context() { rv_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_); }
    ~Context()
    {
        if (rv_ == SCARD_S_SUCCESS) SCardReleaseContext(ctx_);
    }
    LONG rv() const { return rv_; }
    SCARDCONTEXT get() const { return ctx_; }

private:
    SCARDCONTEXT ctx_ = 0;
    LONG rv_;
};

LONG listReaders(SCARDCONTEXT ctx, std::vector<std::string>* names)
{
    names->clear();
    DWORD len = 0;
    LONG rv = SCardListReaders(ctx, nullptr, nullptr, &len);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (len == 0 || len > 65536) return SCARD_E_INVALID_VALUE;
    std::vector<char> buf(static_cast<size_t>(len) + 1, 0);
    rv = SCardListReaders(ctx, nullptr, buf.data(), &len);
    if (rv != SCARD_S_SUCCESS) return rv;
    buf.back() = 0;
    for (size_t i = 0; i < len && buf[i];) {
        names->push_back(std::string(&buf[i]));
        i += names->back().size() + 1;
    }
    return SCARD_S_SUCCESS;
}

bool readerOf(Slot& s, std::string* name, std::string* error)
{
    if (!s.reader.empty()) {
        *name = s.reader;
        return true;
    }
    Context c;
    if (c.rv() != SCARD_S_SUCCESS) return *error = "pcsc " + pcscText(c.rv()), false;
    std::vector<std::string> names;
    const LONG rv = listReaders(c.get(), &names);
    if (rv != SCARD_S_SUCCESS) return *error = "pcsc " + pcscText(rv), false;
    if (s.index >= static_cast<int>(names.size())) return *error = "no reader for this slot", false;
    *name = names[static_cast<size_t>(s.index)];
    return true;
}

// Waits until pcscd reports the reader with (present) or without a card.
bool waitCard(Slot& s, bool present, int timeoutMs, std::string* error)
{
    std::string name;
    if (!readerOf(s, &name, error)) return false;
    Context c;
    if (c.rv() != SCARD_S_SUCCESS) return *error = "pcsc " + pcscText(c.rv()), false;
    SCARD_READERSTATE rs{};
    rs.szReader = name.c_str();
    rs.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        const LONG rv = SCardGetStatusChange(c.get(), static_cast<DWORD>(left), &rs, 1);
        if (rv == SCARD_E_TIMEOUT) break;
        if (rv != SCARD_S_SUCCESS) return *error = "pcsc " + pcscText(rv), false;
        const DWORD state = rs.dwEventState;
        if (state & SCARD_STATE_UNKNOWN) return *error = "pcsc: unknown reader " + name, false;
        if (present ? (state & SCARD_STATE_PRESENT) != 0 : (state & SCARD_STATE_EMPTY) != 0) return true;
        rs.dwCurrentState = state & ~SCARD_STATE_CHANGED;
    }
    *error = std::string("timeout waiting for the card to be ") + (present ? "present" : "absent");
    return false;
}

void releaseHold(Slot& s)
{
    if (!s.held) return;
    SCardDisconnect(s.holdCard, SCARD_LEAVE_CARD);
    SCardReleaseContext(s.holdContext);
    s.held = false;
}

// ---- control channel ----------------------------------------------------------------------------

const int kWaitMs = 5000;

const char* const kSlotCommands[] = {"insert", "remove", "leave-after", "hold", "release", "count", "apdus", "reader"};

void wake()
{
    const char c = 0;
    if (g_wakePipe[1] >= 0) (void)!write(g_wakePipe[1], &c, 1);
}

struct Daemon {
    std::vector<std::unique_ptr<Slot>> slots;
    std::atomic<bool> quit{false};

    Slot* slotArg(std::string* rest, std::string* reply)
    {
        std::string word;
        size_t i = 0;
        while (i < rest->size() && (*rest)[i] != ' ') word += (*rest)[i++];
        *rest = i < rest->size() ? rest->substr(i + 1) : std::string();
        if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(word.c_str()) >= static_cast<int>(slots.size())) {
            *reply = "ERR bad slot '" + word + "'";
            return nullptr;
        }
        return slots[static_cast<size_t>(std::atoi(word.c_str()))].get();
    }

    bool remove(Slot& s, std::string* error)
    {
        {
            std::lock_guard<std::mutex> lock(s.m);
            ejectLocked(s);
        }
        return waitCard(s, false, kWaitMs, error);
    }

    std::string insert(Slot& s, const std::string& path)
    {
        auto image = std::make_shared<vcard::CardImage>();
        std::string error;
        if (!vcard::loadCardFile(path, image.get(), &error)) return "ERR card file " + error;
        releaseHold(s);
        if (!remove(s, &error)) return "ERR " + error;
        {
            std::lock_guard<std::mutex> lock(s.m);
            s.card = image;
            ++s.generation;
            s.apdus.clear();
            s.leaveAfter = 0;
            s.cv.notify_all();
        }
        if (!waitCard(s, true, kWaitMs, &error)) return "ERR " + error;
        logf("slot %d: inserted %s", s.index, path.c_str());
        return "OK";
    }

    std::string hold(Slot& s)
    {
        if (s.held) return "ERR already held";
        std::string name, error;
        if (!readerOf(s, &name, &error)) return "ERR " + error;
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &s.holdContext);
        if (rv != SCARD_S_SUCCESS) return "ERR pcsc " + pcscText(rv);
        DWORD protocol = 0;
        rv = SCardConnect(s.holdContext, name.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          &s.holdCard, &protocol);
        if (rv != SCARD_S_SUCCESS) {
            SCardReleaseContext(s.holdContext);
            return "ERR pcsc " + pcscText(rv);
        }
        s.held = true;
        return "OK";
    }

    std::string handle(const std::string& line)
    {
        std::string rest = line;
        const size_t sp = rest.find(' ');
        const std::string cmd = rest.substr(0, sp);
        rest = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
        std::string reply;
        if (cmd == "quit") {
            quit = true;
            wake();
            return "OK";
        }
        if (cmd == "ping") return "OK";
        if (std::find(std::begin(kSlotCommands), std::end(kSlotCommands), cmd) == std::end(kSlotCommands))
            return "ERR unknown command '" + cmd.substr(0, 64) + "'";
        Slot* s = slotArg(&rest, &reply);
        if (!s) return reply;
        // Clients are served side by side: commands of one slot still come one after another.
        std::lock_guard<std::mutex> serial(s->control);
        if (cmd == "insert") {
            if (rest.empty()) return "ERR insert needs a card file";
            return insert(*s, rest);
        }
        if (!rest.empty() && cmd != "leave-after") return "ERR unexpected arguments";
        if (cmd == "remove") {
            releaseHold(*s);
            std::string error;
            return remove(*s, &error) ? "OK" : "ERR " + error;
        }
        if (cmd == "leave-after") {
            if (rest.empty() || rest.size() > 6 || rest.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(rest.c_str()) < 1)
                return "ERR leave-after needs a count from 1";
            std::lock_guard<std::mutex> lock(s->m);
            if (!s->card) return "ERR no card in the slot";
            s->leaveAfter = std::atoi(rest.c_str());
            return "OK";
        }
        if (cmd == "hold") return hold(*s);
        if (cmd == "release") {
            if (!s->held) return "ERR not held";
            releaseHold(*s);
            return "OK";
        }
        if (cmd == "count") {
            std::lock_guard<std::mutex> lock(s->m);
            return "OK " + std::to_string(s->apdus.size());
        }
        if (cmd == "apdus") {
            std::lock_guard<std::mutex> lock(s->m);
            std::string out = "OK";
            for (const Bytes& a : s->apdus) out += " " + vcard::toHex(a);
            return out;
        }
        if (cmd == "reader") {
            std::string name, error;
            return readerOf(*s, &name, &error) ? "OK " + name : "ERR " + error;
        }
        return "ERR unknown command '" + cmd + "'";
    }

    // One client (each has its own thread); each line gets one reply line.
    void serveClient(int fd)
    {
        std::string buffer;
        char chunk[512];
        while (!quit && !g_stop) {
            size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                const std::string reply = handle(line);
                logf("control: %s -> %.200s", line.c_str(), reply.c_str());
                const std::string out = reply + "\n";
                if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
                if (quit) return;
            }
            if (buffer.size() > 8192) {
                const char msg[] = "ERR line too long\n";
                (void)!send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
                return;
            }
            const ssize_t r = recv(fd, chunk, sizeof chunk, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            buffer.append(chunk, static_cast<size_t>(r));
        }
    }
};

// The control clients, each served by a thread of its own, so that a client that connects and
// says nothing keeps nobody else waiting.
const size_t kMaxClients = 32;

struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

class Clients {
public:
    explicit Clients(Daemon& d) : d_(d) {}
    ~Clients() { stop(); }

    void accept(int fd)
    {
        reap(false);
        if (clients_.size() >= kMaxClients) {
            const char msg[] = "ERR too many clients\n";
            (void)!send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
            close(fd);
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        Client* p = c.get();
        p->thread = std::thread([this, p] {
            d_.serveClient(p->fd);
            shutdown(p->fd, SHUT_RDWR);
            p->done = true;
        });
        clients_.push_back(std::move(c));
    }

    // Ends every connection and waits for its thread.
    void stop()
    {
        for (auto& c : clients_) shutdown(c->fd, SHUT_RDWR);
        reap(true);
    }

private:
    void reap(bool all)
    {
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || (*it)->done) {
                (*it)->thread.join();
                close((*it)->fd);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }

    Daemon& d_;
    std::vector<std::unique_ptr<Client>> clients_;
};

int listenLocal(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// --list-readers: waits until pcscd answers with at least `expect` readers and prints them.
int listMode(int expect, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string last = "no answer";
    for (;;) {
        {
            Context c;
            if (c.rv() == SCARD_S_SUCCESS) {
                std::vector<std::string> names;
                const LONG rv = listReaders(c.get(), &names);
                if ((rv == SCARD_S_SUCCESS || rv == SCARD_E_NO_READERS_AVAILABLE) &&
                    static_cast<int>(names.size()) >= expect) {
                    for (const std::string& n : names) std::printf("%s\n", n.c_str());
                    return 0;
                }
                last = rv == SCARD_S_SUCCESS ? std::to_string(names.size()) + " readers" : pcscText(rv);
            } else {
                last = pcscText(c.rv());
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "vcard: pcscd did not list %d readers in time (%s)\n", expect, last.c_str());
    return 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: vcard --port P --control C [--slots N] [--reader S NAME]... [--card S FILE]...\n"
                 "             [--slot0 FILE] [--slot1 FILE] [--ready-file PATH] [--log FILE] [--verbose]\n"
                 "       vcard --list-readers [--expect N] [--timeout MS]\n");
    return 2;
}

bool number(const char* s, int lo, int hi, int* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || !end || *end || end == s || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int port = -1, control = -1, slotCount = 2, expect = 0, timeoutMs = 5000;
    bool list = false;
    std::string readyFile, logFile;
    std::map<int, std::string> readers, cards;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        int slot = 0;
        if (a == "--port" && more) {
            if (!number(argv[++i], 1, 65535, &port)) return usage();
        } else if (a == "--control" && more) {
            if (!number(argv[++i], 1, 65535, &control)) return usage();
        } else if (a == "--slots" && more) {
            if (!number(argv[++i], 1, 64, &slotCount)) return usage();
        } else if (a == "--reader" && i + 2 < argc) {
            if (!number(argv[++i], 0, 63, &slot)) return usage();
            readers[slot] = argv[++i];
        } else if (a == "--card" && i + 2 < argc) {
            if (!number(argv[++i], 0, 63, &slot)) return usage();
            cards[slot] = argv[++i];
        } else if ((a == "--slot0" || a == "--slot1") && more) {
            cards[a == "--slot0" ? 0 : 1] = argv[++i];
        } else if (a == "--ready-file" && more) {
            readyFile = argv[++i];
        } else if (a == "--log" && more) {
            logFile = argv[++i];
        } else if (a == "--verbose") {
            g_verbose = true;
        } else if (a == "--list-readers") {
            list = true;
        } else if (a == "--expect" && more) {
            if (!number(argv[++i], 0, 64, &expect)) return usage();
        } else if (a == "--timeout" && more) {
            if (!number(argv[++i], 0, 600000, &timeoutMs)) return usage();
        } else {
            return usage();
        }
    }
    if (list) return listMode(expect, timeoutMs);
    if (port < 0 || control < 0 || port + slotCount - 1 > 65535) return usage();
    for (const auto& r : readers)
        if (r.first >= slotCount) return usage();
    for (const auto& c : cards)
        if (c.first >= slotCount) return usage();

    if (!logFile.empty()) {
        g_log = std::fopen(logFile.c_str(), "a");
        if (!g_log) {
            std::fprintf(stderr, "vcard: cannot open log %s\n", logFile.c_str());
            return 1;
        }
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // do not outlive the test run that started us
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(g_wakePipe, O_CLOEXEC) != 0) return 1;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    const int listener = listenLocal(control);
    if (listener < 0) {
        logf("cannot listen on 127.0.0.1:%d: %s", control, std::strerror(errno));
        return 1;
    }

    Daemon d;
    for (int i = 0; i < slotCount; ++i) {
        auto s = std::make_unique<Slot>();
        s->index = i;
        s->port = port + i;
        if (readers.count(i)) s->reader = readers[i];
        d.slots.push_back(std::move(s));
    }
    for (auto& s : d.slots) {
        Slot* p = s.get();
        p->thread = std::thread([p] { slotThread(*p); });
    }
    for (const auto& c : cards) {
        const std::string reply = d.insert(*d.slots[static_cast<size_t>(c.first)], c.second);
        if (reply != "OK") logf("slot %d: %s", c.first, reply.c_str());
    }
    if (!readyFile.empty()) {
        FILE* f = std::fopen(readyFile.c_str(), "w");
        if (f) std::fclose(f);
    }
    logf("serving slots on ports %d..%d, control 127.0.0.1:%d", port, port + slotCount - 1, control);

    Clients clients(d);
    while (!d.quit && !g_stop) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        clients.accept(client);
    }

    close(listener);
    clients.stop();
    for (auto& s : d.slots) {
        releaseHold(*s);
        std::lock_guard<std::mutex> lock(s->m);
        g_stopSlots = true;
        ejectLocked(*s);
    }
    for (auto& s : d.slots) {
        {
            std::lock_guard<std::mutex> lock(s->m);
            s->cv.notify_all();
        }
        s->thread.join();
    }
    logf("stopped");
    return 0;
}
