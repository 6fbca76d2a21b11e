/*
 * Reads and writes small JSON status records, one per live session. parseLiveStatusRecord turns
 * one record into a LiveStatusRecord. writeHookRecord writes a hook event's record into the
 * private folder that hookStatusFolder names, pruning records of ended processes first.
 * LiveStatusRegistry keeps entries_ by file name with each file's stamp, so relist reads again
 * only changed files. refresh rebuilds live_ from entries_ on each call, keeping only records
 * whose process still runs, and returns a reference that the next refresh overwrites.
 */
#include "scan/live_status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "model/agent.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/user_folders.hpp"

namespace zivav {
namespace {

// When two processes hold the same session, the one that needs the user wins.
int urgency(std::optional<LiveStatus> status) {
    // No status ranks below idle and shell (both 0), so a record that says anything replaces one
    // that says nothing.
    if (!status) return -1;
    switch (*status) {
        case LiveStatus::waiting:
            return 2;
        case LiveStatus::busy:
            return 1;
        default:
            return 0;
    }
}

// Wire names, in the order of the enum.
constexpr std::string_view kStatusRaw[] = {"idle", "busy", "waiting", "shell"};
static_assert(std::size(kStatusRaw) == static_cast<std::size_t>(LiveStatus::shell) + 1);

std::optional<LiveStatus> statusFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kStatusRaw); ++i) {
        // The index of the matching wire name is the enum's value: "waiting" sits at index 2 and
        // gives LiveStatus::waiting, while an unknown name such as "compacting" gives nullopt.
        if (kStatusRaw[i] == raw) return static_cast<LiveStatus>(i);
    }
    return std::nullopt;
}

// Records whose process has ended are of no more use.
void dropEndedRecords(const std::string& folder) {
    auto names = listNames(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        if (!name.ends_with(".json")) continue;
        auto text = readSmallRegularFile(folder + "/" + name, kMaxLiveRecordBytes);
        auto record = text ? parseLiveStatusRecord(*text) : std::nullopt;
        // A file that cannot be read or parsed is removed just like one whose process has ended.
        if (!record || !processIsRunning(record->pid, record->procStart)) ::unlink((folder + "/" + name).c_str());
    }
}

}  // namespace

std::string_view rawValue(LiveStatus status) {
    return kStatusRaw[static_cast<std::size_t>(status)];
}

std::optional<LiveStatusRecord> parseLiveStatusRecord(std::string_view json) {
    // Without exceptions, malformed text parses to a discarded value, which is no object and so is
    // rejected below.
    auto record = nlohmann::json::parse(json, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    auto session = record.find("sessionId");
    auto status = record.find("status");
    auto pid = record.find("pid");
    auto start = record.find("procStart");
    if (session == record.end() || !session->is_string() || pid == record.end() || !pid->is_number_unsigned() ||
        start == record.end()) {
        return std::nullopt;
    }
    LiveStatusRecord out;
    out.sessionId = session->get<std::string>();
    if (out.sessionId.empty()) return std::nullopt;
    // A missing status is allowed, but a present one must be a known string or the whole record is
    // dropped.
    if (status != record.end()) {
        out.status = status->is_string() ? statusFromRaw(status->get<std::string>()) : std::nullopt;
        if (!out.status) return std::nullopt;
    }
    const auto rawPid = pid->get<unsigned long long>();
    // Pids above 0x7fffffff become 0, which the check below rejects, so the narrowing never yields
    // a negative pid.
    out.pid = rawPid <= 0x7fffffffULL ? static_cast<long long>(rawPid) : 0;
    // procStart may be a string or an unsigned number; a number is kept as its decimal text, so
    // both forms end up as the same text.
    if (start->is_string()) {
        out.procStart = start->get<std::string>();
    } else if (start->is_number_unsigned()) {
        out.procStart = std::to_string(start->get<unsigned long long>());
    } else {
        return std::nullopt;
    }
    if (out.pid <= 0 || out.procStart.empty()) return std::nullopt;
    // statusUpdatedAt is tried before updatedAt, and both are milliseconds: 1765540900000 gives
    // 1765540900 seconds. A zero or non-numeric value falls through to the next key.
    for (const char* key : {"statusUpdatedAt", "updatedAt"}) {
        auto at = record.find(key);
        if (at != record.end() && at->is_number() && at->get<double>() > 0) {
            out.said = fromUnixSeconds(at->get<double>() / 1000.0);
            break;
        }
    }
    if (auto tool = record.find("tool"); tool != record.end() && tool->is_string()) out.tool = tool->get<std::string>();
    return out;
}

std::string hookStatusFolder() {
    auto runtime = runtimeDirectory();
    if (!runtime) return {};
    // Private like its parent: made so, or made so again.
    const std::string folder = *runtime + "/live";
    return privateFolder(folder) ? std::string() : folder;
}

bool writeHookRecord(const std::string& folder, const HookEvent& event, long long pid, TimePoint now) {
    // EEXIST is no failure here, since the folder already being there is enough.
    if (folder.empty() || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) return false;
    // Pruning runs on every write, before this record is touched, so records of closed sessions do
    // not pile up.
    dropEndedRecords(folder);
    const std::string path = folder + "/" + event.tool + "-" + event.session + ".json";
    // Removing succeeds when the record is gone or was never written.
    if (event.ended) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!event.status || pid <= 0) return false;
    std::string start = processStartTime(pid);
    if (start.empty()) start.push_back('0');  // where the system tells no start time, the pid alone is checked
    const nlohmann::json record = {{"tool", event.tool},
                                   {"sessionId", event.session},
                                   {"cwd", event.cwd},
                                   {"status", rawValue(*event.status)},
                                   {"pid", pid},
                                   {"procStart", start},
                                   {"updatedAt", static_cast<long long>(unixSeconds(now) * 1000.0)}};
    return writePrivateFileAtomically(path, record.dump());
}

