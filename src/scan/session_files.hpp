// What the sources whose tools write one file per session share: the files
// of a folder written recently enough to matter, found by a walk or from file
// events, and the parse of each kept until its file changes, with a window
// (or fold) kept per file so that one that only grew is read where it grew.
// One thread at a time; a parse may fan out to a few helper threads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scan/classify.hpp"
#include "scan/file_walk.hpp"
#include "scan/parsed_session.hpp"
#include "scan/session_source.hpp"

namespace zivav {

using FileList = std::vector<std::pair<std::string, FileStamp>>;

// A file not written for this long is no candidate.
inline constexpr double kCandidateAge = 1800;

// The .jsonl files below one folder written in the last 30 minutes.
class RecentFiles {
  public:
    explicit RecentFiles(std::string root) : root_(std::move(root)) {}

    const std::string& root() const { return root_; }
    void walk(TimePoint now);
    // Brings the list up to what the events reported (paths anywhere).
    void apply(const std::set<std::string>& changed, TimePoint now);
    // The files still young enough, sorted by path; older ones leave the list.
    FileList candidates(TimePoint now);

  private:
    void add(const std::string& path, TimePoint now);
    std::string root_;
    std::map<std::string, FileStamp> recent_;
};

// Parses `files` with `parse` on the calling thread and, when there are many,
// on a few helper threads made by `start`. A helper that cannot be started
// (the process or cgroup is at its thread limit) is done without; every
// helper has joined when the results are returned. `parse` must be safe to
// call from several threads at once for different files.
using ThreadStarter = std::function<std::jthread(std::function<void()>)>;
std::jthread startThread(std::function<void()> work);
std::vector<std::optional<ParsedSession>> parseInParallel(
    const std::vector<std::string>& files, const std::function<std::optional<ParsedSession>(const std::string&)>& parse,
    const ThreadStarter& start = startThread);

// The parse of each candidate, by path, with the kept `Tail` of each file
// that changed before.
template <typename Tail>
class ParsedFiles {
  public:
    // Parses, with `parse(file, stamp, tail)`, the candidates whose stamp
    // (modification time, size, inode) differs from their cached one, or that
    // the events reported written, and caches what parsed. `tail` is null the
    // first time a file is parsed. With `inParallel`, `parse` runs on helper
    // threads too.
    template <typename Parse>
    void refresh(const FileList& candidates, const ScanContext& context, Parse&& parse, bool inParallel);
    // The cached parse of `file`, if it parsed.
    const ParsedSession* find(const std::string& file) const {
        auto it = cache_.find(file);
        return it == cache_.end() ? nullptr : &it->second.parsed;
    }
    // Drops what belongs to no candidate of this scan.
    void keepOnly(const FileList& candidates);
    void forgetParses() { cache_.clear(); }

  private:
    struct Cached {
        FileStamp stamp;
        ParsedSession parsed;
    };
    std::unordered_map<std::string, Cached> cache_;
    std::unordered_map<std::string, Tail> tails_;
};

template <typename Tail>
template <typename Parse>
void ParsedFiles<Tail>::refresh(const FileList& candidates, const ScanContext& context, Parse&& parse,
                                bool inParallel) {
    std::vector<std::string> changed;
    std::unordered_map<std::string, std::pair<FileStamp, Tail*>> jobs;
    for (const auto& [file, stamp] : candidates) {
        // Only equality reuses a parse: a time that moved backwards is a change
        // too, and so is a size that moved under an unchanged time. A write
        // the events reported is read whatever the stamp says: a file
        // rewritten in place can keep its size and modification time.
        auto it = cache_.find(file);
        if (it != cache_.end() && it->second.stamp == stamp && !context.written(file)) continue;
        changed.push_back(file);
        // A file that changes again is likely live: keep its window's facts
        // and read only what it gains from now on. A window is followed only
        // from the parse just before: one kept across a time without a parse
        // may hold what has since been rewritten.
        if (it == cache_.end()) tails_.erase(file);
        jobs.emplace(file, std::pair(stamp, it != cache_.end() ? &tails_[file] : nullptr));
    }
    auto parseOne = [&](const std::string& file) {
        const auto& [stamp, tail] = jobs.at(file);
        return parse(file, stamp, tail);
    };
    std::vector<std::optional<ParsedSession>> parsed;
    if (inParallel) {
        parsed = parseInParallel(changed, parseOne);
    } else {
        for (const auto& file : changed) parsed.push_back(parseOne(file));
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (parsed[i]) {
            cache_.insert_or_assign(changed[i], Cached{jobs.at(changed[i]).first, std::move(*parsed[i])});
        } else {
            cache_.erase(changed[i]);  // tried again next scan
        }
    }
}

template <typename Tail>
void ParsedFiles<Tail>::keepOnly(const FileList& candidates) {
    std::unordered_set<std::string> seen;
    for (const auto& c : candidates) seen.insert(c.first);
    std::erase_if(cache_, [&](const auto& entry) { return !seen.contains(entry.first); });
    std::erase_if(tails_, [&](const auto& entry) { return !seen.contains(entry.first); });
}

// A source whose tool writes a JSON-lines file per session below one folder:
// the finding of its files and the keeping of their parses, shared; the
// tool's own scan reads them.
template <typename Tail>
class FileSource : public SessionSource {
  public:
    explicit FileSource(std::string root) : files_(std::move(root)) {}

    std::vector<std::string> roots() override { return {files_.root()}; }
    void walk(TimePoint now) override { files_.walk(now); }
    void apply(const std::set<std::string>& changed, TimePoint now) override { files_.apply(changed, now); }
    void forgetParses() override { parses_.forgetParses(); }

  protected:
    // For a `Tail` that follows its file (update(file, stamp), state()):
    // brings each of `files` up to date, the first time from its start, makes
    // its session with `session(file, state)` (nullopt: none), and hands each
    // one active lately to `each(file, parsed)`. Then forgets the files no
    // longer among `files`. `session` runs on helper threads too.
    template <typename Session, typename Each>
    void followRecent(const FileList& files, const ScanContext& context, const Session& session, const Each& each) {
        parses_.refresh(
            files, context,
            [&session](const std::string& file, const FileStamp& stamp, Tail* tail) -> std::optional<ParsedSession> {
                Tail fresh;
                Tail& follower = tail != nullptr ? *tail : fresh;
                if (!follower.update(file, stamp)) return std::nullopt;
                return session(file, follower.state());
            },
            true);
        for (const auto& [file, stamp] : files) {
            const ParsedSession* parsed = parses_.find(file);
            if (parsed != nullptr && secondsBetween(parsed->lastActivity, context.now) < kActivityAge) {
                each(file, *parsed);
            }
        }
        parses_.keepOnly(files);
    }

    RecentFiles files_;
    ParsedFiles<Tail> parses_;
};

// Running subagents: the .jsonl files in `folder` written in the last minute
// (and, given `runs`, that it keeps: a file name and its stamp).
using SubagentFilter = std::function<bool(std::string_view, const FileStamp&)>;
std::int64_t subagentFilesIn(const std::string& folder, TimePoint now, const SubagentFilter& runs = {});

}  // namespace zivav
