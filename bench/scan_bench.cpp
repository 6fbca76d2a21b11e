// Measures a scan of a large synthetic home against the floors of the same
// tree: cold (new scanner), warm (nothing changed) and after appends, beside
// a walk that only reads every entry's type and modification time, and that
// walk plus reading the tails of the candidate files.
//
// usage: scan_bench [--keep DIR]   (--keep builds the home in DIR and leaves it,
//                                   for measuring `zivav-areri --once` on it)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scan/json_lines.hpp"
#include "scan/scanner.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace zivav;
using namespace zivav::testing;
namespace fs = std::filesystem;

// Transcripts are dealt over the project folders by i % kProjects, 50 to each.
constexpr int kProjects = 200;
constexpr int kTranscripts = 10000;
// The first kRecent transcripts get real content and recent times; the first kWithSubagents of
// those also get a subagent transcript.
constexpr int kRecent = 300;
constexpr int kWithSubagents = 40;
constexpr int kRollouts = 30;
constexpr int kAppRecords = 50;
// Transcript sizes are drawn between these bounds, for real and sparse files alike.
constexpr std::size_t kMinBytes = 20 * 1024;
constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;

// The modification time is set only after the file is closed, since the write itself would move it
// to now.
void writeFile(const std::string& path, const std::string& content, TimePoint modified) {
    fs::create_directories(fs::path(path).parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    setModified(path, modified);
}

// A sparse file: old transcripts are never read, only listed.
void writeSparse(const std::string& path, std::size_t size, TimePoint modified) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    ::close(fd);
    setModified(path, modified);
}

// A realistic transcript of about kMaxBytes whose records run up to `end`.
std::string transcriptBody(const std::string& cwd, TimePoint end, unsigned seed) {
    // Each seed gives its own fixed sequence of result sizes and filler.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> resultSize(1024, 50 * 1024);
    ClaudeLine l;
    l.cwd = cwd;
    std::vector<std::string> lines;
    std::size_t total = 0;
    for (int i = 0; total < kMaxBytes; ++i) {
        const std::string id = "toolu_" + std::to_string(seed) + "_" + std::to_string(i);
        // Records are first made with the default time point; that text is replaced by real times
        // once the number of lines is known.
        lines.push_back(claudeAssistant(l, {}, {{id, i % 4 ? "Bash" : "Edit"}}, "tool_use", filler(500, i)));
        std::string text = filler(resultSize(rng), seed + i);
        if (i % 30 == 0) text += "\nCommand running in background with ID: bg" + std::to_string(i);
        lines.push_back(claudeToolResults(l, {}, {{id, text}}));
        if (i % 20 == 0) lines.push_back(claudeSystem(l, {}, "turn_duration"));
        if (i % 30 == 15)
            lines.push_back(claudeQueueOperation(l, {}, taskNotification("bg" + std::to_string(i - 15), "completed")));
        total += lines[lines.size() - 1].size() + lines[lines.size() - 2].size();
    }
    // Give the records times that end at `end`, two seconds apart.
    std::string out;
    // The ISO text of the default time point is the placeholder each record carries.
    const std::string epoch = isoTime(TimePoint{});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        // Only the first occurrence of the placeholder in a line is replaced.
        auto pos = line.find(epoch);
        if (pos != std::string::npos) {
            line.replace(pos, epoch.size(), isoTime(end - Seconds(2.0 * static_cast<double>(lines.size() - i))));
        }
        out += line;
    }
    return out;
}

// The first `size` bytes of `body`, ended at a line feed.
std::string cutAtLine(const std::string& body, std::size_t size) {
    // The cut ends after the last line feed at or before byte `size`, capped at the body's last
    // byte; a body without any line feed is kept whole.
    std::size_t lf = body.rfind('\n', std::min(size, body.size() - 1));
    return body.substr(0, lf == std::string::npos ? body.size() : lf + 1);
}

// The paths main needs later: the recent transcripts it appends to and the quiet ones the floor
// must count as candidates.
struct Home {
    std::string root;
    std::vector<std::string> recent;
    std::set<std::string> openQuiet;  // quiet transcripts the desktop app keeps open
};

