// Test support: a small home that a seeded random sequence of steps changes
// as the tools (and people) do: sessions of every tool written, grown,
// rewritten in place, moved, removed, folders made and dropped, the desktop
// app's records and the live records coming and going. The differential test
// of the event-driven scanner runs on it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav::testing {

// All randomness comes from one mt19937 seeded in the constructor, and the sorted file listings
// keep every pick independent of directory order, so a given seed and inPlace flag replay the same
// sequence of changes. live_ holds the three sessions created last. unique_ is one counter shared
// by stamps, file names and ids.
class Differential {
  public:
    // `inPlace`: files are also rewritten in place with their stamp kept,
    // which only file events can tell.
    Differential(unsigned seed, bool inPlace) : inPlace_(inPlace), rng_(seed), now_(currentTime()) {}

    // One random operation; returns how far the clock moves after it. The
    // home stays small (a few dozen files), so a long run stays quick.
    double step() {
        // Each case has weight 1/17. Creating or removing gets 2/17 and appending a whole record
        // gets 3/17, so append is the most common change.
        switch (pick(17)) {
            case 0:
            case 1:
                // Once the home holds more than 40 sessions, a create roll removes one instead,
                // which keeps the home small.
                allSessions().size() > 40 ? remove() : create();
                break;
            case 2:
            case 3:
            case 4:
                append();
                break;
            case 5:
                appendPartial();
                break;
            case 6:
                appendAcrossTheTail();
                break;
            case 7:
                truncate();
                break;
            case 8:
                replace();
                break;
            case 9:
                rename();
                break;
            case 10:
                remove();
                break;
            case 11:
                touch();
                break;
            case 12:
                subagent();
                break;
            case 13:
                desktopRecord();
                // Returns before the clock draw below, so this step always moves exactly 31 s and
                // uses no more random numbers.
                return 31;  // both scanners re-read these every 30 s
            case 14:
                liveRecord();
                break;
            case 15:
                folder();
                break;
            case 16:
                inPlace_ ? rewriteInPlace() : touch();
                break;
        }
        const int clock = pick(50);
        // 35 in 50 steps move 0–19 s, 14 in 50 move 0–199 s, and 1 in 50 moves 1000–2999 s.
        return clock < 35 ? pick(20) : clock < 49 ? pick(200) : 1000 + pick(2000);
    }

    TimePoint now() const { return now_; }
    AgentFolders folders() const { return home_.folders(); }
    void advance(double seconds) { now_ += Seconds(seconds); }

  private:
    // Range is 0 to n−1 inclusive; callers pass n ≥ 1, and each checks that its list is non-empty
    // first.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Every write gets a modification time of its own (no two alike), near now
    // or far in the past or the future.
    void stamp(const std::string& path) {
        const int kind = pick(10);
        // 7 in 10 stamps land 0–1499 s before now, 2 in 10 land 1800–6799 s before, and 1 in 10
        // land 0–599 s after. The pre-incremented unique_ adds a distinct number of microseconds
        // each time, so two stamps with the same offset still differ: offset −100 with unique_ 5
        // gives now − 100 s + 5 µs.
        const double offset = kind < 7 ? -pick(1500) : kind < 9 ? -(1800 + pick(5000)) : pick(600);
        setModified(path, now_ + Seconds(offset + ++unique_ * 1e-6));
    }

