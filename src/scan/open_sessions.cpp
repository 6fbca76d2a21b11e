/*
 * Tracks which session transcripts the desktop app's recent, unarchived records name.
 * recordFolders lists each "claude-code-sessions" folder under the app-support folder. refresh
 * walks them for local_*.json files and keeps the cached entry of any file whose stamp is
 * unchanged. It reads and parses each new or changed record at most once, and only while its file
 * is under eight hours old. A record counts when it parses, is not archived, has recent activity
 * and an id that is a plain file name. That id is looked up as <id>.jsonl in the project folders
 * under home, and the earliest time a counting record ages out becomes expiresAt.
 */
#include "scan/open_sessions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace zivav {
namespace {

// One age limit, in seconds, applied both to a record file's modification time and to the activity
// time stored in it; failing either excludes the record.
constexpr double kRecordMaxAge = 28800;  // 8 hours
// A session record is a few hundred bytes; a larger file is not one.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// A session id names a file inside a project folder: one that could reach
// outside it is not a session id.
bool isFileName(const std::string& id) {
    // Rejects empty, ".", "..", any slash and any NUL, so joining the id into
    // projects/<folder>/<id>.jsonl names a file inside that folder.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// Uses stat, so a link is true only when what it leads to exists.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Uses lstat: true for the link itself, whether or not what it leads to exists.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

OpenClaudeSessions::OpenClaudeSessions(std::string home, std::string appSupport)
    : home_(std::move(home)), appSupport_(std::move(appSupport)) {}

std::optional<OpenClaudeSessions::Record> OpenClaudeSessions::parseRecord(const std::string& text) {
    // Parsing without exceptions yields a discarded value on bad JSON, which fails the object
    // check, so malformed text and non-object JSON both give nullopt.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    Record record;
    if (auto it = json.find("isArchived"); it != json.end() && it->is_boolean()) record.archived = it->get<bool>();
    if (auto it = json.find("lastActivityAt"); it != json.end() && it->is_number()) {
        record.lastActivityMs = it->get<double>();
    }
    // The first key holding a string wins: a non-string lastAssistantCliSessionId falls through to
    // cliSessionId.
    for (const char* key : {"lastAssistantCliSessionId", "cliSessionId"}) {
        if (auto it = json.find(key); it != json.end() && it->is_string()) {
            record.sessionId = it->get<std::string>();
            break;
        }
    }
    return record;
}

std::vector<std::string> OpenClaudeSessions::recordFolders() const {
    const std::string& appSupport = appSupport_;
    // The app's usual folder is listed before it exists, so that file events
    // see it made (an app installed after this program started).
    std::vector<std::string> folders = {appSupport + "/Claude/claude-code-sessions"};
    for (const std::string& app : listNames(appSupport).value_or(std::vector<std::string>{})) {
        // "Claude" itself is already first in the list; this adds each other folder whose name
        // begins with it. An unlistable appSupport adds nothing.
        if (app.starts_with("Claude") && app != "Claude")
            folders.push_back(appSupport + "/" + app + "/claude-code-sessions");
    }
    // Sorted so the folder order does not depend on listing order.
    std::sort(folders.begin(), folders.end());
    return folders;
}

void OpenClaudeSessions::refresh(TimePoint now, bool recordsUnchanged) {
    refreshedAt_ = now;
    if (!recordsUnchanged) {
        std::map<std::string, Entry> listed;
        for (const std::string& folder : recordFolders()) {
            walkFiles(
                folder, ".json",
                [&](const std::string& path, const FileStamp& stamp) {
                    // Only files named local_*.json are records; other files in these folders are
                    // skipped.
                    if (!std::filesystem::path(path).filename().string().starts_with("local_")) return;
                    auto known = records_.find(path);
                    // An unchanged stamp keeps the old entry, with its link flag and parsed
                    // record, so the file is not read again. extract moves the node out of
                    // records_, and whatever remains there after the walk has vanished and is
                    // dropped by the move below.
                    if (known != records_.end() && known->second.stamp == stamp) {
                        listed.insert(records_.extract(known));
                    } else {
                        // New or changed files start unread; the link flag comes from lstat on the
                        // listed path.
                        listed.emplace(path, Entry{stamp, isLink(path), false, std::nullopt});
                    }
                },
                FileLinks::follow);
        }
        records_ = std::move(listed);
        // This count is what eventsCanTell checks.
        linkedRecords_ = std::count_if(records_.begin(), records_.end(), [](const auto& r) { return r.second.linked; });
    }

    const std::string projects = home_ + "/.claude/projects";
    std::optional<std::vector<std::string>> projectFolders;
    std::set<std::string> found;
    // With no counting record the expiry stays at the far future.
    expiresAt_ = kDistantFuture;
    for (auto& [path, entry] : records_) {
        // Old records are skipped before their content is read.
        if (secondsBetween(entry.stamp.modified, now) >= kRecordMaxAge) continue;
        // Read once per stamp: a read that fails or does not parse leaves record empty, and the
        // entry is still marked read.
        if (!entry.read) {
            auto text = readSmallRegularFile(path, kMaxRecordBytes);
            if (text) entry.record = parseRecord(*text);
            entry.read = true;
        }
        const auto& record = entry.record;
        // lastActivityAt is in milliseconds, hence the division. A time in the future gives a
        // negative age and still counts.
        if (!record || record->archived || !record->lastActivityMs ||
            secondsBetween(fromUnixSeconds(*record->lastActivityMs / 1000), now) >= kRecordMaxAge ||
            !record->sessionId || !isFileName(*record->sessionId)) {
            continue;
        }
        // The record stops counting when the earlier of its two times reaches the limit. Example:
        // modified 60 s ago, activity 3600 s ago, so it expires 28800 − 3600 = 25200 s after now.
        const TimePoint counted = std::min(entry.stamp.modified, fromUnixSeconds(*record->lastActivityMs / 1000));
        expiresAt_ = std::min(expiresAt_, counted + Seconds(kRecordMaxAge));
        // Project folders are listed at most once per refresh, and only if some record counts.
        if (!projectFolders) projectFolders = listNames(projects).value_or(std::vector<std::string>{});
        // The first folder, in listNames order, holding <id>.jsonl wins; a record whose transcript
        // exists nowhere adds nothing.
        for (const std::string& folder : *projectFolders) {
            std::string candidate = projects + "/" + folder + "/" + *record->sessionId + ".jsonl";
            if (exists(candidate)) {
                found.insert(std::move(candidate));
                break;
            }
        }
    }
    transcripts_ = std::move(found);
}

}  // namespace zivav
