#include "scan/scanner.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"
#include "scan/claude_transcript.hpp"
#include "scan/file_walk.hpp"
#include "scan/project_name.hpp"

namespace zivav {
namespace {

// Windows, in seconds of the scan's clock.
constexpr double kCandidateAge = 1800;
constexpr double kActivityAge = 1800;
constexpr double kOpenSessionsRefresh = 30;
constexpr double kRecentCalls = 60;
constexpr double kActiveSubagent = 60;
constexpr double kStillWorking = 120;
constexpr double kIdle = 900;
constexpr double kStuckToolCall = 300;
constexpr double kBackgroundTask = 10800;

constexpr std::array<std::string_view, 3> kNeedsYouTools = {"AskUserQuestion", "ExitPlanMode",
                                                            "request_user_input"};

using FileList = std::vector<std::pair<std::string, TimePoint>>;

FileList recentFiles(const std::string& root, TimePoint now) {
    FileList files;
    walkFiles(root, ".jsonl", [&](const std::string& path, TimePoint modified) {
        if (secondsBetween(modified, now) < kCandidateAge) files.emplace_back(path, modified);
    });
    return files;
}

double age(TimePoint t, TimePoint now) { return secondsBetween(t, now); }

}  // namespace

AgentState baseState(const ParsedSession& parsed, TimePoint now) {
    const double sinceActivity = age(parsed.lastActivity, now);
    if (!parsed.pending) {
        if (sinceActivity > kIdle) return AgentState::idle;
        if (parsed.turnEnded) return AgentState::waiting;
        return sinceActivity < kStillWorking ? AgentState::working : AgentState::waiting;
    }
    const std::string& tool = parsed.pending->name;
    if (std::find(kNeedsYouTools.begin(), kNeedsYouTools.end(), tool) != kNeedsYouTools.end() ||
        tool.ends_with("start_session") || age(parsed.pending->startedAt, now) > kStuckToolCall) {
        return AgentState::needsYou;
    }
    return AgentState::working;
}

AgentState classify(const ParsedSession& parsed, std::int64_t subagents, TimePoint now) {
    const AgentState base = baseState(parsed, now);
    if (base == AgentState::working || base == AgentState::needsYou) return base;
    for (const auto& [id, launched] : parsed.background) {
        if (age(launched, now) < kBackgroundTask) return AgentState::working;
    }
    return subagents >= 1 ? AgentState::working : base;
}

AgentSnapshot makeAgent(const ParsedSession& parsed, std::int64_t subagents, TimePoint now) {
    AgentSnapshot agent;
    agent.id = std::string(rawValue(parsed.source)) + ":" + parsed.id;
    agent.source = parsed.source;
    agent.state = classify(parsed, subagents, now);
    agent.project = projectName(parsed.cwd);
    agent.branch = parsed.branch;
    if (parsed.pending) agent.currentTool = parsed.pending->name;
    agent.startedAt = parsed.startedAt;
    agent.lastActivity = parsed.lastActivity;
    for (TimePoint t : parsed.toolCallTimes) {
        if (age(t, now) < kRecentCalls) ++agent.recentToolCalls;
    }
    agent.totalToolCalls = static_cast<std::int64_t>(parsed.toolCallTimes.size());
    if (!parsed.toolCallTimes.empty()) {
        agent.lastToolCallAt = *std::max_element(parsed.toolCallTimes.begin(), parsed.toolCallTimes.end());
    }
    agent.subagents = subagents;
    return agent;
}

std::int64_t activeSubagents(const std::string& transcript, TimePoint now) {
    std::string folder = transcript;
    if (auto dot = folder.rfind('.'); dot != std::string::npos && folder.find('/', dot) == std::string::npos) {
        folder.resize(dot);
    }
    folder += "/subagents";
    std::int64_t running = 0;
    listEntries(folder, [&](std::string_view, TimePoint modified) {
        if (age(modified, now) < kActiveSubagent) ++running;
    });
    return running;
}

TavroScanner::TavroScanner() : home_(homeDirectory()), openSessions_(home_) {}

template <typename Parse>
const ParsedSession* TavroScanner::cachedOrParsed(const std::string& file, TimePoint modified,
                                                  Parse&& parse) {
    if (auto it = cache_.find(file); it != cache_.end() && it->second.modified == modified) {
        return &it->second.parsed;
    }
    std::optional<ParsedSession> parsed = parse(file);
    if (!parsed) {
        cache_.erase(file);  // tried again next scan
        return nullptr;
    }
    auto& entry = cache_.insert_or_assign(file, CachedAgent{modified, std::move(*parsed)}).first->second;
    return &entry.parsed;
}

TavroSnapshot TavroScanner::scan(TimePoint now) {
    std::vector<AgentSnapshot> agents;
    std::unordered_set<std::string> seen;

    const std::set<std::string>* open = nullptr;
    if (includeOpenAppSessions_) {
        if (age(openSessions_.refreshedAt(), now) > kOpenSessionsRefresh) openSessions_.refresh(now);
        open = &openSessions_.transcripts();
    }
    auto isOpen = [&](const std::string& file) { return open != nullptr && open->contains(file); };

    // Subagent transcripts never become agents of their own.
    FileList candidates = recentFiles(home_ + "/.claude/projects", now);
    std::erase_if(candidates, [](const auto& c) { return c.first.find("/subagents/") != std::string::npos; });
    if (open != nullptr) {
        std::unordered_set<std::string> mains;
        for (const auto& c : candidates) mains.insert(c.first);
        for (const std::string& file : *open) {
            if (mains.contains(file)) continue;
            if (auto modified = fileModificationTime(file)) candidates.emplace_back(file, *modified);
        }
    }

    for (const auto& [file, modified] : candidates) {
        seen.insert(file);
        const ParsedSession* parsed = cachedOrParsed(file, modified, parseClaudeTranscript);
        if (parsed == nullptr) continue;
        if (age(parsed->lastActivity, now) < kActivityAge || isOpen(file)) {
            agents.push_back(makeAgent(*parsed, activeSubagents(file, now), now));
        }
    }

    for (const auto& [file, modified] : recentFiles(home_ + "/.codex/sessions", now)) {
        seen.insert(file);
        const ParsedSession* parsed = cachedOrParsed(
            file, modified, [this](const std::string& f) { return parseCodexRollout(f, codexMeta_); });
        if (parsed != nullptr && age(parsed->lastActivity, now) < kActivityAge) {
            agents.push_back(makeAgent(*parsed, 0, now));
        }
    }

    std::erase_if(cache_, [&](const auto& entry) { return !seen.contains(entry.first); });
    std::stable_sort(agents.begin(), agents.end(),
                     [](const AgentSnapshot& a, const AgentSnapshot& b) { return a.startedAt < b.startedAt; });
    return TavroSnapshot{now, std::move(agents)};
}

}  // namespace zivav