Home build(const std::string& root, TimePoint now) {
    Home home{root, {}, {}};
    // Seed 1 gives the same tree, sizes and ages on every run.
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> size(kMinBytes, kMaxBytes);
    // Recent ages lie within 29 minutes, old ones between one hour and thirty days.
    std::uniform_real_distribution<double> recentAge(5, 29 * 60);
    std::uniform_real_distribution<double> oldAge(3600, 30 * 86400.0);
    std::vector<std::string> bodies;
    // Ten bodies are built once and cut to size for every real transcript.
    for (unsigned v = 0; v < 10; ++v) {
        // Each body's records end a minute before now, under the folder of project v.
        bodies.push_back(transcriptBody("/home/ana/src/project" + std::to_string(v), now - Seconds(60), v + 1));
    }
    for (int i = 0; i < kTranscripts; ++i) {
        const int project = i % kProjects;
        const std::string folder = root + "/.claude/projects/-home-ana-src-project" + std::to_string(project);
        // The session id carries 100000 + i, the same form the app records below use to point at
        // transcripts.
        const std::string session = "0000" + std::to_string(100000 + i) + "-7f3c-4c2b-9d7e-5a1b2c3d4e5f";
        const std::string path = folder + "/" + session + ".jsonl";
        if (i < kRecent) {
            // Project p reuses body p % 10.
            writeFile(path, cutAtLine(bodies[static_cast<std::size_t>(project) % bodies.size()], size(rng)),
                      now - Seconds(recentAge(rng)));
            home.recent.push_back(path);
            if (i < kWithSubagents) {
                const std::string sub = folder + "/" + session + "/subagents/agent-a" + std::to_string(i);
                ClaudeLine side;
                side.sidechain = true;
                writeFile(sub + ".jsonl", claudeUserText(side, now - Seconds(30), "explore"),
                          now - Seconds(i % 2 ? 30 : 300));
                writeFile(sub + ".meta.json", R"({"agentType":"Explore"})", now - Seconds(300));
            }
        } else if (i < kRecent + kAppRecords && (i - kRecent) % 2 == 0) {
            // Quiet for hours but open in the desktop app (see the records below).
            home.openQuiet.insert(path);
            writeFile(path, cutAtLine(bodies[static_cast<std::size_t>(project) % bodies.size()], size(rng)),
                      now - Seconds(3 * 3600));
        } else {
            // Every other transcript is sparse and old, listed by a scan but never read.
            writeSparse(path, size(rng), now - Seconds(oldAge(rng)));
        }
    }
    for (int i = 0; i < kRollouts; ++i) {
        // Each rollout holds 40 turns, 30 s apart from 1400 s to 230 s before now, each with 20
        // KiB of output.
        std::string body = codexSessionMeta(now - Seconds(1500), "019b64e5-" + std::to_string(i), "/home/ana/src/api");
        for (int c = 0; c < 40; ++c) {
            TimePoint t = now - Seconds(1400 - 30.0 * c);
            body += codexEvent(t, "task_started") + codexCall(t, "call_" + std::to_string(c), "shell") +
                    codexOutput(t, "call_" + std::to_string(c), filler(20 * 1024, c)) + codexEvent(t, "task_complete");
        }
        writeFile(root + "/.codex/sessions/2026/12/12/rollout-2026-12-12T10-00-" + std::to_string(i) + ".jsonl", body,
                  now - Seconds(recentAge(rng)));
    }
    for (int i = 0; i < kAppRecords; ++i) {
        // Half lead to recent transcripts, half to quiet ones kept on screen.
        const int index = i % 2 ? i : kRecent + i;
        const std::string session = "0000" + std::to_string(100000 + index) + "-7f3c-4c2b-9d7e-5a1b2c3d4e5f";
        // lastActivityAt is in milliseconds, one minute before now.
        const std::string json = R"({"sessionId":"local_)" + std::to_string(i) + R"(","cliSessionId":")" + session +
                                 R"(","cwd":"/home/ana/src","createdAt":1,"lastActivityAt":)" +
                                 std::to_string(static_cast<long long>(unixSeconds(now) * 1000 - 60000)) +
                                 R"(,"isArchived":false,"title":"Fix checkout","permissionMode":"default"})";
        writeFile(root + "/.config/Claude/claude-code-sessions/acct/ws/local_" + std::to_string(i) + ".json", json,
                  now - Seconds(120));
    }
    return home;
}

// The floor of a walk: every entry's type and modification time, nothing else.
std::size_t walkFloor(int parent, const char* name, std::string& path,
                      const std::function<void(int, const char*, const std::string&, const struct stat&)>& onFile) {
    // Opening relative to the parent's descriptor avoids resolving the full path again; a
    // directory that cannot be opened counts as empty.
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // fdopendir takes over fd, so closedir below closes it as well.
    DIR* dir = ::fdopendir(fd);
    std::size_t entries = 0;
    while (const dirent* e = ::readdir(dir)) {
        // Skips "." and "..", which would otherwise make the walk loop.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW stats links themselves, so a link is counted but neither followed
        // nor read.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Every entry counts, directories included, plus everything beneath each directory.
        ++entries;
        // The path grows by one component per level and is cut back to `mark` after each entry, so
        // one string serves the whole walk.
        const std::size_t mark = path.size();
        path += '/';
        path += e->d_name;
        if (S_ISDIR(st.st_mode)) {
            entries += walkFloor(fd, e->d_name, path, onFile);
        } else if (S_ISREG(st.st_mode)) {
            onFile(fd, e->d_name, path, st);
        }
        path.resize(mark);
    }
    ::closedir(dir);
    return entries;
}

double millisOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy; the index size/2 picks the middle, e.g. index 22, the 23rd of 45, and the
// upper middle on even counts.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // --keep takes effect only with exactly two arguments; anything else builds in a temporary
    // home.
    std::string keep = argc == 3 && std::string(argv[1]) == "--keep" ? argv[2] : "";
    std::optional<TempHome> temp;
    if (keep.empty()) {
        temp.emplace();
    } else {
        // HOME points at DIR before the folders are taken from the environment below.
        fs::create_directories(keep);
        ::setenv("HOME", keep.c_str(), 1);
    }
    const std::string root = keep.empty() ? temp->path() : keep;
    const TimePoint now = currentTime();
    std::printf("building home in %s ...\n", root.c_str());
    Home home = build(root, now);

    // The floors: the same walk, and the walk plus reading the tail of every
    // candidate (recent transcripts and rollouts, and the quiet transcripts that
    // the desktop app keeps open).
    std::size_t entries = 0, candidates = 0;
    // One buffer of kTailBytes is reused for every tail read.
    std::vector<char> buffer(kTailBytes);
    auto readTail = [&](int dirFd, const char* name, off_t size) {
        ++candidates;
        int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
        // Files shorter than the tail are read from the start; a 2 MiB file from 2 MiB −
        // kTailBytes.
        off_t offset = std::max<off_t>(0, size - static_cast<off_t>(kTailBytes));
        if (::pread(fd, buffer.data(), buffer.size(), offset) < 0) std::perror("pread");
        ::close(fd);
    };
    auto floor = [&](bool readTails) {
        // Counters reset on each call, so they describe the last walk only.
        entries = candidates = 0;
        for (const char* sub : {"/.claude/projects", "/.codex/sessions"}) {
            std::string path = root + sub;
            entries += walkFloor(
                AT_FDCWD, path.c_str(), path,
                [&](int dirFd, const char* name, const std::string& file, const struct stat& st) {
                    double modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
                    // A candidate is a .jsonl outside any subagents folder, modified in the last
                    // 1800 s or kept open by the desktop app.
                    bool candidate = (unixSeconds(now) - modified < 1800 || home.openQuiet.contains(file)) &&
                                     file.ends_with(".jsonl") && file.find("/subagents/") == std::string::npos;
                    if (readTails && candidate) readTail(dirFd, name, st.st_size);
                });
        }
    };
    // A first untimed walk with tails warms the caches and counts the candidates.
    floor(true);
    // Saved now because every later floor call resets the counters, and floor(false) never counts
    // candidates.
    const std::size_t candidateCount = candidates;
    // Each figure is the median of rounds that interleave the scan with its floor,
    // so both see the same machine load and cache state.
    const int repeats = 9;
    std::vector<double> walkTimes, walkTailTimes, coldTimes, warmTimes;
    std::size_t agents = 0;
    const AgentFolders folders = AgentFolders::fromEnvironment();
    // One scan before timing makes every later scan by this scanner a warm one.
    TavroScanner scanner(folders);
    scanner.scan(now);
    // Each round times one walk with tails and one cold scan, then five plain walks and five warm
    // scans, giving 9 and 45 samples.
    for (int round = 0; round < repeats; ++round) {
        walkTailTimes.push_back(millisOf([&] { floor(true); }));
        // A new scanner each time keeps these scans cold; agents keeps the count from the last
        // one.
        coldTimes.push_back(millisOf([&] { agents = TavroScanner(folders).scan(now).agents.size(); }));
        for (int i = 0; i < 5; ++i) {
            walkTimes.push_back(millisOf([&] { floor(false); }));
            // A second past the first scan's time, with nothing on disk changed.
            warmTimes.push_back(millisOf([&] { scanner.scan(now + Seconds(1)); }));
        }
    }
    const double walk = median(walkTimes), walkTails = median(walkTailTimes);
    const double cold = median(coldTimes), warm = median(warmTimes);
    ClaudeLine l;
    std::vector<double> appendTimes;
    for (int round = 0; round < repeats; ++round) {
        for (int i = 0; i < 10; ++i) {
            // Round r appends to recent transcripts 7i + r: round 0 uses 0, 7, …, 63; round 8 uses
            // 8 to 71.
            std::FILE* f = std::fopen(home.recent[static_cast<std::size_t>(i * 7 + round)].c_str(), "ab");
            std::string line = claudeAssistant(l, now, {{"late", "Bash"}}, "tool_use");
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
        // Timed right after the ten appends, two seconds on from the base time.
        appendTimes.push_back(millisOf([&] { scanner.scan(now + Seconds(2)); }));
    }
    const double appended = median(appendTimes);

    std::printf("tree: %zu entries, %zu candidate files, %zu agents shown\n", entries, candidateCount, agents);
    std::printf("walk floor (type + mtime of every entry): %8.2f ms\n", walk);
    std::printf("walk + tails floor:                      %8.2f ms\n", walkTails);
    std::printf("cold scan (new scanner):                 %8.2f ms\n", cold);
    std::printf("warm scan (nothing changed):             %8.2f ms\n", warm);
    std::printf("scan after appends to 10 transcripts:    %8.2f ms\n", appended);
    // Each scan is divided by the floor it is compared with, beside the goal for that ratio.
    std::printf("warm / walk floor:         %.2f (goal <= 1.2)\n", warm / walk);
    std::printf("cold / walk + tails floor: %.2f (goal <= 1.5)\n", cold / walkTails);
    return 0;
}
