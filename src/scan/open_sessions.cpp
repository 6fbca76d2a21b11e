#include "scan/open_sessions.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"
#include "scan/file_walk.hpp"

namespace zivav {
namespace {

constexpr double kRecordMaxAge = 28800;  // 8 hours
// A session record is a few hundred bytes; a larger file is not one.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// The Claude Code session behind a desktop-app record, if the record is open,
// recent and names one.
std::optional<std::string> openSessionID(const std::string& text, TimePoint now) {
    auto record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    if (auto it = record.find("isArchived"); it != record.end() && it->is_boolean() && it->get<bool>()) {
        return std::nullopt;
    }
    auto last = record.find("lastActivityAt");
    if (last == record.end() || !last->is_number()) return std::nullopt;
    if (secondsBetween(fromUnixSeconds(last->get<double>() / 1000), now) >= kRecordMaxAge) {
        return std::nullopt;
    }
    for (const char* key : {"lastAssistantCliSessionId", "cliSessionId"}) {
        if (auto it = record.find(key); it != record.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

// A session id names a file inside a project folder: one that could reach
// outside it is not a session id.
bool isFileName(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

OpenClaudeSessions::OpenClaudeSessions(std::string home) : home_(std::move(home)) {}

void OpenClaudeSessions::refresh(TimePoint now) {
    refreshedAt_ = now;
    const std::string appSupport = appSupportDirectory();
    const std::string projects = home_ + "/.claude/projects";
    const std::vector<std::string> projectFolders = listNames(projects).value_or(std::vector<std::string>{});

    std::set<std::string> found;
    for (const std::string& app : listNames(appSupport).value_or(std::vector<std::string>{})) {
        if (!app.starts_with("Claude")) continue;
        walkFiles(appSupport + "/" + app + "/claude-code-sessions", ".json",
                  [&](const std::string& path, const FileStamp& stamp) {
                      const std::string name = std::filesystem::path(path).filename().string();
                      // Old records are skipped before their content is read.
                      if (!name.starts_with("local_") || secondsBetween(stamp.modified, now) >= kRecordMaxAge) {
                          return;
                      }
                      auto text = readSmallRegularFile(path, kMaxRecordBytes);
                      auto id = text ? openSessionID(*text, now) : std::nullopt;
                      if (!id || !isFileName(*id)) return;
                      for (const std::string& folder : projectFolders) {
                          std::string candidate = projects + "/" + folder + "/" + *id + ".jsonl";
                          if (exists(candidate)) {
                              found.insert(std::move(candidate));
                              break;
                          }
                      }
                  },
                  FileLinks::follow);
    }
    transcripts_ = std::move(found);
}

}  // namespace zivav