    std::vector<std::string> files(const std::string& under, const std::string& suffix = ".jsonl") {
        std::vector<std::string> found;
        std::error_code ignored;
        // A missing root gives an empty list; iteration errors go to `ignored` instead of
        // throwing.
        if (!std::filesystem::exists(home_.path() + "/" + under)) return found;
        for (auto it = std::filesystem::recursive_directory_iterator(home_.path() + "/" + under, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_regular_file(ignored) && it->path().string().ends_with(suffix)) found.push_back(it->path());
        }
        // Sorted so the seeded picks do not depend on the order in which the directory is
        // iterated.
        std::sort(found.begin(), found.end());
        return found;
    }
    enum class Tool { claude, codex, gemini, copilot };
    // Decided only by folder names in the path, so anything outside the three named folders counts
    // as Tool::claude, including subagent files and the "-new" project folders.
    static Tool toolOf(const std::string& path) {
        if (path.find("/.codex/") != std::string::npos) return Tool::codex;
        if (path.find("/.gemini/") != std::string::npos) return Tool::gemini;
        if (path.find("/.copilot/") != std::string::npos) return Tool::copilot;
        return Tool::claude;
    }
    std::vector<std::string> allSessions() {
        std::vector<std::string> all;
        // The recursive listing also picks up the subagent files under .claude/projects, so they
        // can be appended to, truncated or removed like main sessions.
        for (const char* root : {".claude/projects", ".codex/sessions", ".gemini/tmp", ".copilot/session-state"}) {
            auto found = files(root);
            all.insert(all.end(), found.begin(), found.end());
        }
        return all;
    }
    std::string anyTranscript() {
        const auto all = allSessions();
        if (all.empty()) return {};
        // Most writes go to the few live sessions, as they do on a real machine.
        std::erase_if(live_, [](const std::string& path) { return !std::filesystem::exists(path); });
        // 7 in 10 picks come from the live sessions whenever any exist.
        if (!live_.empty() && pick(10) < 7)
            return live_[static_cast<std::size_t>(pick(static_cast<int>(live_.size())))];
        return all[static_cast<std::size_t>(pick(static_cast<int>(all.size())))];
    }

