// Claude Code as a source: the transcripts under ~/.claude/projects (a
// subagent's in <session>/subagents/, counted on its session and never an
// agent of its own), the live status each running process keeps in
// ~/.claude/sessions, and the sessions the desktop app keeps open, shown
// however quiet they are.
#include <algorithm>
#include <unordered_set>

#include "scan/classify.hpp"
#include "scan/claude_transcript.hpp"
#include "scan/open_sessions.hpp"
#include "scan/session_files.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

constexpr double kOpenSessionsRefresh = 30;
constexpr double kOpenSessionsOnEvent = 1;  // with file events: a change is read this soon, no sooner

// Subagents of `session` (…/abc.jsonl → …/abc/subagents/agent-<id>.jsonl)
// that run: written in the last minute, and not yet shown finished by the
// session's own file.
std::int64_t activeSubagents(const std::string& transcript, const ParsedSession& session, TimePoint now) {
    std::string folder = transcript;
    if (auto dot = folder.rfind('.'); dot != std::string::npos && folder.find('/', dot) == std::string::npos) {
        folder.resize(dot);
    }
    return subagentFilesIn(folder + "/subagents", now, [&](std::string_view name, const FileStamp& stamp) {
        if (session.subagentsDoneAt && !(*session.subagentsDoneAt < stamp.modified)) return false;
        std::string_view id = name.substr(0, name.size() - std::string_view(".jsonl").size());
        if (id.starts_with("agent-")) id.remove_prefix(std::string_view("agent-").size());
        return !std::binary_search(session.endedTasks.begin(), session.endedTasks.end(), id);
    });
}

class ClaudeCodeSource final : public FileSource<ClaudeTail> {
  public:
    explicit ClaudeCodeSource(const AgentFolders& folders)
        : FileSource(folders.home + "/.claude/projects"),
          openSessions_(folders.home, folders.appSupport),
          liveStatus_(folders.home + "/.claude/sessions") {}

    std::vector<std::string> roots() override {
        watchedRecordFolders_ = openSessions_.recordFolders();
        std::vector<std::string> roots = {files_.root(), liveStatus_.folder()};
        roots.insert(roots.end(), watchedRecordFolders_.begin(), watchedRecordFolders_.end());
        return roots;
    }

    void scan(const ScanContext& context, std::vector<AgentSnapshot>& agents) override {
        const TimePoint now = context.now;
        for (const std::string& folder : watchedRecordFolders_)
            recordsChanged_ = recordsChanged_ || context.mayHaveChanged(folder);
        bool rewatching = false;
        const std::set<std::string>* open = nullptr;
        if (context.includeOpenAppSessions) {
            // Where file events watch the records, a change there is read at once;
            // elsewhere the records are read every 30 seconds.
            const double sinceRefresh = secondsBetween(openSessions_.refreshedAt(), now);
            const bool recordsWritten = context.watching && recordsChanged_ && openSessions_.eventsCanTell();
            if (sinceRefresh > kOpenSessionsRefresh || (recordsWritten && sinceRefresh >= kOpenSessionsOnEvent) ||
                !(now < openSessions_.expiresAt())) {
                rewatching = refreshOpenSessions(context);
            }
            open = &openSessions_.transcripts();
        }

        // Subagent transcripts never become agents of their own.
        FileList candidates = files_.candidates(now);
        std::erase_if(candidates, [](const auto& c) { return c.first.find("/subagents/") != std::string::npos; });
        if (open != nullptr) {
            std::unordered_set<std::string> mains;
            for (const auto& c : candidates) mains.insert(c.first);
            for (const std::string& file : *open) {
                if (mains.contains(file)) continue;
                if (auto stamp = fileStamp(file)) candidates.emplace_back(file, *stamp);
            }
        }
        parses_.refresh(
            candidates, context,
            [](const std::string& file, const FileStamp& stamp, ClaudeTail* tail) {
                if (tail != nullptr && tail->update(file, stamp, claudeFact)) return foldClaudeTail(*tail, file);
                return parseClaudeTranscript(file);
            },
            true);
        const auto& live = liveStatus_.refresh(!rewatching && !context.mayHaveChanged(liveStatus_.folder()));
        for (const auto& [file, stamp] : candidates) {
            const ParsedSession* parsed = parses_.find(file);
            if (parsed == nullptr) continue;  // did not parse
            if (secondsBetween(parsed->lastActivity, now) < kActivityAge || (open != nullptr && open->contains(file))) {
                auto status = live.find(parsed->id);  // the transcript <sessionId>.jsonl
                std::int64_t subagents = activeSubagents(file, *parsed, now);
                SessionEvidence evidence;
                if (status != live.end()) {
                    evidence.live = status->second;
                    // At its prompt with no subagent left in the background: none runs.
                    if (status->second.status == LiveStatus::idle && parsed->background.empty()) subagents = 0;
                } else if (claimsActivity(*parsed, subagents, now)) {
                    // Every interactive Claude Code keeps a live record (older ones at
                    // least run in the session's folder): with neither, the session's
                    // process has gone, and a call it left pending waits on nothing.
                    evidence.toolGone = !context.programs->runsIn("claude", parsed->cwd, now);
                }
                agents.push_back(makeAgent(*parsed, subagents, now, evidence));
            }
        }
        parses_.keepOnly(candidates);
    }

  private:
    // True when a desktop app folder came or went: the folders are watched
    // again (and walked) next scan.
    bool refreshOpenSessions(const ScanContext& context) {
        bool unchanged = context.watching && !recordsChanged_ && openSessions_.eventsCanTell();
        bool moved = false;
        if (context.watching && openSessions_.recordFolders() != watchedRecordFolders_) {
            unchanged = false;
            moved = true;
            if (context.rewatch != nullptr) *context.rewatch = true;
        }
        openSessions_.refresh(context.now, unchanged);
        recordsChanged_ = false;
        return moved;
    }

    OpenClaudeSessions openSessions_;
    LiveStatusRegistry liveStatus_;
    std::vector<std::string> watchedRecordFolders_;  // as file events watch them
    // Whether, since they were last read, the desktop app's records may have changed.
    bool recordsChanged_ = true;
};

}  // namespace

std::unique_ptr<SessionSource> makeClaudeCodeSource(const AgentFolders& folders) {
    return std::make_unique<ClaudeCodeSource>(folders);
}

}  // namespace zivav
