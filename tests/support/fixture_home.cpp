/*
 * Writes a fixed home of three sessions: two in one tool's folder and one in another's, timed
 * relative to `now`. The first gets a running marker, and the prefix changes only the working
 * folders recorded in the lines.
 */
#include "support/fixture_home.hpp"

#include "support/records.hpp"

namespace zivav::testing {

void writeThreeAgents(const TempHome& home, TimePoint now, const std::string& prefix) {
    using std::chrono::seconds;
    ClaudeLine shop;
    shop.cwd = "/nonexistent-zz/src/" + prefix + "shop";
    home.write(".claude/projects/-src-shop/7f3c.jsonl",
               claudeUserText(shop, now - seconds(40), "fix the cart") +
                   claudeAssistant(shop, now - seconds(30), {{"t1", "AskUserQuestion"}}, "tool_use"));
    home.claudeRuns("7f3c");  // a question on screen asks only while Claude Code runs
    // Copied so the second session keeps the first one's other fields and changes only its folder
    // and branch.
    ClaudeLine api = shop;
    api.cwd = "/nonexistent-zz/src/" + prefix + "api";
    api.branch = "feature";
    home.write(".claude/projects/-src-api/9a1b.jsonl", claudeUserText(api, now - seconds(300), "add the endpoint") +
                                                           claudeAssistant(api, now - seconds(200), {}, "end_turn"));
    // The last event, a shell call 10 s before now, is newer than the task start at 20 s.
    home.write(".codex/sessions/2026/12/12/rollout-1.jsonl",
               codexSessionMeta(now - seconds(500), "019b", "/nonexistent-zz/src/" + prefix + "worker") +
                   codexEvent(now - seconds(20), "task_started") + codexCall(now - seconds(10), "c1", "shell"));
}

}  // namespace zivav::testing
