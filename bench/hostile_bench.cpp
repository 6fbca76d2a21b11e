// Memory a hostile TV can make the computer hold: 32 connections (as many as
// the server takes) each send the largest partial frame a TV may, a 65,536-byte
// length and all but one byte of its payload, then wait. Reports the
// process's resident memory idle, while they wait, and each second for 5
// seconds after they go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "measure.hpp"
#include "server/server.hpp"
#include "support/temp_home.hpp"

using namespace zivav;
using namespace std::chrono_literals;

namespace {

constexpr int kConnections = 32;

// From 127.0.1.<source>: the server holds at most 4 connections that prove
// nothing from one address, so the worst case takes several.
int connectLoopback(std::uint16_t port, int source = 1) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000100u + static_cast<std::uint32_t>(source));
    ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

}  // namespace

int main() {
    testing::TempHome home;
    TavroServer server(bench::quietServer(home.path() + "/pairings.json"));
    bench::startOrExit(server);
    // One ordinary connection first, so that what is measured is what the hostile ones add.
    ::close(connectLoopback(server.port()));
    std::this_thread::sleep_for(500ms);
    const long idle = bench::residentKB();

    std::vector<std::uint8_t> partial = {0x00, 0x01, 0x00, 0x00};  // 65,536
    partial.resize(4 + 65535, 'z');
    std::vector<int> sockets;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = connectLoopback(server.port(), 1 + i / 4);
        for (std::size_t sent = 0; sent < partial.size();) {
            const ssize_t n = ::send(fd, partial.data() + sent, partial.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        sockets.push_back(fd);
    }
    std::this_thread::sleep_for(1s);
    const long holding = bench::residentKB();
    std::printf(
        "resident memory: %ld KiB idle, %ld KiB with %d connections each holding a %zu-byte partial frame "
        "(+%ld KiB)\n",
        idle, holding, kConnections, partial.size(), holding - idle);
    for (int fd : sockets) ::close(fd);
    for (int s = 1; s <= 5; ++s) {
        std::this_thread::sleep_for(1s);
        std::printf("  %d s after they went: %ld KiB (+%ld KiB over idle)\n", s, bench::residentKB(),
                    bench::residentKB() - idle);
    }
    return 0;
}
