// From an append to a transcript to the snapshot that shows it, on loopback:
// the real zivav-areri --serve on a home of N transcripts older than 30
// minutes plus live ones, and a paired TV client of the project's link.
// Reports, for each size, the median and the maximum over 60 appends made at
// random moments while 5 other live transcripts each grow by a record a
// second, the server's CPU for a burst of 100 appends in one second to one
// transcript, and its CPU while the 5 other live transcripts grow alone.
//
// usage: latency_bench [--cli PATH] [SIZE...]   (default 1000 100000; PATH:
// another build of zivav-areri, to compare)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bench_server.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"
#include "tv_link.hpp"

namespace {

using namespace zivav;
using namespace zivav::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOthers = 5;          // live transcripts besides the one sampled
constexpr int kLive = 1 + kOthers;  // live-0 is sampled
constexpr int kSamples = 60;

// The process's CPU time so far, in seconds (user and system).
double processSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Home {
    TempHome home;
    std::vector<std::string> live;  // relative to the home
    std::vector<ClaudeLine> lines;
};

void build(Home& h, int transcripts, TimePoint now) {
    bench::writeHistory(h.home.path(), transcripts, now);
    for (int i = 0; i < kLive; ++i) {
        ClaudeLine line;
        line.cwd = "/home/ana/src/live" + std::to_string(i);
        line.session = "live-" + std::to_string(i);
        const std::string rel = ".claude/projects/-home-ana-src-live/" + line.session + ".jsonl";
        std::string body = claudeUserText(line, now - 60s, "go");
        for (int n = 0; body.size() < 512 * 1024; ++n) {
            body += claudeAssistant(line, now - 50s, {{"warm" + std::to_string(n), "Read"}}, "tool_use") +
                    claudeToolResults(line, now - 50s, {{"warm" + std::to_string(n), filler(1400, n)}});
        }
        h.home.write(rel, body);
        h.live.push_back(rel);
        h.lines.push_back(line);
    }
}

// The TV: remembers when each tool name first showed as live-0's current tool.
class Viewer {
  public:
    Viewer(std::uint16_t port) {
        thread_ = std::thread([this, port] {
            std::variant<tv::Connection, tv::LinkError> c = tv::LinkError{};
            for (int i = 0; i < 100; ++i) {  // the server is starting
                c = tv::Connection::open("127.0.0.1", port, 2s);
                if (std::holds_alternative<tv::Connection>(c)) break;
                std::this_thread::sleep_for(50ms);
            }
            if (!std::holds_alternative<tv::Connection>(c)) return;
            auto s = tv::resume(std::move(std::get<tv::Connection>(c)), bench::benchTVID(0), "TV",
                                bench::benchSecret(0), 5s);
            auto* stream = std::get_if<tv::Stream>(&s);
            while (stream != nullptr && !stop_) {
                auto json = stream->nextJSON(200ms);
                const auto at = Clock::now();
                const auto* text = std::get_if<std::string>(&json);
                if (text == nullptr) continue;
                ++snapshots_;
                const auto snapshot = nlohmann::json::parse(*text, nullptr, false);
                if (!snapshot.is_object()) continue;
                for (const auto& agent : snapshot.value("agents", nlohmann::json::array())) {
                    if (agent.value("id", "") != "claude:live-0") continue;
                    std::lock_guard guard(mutex_);
                    seen_.try_emplace(agent.value("currentTool", ""), at);
                }
            }
        });
    }
    ~Viewer() {
        stop_ = true;
        thread_.join();
    }
    std::optional<Clock::time_point> seen(const std::string& tool) {
        std::lock_guard guard(mutex_);
        auto it = seen_.find(tool);
        return it == seen_.end() ? std::nullopt : std::optional(it->second);
    }
    int snapshots() const { return snapshots_; }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> snapshots_{0};
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> seen_;
};

void append(const Home& h, int live, const std::string& text) {
    std::ofstream(h.home.path() + "/" + h.live[static_cast<std::size_t>(live)], std::ios::app) << text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cli = ZIVAV_CLI_PATH;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else {
            sizes.push_back(std::atoi(argv[i]));
        }
    }
    if (sizes.empty()) sizes = {1000, 100000};
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%s\n%-12s %12s %12s %22s %22s\n", cli.c_str(), "transcripts", "median ms", "max ms",
                "burst: CPU ms, snaps", "5 live: % of a core");
    std::mt19937 random(7);
    for (int size : sizes) {
        Home h;
        build(h, size, currentTime());
        fs::create_directories(h.home.path() + "/.local/share/zivav-areri");
        bench::writePairings(h.home.path() + "/.local/share/zivav-areri/pairings.json", 1);
        const std::uint16_t port = freePort();
        Child server({cli, "--serve", "--port", std::to_string(port)}, h.home.path(),
                     {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY"});
        Viewer viewer(port);
        std::this_thread::sleep_for(3s);  // the first scans, with the whole history
        if (viewer.snapshots() == 0) {
            std::fprintf(stderr, "the TV receives nothing; the server said:\n%s", server.err().c_str());
            return 1;
        }
        ClaudeLine& line = h.lines[0];

        // Append to snapshot, at random moments of the second, while the others
        // grow by a record a second each, each at its own moment of the second.
        std::atomic<bool> sampling{true};
        std::thread others([&] {
            const auto start = Clock::now();
            for (int tick = 0; sampling; ++tick) {
                const int i = 1 + tick % kOthers;
                append(h, i,
                       claudeToolResults(h.lines[static_cast<std::size_t>(i)], currentTime(),
                                         {{"o" + std::to_string(tick), filler(1400, tick)}}));
                std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 / kOthers) * (tick + 1));
            }
        });
        std::vector<double> latencies;
        for (int n = 0; n < kSamples; ++n) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 450)(random)));
            const std::string tool = "Tool" + std::to_string(n);
            const std::string record =
                claudeAssistant(line, currentTime(), {{"call" + std::to_string(n), tool}}, "tool_use");
            const auto start = Clock::now();
            append(h, 0, record);
            std::optional<Clock::time_point> seen;
            while (!(seen = viewer.seen(tool)) && Clock::now() - start < 5s) std::this_thread::sleep_for(100us);
            latencies.push_back(seen ? std::chrono::duration<double, std::milli>(*seen - start).count() : 5000.0);
        }
        sampling = false;
        others.join();
        if (std::getenv("ZIVAV_LATENCIES")) {
            for (std::size_t i = 0; i < latencies.size(); ++i) std::fprintf(stderr, "%zu %.2f\n", i, latencies[i]);
        }
        std::sort(latencies.begin(), latencies.end());

        // A burst: 100 appends in a second to one transcript.
        std::this_thread::sleep_for(1500ms);
        const int snapshotsBefore = viewer.snapshots();
        double cpuBefore = processSeconds(server.pid());
        for (int n = 0; n < 100; ++n) {
            append(h, 1, claudeToolResults(h.lines[1], currentTime(), {{"b" + std::to_string(n), filler(1400, n)}}));
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(500ms);
        const double burstMs = (processSeconds(server.pid()) - cpuBefore) * 1000;
        const int burstSnapshots = viewer.snapshots() - snapshotsBefore;

        // Steady: the 5 other live transcripts, a record a second each, for 30 s.
        cpuBefore = processSeconds(server.pid());
        const auto steadyStart = Clock::now();
        for (int second = 0; second < 30; ++second) {
            for (int i = 1; i < kLive; ++i) {
                append(h, i,
                       claudeToolResults(h.lines[static_cast<std::size_t>(i)], currentTime(),
                                         {{"s" + std::to_string(second), filler(1400, second)}}));
            }
            std::this_thread::sleep_until(steadyStart + std::chrono::seconds(second + 1));
        }
        const double steadyPercent = (processSeconds(server.pid()) - cpuBefore) / 30.0 * 100;

        std::printf("%-12d %12.2f %12.2f %14.0f, %5d %22.2f\n", size, latencies[latencies.size() / 2], latencies.back(),
                    burstMs, burstSnapshots, steadyPercent);
        std::fflush(stdout);
        server.signal(SIGTERM);
        server.wait(5s);
    }
    return 0;
}