LiveStatusRegistry::LiveStatusRegistry(std::string folder) : folder_(std::move(folder)) {}

void LiveStatusRegistry::relist() {
    std::unordered_set<std::string> listed;
    listEntries(folder_, [&](std::string_view name, const FileStamp& stamp) {
        if (!name.ends_with(".json")) return;
        std::string key(name);
        auto it = entries_.find(key);
        // A new file or a changed stamp leads to a fresh read, while an unchanged one keeps its
        // earlier parse, even a failed parse stored as nullopt.
        if (it == entries_.end() || it->second.stamp != stamp) {
            // Only records of this user's own: another's (in a folder made writable) prove nothing.
            const SmallFile file = readSmallFile(folder_ + "/" + key, kMaxLiveRecordBytes);
            const bool ours = file.text && file.owner == static_cast<long long>(::getuid());
            entries_.insert_or_assign(key, Entry{stamp, ours ? parseLiveStatusRecord(*file.text) : std::nullopt});
        }
        listed.insert(std::move(key));
    });
    // Entries whose files no longer appear in the listing are dropped.
    std::erase_if(entries_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

const std::unordered_map<std::string, LiveWord>& LiveStatusRegistry::refresh(bool folderUnchanged) {
    // With folderUnchanged, the listing is skipped and every entry keeps its previous parse.
    if (!folderUnchanged) relist();
    // A process can end, and its pid be reused, without its record changing: ask every scan.
    live_.clear();
    for (const auto& [name, entry] : entries_) {
        const auto& record = entry.record;
        if (!record || !processIsRunning(record->pid, record->procStart)) continue;
        std::string key = record->sessionId;
        if (!record->tool.empty()) {
            auto source = agentSourceFromRaw(record->tool);
            if (!source) continue;  // no tool this program shows
            // Hook records are keyed through agentKey, for example "gemini:g-1". Claude Code's own
            // records carry no tool and are keyed by the bare session id.
            key = agentKey(*source, record->sessionId);
        }
        LiveWord word{record->status, record->said};
        // A hook says "waiting" at a permission prompt, and no event follows
        // the person's yes: a command the tool runs since shows it answered.
        if (!record->tool.empty() && word.status == LiveStatus::waiting && runsShellChild(record->pid)) {
            word.status = LiveStatus::busy;
        }
        auto [it, added] = live_.try_emplace(std::move(key), word);
        // When two records share a key, the more urgent one wins: waiting beats busy, and busy
        // beats idle. On a tie the first one met stays, and that order follows the unordered_map.
        if (!added && urgency(word.status) > urgency(it->second.status)) it->second = word;
    }
    return live_;
}

}  // namespace zivav
