/*
 * Checks the record rules of OpenClaudeSessions against a temporary home, and how the scanner
 * schedules refreshes of it. Each rule case writes one record and expects either one transcript or
 * nothing. Further tests cover folder names, linked records, a session id present in two project
 * folders, the 30-second interval without file events, and reads within a second when records are
 * written under watched folders.
 */
#include "scan/open_sessions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/user_folders.hpp"
#include "scan/scanner.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::setModified;
using testing::TempHome;

// A fixed instant, so every age below is an exact offset from it.
const TimePoint kNow = fromUnixSeconds(1785000000.0);
TimePoint ago(double seconds) {
    return kNow - Seconds(seconds);
}

// Whole milliseconds since the epoch, the unit the records' lastActivityAt uses.
std::string millis(TimePoint t) {
    return std::to_string(static_cast<long long>(unixSeconds(t) * 1000));
}

class OpenSessions : public ::testing::Test {
  protected:
    std::string transcript(const std::string& folder, const std::string& id) {
        return home_.write(".claude/projects/" + folder + "/" + id + ".jsonl", "{}\n");
    }
    // Records go under .config of the temporary home, which these tests use as the app-support
    // folder; the file time is set relative to kNow, 60 s old by default, well inside the 8-hour
    // limit.
    std::string record(const std::string& rel, const std::string& json, double modifiedAgo = 60) {
        std::string path = home_.write(".config/" + rel, json);
        setModified(path, ago(modifiedAgo));
        return path;
    }
    // A new tracker each call, so no cached entries carry over between cases.
    std::set<std::string> refreshed() {
        OpenClaudeSessions open(home_.path(), defaultAppSupportDirectory(home_.path()));
        open.refresh(kNow);
        EXPECT_EQ(open.refreshedAt(), kNow);
        return open.transcripts();
    }
    TempHome home_;
};

TEST_F(OpenSessions, RecordRules) {
    struct Case {
        const char* name;
        std::string file;
        std::string json;
        double modifiedAgo;
        bool found;
    };
    // One hour before kNow: inside the 8-hour limit.
    const std::string recent = millis(ago(3600));
    // Each case differs from "plain" in one respect. A non-boolean isArchived and a non-string
    // preferred id are ignored rather than rejecting the record; activity given as a string, a
    // name without local_, or an upper-case extension excludes it; activity in the future still
    // counts.
    const Case cases[] = {
        {"plain", "local_1.json", R"({"cliSessionId":"s1","lastActivityAt":)" + recent + "}", 3600, true},
        {"app folder with suffix", "", "", 0, true},
        {"modified 9 h ago", "local_1.json", R"({"cliSessionId":"s1","lastActivityAt":)" + recent + "}", 9 * 3600,
         false},
        {"activity 9 h ago", "local_1.json", R"({"cliSessionId":"s1","lastActivityAt":)" + millis(ago(9 * 3600)) + "}",
         60, false},
        {"activity in the future", "local_1.json",
         R"({"cliSessionId":"s1","lastActivityAt":)" + millis(kNow + Seconds(99)) + "}", 60, true},
        {"archived", "local_1.json", R"({"isArchived":true,"cliSessionId":"s1","lastActivityAt":)" + recent + "}", 60,
         false},
        {"archived not boolean", "local_1.json",
         R"({"isArchived":"true","cliSessionId":"s1","lastActivityAt":)" + recent + "}", 60, true},
        {"activity as string", "local_1.json", R"({"cliSessionId":"s1","lastActivityAt":")" + recent + "\"}", 60,
         false},
        {"no id", "local_1.json", R"({"lastActivityAt":)" + recent + "}", 60, false},
        {"preferred id", "local_1.json",
         R"({"lastAssistantCliSessionId":"s2","cliSessionId":"s1","lastActivityAt":)" + recent + "}", 60, true},
        {"preferred id not string", "local_1.json",
         R"({"lastAssistantCliSessionId":5,"cliSessionId":"s1","lastActivityAt":)" + recent + "}", 60, true},
        {"name without local_", "remote_1.json", R"({"cliSessionId":"s1","lastActivityAt":)" + recent + "}", 60, false},
        {"capital extension", "local_1.JSON", R"({"cliSessionId":"s1","lastActivityAt":)" + recent + "}", 60, false},
        {"not an object", "local_1.json", "[1]", 60, false},
        {"not json", "local_1.json", "{", 60, false},
        {"unknown session", "local_1.json", R"({"cliSessionId":"nope","lastActivityAt":)" + recent + "}", 60, false},
    };
    for (const auto& c : cases) {
        // Records are wiped each round so only this case's record is seen; transcripts stay, and
        // s1's is rewritten.
        std::filesystem::remove_all(home_.path() + "/.config");
        std::string expected = transcript("-p", "s1");
        if (c.file.empty()) {  // the folder name only has to begin with "Claude"
            record("Claude-3p/claude-code-sessions/x/local_9.json",
                   R"({"cliSessionId":"s1","lastActivityAt":)" + recent + "}");
        } else {
            // Nested two levels below the records folder, so the walk has to descend into
            // subfolders.
            record("Claude/claude-code-sessions/acct/ws/" + c.file, c.json, c.modifiedAgo);
        }
        // Only this case expects s2's transcript, since lastAssistantCliSessionId is preferred
        // over cliSessionId.
        if (c.name == std::string("preferred id")) expected = transcript("-p", "s2");
        EXPECT_EQ(refreshed(), c.found ? std::set<std::string>{expected} : std::set<std::string>{}) << c.name;
    }
}

