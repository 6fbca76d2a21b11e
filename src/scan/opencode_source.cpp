// OpenCode as a source: its SQLite databases, read when they or their WAL
// change; a step that never completed counts only while an opencode process
// runs in the session's folder, and a child session is a subagent of its
// parent. Kilo CLI keeps the same store under its own name (kilo_source.cpp).
#include <unordered_map>

#include "scan/classify.hpp"
#include "scan/opencode_store.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

class OpenCodeSource final : public SessionSource {
  public:
    OpenCodeSource(const OpenCodeStore& store, std::string dataHome, std::string moved)
        : program_(store.stem), sessions_(store, std::move(dataHome), std::move(moved)) {}

    std::vector<std::string> roots() override { return {sessions_.folder()}; }
    // The databases' own stamps tell what changed.
    void walk(TimePoint) override {}
    void apply(const std::set<std::string>&, TimePoint) override {}
    void forgetParses() override {}

    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const TimePoint now = context.now;
        const std::vector<OpenCodeSession>& sessions = sessions_.refresh(now);
        // An open message counts only while an opencode process runs in the session's folder.
        auto running = [&](const OpenCodeSession& s) {
            if (s.openWhileRunning) return context.programs->runsIn(program_, s.parsed.cwd, now);
            return !s.parsed.turnEnded && secondsBetween(s.parsed.lastActivity, now) < kStillWorking;
        };
        std::unordered_map<std::string, std::int64_t> subagents;
        for (const OpenCodeSession& s : sessions) {
            if (!s.parentId.empty() && running(s)) ++subagents[s.parentId];
        }
        for (const OpenCodeSession& s : sessions) {
            if (!s.parentId.empty() || !(secondsBetween(s.parsed.lastActivity, now) < kActivityAge)) continue;
            auto children = subagents.find(s.parsed.id);
            const std::int64_t count = children == subagents.end() ? 0 : children->second;
            // Killed mid-step: the step is over and asks nothing.
            const bool gone = s.openWhileRunning && !running(s);
            agents.push_back(makeAgent(s.parsed, count, now, {context.hook(s.parsed.source, s.parsed.id), gone}));
        }
    }

  private:
    std::string program_;
    OpenCodeSessions sessions_;
};

}  // namespace

std::unique_ptr<SessionSource> makeOpenCodeStoreSource(const OpenCodeStore& store, std::string dataHome,
                                                       std::string moved) {
    return std::make_unique<OpenCodeSource>(store, std::move(dataHome), std::move(moved));
}

const ToolHooks kOpenCodeHooks{
    AgentSource::opencode,
    kOpenCodePluginEvents,
    {},
    kOpenCodePluginRegistered,
    "// Save as ~/.config/opencode/plugin/zivav-areri.js (zivav-areri must be on the PATH):\n",
    "",
    false,
    kOpenCodePlugin};

std::unique_ptr<SessionSource> makeOpenCodeSource(const AgentFolders& folders) {
    return makeOpenCodeStoreSource(kOpenCodeStore, folders.dataHome, folders.openCodeDb);
}

}  // namespace zivav
