// GitHub Copilot CLI as a source: <copilot>/session-state/<session>/events.jsonl,
// followed as it grows, with workspace.yaml beside it; a permission request
// counts only while a copilot process runs in the session's folder.
#include <filesystem>

#include "scan/classify.hpp"
#include "scan/copilot_events.hpp"
#include "scan/hook_events.hpp"
#include "scan/session_files.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

class CopilotSource final : public FileSource<CopilotFollower> {
  public:
    explicit CopilotSource(const AgentFolders& folders) : FileSource(folders.copilot + "/session-state") {}

    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const TimePoint now = context.now;
        FileList logs = files_.candidates(now);
        std::erase_if(logs, [&](const auto& c) {
            const std::filesystem::path path(c.first);
            return path.filename() != "events.jsonl" || path.parent_path().parent_path() != files_.root();
        });
        followRecent(
            logs, context,
            [](const std::string& file, const CopilotEvents& events) {
                return events.session(file, copilotWorkspace(file));
            },
            [&](const std::string&, const ParsedSession& parsed) {
                const auto live = context.hook(parsed.source, parsed.id);
                // A request left behind by a process that died asks nothing.
                const bool gone = parsed.asking && !live && !context.programs->runsIn("copilot", parsed.cwd, now);
                agents.push_back(makeAgent(parsed, parsed.subagents, now, {live, gone}));
            });
    }
};

// Copilot CLI's hooks (.github/hooks/*.json): camelCase names carry no event
// name in their payload, so the command line gives it; the PascalCase ones do.
constexpr HookEventRule kEvents[] = {{"sessionStart", LiveStatus::idle},
                                     {"SessionStart", LiveStatus::idle},
                                     {"userPromptSubmitted", LiveStatus::busy},
                                     {"UserPromptSubmit", LiveStatus::busy},
                                     {"preToolUse", LiveStatus::busy},
                                     // Run for every call, even those its own rules allow: it tells
                                     // nothing by itself (the hook says waiting once the monitor asks).
                                     {"permissionRequest", std::nullopt},
                                     {"PreToolUse", LiveStatus::busy},
                                     {"postToolUse", LiveStatus::busy},
                                     {"PostToolUse", LiveStatus::busy},
                                     {"postToolUseFailure", LiveStatus::busy},
                                     {"PostToolUseFailure", LiveStatus::busy},
                                     {"agentStop", LiveStatus::idle},
                                     {"Stop", LiveStatus::idle},
                                     {"notification", std::nullopt},  // by its type
                                     {"Notification", std::nullopt},
                                     {"sessionEnd", std::nullopt, true},
                                     {"SessionEnd", std::nullopt, true}};
// A permission prompt or a question for the user; the other notifications (a
// shell or a background agent done) change nothing.
constexpr std::string_view kWaiting[] = {"permission_prompt", "elicitation_dialog"};
constexpr std::string_view kRegistered[] = {"sessionStart", "userPromptSubmitted", "preToolUse", "permissionRequest",
                                            "postToolUse",  "notification",        "agentStop",  "sessionEnd"};

}  // namespace

const ToolHooks kCopilotHooks{AgentSource::copilot,
                              kEvents,
                              kWaiting,
                              kRegistered,
                              "# Save as ~/.copilot/hooks/zivav-areri.json (user-wide, for every repository):\n",
                              "",
                              true};

std::unique_ptr<SessionSource> makeCopilotSource(const AgentFolders& folders) {
    return std::make_unique<CopilotSource>(folders);
}

}  // namespace zivav