TEST_F(OpenSessions, NoAppFolderMeansNothingOpen) {
    transcript("-p", "s1");
    // The record is current, but its folder's name does not begin with Claude, so it is never
    // listed.
    record("Other/claude-code-sessions/local_1.json", R"({"cliSessionId":"s1","lastActivityAt":)" + millis(kNow) + "}");
    EXPECT_TRUE(refreshed().empty());
}

TEST_F(OpenSessions, SymlinkedRecordsAreFollowedToRegularFilesOnly) {
    const std::string expected = transcript("-p", "s1");
    const std::string real =
        home_.write("elsewhere/record.json", R"({"cliSessionId":"s1","lastActivityAt":)" + millis(kNow) + "}");
    const std::string folder = home_.path() + "/.config/Claude/claude-code-sessions/acct";
    std::filesystem::create_directories(folder);
    // Three links: to a regular record file, to a folder, and to a missing file; only the first
    // should yield a session.
    std::filesystem::create_symlink(real, folder + "/local_1.json");
    std::filesystem::create_directory_symlink(home_.path() + "/elsewhere", folder + "/local_2.json");
    std::filesystem::create_symlink(home_.path() + "/missing.json", folder + "/local_3.json");
    EXPECT_EQ(refreshed(), std::set<std::string>{expected});
}

TEST_F(OpenSessions, FirstProjectFolderInListingOrderWins) {
    transcript("-one", "dup");
    transcript("-two", "dup");
    record("Claude/claude-code-sessions/local_1.json",
           R"({"cliSessionId":"dup","lastActivityAt":)" + millis(kNow) + "}");
    std::string first;
    // Takes the directory iterator's first entry as the listing order the tracker also sees.
    for (const auto& e : std::filesystem::directory_iterator(home_.path() + "/.claude/projects")) {
        first = e.path().string() + "/dup.jsonl";
        break;
    }
    EXPECT_EQ(refreshed(), std::set<std::string>{first});
}

