// What a hostile peer on the network or a local client can still cost the
// computer, all on loopback:
//   1. the log: 400 pairing cycles (hello, key, close) with a 60 KB name;
//   2. memory: an approver that never reads while 3,600 pairing requests come and go;
//   3. connection slots: a peer holding 40 connections while a paired TV resumes 5 times, then
//      peers at 13 addresses holding every slot without a hello;
//   4. CPU: 100 control clients with no descriptor left in the server's process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "link/crypto.hpp"
#include "measure.hpp"
#include "support/temp_home.hpp"
#include "tv_link.hpp"

using namespace zivav;
using namespace std::chrono_literals;

namespace {

int connectControl(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One pairing request that goes away: hello, the TV's key, close.
bool pairingCycle(std::uint16_t port, const std::string& name, int n) {
    auto opened = tv::Connection::open("127.0.0.1", port, 2s);
    auto* c = std::get_if<tv::Connection>(&opened);
    auto keys = generateKeyPair();
    if (c == nullptr || !keys) return false;
    c->send(Hello{kProtocolVersion, Mode::pair, "flood-" + std::to_string(n), name, Bytes(32, 1)});
    if (!std::holds_alternative<LinkMessage>(c->readMessage(2s))) return false;
    c->send(TvKey{keys->publicKey, Bytes(32, 2)});
    return std::holds_alternative<LinkMessage>(c->readMessage(2s));
}

}  // namespace

int main() {
    testing::TempHome home;
    const std::string logPath = home.path() + "/zivav-areri.log";
    LogFile logFile(logPath);
    ServerOptions options = bench::quietServer(home.path() + "/pairings.json");
    bench::writePairings(options.storePath, 1);
    options.controlPath = home.path() + "/control";
    options.log = [&](std::string_view message) { logFile.append(logLine(message, currentTime())); };
    TavroServer server(options);
    bench::startOrExit(server);
    const std::uint16_t port = server.port();

    // 1 and 2: a 40-character name of 60 KB, and an approver that stopped reading.
    std::string heavy;
    for (int i = 0; i < 40; ++i) {
        heavy += 'a';
        for (int k = 0; k < 700; ++k) heavy += "\xCC\x81";
    }
    const int approver = connectControl(options.controlPath);
    const int small = 4096;
    ::setsockopt(approver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    (void)!::write(approver, "{\"command\":\"approve\"}\n", 22);
    std::this_thread::sleep_for(200ms);
    const long idle = bench::residentKB();
    const auto start = std::chrono::steady_clock::now();
    int cycles = 0;
    for (int i = 0; i < 400; ++i) cycles += pairingCycle(port, heavy, i);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(200ms);
    std::printf("log: 400 pairing cycles with a %zu-byte name in %.1f s (%d requests): the log grew %ld bytes\n",
                heavy.size(), seconds, cycles, static_cast<long>(testing::readFile(logPath).size()));
    int requests = 0;
    for (int i = 0; i < 3600; ++i) requests += pairingCycle(port, "Flood " + std::string(30, 'x'), i);
    std::this_thread::sleep_for(1s);
    std::printf(
        "memory: %ld KiB before, %ld KiB after %d pairing requests came and went with an approver that never "
        "reads; the log is %ld bytes\n",
        idle, bench::residentKB(), requests, static_cast<long>(testing::readFile(logPath).size()));
    ::close(approver);

    // 3: a peer holds every connection it can, from one address.
    std::vector<tv::Connection> held;
    int kept = 0;
    for (int i = 0; i < 40; ++i) {
        auto c = tv::Connection::open("127.0.0.1", port, 2s, "127.0.0.9");
        if (auto* open = std::get_if<tv::Connection>(&c)) {
            open->send(Hello{kProtocolVersion, Mode::pair, "held-" + std::to_string(i), "Held", Bytes(32, 1)});
            kept += std::holds_alternative<LinkMessage>(open->readMessage(1s));
            held.push_back(std::move(*open));
        }
    }
    server.publish(bench::benchSnapshot(0, 10));
    int resumed = 0;
    for (int i = 0; i < 5; ++i) {
        auto opened = tv::Connection::open("127.0.0.1", port, 2s);
        if (!std::holds_alternative<tv::Connection>(opened)) continue;
        auto stream = tv::resume(std::move(std::get<tv::Connection>(opened)), bench::benchTVID(0), "TV 0",
                                 bench::benchSecret(0), 2s);
        if (auto* s = std::get_if<tv::Stream>(&stream)) resumed += std::holds_alternative<TavroSnapshot>(s->next(2s));
    }
    std::printf("slots: a peer opened 40 connections and the server kept %d; the paired TV resumed %d of 5 times\n",
                kept, resumed);
    held.clear();

    // 3b: peers at 8 addresses hold 4 connections each that never say hello,
    // and open 4 more before each resume.
    std::this_thread::sleep_for(200ms);
    int silentlyHeld = 0;
    auto holdSilently = [&](int address) {
        auto c = tv::Connection::open("127.0.0.1", port, 2s, "127.0.2." + std::to_string(address));
        if (auto* open = std::get_if<tv::Connection>(&c)) {
            held.push_back(std::move(*open));
            ++silentlyHeld;
        }
    };
    for (int i = 0; i < 32; ++i) holdSilently(1 + i / 4);
    resumed = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) holdSilently(9 + i);
        auto opened = tv::Connection::open("127.0.0.1", port, 2s);
        if (!std::holds_alternative<tv::Connection>(opened)) continue;
        auto stream = tv::resume(std::move(std::get<tv::Connection>(opened)), bench::benchTVID(0), "TV 0",
                                 bench::benchSecret(0), 2s);
        if (auto* s = std::get_if<tv::Stream>(&stream)) resumed += std::holds_alternative<TavroSnapshot>(s->next(2s));
    }
    std::printf(
        "slots: peers at 13 addresses opened %d connections that never said hello; the paired TV resumed %d of 5 "
        "times\n",
        silentlyHeld, resumed);
    held.clear();

    // 4: no descriptor left in this process, 100 control clients waiting in the backlog.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
    const pid_t clients = ::fork();
    if (clients == 0) {
        limit.rlim_cur = 1024;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < 100; ++i) connectControl(options.controlPath);
        ::pause();
    }
    std::this_thread::sleep_for(500ms);
    // With no descriptor left /proc cannot be opened: the process's own CPU, of which the server's thread is all.
    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double before = cpu();
    std::this_thread::sleep_for(3s);
    std::printf("descriptors: 100 control clients at ulimit -n 64 with none left: the server used %.1f %% of a core\n",
                (cpu() - before) / 3.0 * 100.0);
    ::kill(clients, SIGKILL);
    ::waitpid(clients, nullptr, 0);
    for (int fd : filler) ::close(fd);
    return 0;
}
