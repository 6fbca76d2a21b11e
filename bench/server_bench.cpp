// Server cost of streaming: 32 paired TVs resume on loopback, then a 50-agent
// snapshot is published 1,000 times; each publish waits until every TV has
// received it. Reports the server thread's CPU time per publish and per TV,
// the publishing thread's encode time, and the process's resident memory.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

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

TavroSnapshot fiftyAgents(int round) {
    TavroSnapshot s{fromUnixSeconds(1765540800.0 + round), {}};
    for (int i = 0; i < 50; ++i) {
        AgentSnapshot a;
        a.id = "claude:7f3c0e52-1111-4c2b-9d7e-" + std::to_string(100000000000 + i);
        a.source = i % 5 ? AgentSource::claude : AgentSource::codex;
        a.state = static_cast<AgentState>(i % 4);
        a.project = "project-" + std::to_string(i % 12);
        a.branch = "feature/checkout-" + std::to_string(i);
        if (i % 3) a.currentTool = "Bash";
        a.startedAt = fromUnixSeconds(1765540000.125 + i);
        a.lastActivity = fromUnixSeconds(1765540790.5 + round);
        a.recentToolCalls = i % 7;
        a.totalToolCalls = 40 + i;
        a.lastToolCallAt = a.lastActivity;
        a.subagents = i % 2;
        s.agents.push_back(a);
    }
    return s;
}

}  // namespace

int main() {
    testing::TempHome home;
    const std::string storePath = home.path() + "/pairings.json";
    nlohmann::json tvs = nlohmann::json::array();
    for (int i = 0; i < kTVs; ++i) {
        tvs.push_back({{"id", "tv-" + std::to_string(i)}, {"name", "TV " + std::to_string(i)},
                       {"secret", base64Encode(Bytes(32, static_cast<std::uint8_t>(i)))}, {"pairedAt", 1.0}});
    }
    std::ofstream(storePath) << nlohmann::json{{"serverID", "BENCH"}, {"tvs", tvs}}.dump();

    ServerOptions options;
    options.port = 47000 + static_cast<std::uint16_t>(::getpid() % 1000);
    options.storePath = storePath;
    options.advertise = false;
    options.runOnMain = [](std::function<void()>) {};
    options.log = [](std::string_view) {};
    TavroServer server(std::move(options));
    if (auto error = server.start()) {
        std::fprintf(stderr, "cannot start: %s\n", error->c_str());
        return 1;
    }
    const long rssIdle = residentKB();

    std::atomic<int> received{0};
    std::vector<std::thread> readers;
    std::atomic<int> ready{0};
    for (int i = 0; i < kTVs; ++i) {
        readers.emplace_back([&, i] {
            auto c = tv::Connection::open("127.0.0.1", server.port(), 5s);
            auto s = tv::resume(std::move(std::get<tv::Connection>(c)), "tv-" + std::to_string(i), "TV",
                                Bytes(32, static_cast<std::uint8_t>(i)), 5s);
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
        const TavroSnapshot snapshot = fiftyAgents(n);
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

    const std::size_t jsonBytes = encodeSnapshot(fiftyAgents(0)).size();
    std::printf("%d TVs, %d publishes of a 50-agent snapshot (%zu bytes of JSON), %.2f s wall\n", kTVs, kPublishes,
                jsonBytes, wall);
    std::printf("server thread CPU: %.1f us per publish, %.2f us per TV per publish\n", serverNs / 1e3 / kPublishes,
                serverNs / 1e3 / kPublishes / kTVs);
    std::printf("publishing thread (encode): %.1f us per publish\n", encodeNs / 1e3 / kPublishes);
    std::printf("resident memory of the process: %ld KiB listening, %ld KiB with %d TVs streaming "
                "(the TV clients included)\n",
                rssIdle, rssStreaming, kTVs);
    return 0;
}