TEST_F(OpenSessions, ScannerRefreshesAtMostEvery30Seconds) {
    transcript("-p", "s1");
    TavroScanner scanner(home_.folders(), Discovery::walk);  // no file events: time alone tells
    scanner.scan(kNow);                                      // first scan always refreshes: nothing open yet
    record("Claude/claude-code-sessions/local_1.json",
           R"({"cliSessionId":"s1","lastActivityAt":)" + millis(kNow) + "}");
    // The transcript's own activity is older than the activity window, so it is
    // shown only once the tracker has seen the record.
    setModified(home_.path() + "/.claude/projects/-p/s1.jsonl", ago(5000));
    std::string path = home_.write(".claude/projects/-p/s1.jsonl",
                                   R"({"type":"user","timestamp":"2026-01-01T00:00:00Z","message":{"content":"x"}})"
                                   "\n");
    // 20 s after the first refresh: under 30 s, so the new record is not read yet.
    EXPECT_TRUE(scanner.scan(kNow + Seconds(20)).agents.empty());
    EXPECT_TRUE(scanner.scan(kNow + Seconds(30)).agents.empty());  // exactly 30 s: no refresh
    // 31 s: the tracker refreshes, sees the record, and the session is shown.
    EXPECT_EQ(scanner.scan(kNow + Seconds(31)).agents.size(), 1u);
    // Off and on again within 30 s of the last refresh: the old set is used.
    scanner.setIncludeOpenAppSessions(false);
    EXPECT_TRUE(scanner.scan(kNow + Seconds(32)).agents.empty());
    // Records removed while off; turning it back on at 40 s is only 9 s after the refresh at 31 s,
    // so the old set still shows the session.
    std::filesystem::remove_all(home_.path() + "/.config");
    scanner.setIncludeOpenAppSessions(true);
    EXPECT_EQ(scanner.scan(kNow + Seconds(40)).agents.size(), 1u);
    // 62 s is 31 s after the last refresh: a new one finds no records and the session goes.
    EXPECT_TRUE(scanner.scan(kNow + Seconds(62)).agents.empty());
}

// With file events on the records' folders, a session the app opens shows
// at the next scan a second on, not 30 seconds later.
TEST_F(OpenSessions, ScannerReadsRecordsAsSoonAsTheyAreWritten) {
    transcript("-p", "s1");
    setModified(home_.path() + "/.claude/projects/-p/s1.jsonl", ago(5000));
    home_.write(".claude/projects/-p/s1.jsonl",
                R"({"type":"user","timestamp":"2026-01-01T00:00:00Z","message":{"content":"x"}})"
                "\n");
    // Set again because the write above moved the modification time forward.
    setModified(home_.path() + "/.claude/projects/-p/s1.jsonl", ago(5000));
    // The record folder exists before the scanner starts, so it is watched from the first scan.
    std::filesystem::create_directories(home_.path() + "/.config/Claude/claude-code-sessions/acct");
    TavroScanner scanner(home_.folders());
    ASSERT_TRUE(scanner.scan(kNow).agents.empty());
    ASSERT_TRUE(scanner.watchingFiles());
    record("Claude/claude-code-sessions/acct/local_1.json",
           R"({"cliSessionId":"s1","lastActivityAt":)" + millis(kNow) + "}");
    EXPECT_TRUE(scanner.scan(kNow + Seconds(0.5)).agents.empty());  // at most once a second
    // One second after the first scan, the written record is read.
    EXPECT_EQ(scanner.scan(kNow + Seconds(1)).agents.size(), 1u);
    // Archived in the app: gone at the next scan too.
    record("Claude/claude-code-sessions/acct/local_1.json",
           R"({"cliSessionId":"s1","isArchived":true,"lastActivityAt":)" + millis(kNow) + "}");
    // Rewriting the record as archived drops the session at the next scan.
    EXPECT_TRUE(scanner.scan(kNow + Seconds(2)).agents.empty());
    // Nothing written: nothing read, however many scans.
    EXPECT_TRUE(scanner.scan(kNow + Seconds(3)).agents.empty());
}

}  // namespace
}  // namespace zivav
