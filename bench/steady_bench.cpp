// The steady cost of the one-second tick as history grows: homes of 1,000,
// 10,000 and 100,000 transcripts older than 30 minutes plus 5 live ones of
// 2 MiB, each of which gets one 2 KiB record between ticks; 120 ticks of the
// real refresh (scan, count, publish to a server with one streaming TV on
// loopback), with the walking scanner and the event-driven one side by side.
// Reports the CPU time of the ticking thread per tick, and what taking in one
// 2 KiB append costs: re-reading the 768 KiB tail, or folding it into the
// kept window.
//
// usage: steady_bench [SIZE...]   (default 1000 10000 100000)
//        steady_bench --fallback   300,000 transcripts in 12,000 folders with
//        room for 3,000 file watches: CPU per tick of the event-driven scanner
//        steady_bench --other-agents   10,000 transcripts plus 1,000 sessions
//        of each other tool (Codex, Gemini CLI, Copilot CLI, OpenCode, pi,
//        Qwen Code, Kilo CLI), older than 30 minutes, and one live session of
//        each tool growing every tick
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bench_server.hpp"
#include "scan/claude_transcript.hpp"
#include "scan/incremental_tail.hpp"
#include "scan/scanner.hpp"
#include "server/server.hpp"
#include "support/opencode_file.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"
#include "tick/refresh.hpp"
#include "tv_link.hpp"

namespace {

using namespace zivav;
using namespace zivav::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kLive = 5;
constexpr int kTicks = 120;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// About 2 KiB: an assistant turn with a tool call and its result.
std::string liveRecord(const ClaudeLine& line, TimePoint t, int n) {
    const std::string id = "toolu_" + std::to_string(n);
    return claudeAssistant(line, t, {{id, "Bash"}}, "tool_use") + claudeToolResults(line, t, {{id, filler(1400, n)}});
}

struct Home {
    TempHome home;
    std::vector<std::string> live;
    std::vector<ClaudeLine> lines;
};

void build(Home& h, int transcripts, TimePoint now, int folders = 100) {
    bench::writeHistory(h.home.path(), transcripts, now, folders);
    for (int i = 0; i < kLive; ++i) {
        ClaudeLine line;
        line.cwd = "/home/ana/src/live" + std::to_string(i);
        line.session = "live-" + std::to_string(i);
        std::string body = claudeUserText(line, now - 600s, "go");
        for (int n = 0; body.size() < 2 * 1024 * 1024; ++n) body += liveRecord(line, now - 500s, n);
        h.live.push_back(h.home.write(".claude/projects/-home-ana-src-live/" + line.session + ".jsonl", body));
        h.lines.push_back(line);
    }
}

// The ticking thread's CPU per tick, in milliseconds, over kTicks ticks a
// second apart, each after every live transcript grew by a record.
// The real refresh: scan, publish to the server, count; nothing logged.
RefreshTick quietTick(TavroScanner& scanner, TavroServer& server) {
    return RefreshTick([&scanner](TimePoint t) { return scanner.scan(t); },
                       [&server](const TavroSnapshot& s) { server.publish(s); }, [](std::string_view) {});
}

double msPerTick(RefreshTick& tick, const Home& h, TimePoint& now) {
    static int n = 0;
    double cpu = 0;
    for (int t = 0; t < kTicks; ++t) {
        now += 1s;
        for (int i = 0; i < kLive; ++i) {
            std::ofstream(h.live[static_cast<std::size_t>(i)], std::ios::app)
                << liveRecord(h.lines[static_cast<std::size_t>(i)], now, ++n);
        }
        const double before = threadSeconds();
        tick.run(now);
        cpu += threadSeconds() - before;
    }
    return cpu / kTicks * 1000;
}

}  // namespace