    std::string record(Tool tool) {
        // Timestamps fall up to 899 s before now, and ids come from only four values, so records
        // repeat and collide with earlier ones under the same id.
        const TimePoint t = now_ - Seconds(pick(900));
        const std::string id = std::to_string(pick(4));
        if (tool == Tool::gemini) {
            // Messages written again under their id, patches, rewinds.
            switch (pick(7)) {
                case 0:
                    return geminiUserLine(t, "u" + id);
                case 1:
                    return geminiToolResultsLine(t, "u" + id);
                case 2:
                    return geminiModelLine(t, "g" + id, "");
                case 3:
                    return geminiModelLine(t, "g" + id, "", 1 + pick(2));
                case 4:
                    return geminiModelLine(t, "g" + id, "All green.");
                case 5:
                    return geminiSetLine(t);
                default:
                    // A rewind names either a user or a model message id.
                    return R"({"$rewindTo":")" + std::string(pick(2) ? "u" : "g") + id + "\"}\n";
            }
        }
        if (tool == Tool::copilot) {
            switch (pick(9)) {
                case 0:
                    return copilotEventLine(t, "user.message", R"({"content":"go"})");
                case 1:
                    return copilotEventLine(t, "assistant.turn_start", R"({"turnId":"0"})");
                case 2:
                    return copilotEventLine(
                        t, "assistant.message",
                        R"({"messageId":"m","content":"","toolRequests":[{"toolCallId":"t)" + id + R"("}]})");
                case 3:
                    return copilotEventLine(t, "assistant.turn_end", R"({"turnId":"0"})");
                case 4:
                    return copilotEventLine(t, "permission.requested", R"({"requestId":"r)" + id + R"("})");
                case 5:
                    return copilotEventLine(t, "permission.completed", R"({"requestId":"r)" + id + R"("})");
                case 6:
                    return copilotEventLine(t, "tool.execution_start",
                                            R"({"toolCallId":"t)" + id + R"(","toolName":"bash"})");
                case 7:
                    return copilotEventLine(t, "tool.execution_complete", R"({"toolCallId":"t)" + id + R"("})");
                default:
                    return copilotEventLine(t, pick(3) ? "subagent.started" : "session.shutdown",
                                            R"({"toolCallId":"s"})");
            }
        }
        if (tool == Tool::codex) {
            switch (pick(6)) {
                case 0:
                    return codexEvent(t, "task_started");
                case 1:
                    return codexCall(t, "c" + std::to_string(pick(5)), "shell");
                case 2:
                    return codexOutput(t, "c" + std::to_string(pick(5)), "ok");
                case 3:
                    return codexEvent(t, "turn_started");
                case 4:
                    return codexEvent(t, "turn_complete");
                default:
                    return codexEvent(t, "task_complete");
            }
        }
        ClaudeLine l;
        l.cwd = "/nonexistent-zz/src/p" + std::to_string(pick(4));
        switch (pick(9)) {
            case 0:
                return claudeUserText(l, t, "go on");
            case 1:
                return claudeAssistant(l, t, {{"t" + std::to_string(pick(5)), pick(2) ? "Bash" : "AskUserQuestion"}},
                                       "tool_use");
            case 2:
                return claudeToolResults(l, t, {{"t" + std::to_string(pick(5)), "done"}});
            case 3:
                return claudeAssistant(l, t, {}, "end_turn");
            case 4:
                return claudeProgress(l, t, pick(2) ? "bash_progress" : "hook_progress", "t" + std::to_string(pick(5)));
            case 5:
                return claudeUserParts(l, t, "[Request interrupted by user for tool use]");
            case 6:
                return claudeCompactSummary(l, t);
            case 7:
                return claudeAttachment(l, t);
            default:
                return claudeQueueOperation(l, t, taskNotification("b" + std::to_string(pick(3)), "completed"));
        }
    }
    std::string newPath(Tool tool) {
        // Incrementing unique_ here makes every name new. The copilot branch reads unique_ after
        // this increment, so each copilot session gets a folder of its own.
        const std::string name = "s" + std::to_string(++unique_) + (tool == Tool::codex ? "" : "-7f3c") + ".jsonl";
        switch (tool) {
            case Tool::codex:
                return ".codex/sessions/2026/12/" + std::to_string(10 + pick(3)) + "/rollout-" + name;
            case Tool::gemini: {
                const std::string project = ".gemini/tmp/p" + std::to_string(pick(3));
                // Gemini names a project folder once, for good (another project gets another folder).
                if (pick(2) && !std::filesystem::exists(home_.path() + "/" + project + "/.project_root")) {
                    home_.write(project + "/.project_root", "/nonexistent-zz/g" + std::to_string(pick(3)));
                }
                // Now and then a subagent's file, in the folder named by its session.
                return project + "/chats/" + (pick(6) == 0 ? "g-" + std::to_string(pick(3)) + "/" : "") + name;
            }
            case Tool::copilot:
                return ".copilot/session-state/s" + std::to_string(unique_) + "/events.jsonl";
            default:
                return ".claude/projects/-p" + std::to_string(pick(4)) + "/" + name;
        }
    }
    // What a new file of `tool` starts with.
    std::string firstLine(Tool tool) {
        const TimePoint t = now_ - Seconds(pick(1000));
        switch (tool) {
            case Tool::codex:
                return codexSessionMeta(t, "019b" + std::to_string(unique_), "/nonexistent-zz/w");
            case Tool::gemini:
                return geminiMetaLine(t, "g-" + std::to_string(pick(3)), pick(5) == 0 ? "subagent" : "main");
            case Tool::copilot:
                return copilotStartLine(t, "c" + std::to_string(unique_), "/nonexistent-zz/c", "main");
            default:
                // Tool::claude files have no header line; their records carry everything.
                return "";
        }
    }

    void create() {
        const int roll = pick(9);
        // Out of nine rolls: four give Tool::claude, two Tool::codex, two Tool::gemini, and one
        // Tool::copilot.
        const Tool tool = roll < 4 ? Tool::claude : roll < 6 ? Tool::codex : roll < 8 ? Tool::gemini : Tool::copilot;
        std::string body = firstLine(tool);
        // Each new file gets one to three records after its header.
        for (int i = pick(3) + 1; i > 0; --i) body += record(tool);
        const std::string path = home_.write(newPath(tool), body);
        stamp(path);
        live_.push_back(path);
        // Only the three newest sessions stay live, oldest dropped first.
        if (live_.size() > 3) live_.erase(live_.begin());
    }
    void append() {
        const std::string path = anyTranscript();
        // An empty home gets a new session instead, so appends always change something.
        if (path.empty()) return create();
        // Now and then a whole record whose line feed has not landed yet.
        std::string line = record(toolOf(path));
        // One line in six loses its trailing line feed.
        if (pick(6) == 0) line.pop_back();
        // home_.append takes a path relative to the home, so the home prefix and its slash are cut
        // off.
        home_.append(path.substr(home_.path().size() + 1), line);
        stamp(path);
    }
    void appendPartial() {
        const std::string path = anyTranscript();
        if (path.empty()) return;
        const std::string line = record(toolOf(path));
        home_.append(path.substr(home_.path().size() + 1),
                     line.substr(0, static_cast<std::size_t>(pick(static_cast<int>(line.size())))));
        stamp(path);
    }
    void appendAcrossTheTail() {
        const std::string path = anyTranscript();
        // A file over 1.5 MiB is truncated instead, which bounds its size; with no file at all,
        // truncate also does nothing.
        if (path.empty() || std::filesystem::file_size(path) > 1536 * 1024) return truncate();
        ClaudeLine l;
        home_.append(path.substr(home_.path().size() + 1),
                     claudeToolResults(
                         l, now_, {{"t" + std::to_string(pick(5)), filler(100 * 1024 + pick(300 * 1024), unique_)}}));
        stamp(path);
    }
    void truncate() {
        const std::string path = anyTranscript();
        if (path.empty()) return;
        std::filesystem::resize_file(path,
                                     std::filesystem::file_size(path) * static_cast<std::uintmax_t>(pick(100)) / 100);
        stamp(path);
    }
    void replace() {
        const std::string path = anyTranscript();
        if (path.empty()) return;
        const Tool tool = toolOf(path);
        std::string body = tool == Tool::codex
                               ? codexSessionMeta(now_ - Seconds(pick(100)), "019c", "/nonexistent-zz/r")
                               : firstLine(tool);
        body += record(tool);
        const std::string temp = home_.write("tmp-replace", body);
        stamp(temp);
        // The temporary file is stamped before the rename, so the replaced file appears with a new
        // modification time.
        std::filesystem::rename(temp, path);
    }
    void rename() {
        const std::string path = anyTranscript();
        if (path.empty()) return;
        // The new name comes from the same tool's tree, so the file keeps its kind. For
        // Tool::gemini, newPath may also write a project's root file.
        const std::string target = home_.path() + "/" + newPath(toolOf(path));
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        // No stamp afterwards: the moved file keeps its old modification time.
        std::filesystem::rename(path, target);
    }
    // Rewritten in place, size and modification time kept: a stop reason or
    // a call's kind flips ("end_turn" and "tool_use" are the same length).
    void rewriteInPlace() {
        const std::string path = anyTranscript();
        if (path.empty()) return;
        std::string content = readFile(path);
        std::vector<std::size_t> at;
        for (std::string_view word : {"end_turn", "tool_use"}) {
            for (auto i = content.find(word); i != std::string::npos; i = content.find(word, i + 1)) at.push_back(i);
        }
        if (at.empty()) return;
        const std::size_t i = at[static_cast<std::size_t>(pick(static_cast<int>(at.size())))];
        // Both words are 8 characters long, so the file's size does not change.
        content.replace(i, 8, content.compare(i, 8, "end_turn") == 0 ? "tool_use" : "end_turn");
        const auto modified = std::filesystem::last_write_time(path);
        // Opening for both input and output does not truncate the file, and the content has the
        // same length, so every byte is overwritten and nothing is left over.
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << content;
        // The old time is restored, so a scanner that compares size and modification time sees no
        // change.
        std::filesystem::last_write_time(path, modified);
    }
    void remove() {
        const std::string path = anyTranscript();
        if (!path.empty()) std::filesystem::remove(path);
    }
    void touch() {
        const std::string path = anyTranscript();
        if (!path.empty()) stamp(path);
    }
    void subagent() {
        auto mains = files(".claude/projects");
        // Only main sessions can get subagents, so subagent files are dropped from the list.
        std::erase_if(mains, [](const std::string& p) { return p.find("/subagents/") != std::string::npos; });
        if (mains.empty()) return;
        const std::string main = mains[static_cast<std::size_t>(pick(static_cast<int>(mains.size())))];
        // Cuts ".jsonl" (6 characters): ".../7f3c.jsonl" becomes ".../7f3c/subagents".
        const std::string folder = main.substr(0, main.size() - 6) + "/subagents";
        // One in three times the session's whole subagent folder goes away instead.
        if (pick(3) == 0) {
            std::filesystem::remove_all(folder);
            return;
        }
        const std::string id = "agent-a" + std::to_string(pick(3));
        ClaudeLine side;
        side.sidechain = true;
        stamp(home_.write(folder.substr(home_.path().size() + 1) + "/" + id + ".jsonl",
                          claudeUserText(side, now_, "explore")));
        stamp(home_.write(folder.substr(home_.path().size() + 1) + "/" + id + ".meta.json", "{}"));
    }
    // Records of two app folders, some of them links to a file elsewhere that
    // changes without the link changing; written near now, or 8 hours ago.
    void desktopRecord() {
        auto mains = files(".claude/projects");
        // One record in twelve goes to the second app folder.
        const std::string app = pick(12) == 0 ? ".config/Claude-Beta" : ".config/Claude";
        // With no sessions, or one time in four, the whole app folder is deleted.
        if (mains.empty() || pick(4) == 0) {
            std::filesystem::remove_all(home_.path() + "/" + app);
            return;
        }
        const std::string main = mains[static_cast<std::size_t>(pick(static_cast<int>(mains.size())))];
        // The stem is the file name without ".jsonl", used here as the session id.
        const std::string id = std::filesystem::path(main).stem();
        // Milliseconds since the Unix epoch.
        const auto ms = static_cast<long long>(unixSeconds(now_) * 1000);
        const std::string text = R"({"cliSessionId":")" + id + R"(","lastActivityAt":)" + std::to_string(ms) +
                                 (pick(5) == 0 ? R"(,"isArchived":true})" : "}");
        const std::string record = app + "/claude-code-sessions/acct/ws/local_" + std::to_string(pick(3)) + ".json";
        const std::string target = ".elsewhere/record-" + std::to_string(pick(2)) + ".json";
        // 0 rewrites only the target, so existing links now lead to new content; 1 writes a plain
        // record file; 2 makes the record a link to the target.
        const int kind = pick(3);
        std::string written;
        if (kind == 0) {
            written = home_.write(target, text);  // what a link may lead to
        } else {
            // The old record is removed first, so a write replaces a link instead of writing
            // through it, and create_symlink does not fail on an existing name.
            std::filesystem::remove(home_.path() + "/" + record);
            if (kind == 1) {
                written = home_.write(record, text);
            } else {
                written = home_.write(target, text);
                std::filesystem::create_directories(std::filesystem::path(home_.path() + "/" + record).parent_path());
                std::filesystem::create_symlink(written, home_.path() + "/" + record);
            }
        }
        // One in five is dated 28800–28899 s back, the rest 0–59 s back, plus a unique
        // microsecond. With a link, the target's time is set, not the link's.
        setModified(written, now_ - Seconds(pick(5) == 0 ? 28800 + pick(100) : pick(60)) + Seconds(++unique_ * 1e-6));
    }
    void liveRecord() {
        auto mains = files(".claude/projects");
        // One time in three, or when there are no sessions, the whole live-records folder is
        // removed.
        if (mains.empty() || pick(3) == 0) {
            std::filesystem::remove_all(home_.path() + "/.claude/sessions");
            return;
        }
        // Mostly about a live session, where the status shows.
        std::vector<std::string> claude = live_;
        std::erase_if(claude, [](const std::string& path) {
            // Tool::codex files are dropped; files of other tools in live_ stay, so their stems
            // can also become session ids.
            return !std::filesystem::exists(path) || path.find("/.codex/") != std::string::npos;
        });
        const std::string id =
            std::filesystem::path(!claude.empty() && pick(10) < 7
                                      ? claude.back()
                                      : mains[static_cast<std::size_t>(pick(static_cast<int>(mains.size())))])
                .stem();
        const bool alive = pick(4) != 0;
        // Three in four records carry this test process's own pid, which is surely running; the
        // rest carry 999999. The start time is always this process's.
        const long long pid = alive ? ::getpid() : 999999;
        const char* statuses[] = {"idle", "busy", "waiting", "shell"};
        // Only three file names are used, so new records overwrite older ones.
        home_.write(".claude/sessions/" + std::to_string(pick(3)) + ".json",
                    R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + id + R"(","procStart":")" +
                        processStartTime(::getpid()) + R"(","status":")" + statuses[pick(4)] + "\"}");
    }
    void folder() {
        if (pick(2)) {
            // Makes an empty nested folder. The session file below draws its own folder number, so
            // it may land in a different "-new" folder.
            std::filesystem::create_directories(home_.path() + "/.claude/projects/-new" + std::to_string(pick(3)) +
                                                "/deep");
            stamp(home_.write(
                ".claude/projects/-new" + std::to_string(pick(3)) + "/" + std::to_string(++unique_) + ".jsonl",
                record(Tool::claude)));
        } else {
            // Drops one whole project, together with its sessions and their subagent folders.
            std::filesystem::remove_all(home_.path() + "/.claude/projects/-p" + std::to_string(pick(4)));
        }
    }

    bool inPlace_;
    TempHome home_;
    // Entries may point to files that were since moved or deleted; readers filter them.
    std::vector<std::string> live_;  // the sessions created last
    std::mt19937 rng_;
    TimePoint now_;
    // Shared by stamp, newPath, the header ids and the folder file names; it only grows.
    long long unique_ = 0;
};

}  // namespace zivav::testing
