// Codex as a source: the rollouts under ~/.codex/sessions/YYYY/MM/DD, and
// what `zivav-areri hook codex` records of them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scan/classify.hpp"
#include "scan/codex_rollout.hpp"
#include "scan/hook_events.hpp"
#include "scan/incremental_tail.hpp"
#include "scan/session_files.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

// The session's facts (id, folder, start) sit in a rollout's first bytes.
constexpr std::size_t kHeadBytes = 4096;

// The first bytes of a regular file; empty when it cannot be read.
std::string headOf(const std::string& path) {
    std::string head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return head;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(kHeadBytes);
        const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
        head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return head;
}

class CodexSource final : public FileSource<IncrementalTail<CodexFact>> {
  public:
    explicit CodexSource(const AgentFolders& folders) : FileSource(folders.home + "/.codex/sessions") {}

    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const FileList rollouts = files_.candidates(context.now);
        for (const auto& [file, stamp] : rollouts) {
            // A rollout replaced by another file, cut shorter, or rewritten in place
            // (even grown again past its old size) may begin with another
            // session's first line: read it again.
            auto [known, added] = seen_.try_emplace(file, Seen{stamp, {}});
            if (!added && known->second.stamp == stamp && !context.written(file)) continue;
            std::string head = headOf(file);
            if (!added && (known->second.stamp.inode != stamp.inode || stamp.size < known->second.stamp.size ||
                           !head.starts_with(known->second.head.substr(0, head.size())))) {
                meta_.erase(file);
            }
            known->second = Seen{stamp, std::move(head)};
        }
        // Rollout parses share the first-line cache, so they run one after another.
        parses_.refresh(
            rollouts, context,
            [this](const std::string& file, const FileStamp& stamp, IncrementalTail<CodexFact>* tail) {
                if (tail != nullptr && tail->update(file, stamp, codexFact)) return foldCodexTail(*tail, file, meta_);
                return parseCodexRollout(file, meta_);
            },
            false);
        for (const auto& [file, stamp] : rollouts) {
            const ParsedSession* parsed = parses_.find(file);
            if (parsed == nullptr || !(secondsBetween(parsed->lastActivity, context.now) < kActivityAge)) continue;
            SessionEvidence evidence{context.hook(parsed->source, parsed->id)};
            // The rollout and the hooks' process are Codex's app-server daemon, which
            // outlives the terminal: a terminal's session (closed at a prompt, say)
            // runs only while a codex other than the daemon runs in its folder.
            auto meta = meta_.find(file);
            if (meta != meta_.end() && meta->second.originator == "codex-tui" &&
                (claimsActivity(*parsed, 0, context.now) ||
                 (evidence.live && evidence.live->status != LiveStatus::idle))) {
                evidence.toolGone = !context.programs->runsIn("codex", parsed->cwd, context.now, "app-server");
            }
            agents.push_back(makeAgent(*parsed, 0, context.now, evidence));
        }
        parses_.keepOnly(rollouts);
        // A rollout that left the window is read from its first line again if it comes back.
        std::unordered_set<std::string> listed;
        for (const auto& r : rollouts) listed.insert(r.first);
        std::erase_if(meta_, [&](const auto& entry) { return !listed.contains(entry.first); });
        std::erase_if(seen_, [&](const auto& entry) { return !listed.contains(entry.first); });
    }

  private:
    CodexMeta meta_;
    struct Seen {
        FileStamp stamp;
        std::string head;  // its first bytes
    };
    std::unordered_map<std::string, Seen> seen_;  // each rollout as last seen
};

// Codex's hooks (hooks.json), and notify, whose one event is agent-turn-complete.
constexpr HookEventRule kEvents[] = {
    {"SessionStart", LiveStatus::idle},       {"UserPromptSubmit", LiveStatus::busy},
    {"PreToolUse", LiveStatus::busy},         {"PermissionRequest", LiveStatus::waiting},
    {"PostToolUse", LiveStatus::busy},        {"Stop", LiveStatus::idle},
    {"agent-turn-complete", LiveStatus::idle}};
constexpr std::string_view kRegistered[] = {"SessionStart",      "UserPromptSubmit", "PreToolUse",
                                            "PermissionRequest", "PostToolUse",      "Stop"};

}  // namespace

const ToolHooks kCodexHooks{AgentSource::codex,
                            kEvents,
                            {},
                            kRegistered,
                            "# Add to ~/.codex/hooks.json (merge with any \"hooks\" already there):\n",
                            "# A Codex without hooks can still say when a turn ends: in ~/.codex/config.toml,\n"
                            "# notify = [\"zivav-areri\", \"hook\", \"codex\"]\n"};

std::unique_ptr<SessionSource> makeCodexSource(const AgentFolders& folders) {
    return std::make_unique<CodexSource>(folders);
}

}  // namespace zivav
