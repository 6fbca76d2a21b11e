// Claude Code's live status: each running interactive process keeps a small
// record in ~/.claude/sessions/<pid>.json with its session id and whether it
// is busy, idle, or waiting for the user (a permission prompt or a question
// on screen), which the transcript shows only after the user answers.
// `zivav-areri hook` writes records of the same shape for the other tools;
// their writer is here beside their reader. The format is undocumented:
// anything unexpected is skipped silently. One thread at a time per registry.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/time.hpp"
#include "scan/file_walk.hpp"

namespace zivav {

// DO NOT REORDER: the order of the table of raw values in live_status.cpp.
enum class LiveStatus { idle, busy, waiting, shell };
std::string_view rawValue(LiveStatus status);

// What a tool said of a session, and when it said it (where its record tells).
// No status: the process runs but says nothing of its state (a session the
// agent SDK drives).
struct LiveWord {
    std::optional<LiveStatus> status;
    std::optional<TimePoint> said;
    bool operator==(const LiveWord&) const = default;
};

// A record is a few hundred bytes; anything much larger is not one.
inline constexpr std::size_t kMaxLiveRecordBytes = 64 * 1024;

// A record that counts: a string sessionId, a pid and the process's start
// time (procStart, a decimal string or number); its status, if it has one,
// a known string.
struct LiveStatusRecord {
    std::string sessionId;
    std::string tool;  // "" for Claude Code's own records; the hook command's name the tool
    std::optional<LiveStatus> status;
    long long pid = 0;
    std::string procStart;
    std::optional<TimePoint> said;  // statusUpdatedAt, else updatedAt
    bool operator==(const LiveStatusRecord&) const = default;
};

std::optional<LiveStatusRecord> parseLiveStatusRecord(std::string_view json);

// Where `zivav-areri hook` keeps the records it writes for other tools
// (<runtime folder>/live/<tool>-<session>.json); "" when there is no private
// runtime folder.
std::string hookStatusFolder();

// What one hook event says about its session. `status` empty: the event says
// nothing of it. `ended`: the session is over (its record goes).
struct HookEvent {
    std::string tool;
    std::string session;
    std::string cwd;
    std::optional<LiveStatus> status;
    bool ended = false;
};

// Writes (or, for an ended session, removes) the record of `event` in
// `folder` (<tool>-<session>.json), for the tool's process `pid`; drops
// records whose process is gone. The session id must already be safe in a
// file name.
bool writeHookRecord(const std::string& folder, const HookEvent& event, long long pid, TimePoint now);

class LiveStatusRegistry {
  public:
    explicit LiveStatusRegistry(std::string folder);  // ~/.claude/sessions

    // Lists the folder once (unless file events saw nothing change in it:
    // `folderUnchanged`), reads again only the records whose stamp changed,
    // and keeps those whose process still runs (and is still the same process).
    // Session id (for another tool's record, "<tool>:<session id>", its agent's id) -> its word.
    const std::unordered_map<std::string, LiveWord>& refresh(bool folderUnchanged = false);

    const std::string& folder() const { return folder_; }

  private:
    struct Entry {
        FileStamp stamp;
        std::optional<LiveStatusRecord> record;
    };

    void relist();

    std::string folder_;
    std::unordered_map<std::string, Entry> entries_;  // by file name
    std::unordered_map<std::string, LiveWord> live_;
};

}  // namespace zivav