// Out of watches: the scanner keeps the 3,000 watches that fit and walks the
// other folders every 10 seconds; 120 ticks of a second each, live files
// growing as above.
int fallback() {
    constexpr int kTranscripts = 300000, kFolders = 12000, kWatches = 3000;
    Home h;
    TimePoint now = currentTime();
    build(h, kTranscripts, now, kFolders);
    const std::string store = h.home.path() + "/pairings.json";
    bench::writePairings(store, 1);
    TavroServer server(bench::quietServer(store));
    bench::startOrExit(server);
    TavroScanner scanner(h.home.folders(), Discovery::events, Seconds(300), kWatches);
    RefreshTick tick = quietTick(scanner, server);
    tick.run(now);  // the first scan walks everything; not counted
    const double ms = msPerTick(tick, h, now);
    std::printf("%d transcripts in %d folders, %d watches (%s): %.3f ms per tick, %.1f %% of a core\n", kTranscripts,
                kFolders, kWatches, scanner.problem().empty() ? "all watched" : "the rest walked every 10 s", ms,
                ms / 10);
    return 0;
}

// 1,000 old sessions of each other tool, and one live one of each.
struct OtherAgents {
    std::string codex, gemini, copilot, pi, qwen;
    std::unique_ptr<OpenCodeFile> opencode, kilo;
    int n = 0;
};

// An OpenCode store's old session of ten finished steps.
void oldOpenCodeSession(OpenCodeFile& db, const std::string& id, const std::string& project) {
    db.session("ses_" + id, 7200, "", false, "/home/ana/src/" + project);
    for (int m = 0; m < 10; ++m) {
        db.message("ses_" + id, "m" + id + "-" + std::to_string(m), 7200,
                   R"({"role":"assistant","time":{"created":1,"completed":2},"finish":"stop"})");
        db.tool("ses_" + id, "p" + id + "-" + std::to_string(m), "bash", "completed", 7200);
    }
}

void buildOtherAgents(const Home& h, OtherAgents& o, TimePoint now) {
    constexpr int kSessions = 1000;
    const TimePoint old = now - 7200s;
    o.opencode = std::make_unique<OpenCodeFile>(h.home.path() + "/.local/share/opencode/opencode.db", 1, now);
    o.kilo = std::make_unique<OpenCodeFile>(h.home.path() + "/.local/share/kilo/kilo.db", 1, now);
    o.opencode->run("BEGIN");
    o.kilo->run("BEGIN");
    for (int i = 0; i < kSessions; ++i) {
        const std::string id = std::to_string(i);
        const std::string project = "p" + std::to_string(i % 50);
        const std::string cwd = "/home/ana/src/" + project;
        std::string rollout = codexSessionMeta(old, "x-" + id, cwd) + codexTurnContext(old, cwd);
        std::string pi = piSessionLine(old, "pi-" + id, cwd);
        std::string qwen;
        for (int m = 0; m < 10; ++m) {
            const std::string call = "call_" + std::to_string(m);
            rollout += codexEvent(old, "user_message") + codexCall(old, call, "shell") + codexOutput(old, call, "ok") +
                       codexEvent(old, "task_complete");
            pi += piMessageLine(old, R"({"role":"user","content":[]})") + piAssistantLine(old, call) +
                  piMessageLine(old, R"({"role":"toolResult","toolCallId":")" + call + R"("})") + piAssistantLine(old);
            qwen += qwenUserLine(old, "q-" + id, cwd) + qwenAssistantLine(old, "q-" + id, cwd, call) +
                    qwenLine(old, "q-" + id, cwd, "tool_result",
                             R"(,"toolCallResult":{"callId":")" + call + R"(","status":"success"})") +
                    qwenAssistantLine(old, "q-" + id, cwd);
        }
        setModified(h.home.write(".codex/sessions/2026/12/01/rollout-2026-12-01T09-00-00-x-" + id + ".jsonl", rollout),
                    old);
        setModified(
            h.home.write(
                ".pi/agent/sessions/--home-ana-src-" + project + "--/2026-12-01T09-00-00-000Z_pi-" + id + ".jsonl", pi),
            old);
        setModified(h.home.write(".qwen/projects/-home-ana-src-" + project + "/chats/q-" + id + ".jsonl", qwen), old);
        oldOpenCodeSession(*o.kilo, id, project);
        std::string chat = geminiMetaLine(old, "g-" + id);
        for (int m = 0; m < 10; ++m) {
            chat += geminiUserLine(old, "u" + std::to_string(m)) +
                    geminiModelLine(old, "g" + std::to_string(m), "", 2) +
                    geminiModelLine(old, "t" + std::to_string(m), "Done.");
        }
        setModified(h.home.write(".gemini/tmp/" + project + "/chats/session-" + id + ".jsonl", chat), old);
        std::string events = copilotStartLine(old, "c-" + id, "/home/ana/src/" + project, "main");
        for (int m = 0; m < 10; ++m) {
            events += copilotEventLine(old, "tool.execution_start",
                                       R"({"toolCallId":"t)" + std::to_string(m) + R"(","toolName":"bash"})") +
                      copilotEventLine(old, "tool.execution_complete",
                                       R"({"toolCallId":"t)" + std::to_string(m) + R"(","success":true})");
        }
        setModified(h.home.write(".copilot/session-state/c-" + id + "/events.jsonl", events), old);
        oldOpenCodeSession(*o.opencode, id, project);
    }
    o.opencode->run("COMMIT");
    o.kilo->run("COMMIT");
    const std::string live = "/home/ana/src/live";
    o.codex = h.home.write(".codex/sessions/2026/12/14/rollout-2026-12-14T09-00-00-x-live.jsonl",
                           codexSessionMeta(now, "x-live", live) + codexTurnContext(now, live));
    o.pi = h.home.write(".pi/agent/sessions/--home-ana-src-live--/2026-12-14T09-00-00-000Z_pi-live.jsonl",
                        piSessionLine(now, "pi-live", live));
    o.qwen = h.home.write(".qwen/projects/-home-ana-src-live/chats/q-live.jsonl", qwenUserLine(now, "q-live", live));
    o.kilo->session("ses_live", 0, "", false, live);
    o.gemini = h.home.write(".gemini/tmp/live/chats/session-live.jsonl", geminiMetaLine(now, "g-live"));
    o.copilot = h.home.write(".copilot/session-state/c-live/events.jsonl",
                             copilotStartLine(now, "c-live", "/home/ana/src/live", "main"));
    o.opencode->session("ses_live", 0, "", false, "/home/ana/src/live");
}

