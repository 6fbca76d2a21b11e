// Server cost of streaming: 32 paired TVs resume on loopback, then a 50-agent
// snapshot is published 1,000 times; each publish waits until every TV has
// received it. Reports the server thread's CPU time per publish and per TV,
// the publishing thread's encode time, and the process's resident memory.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_server.hpp"
#include "measure.hpp"
#include "server/server.hpp"
#include "support/temp_home.hpp"
#include "tv_link.hpp"

namespace {

using namespace zivav;
using namespace std::chrono_literals;
using namespace zivav::bench;

constexpr int kTVs = 32;
constexpr int kPublishes = 1000;

}  // namespace

int main() {
    testing::TempHome home;
    const std::string storePath = home.path() + "/pairings.json";
    writePairings(storePath, kTVs);
    TavroServer server(quietServer(storePath));
    startOrExit(server);
    const long rssIdle = residentKB();

    std::atomic<int> received{0};
    std::vector<std::thread> readers;
    std::atomic<int> ready{0};
    for (int i = 0; i < kTVs; ++i) {
        readers.emplace_back([&, i] {
            auto c = tv::Connection::open("127.0.0.1", server.port(), 5s);
            auto s = tv::resume(std::move(std::get<tv::Connection>(c)), benchTVID(i), "TV", benchSecret(i), 5s);
            auto& stream = std::get<tv::Stream>(s);
            ++ready;
            for (int n = 0; n < kPublishes; ++n) {
                if (!std::holds_alternative<std::string>(stream.nextJSON(10s))) {
                    std::fprintf(stderr, "TV %d lost its stream\n", i);
                    std::exit(1);
                }
                ++received;
            }
        });
    }
    // Resuming is done when the proof is sent; give the server a moment to take them all.
    while (ready < kTVs) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);

    const long long serverBefore = threadCPU("zareri.server");
    timespec mainBefore{}, mainAfter{};
    long long encodeNs = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    for (int n = 0; n < kPublishes; ++n) {
        const TavroSnapshot snapshot = benchSnapshot(n, 50);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mainBefore);
        server.publish(snapshot);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mainAfter);
        encodeNs += (mainAfter.tv_sec - mainBefore.tv_sec) * 1000000000LL + (mainAfter.tv_nsec - mainBefore.tv_nsec);
        while (received < (n + 1) * kTVs) std::this_thread::yield();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const long long serverNs = threadCPU("zareri.server") - serverBefore;
    const long rssStreaming = residentKB();
    for (auto& r : readers) r.join();

    const std::size_t jsonBytes = encodeSnapshot(benchSnapshot(0, 50)).size();
    std::printf("%d TVs, %d publishes of a 50-agent snapshot (%zu bytes of JSON), %.2f s wall\n", kTVs, kPublishes,
                jsonBytes, wall);
    std::printf("server thread CPU: %.1f us per publish, %.2f us per TV per publish\n", serverNs / 1e3 / kPublishes,
                serverNs / 1e3 / kPublishes / kTVs);
    std::printf("publishing thread (encode): %.1f us per publish\n", encodeNs / 1e3 / kPublishes);
    std::printf(
        "resident memory of the process: %ld KiB listening, %ld KiB with %d TVs streaming "
        "(the TV clients included)\n",
        rssIdle, rssStreaming, kTVs);
    return 0;
}
