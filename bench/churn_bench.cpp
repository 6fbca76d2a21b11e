// Load and churn: paired TVs stream a 200-agent snapshot every second while
// thousands of other connections come and go (bare, a pairing hello, a resume
// hello of an unknown TV, garbage). Reports the server thread's CPU, the
// process's open descriptors and resident memory at the start, the middle and
// the end, and whether every streaming TV received every snapshot in order.
//
// usage: churn_bench [SECONDS [CONNECTIONS [TVS]]]   (default 600 10000 24)
// The server takes 32 connections at most: with 32 TVs streaming, every other
// connection would be turned away at once, so 24 stream by default and the
// churn has 8 places.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "bench_server.hpp"
#include "measure.hpp"
#include "support/temp_home.hpp"
#include "tv_link.hpp"

using namespace zivav;
using namespace zivav::bench;
using namespace std::chrono_literals;

namespace {

int openDescriptors() {
    int count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(fds)) count += e->d_name[0] != '.';
    ::closedir(fds);
    return count - 1;  // the listing's own
}

struct Sample {
    const char* when;
    double serverCPUPerSecond;  // ms
    int descriptors;
    long residentKB;
};

// One connection that comes and goes, of kind `kind`, from `source` (each
// churner has an address of its own, as the server limits what one holds).
void churn(std::uint16_t port, int kind, std::mt19937& rng, const std::string& source) {
    auto opened = tv::Connection::open("127.0.0.1", port, 2s, source);
    auto* c = std::get_if<tv::Connection>(&opened);
    if (c == nullptr) return;
    switch (kind) {
        case 0:
            break;  // bare: connects, says nothing, goes
        case 1:
            c->send(Hello{kProtocolVersion, Mode::pair, "churn-" + std::to_string(rng()), "Churn", Bytes(32, 1)});
            break;
        case 2:
            c->send(Hello{kProtocolVersion, Mode::resume, "unknown-" + std::to_string(rng()), "Churn", Bytes(32, 2)});
            break;
        default: {
            Bytes garbage(std::uniform_int_distribution<int>(1, 3000)(rng));
            for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
            c->sendRaw(garbage);
        }
    }
    c->readFrame(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(rng)));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int tvs = argc > 3 ? std::atoi(argv[3]) : 24;

    testing::TempHome home;
    writePairings(home.path() + "/pairings.json", tvs);
    TavroServer server(quietServer(home.path() + "/pairings.json"));
    startOrExit(server);

    // Each streaming TV checks that the snapshots come one after another, none missed.
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, broken{0};
    std::vector<std::thread> viewers;
    std::vector<long long> lastSeen(static_cast<std::size_t>(tvs), -1);
    for (int i = 0; i < tvs; ++i) {
        viewers.emplace_back([&, i] {
            auto c = tv::Connection::open("127.0.0.1", server.port(), 5s);
            auto s = tv::resume(std::move(std::get<tv::Connection>(c)), benchTVID(i), "TV", benchSecret(i), 5s);
            auto* stream = std::get_if<tv::Stream>(&s);
            if (stream == nullptr) {
                ++broken;
                return;
            }
            ++ready;
            long long& last = lastSeen[static_cast<std::size_t>(i)];
            while (!stop) {
                auto json = stream->nextJSON(3s);
                if (!std::holds_alternative<std::string>(json)) {
                    if (!stop) ++broken;
                    return;
                }
                const auto round = std::llround(
                    nlohmann::json::parse(std::get<std::string>(json))["generatedAt"].get<double>() - 1765540800.0);
                if (last >= 0 && round != last + 1) ++broken;
                last = round;
            }
        });
    }
    while (ready + broken < tvs) std::this_thread::sleep_for(10ms);

    std::atomic<int> round{0};
    std::thread publisher([&] {
        for (auto next = std::chrono::steady_clock::now(); !stop; next += 1s) {
            server.publish(benchSnapshot(round, 200));
            ++round;
            std::this_thread::sleep_until(next + 1s);
        }
    });

    std::vector<Sample> samples;
    long long cpuBefore = threadCPU("zareri.server");
    auto sampleAt = std::chrono::steady_clock::now();
    auto sample = [&](const char* when) {
        const long long cpu = threadCPU("zareri.server");
        const auto now = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double>(now - sampleAt).count();
        samples.push_back({when, (cpu - cpuBefore) / 1e6 / wall, openDescriptors(), residentKB()});
        cpuBefore = cpu;
        sampleAt = now;
    };
    std::this_thread::sleep_for(5s);  // streaming, steady: the first figures
    sample("start (streaming, no churn)");

    std::atomic<int> made{0};
    std::vector<std::thread> churners;
    const auto churnStart = std::chrono::steady_clock::now();
    for (int t = 0; t < 4; ++t) {
        churners.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) + 1);
            for (int n; (n = made.fetch_add(1)) < connections;) {
                // Spread evenly over the run.
                std::this_thread::sleep_until(
                    churnStart + std::chrono::duration<double>(seconds * static_cast<double>(n) / connections));
                churn(server.port(), n % 4, rng, "127.0.3." + std::to_string(t + 1));
            }
        });
    }
    std::this_thread::sleep_until(churnStart + std::chrono::seconds(seconds / 2));
    sample("middle (churning)");
    for (auto& t : churners) t.join();
    std::this_thread::sleep_for(5s);  // the last sessions close, memory goes back
    sample("end (churn over)");

    stop = true;
    publisher.join();
    for (auto& v : viewers) v.join();

    std::printf(
        "%d TVs streaming a 200-agent snapshot (%zu bytes) every second for %d s; %d other connections came and went\n",
        tvs, encodeSnapshot(benchSnapshot(0, 200)).size(), seconds, connections);
    std::printf("%-30s %16s %12s %14s\n", "", "server CPU ms/s", "descriptors", "resident KiB");
    for (const auto& s : samples)
        std::printf("%-30s %16.2f %12d %14ld\n", s.when, s.serverCPUPerSecond, s.descriptors, s.residentKB);
    std::printf("snapshots published: %d; every TV received every one in order: %s\n", round.load(),
                broken == 0 ? "yes" : "NO");
    return broken == 0 ? 0 : 1;
}
