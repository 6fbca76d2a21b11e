// Qwen Code as a source: <qwen>/projects/<cwd slug>/chats/<session>.jsonl,
// followed as they grow, and what `zivav-areri hook qwen` records of them.
#include <filesystem>

#include "scan/classify.hpp"
#include "scan/hook_events.hpp"
#include "scan/qwen_chat.hpp"
#include "scan/session_files.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

class QwenSource final : public FileSource<QwenFollower> {
  public:
    explicit QwenSource(const AgentFolders& folders) : FileSource(folders.qwen + "/projects") {}

    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const TimePoint now = context.now;
        FileList chats = files_.candidates(now);
        std::erase_if(chats, [&](const auto& c) {
            const std::filesystem::path folder = std::filesystem::path(c.first).parent_path();
            return folder.filename() != "chats" || folder.parent_path().parent_path() != files_.root();
        });
        followRecent(
            chats, context, [](const std::string& file, const QwenChat& chat) { return chat.session(file); },
            [&](const std::string&, const ParsedSession& parsed) {
                SessionEvidence evidence{context.hook(parsed.source, parsed.id)};
                // Quit or killed, Qwen Code leaves its last turn open: with no hook
                // record of a running process and no qwen in the folder, none runs.
                if (!evidence.live && claimsActivity(parsed, parsed.subagents, now)) {
                    evidence.toolGone = !context.programs->runsIn("qwen", parsed.cwd, now);
                }
                agents.push_back(makeAgent(parsed, parsed.subagents, now, evidence));
            });
    }
};

// Qwen Code's hooks take Claude Code's names and payload (settings.json
// "hooks"). Its approval reaches no file: PermissionRequest is the only word
// of it, and PreToolUse comes once the call is allowed, before it runs.
constexpr HookEventRule kEvents[] = {{"SessionStart", LiveStatus::idle},
                                     {"UserPromptSubmit", LiveStatus::busy},
                                     {"PreToolUse", LiveStatus::busy},
                                     {"PostToolUse", LiveStatus::busy},
                                     {"PostToolUseFailure", LiveStatus::busy},
                                     {"PermissionRequest", LiveStatus::waiting},
                                     {"Notification", std::nullopt},  // by its type
                                     {"Stop", LiveStatus::idle},
                                     {"StopFailure", LiveStatus::idle},
                                     {"SessionEnd", std::nullopt, true}};
constexpr std::string_view kWaiting[] = {"permission_prompt"};
constexpr std::string_view kRegistered[] = {"SessionStart", "UserPromptSubmit",   "PreToolUse",
                                            "PostToolUse",  "PostToolUseFailure", "PermissionRequest",
                                            "Stop",         "StopFailure",        "SessionEnd"};

}  // namespace

const ToolHooks kQwenHooks{AgentSource::qwen,
                           kEvents,
                           kWaiting,
                           kRegistered,
                           "# Add to ~/.qwen/settings.json (merge with any \"hooks\" already there):\n",
                           ""};

std::unique_ptr<SessionSource> makeQwenSource(const AgentFolders& folders) {
    return std::make_unique<QwenSource>(folders);
}

}  // namespace zivav
