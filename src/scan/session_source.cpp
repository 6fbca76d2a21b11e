/*
 * Holds the scanner's shared helpers for its agent sources: a process list cached between scans,
 * the test of whether file events touched a folder, hook records looked up by agent key, and the
 * list of sources in the order scans ask them.
 */
#include "scan/session_source.hpp"

#include <algorithm>

#include "platform/process.hpp"
#include "scan/hook_events.hpp"
#include "scan/sources.hpp"

namespace zivav {
namespace {

constexpr double kProcessesAsked = 3;  // how long a list of running processes is trusted

// True only for a path strictly below folder: "/a/b/c" is below "/a/b", while "/a/bc" and "/a/b"
// itself are not.
bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

bool RunningPrograms::runsIn(const std::string& program, const std::optional<std::string>& folder, TimePoint now,
                             std::string_view exceptSubcommand) {
    if (!folder) return false;
    // The list is read again when never taken, when 3 or more seconds old, or when the clock went
    // backwards; looked at 10.0 and asked at 12.5 it is reused, asked at 13.0 it is read afresh.
    if (!looked_ || !(secondsBetween(*looked_, now) < kProcessesAsked) || now < *looked_) {
        processes_ = userProcesses();
        looked_ = now;
    }
    return std::any_of(processes_.begin(), processes_.end(), [&](const UserProcess& process) {
        return process.folder == *folder && runsProgram(process, program, exceptSubcommand);
    });
}

bool ScanContext::mayHaveChanged(const std::string& folder) const {
    if (!watching || walked || changed == nullptr) return true;
    // Paths starting with folder + "/" sort together, so the first one at or after it is below the
    // folder if any is; the linear pass after it finds a changed ancestor instead.
    auto below = changed->lower_bound(folder + "/");
    if (changed->contains(folder) || (below != changed->end() && isBelow(*below, folder))) return true;
    return std::any_of(changed->begin(), changed->end(),
                       [&](const std::string& path) { return isBelow(folder, path); });
}

std::optional<LiveWord> ScanContext::hook(AgentSource source, const std::string& sessionId) const {
    if (hooks == nullptr) return std::nullopt;
    auto it = hooks->find(agentKey(source, sessionId));
    return it == hooks->end() ? std::nullopt : std::optional(it->second);
}

// Linear match of the tool's raw source name against the seven hook tables; an unknown name gives
// nullptr.
const ToolHooks* toolHooks(std::string_view tool) {
    for (const ToolHooks* hooks :
         {&kGeminiHooks, &kCodexHooks, &kCopilotHooks, &kOpenCodeHooks, &kPiHooks, &kQwenHooks, &kKiloHooks}) {
        if (rawValue(hooks->source) == tool) return hooks;
    }
    return nullptr;
}

std::vector<std::unique_ptr<SessionSource>> makeSessionSources(const AgentFolders& folders) {
    std::vector<std::unique_ptr<SessionSource>> sources;
    sources.push_back(makeClaudeCodeSource(folders));
    sources.push_back(makeCodexSource(folders));
    sources.push_back(makeGeminiSource(folders));
    sources.push_back(makeCopilotSource(folders));
    sources.push_back(makeOpenCodeSource(folders));
    sources.push_back(makePiSource(folders));
    sources.push_back(makeQwenSource(folders));
    sources.push_back(makeKiloSource(folders));
    return sources;
}

}  // namespace zivav