// What each live session gains in a second: a prompt and an answer, a tool
// call, a finished step.
void growOtherAgents(OtherAgents& o, TimePoint now) {
    const std::string n = std::to_string(++o.n);
    std::ofstream(o.gemini, std::ios::app) << geminiUserLine(now, "u" + n) << geminiModelLine(now, "g" + n, "", 1);
    std::ofstream(o.copilot, std::ios::app)
        << copilotEventLine(now, "tool.execution_start", R"({"toolCallId":"t)" + n + R"(","toolName":"bash"})")
        << copilotEventLine(now, "tool.execution_complete", R"({"toolCallId":"t)" + n + R"(","success":true})");
    const std::string call = "call_" + n;
    std::ofstream(o.codex, std::ios::app) << codexCall(now, call, "shell") << codexOutput(now, call, "ok");
    std::ofstream(o.pi, std::ios::app) << piAssistantLine(now, call)
                                       << piMessageLine(now, R"({"role":"toolResult","toolCallId":")" + call + R"("})");
    std::ofstream(o.qwen, std::ios::app) << qwenAssistantLine(now, "q-live", "/home/ana/src/live", call)
                                         << qwenLine(now, "q-live", "/home/ana/src/live", "tool_result",
                                                     R"(,"toolCallResult":{"callId":")" + call + R"("})");
    for (OpenCodeFile* db : {o.opencode.get(), o.kilo.get()}) {
        db->message("ses_live", "live-" + n, 0,
                    R"({"role":"assistant","time":{"created":1,"completed":2},"finish":"tool-calls"})");
        db->run("UPDATE session SET time_updated = " + openCodeMilliseconds(now) + " WHERE id = 'ses_live'");
    }
}

