// Throughput of the two session parsers on realistic files larger than the tail
// they read (bytes/second counts the tail bytes parsed per call), and one read
// of a large OpenCode database.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "scan/claude_transcript.hpp"
#include "scan/codex_rollout.hpp"
#include "scan/json_lines.hpp"
#include "scan/opencode_db.hpp"
#include "support/opencode_file.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace zivav;
using namespace zivav::testing;

// Both generated files grow until they reach at least 2 MiB, larger than the tail the parsers
// read.
constexpr std::size_t kFileBytes = 2 * 1024 * 1024;

std::string claudeFile() {
    // A fixed seed gives the same file, and so comparable figures, on every run.
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> resultSize(1024, 50 * 1024);
    ClaudeLine l;
    TimePoint t = fromUnixSeconds(1785000000.0);
    std::string out = claudeUserText(l, t, "run the tests and fix what fails");
    // Each round adds a tool call with 600 bytes of filler and its result of 1 to 50 KiB, 0.4 s
    // later; the loop ends on the first round that takes the file to 2 MiB or past.
    for (int i = 0; out.size() < kFileBytes; ++i) {
        t += Seconds(1.5);
        std::string id = "toolu_01" + std::to_string(i);
        // Rounds divisible by three call Read and the rest call Bash.
        out += claudeAssistant(l, t, {{id, i % 3 ? "Bash" : "Read"}}, "tool_use", filler(600, i));
        std::string text = filler(resultSize(rng), i + 1);
        // Every 40th result announces a background task, which the queue operation twenty rounds
        // later reports as completed: round 20 completes bg0, round 60 completes bg40.
        if (i % 40 == 0) text += "\nCommand running in background with ID: bg" + std::to_string(i);
        out += claudeToolResults(l, t + Seconds(0.4), {{id, text}});
        if (i % 25 == 0) out += claudeSystem(l, t + Seconds(0.5), "turn_duration");
        if (i % 40 == 20) {
            out += claudeQueueOperation(l, t, taskNotification("bg" + std::to_string(i - 20), "completed"));
        }
    }
    return out;
}

std::string codexFile() {
    // Turns of ten calls: rounds 0, 10, 20 open a turn with its context and task_started, rounds
    // 9, 19, 29 close it with task_complete, and every call is followed by its output and a token
    // count.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> outputSize(1024, 50 * 1024);
    TimePoint t = fromUnixSeconds(1785000000.0);
    std::string out = codexSessionMeta(t, "019b64e5-57fa-7463-b644-fba7e456f905", "/home/ana/src/shop");
    for (int i = 0; out.size() < kFileBytes; ++i) {
        t += Seconds(2);
        if (i % 10 == 0) out += codexTurnContext(t, "/home/ana/src/shop") + codexEvent(t, "task_started");
        std::string id = "call_" + std::to_string(i);
        out += codexCall(t, id, "shell");
        out += codexOutput(t + Seconds(0.3), id, filler(outputSize(rng), i));
        out += codexEvent(t + Seconds(0.4), "token_count");
        if (i % 10 == 9) out += codexEvent(t + Seconds(0.5), "task_complete");
    }
    return out;
}

void BM_ParseClaudeTranscript(benchmark::State& state) {
    TempHome home;
    // The file is written once, outside the timed loop, so only parsing the path is measured.
    const std::string path = home.write(".claude/projects/-shop/7f3c.jsonl", claudeFile());
    for (auto _ : state) benchmark::DoNotOptimize(parseClaudeTranscript(path));
    // Throughput counts kTailBytes per call rather than the file size, since only the tail is
    // parsed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTailBytes));
}

void BM_ParseCodexRollout(benchmark::State& state) {
    TempHome home;
    const std::string path = home.write(".codex/sessions/2026/07/25/rollout-x.jsonl", codexFile());
    CodexMeta meta;
    // The same meta object is passed to every call.
    for (auto _ : state) benchmark::DoNotOptimize(parseCodexRollout(path, meta));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTailBytes));
}

// An OpenCode database with 1,001 recent sessions and 200,000 tool parts,
// with the indexes real ones have (1) or without (0): one read of every
// recent session.
void BM_ReadOpenCode(benchmark::State& state) {
    TempHome home;
    const std::string path = home.path() + "/opencode.db";
    const TimePoint now = currentTime();
    {
        // The database is built in its own scope, so the writer is gone before the timed reads
        // begin.
        OpenCodeFile db(path, 1, now);
        // Argument 0 drops the two session indexes, showing what the read costs without them.
        if (state.range(0) == 0) {
            db.run("DROP INDEX IF EXISTS part_session_idx");
            db.run("DROP INDEX IF EXISTS message_session_idx");
        }
        // One transaction holds all the inserts that follow, which keeps building the database
        // quick.
        db.run("BEGIN");
        // i runs to 1000 inclusive, giving 1,001 sessions.
        for (int i = 0; i <= 1000; ++i) {
            const std::string session = "ses_" + std::to_string(i);
            db.session(session, 60);
            db.message(session, "msg_" + std::to_string(i), 60, openCodeAssistant(now - Seconds(60), now, "stop"));
        }
        for (int i = 0; i < 200000; ++i) {
            // i % 1001 deals the parts round-robin: 200,000 = 1001 × 199 + 801, so sessions 0 to
            // 800 get 200 parts and the rest 199.
            db.tool("ses_" + std::to_string(i % 1001), "prt_" + std::to_string(i), "bash", "completed", 120);
        }
        db.run("COMMIT");
    }
    // The cutoff 1800 s before now takes in every session, each last active 60 s ago.
    for (auto _ : state) benchmark::DoNotOptimize(readOpenCodeDatabase(path, now - Seconds(1800)));
}

BENCHMARK(BM_ParseClaudeTranscript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseCodexRollout)->Unit(benchmark::kMicrosecond);
// Arg(1) and Arg(0) register the read with and without the indexes.
BENCHMARK(BM_ReadOpenCode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
