// pi as a source: its session files (<sessions>/--<cwd>--/<time>_<id>.jsonl,
// or directly in a folder $PI_CODING_AGENT_SESSION_DIR names), followed as
// they grow, and what its extension tells `zivav-areri hook pi`.
#include <filesystem>

#include "scan/classify.hpp"
#include "scan/hook_events.hpp"
#include "scan/pi_session.hpp"
#include "scan/session_files.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

// Follows pi session files as a FileSource over the folder in folders.pi, parsing each with a
// PiFollower and turning each parsed session into an agent snapshot.
class PiSource final : public FileSource<PiFollower> {
  public:
    explicit PiSource(const AgentFolders& folders) : FileSource(folders.pi) {}

    // Filters the candidate files by depth, then lets followRecent parse each one with
    // PiSession::session and pass every session it yields to the callback below.
    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const TimePoint now = context.now;
        FileList sessions = files_.candidates(now);
        // Keeps a file only when it sits directly in the root, or one folder below it:
        // root/--home-x--/t_id.jsonl stays, root/a/b/t_id.jsonl is dropped.
        std::erase_if(sessions, [&](const auto& c) {
            const std::filesystem::path folder = std::filesystem::path(c.first).parent_path();
            return folder != files_.root() && folder.parent_path() != files_.root();
        });
        followRecent(
            sessions, context, [](const std::string& file, const PiSession& pi) { return pi.session(file); },
            [&](const std::string&, const ParsedSession& parsed) {
                // The hook record saved for this session id, which the extension's events feed.
                SessionEvidence evidence{context.hook(parsed.source, parsed.id)};
                // Quit or killed, pi writes nothing: a turn left open with no pi in
                // its folder is over.
                if (!evidence.live && claimsActivity(parsed, 0, now)) {
                    // Marks the tool gone only when no running pi has this session's folder as its
                    // working directory at this time.
                    evidence.toolGone = !context.programs->runsIn("pi", parsed.cwd, now);
                }
                // pi sessions are reported with zero subagents, both here and in the
                // claimsActivity check above.
                agents.push_back(makeAgent(parsed, 0, now, evidence));
            });
    }
};

// What the extension tells. pi asks nothing by itself; an extension that
// gates tools asks with a dialog, which the extension watches.
constexpr HookEventRule kEvents[] = {{"session_start", LiveStatus::idle},  {"agent_start", LiveStatus::busy},
                                     {"dialog_open", LiveStatus::waiting}, {"dialog_closed", LiveStatus::busy},
                                     {"agent_end", LiveStatus::idle},      {"session_shutdown", std::nullopt, true}};
// The event names the extension sends; they are the same six names as in kEvents.
constexpr std::string_view kRegistered[] = {"session_start", "agent_start", "dialog_open",
                                            "dialog_closed", "agent_end",   "session_shutdown"};

// TypeScript for the pi extension: each event spawns `zivav-areri hook pi <name>` with the session
// id and cwd as JSON on its stdin, chained on one promise. Every ui dialog method is wrapped, so a
// dialog sends dialog_open and, once it closes, dialog_closed while the agent runs or agent_end
// otherwise.
constexpr std::string_view kExtension = R"(// zivav-areri: tells zivav-areri when pi works, rests, or waits on a dialog
// (an approval or a question another extension shows): pi writes none of it.
import { spawn } from "node:child_process";

export default function (pi) {
  let queue = Promise.resolve();
  let running = false;
  // One event at a time: a later event's record must not be overwritten by an earlier one's.
  const tell = (ctx, name) => {
    const payload = JSON.stringify({ session_id: ctx.sessionManager.getSessionId(), cwd: ctx.cwd });
    queue = queue.then(() => new Promise((done) => {
      const hook = spawn("zivav-areri", ["hook", "pi", name], { stdio: ["pipe", "ignore", "ignore"] });
      hook.on("error", done);
      hook.on("close", done);
      hook.stdin.on("error", () => {});
      hook.stdin.end(payload);
    }));
    return queue;
  };
  // Every extension's dialogs go through the one ui object of the session.
  const watchDialogs = (ctx) => {
    const ui = ctx.ui;
    if (!ui || ui.zivavAreri) return;
    ui.zivavAreri = true;
    for (const method of ["select", "confirm", "input", "editor"]) {
      const show = ui[method];
      if (typeof show !== "function") continue;
      ui[method] = async (...args) => {
        tell(ctx, "dialog_open");
        try {
          return await show.apply(ui, args);
        } finally {
          tell(ctx, running ? "dialog_closed" : "agent_end");
        }
      };
    }
  };
  pi.on("session_start", async (_event, ctx) => { watchDialogs(ctx); tell(ctx, "session_start"); });
  pi.on("agent_start", async (_event, ctx) => { running = true; watchDialogs(ctx); tell(ctx, "agent_start"); });
  pi.on("agent_end", async (_event, ctx) => { running = false; tell(ctx, "agent_end"); });
  // Awaited: pi may exit right after.
  pi.on("session_shutdown", async (_event, ctx) => { await tell(ctx, "session_shutdown"); });
}
)";

}  // namespace

// Ties source pi to the event table, no waiting notification types, the registered names, the line
// telling where to save the file, and the extension text.
const ToolHooks kPiHooks{AgentSource::pi,
                         kEvents,
                         {},
                         kRegistered,
                         "// Save as ~/.pi/agent/extensions/zivav-areri.ts (zivav-areri must be on the PATH):\n",
                         "",
                         false,
                         kExtension};

std::unique_ptr<SessionSource> makePiSource(const AgentFolders& folders) {
    return std::make_unique<PiSource>(folders);
}

}  // namespace zivav
