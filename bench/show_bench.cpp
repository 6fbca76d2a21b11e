// What `zivav-tv show` costs: the real program, full screen on a 1920x1080
// Xvfb (Qt's offscreen platform and a 1280x720 window when Xvfb is missing),
// paired with three in-process servers that publish
// 50 agents between them. Reports its CPU per snapshot update and as a share
// of a core, at one update per computer per second (as the computers publish),
// at 20 per computer per second, at one a second when every tile changes each
// time, and at one a second when nothing changes but the pulse of the one
// agent that needs you; its CPU with no update at all (the needs-you pulses
// and the clock), which the figures at one a second include; and its resident
// memory.
//
// usage: show_bench [SECONDS]   (per phase; default 20)
#include <atomic>
#include <cstdio>
#include <thread>

#include "bench_server.hpp"
#include "measure.hpp"
#include "state.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

using namespace zivav;
using namespace zivav::bench;
using namespace std::chrono_literals;

namespace {

enum class Change {
    times,      // only times move, as they mostly do
    everyTile,  // what every tile shows (its tool) changes, so every tile is drawn again
    nothing,    // the same agents each time, one of them needing you
};

// Each server publishes its share of the agents every `every`, until stopped.
struct Publishers {
    std::vector<std::unique_ptr<TavroServer>>& servers;
    std::atomic<bool> running{true};
    std::atomic<long> published{0};
    std::thread thread;

    Publishers(std::vector<std::unique_ptr<TavroServer>>& s, std::chrono::milliseconds every, Change change)
        : servers(s) {
        thread = std::thread([this, every, change] {
            for (int round = 0; running; ++round) {
                const int shares[] = {17, 17, 16};
                for (std::size_t i = 0; i < servers.size(); ++i) {
                    TavroSnapshot snapshot = benchSnapshot(change == Change::nothing ? 0 : round, shares[i]);
                    for (std::size_t a = 0; a < snapshot.agents.size(); ++a) {
                        AgentSnapshot& agent = snapshot.agents[a];
                        if (change == Change::everyTile) agent.currentTool = round % 2 ? "Bash" : "Edit";
                        if (change == Change::nothing && agent.state == AgentState::needsYou && (i > 0 || a > 0)) {
                            agent.state = AgentState::waiting;
                        }
                    }
                    servers[i]->publish(snapshot);
                }
                published += static_cast<long>(servers.size());
                std::this_thread::sleep_for(every);
            }
        });
    }
    ~Publishers() {
        running = false;
        thread.join();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    testing::TempHome home;
    std::vector<std::unique_ptr<TavroServer>> servers;
    tv::State state{benchTVID(0), "TV 0", {}};
    testing::Xvfb xvfb(home.path(), "1920x1080x24");
    std::vector<std::string> args{ZIVAV_TV_PATH, "show"};
    if (!xvfb.started()) args.push_back("--window");
    for (int i = 0; i < 3; ++i) {
        const std::string store = home.path() + "/pairings-" + std::to_string(i) + ".json";
        const std::string serverID = "BENCH-" + std::to_string(i);
        writePairings(store, 1, serverID);
        ServerOptions options = quietServer(store);
        options.serverName = "Computer " + std::to_string(i);
        servers.push_back(std::make_unique<TavroServer>(std::move(options)));
        startOrExit(*servers.back());
        state.remember(
            {serverID, "Computer " + std::to_string(i), benchSecret(0), "127.0.0.1", servers.back()->port()});
        for (const std::string& a : {std::string("--host"), std::string("127.0.0.1"), std::string("--port"),
                                     std::to_string(servers.back()->port())}) {
            args.push_back(a);
        }
    }
    tv::saveState(home.path() + "/.local/share/zivav-tv/state.json", state);
    testing::Child show(args, home.path(),
                        xvfb.started() ? std::vector<std::string>{"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM"}
                                       : std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "DISPLAY"});

    std::printf("zivav-tv show, 50 agents from 3 computers, %s, %d s per phase\n",
                xvfb.started() ? "full screen on a 1920x1080 Xvfb" : "a 1280x720 window offscreen", seconds);
    const struct {
        std::chrono::milliseconds every;
        Change change;
        const char* what;
    } phases[] = {{1000ms, Change::times, ""},
                  {50ms, Change::times, ""},
                  {1000ms, Change::everyTile, ", every tile changing"},
                  {1000ms, Change::nothing, ", nothing changing but one needs-you tile's pulse"}};
    for (const auto& [every, change, what] : phases) {
        Publishers publishers(servers, every, change);
        std::this_thread::sleep_for(3s);  // connected, and steady
        const double cpu0 = processCPU(show.pid());
        const long published0 = publishers.published;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = processCPU(show.pid()) - cpu0;
        const long updates = publishers.published - published0;
        std::printf(
            "  %4lld ms between updates per computer%s:\n"
            "      %6.2f ms CPU per update (%ld updates, %.2f CPU s), %.2f %% of a core, %.2f CPU s a minute\n",
            static_cast<long long>(every.count()), what, 1000 * cpu / static_cast<double>(updates), updates, cpu,
            100 * cpu / seconds, 60 * cpu / seconds);
    }
    // No update for 10 s (a computer is thought lost only after 15 s of silence).
    std::this_thread::sleep_for(1s);
    const double cpu0 = processCPU(show.pid());
    std::this_thread::sleep_for(10s);
    std::printf("  no update: %.2f ms CPU per second (the pulse and the clock)\n",
                100 * (processCPU(show.pid()) - cpu0));
    const std::string pid = std::to_string(show.pid());
    std::printf("  resident: %ld KiB now, %ld KiB at most\n", statusKB("VmRSS", pid), statusKB("VmHWM", pid));
    if (show.wait(0ms)) {
        std::fprintf(stderr, "zivav-tv show ended early:\n%s\n", show.err().c_str());
        return 1;
    }
    return 0;
}
