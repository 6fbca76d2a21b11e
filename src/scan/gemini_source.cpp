// Gemini CLI as a source: <gemini>/tmp/<project>/chats/session-*.jsonl,
// followed as they grow, their subagents' files in chats/<session>/, and
// what `zivav-areri hook gemini` records of them.
#include <filesystem>

#include "scan/classify.hpp"
#include "scan/gemini_chat.hpp"
#include "scan/hook_events.hpp"
#include "scan/session_files.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

class GeminiSource final : public FileSource<GeminiFollower> {
  public:
    explicit GeminiSource(const AgentFolders& folders) : FileSource(folders.gemini + "/tmp") {}

    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const TimePoint now = context.now;
        // A session's file lies in its project's chats folder; its subagents' in a
        // folder there named by the session.
        FileList chats = files_.candidates(now);
        std::erase_if(chats, [&](const auto& c) {
            const std::filesystem::path path(c.first);
            return path.parent_path().filename() != "chats" ||
                   path.parent_path().parent_path().parent_path() != files_.root();
        });
        followRecent(
            chats, context,
            [](const std::string& file, const GeminiChat& chat) -> std::optional<ParsedSession> {
                if (chat.isSubagent()) return std::nullopt;
                return chat.session(file, geminiProjectRoot(file));
            },
            [&](const std::string& file, const ParsedSession& parsed) {
                const std::string folder = std::filesystem::path(file).parent_path().string() + "/" + parsed.id;
                const std::int64_t subagents = subagentFilesIn(folder, now);
                SessionEvidence evidence{context.hook(parsed.source, parsed.id)};
                // Closed at a prompt or killed, the CLI leaves its last turn open: with no hook
                // record of a running process and no gemini in the project's folder, none runs.
                if (!evidence.live && claimsActivity(parsed, subagents, now)) {
                    evidence.toolGone = !context.programs->runsIn("gemini", parsed.cwd, now);
                }
                agents.push_back(makeAgent(parsed, subagents, now, evidence));
            });
    }
};

// Gemini CLI's hooks (settings.json "hooks"; the payload names the event).
constexpr HookEventRule kEvents[] = {{"SessionStart", LiveStatus::idle},    {"BeforeAgent", LiveStatus::busy},
                                     {"BeforeTool", LiveStatus::busy},      {"AfterTool", LiveStatus::busy},
                                     {"Notification", LiveStatus::waiting},  // a tool's permission prompt
                                     {"AfterAgent", LiveStatus::idle},      {"SessionEnd", std::nullopt, true}};
constexpr std::string_view kRegistered[] = {"SessionStart", "BeforeAgent", "BeforeTool", "AfterTool",
                                            "Notification", "AfterAgent",  "SessionEnd"};

}  // namespace

const ToolHooks kGeminiHooks{AgentSource::gemini,
                             kEvents,
                             {},
                             kRegistered,
                             "# Add to ~/.gemini/settings.json (merge with any \"hooks\" already there):\n",
                             ""};

std::unique_ptr<SessionSource> makeGeminiSource(const AgentFolders& folders) {
    return std::make_unique<GeminiSource>(folders);
}

}  // namespace zivav
