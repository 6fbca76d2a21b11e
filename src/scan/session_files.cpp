/*
 * Keeps, per source root, a sorted map of the `.jsonl` files written within `kCandidateAge`
 * seconds, rebuilt by a full walk or patched from event-reported paths, and pruned by age when
 * candidates are read. `parseInParallel` spreads a list of parses over the calling thread and up
 * to three helpers. `subagentFilesIn` counts a folder's recently written subagent transcripts.
 */
#include "scan/session_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/files.hpp"
#include "scan/classify.hpp"

namespace zivav {
namespace {

bool isBelow(const std::string& path, const std::string& folder) {
    // The slash check keeps "/a/bc" from counting as below "/a/b"; a path equal to `folder` is not
    // below it.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool young(const FileStamp& stamp, TimePoint now) {
    // Strictly less: a file exactly 1800 s old is no longer young.
    return secondsBetween(stamp.modified, now) < kCandidateAge;
}

}  // namespace

void RecentFiles::add(const std::string& path, TimePoint now) {
    walkFiles(path, ".jsonl", [&](const std::string& file, const FileStamp& stamp) {
        if (young(stamp, now)) recent_.emplace(file, stamp);
    });
}

void RecentFiles::walk(TimePoint now) {
    recent_.clear();
    add(root_, now);
}

void RecentFiles::apply(const std::set<std::string>& changed, TimePoint now) {
    for (const std::string& path : changed) {
        // `isBelow(root_, path)` means the changed path is an ancestor of the root.
        if (path == root_ || isBelow(root_, path)) {
            walk(now);  // the folder, or one above it, appeared, went, or was replaced
            continue;
        }
        // Paths outside this root are skipped here.
        if (!isBelow(path, root_)) continue;
        // Drop the path and everything below it, then add what the walk would find there now.
        recent_.erase(path);
        const std::string prefix = path + "/";
        for (auto it = recent_.lower_bound(prefix); it != recent_.end() && it->first.starts_with(prefix);) {
            it = recent_.erase(it);
        }
        // Links are neither followed nor listed.
        struct stat st {};
        // A path that is gone stays dropped; a symbolic link is neither directory nor regular
        // file, so it adds nothing.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            add(path, now);
        } else if (S_ISREG(st.st_mode) && path.ends_with(".jsonl")) {
            if (auto stamp = fileStamp(path); stamp && young(*stamp, now)) recent_.emplace(path, *stamp);
        }
    }
}

FileList RecentFiles::candidates(TimePoint now) {
    FileList files;
    for (auto it = recent_.begin(); it != recent_.end();) {
        // A file ages out without any event; only a new write brings it back.
        if (!young(it->second, now)) {
            it = recent_.erase(it);
            continue;
        }
        files.emplace_back(it->first, it->second);
        ++it;
    }
    return files;
}

std::jthread startThread(std::function<void()> work) {
    return std::jthread(std::move(work));
}

std::vector<std::optional<ParsedSession>> parseInParallel(
    const std::vector<std::string>& files, const std::function<std::optional<ParsedSession>(const std::string&)>& parse,
    const ThreadStarter& start) {
    constexpr std::size_t kFilesPerThread = 8;
    constexpr unsigned kMaxThreads = 4;
    std::vector<std::optional<ParsedSession>> results(files.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each thread claims the next index atomically, so every file is parsed once and each
        // result slot has one writer.
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
            results[i] = parse(files[i]);
        }
    };
    // For example, 200 files on 8 cores give min(8, 4, 26) = 4 threads; 10 files give 2; none
    // gives 1, the caller alone.
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, files.size() / kFilesPerThread + 1});
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers.push_back(start(work));
        } catch (const std::system_error&) {
            break;  // at the process's thread limit: the threads that started do the rest
        }
    }
    // The caller works too, so the parse finishes even when no helper started.
    work();
    for (auto& helper : helpers) helper.join();
    return results;
}

std::int64_t subagentFilesIn(const std::string& folder, TimePoint now, const SubagentFilter& runs) {
    std::int64_t running = 0;
    listEntries(folder, [&](std::string_view name, const FileStamp& stamp) {
        // With no `runs` filter, every young `.jsonl` counts; a `.meta.json` beside it never does.
        if (name.ends_with(".jsonl") && secondsBetween(stamp.modified, now) < kActiveSubagent &&
            (!runs || runs(name, stamp))) {
            ++running;
        }
    });
    return running;
}

}  // namespace zivav