int otherAgents() {
    Home h;
    TimePoint now = currentTime();
    build(h, 10000, now);
    OtherAgents o;
    buildOtherAgents(h, o, now);
    const std::string store = h.home.path() + "/pairings.json";
    bench::writePairings(store, 1);
    TavroServer server(bench::quietServer(store));
    bench::startOrExit(server);
    std::printf("%-40s %16s\n", "10,000 transcripts + 7 x 1,000 sessions", "ms/tick");
    for (Discovery discovery : {Discovery::walk, Discovery::events}) {
        TavroScanner scanner(h.home.folders(), discovery);
        RefreshTick tick = quietTick(scanner, server);
        tick.run(now);  // the first scan parses everything; not counted
        double cpu = 0;
        std::size_t agents = 0;
        for (int t = 0; t < kTicks; ++t) {
            now += 1s;
            for (int i = 0; i < kLive; ++i) {
                std::ofstream(h.live[static_cast<std::size_t>(i)], std::ios::app)
                    << liveRecord(h.lines[static_cast<std::size_t>(i)], now, t);
            }
            growOtherAgents(o, now);
            const double before = threadSeconds();
            tick.run(now);
            cpu += threadSeconds() - before;
        }
        agents = scanner.scan(now).agents.size();
        std::printf("%-40s %16.3f   (%zu agents shown)\n", discovery == Discovery::walk ? "walking" : "file events",
                    cpu / kTicks * 1000, agents);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--fallback") return fallback();
    if (argc > 1 && std::string(argv[1]) == "--other-agents") return otherAgents();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    std::printf("%-12s %16s %16s %8s\n", "transcripts", "walk ms/tick", "events ms/tick", "ratio");
    double tailReadMs = 0, foldMs = 0;
    for (int size : sizes) {
        Home h;
        TimePoint now = currentTime();
        build(h, size, now);

        // One paired TV that streams every snapshot.
        const std::string store = h.home.path() + "/pairings.json";
        bench::writePairings(store, 1);
        TavroServer server(bench::quietServer(store));
        bench::startOrExit(server);
        std::atomic<bool> stop{false};
        std::thread viewer([&] {
            auto c = tv::Connection::open("127.0.0.1", server.port(), 5s);
            auto s = tv::resume(std::move(std::get<tv::Connection>(c)), bench::benchTVID(0), "TV",
                                bench::benchSecret(0), 5s);
            auto* stream = std::get_if<tv::Stream>(&s);
            while (stream != nullptr && !stop) stream->nextJSON(200ms);
        });

        double perTick[2] = {0, 0};
        int n = 0;
        for (Discovery discovery : {Discovery::walk, Discovery::events}) {
            TavroScanner scanner(h.home.folders(), discovery);
            RefreshTick tick = quietTick(scanner, server);
            tick.run(now);  // the first scan parses everything; not counted
            perTick[discovery == Discovery::events] = msPerTick(tick, h, now);
        }
        stop = true;
        viewer.join();
        std::printf("%-12d %16.3f %16.3f %8.1f\n", size, perTick[0], perTick[1], perTick[0] / perTick[1]);

        double before = threadSeconds();
        for (int i = 0; i < 50; ++i) parseClaudeTranscript(h.live[0]);
        tailReadMs = (threadSeconds() - before) / 50 * 1000;

        // Folding one 2 KiB append into the kept window instead.
        ClaudeTail tail;
        tail.update(h.live[0], *fileStamp(h.live[0]), claudeFact);
        double cpu = 0;
        for (int i = 0; i < 50; ++i) {
            std::ofstream(h.live[0], std::ios::app) << liveRecord(h.lines[0], now, ++n);
            before = threadSeconds();
            tail.update(h.live[0], *fileStamp(h.live[0]), claudeFact);
            foldClaudeTail(tail, h.live[0]);
            cpu += threadSeconds() - before;
        }
        foldMs = cpu / 50 * 1000;
    }
    std::printf(
        "one live transcript after a 2 KiB append: re-reading its 768 KiB tail %.3f ms, "
        "folding the append into its kept window %.3f ms (1/%.0f)\n",
        tailReadMs, foldMs, tailReadMs / foldMs);
    return 0;
}
