// OpenCode as a source: its SQLite databases, read when they or their WAL
// change; a step that never completed counts only while an opencode process
// runs in the session's folder, and a child session is a subagent of its parent.
#include <unordered_map>

#include "scan/classify.hpp"
#include "scan/hook_events.hpp"
#include "scan/opencode_db.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

class OpenCodeSource final : public SessionSource {
  public:
    explicit OpenCodeSource(const AgentFolders& folders) : sessions_(folders.dataHome, folders.openCodeDb) {}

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
            if (s.openWhileRunning) return context.programs->runsIn("opencode", s.parsed.cwd, now);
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
    OpenCodeSessions sessions_;
};

}  // namespace

namespace {

// OpenCode keeps its permission prompts in memory; its plugins hear them on
// its bus. The plugin names each event with what it needs to tell apart.
constexpr HookEventRule kEvents[] = {
    {"permission.asked", LiveStatus::waiting},       {"permission.replied.once", LiveStatus::busy},
    {"permission.replied.always", LiveStatus::busy}, {"permission.replied.reject", LiveStatus::idle},
    {"session.status.busy", LiveStatus::busy},       {"session.status.retry", LiveStatus::busy},
    {"session.status.idle", LiveStatus::idle},       {"session.idle", LiveStatus::idle},
    {"session.deleted", std::nullopt, true}};
constexpr std::string_view kRegistered[] = {"permission.asked", "permission.replied", "session.status", "session.idle",
                                            "session.deleted"};

constexpr std::string_view kPlugin = R"(// zivav-areri: tells zivav-areri when OpenCode asks for a permission, and
// when a session works or rests (OpenCode writes neither to its database).
import { spawn } from "node:child_process";

const names = {
  "permission.asked": () => "permission.asked",
  "permission.replied": (p) => `permission.replied.${p.reply}`,
  "session.status": (p) => `session.status.${p.status?.type}`,
  "session.idle": () => "session.idle",
  "session.deleted": () => "session.deleted",
};

// One event at a time: a later event's record must not be overwritten by an earlier one's.
let queue = Promise.resolve();
const tell = (name, payload) => new Promise((done) => {
  const hook = spawn("zivav-areri", ["hook", "opencode", name], { stdio: ["pipe", "ignore", "ignore"] });
  hook.on("error", done);
  hook.on("close", done);
  hook.stdin.on("error", () => {});
  hook.stdin.end(JSON.stringify(payload));
});

export const ZivavAreri = async ({ directory }) => ({
  event: async ({ event }) => {
    const p = event.properties ?? {};
    const name = names[event.type]?.(p);
    const session = p.sessionID ?? p.info?.id;
    if (!name || !session) return;
    queue = queue.then(() => tell(name, { session_id: session, cwd: directory }));
  },
});
)";

}  // namespace

const ToolHooks kOpenCodeHooks{
    AgentSource::opencode,
    kEvents,
    {},
    kRegistered,
    "// Save as ~/.config/opencode/plugin/zivav-areri.js (zivav-areri must be on the PATH):\n",
    "",
    false,
    kPlugin};

std::unique_ptr<SessionSource> makeOpenCodeSource(const AgentFolders& folders) {
    return std::make_unique<OpenCodeSource>(folders);
}

}  // namespace zivav
