#include "scan/scanner.hpp"
#include "scan/session_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;
namespace fs = std::filesystem;

const TimePoint kNow = fromUnixSeconds(1785000000.0);
TimePoint ago(double seconds) {
    return kNow - Seconds(seconds);
}

TEST(ParseInParallel, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) files.push_back("f" + std::to_string(i));
    auto parse = [](const std::string& file) {
        ParsedSession p;
        p.id = file;
        return std::optional(p);
    };
    for (int startable : {0, 1}) {
        int started = 0;
        auto start = [&](std::function<void()> work) {
            if (started >= startable)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::jthread(std::move(work));
        };
        auto results = parseInParallel(files, parse, start);
        ASSERT_EQ(results.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(results[i]->id, files[i]);
    }
}

class Scanner : public ::testing::Test {
  protected:
    // A transcript whose last record is `activityAgo` old, written `modifiedAgo` ago.
    std::string transcript(const std::string& rel, double activityAgo, double modifiedAgo,
                           std::string_view stop = "end_turn") {
        ClaudeLine l;
        l.cwd = "/nonexistent-zz/src/" + fs::path(rel).parent_path().filename().string();
        std::string path = home_.write(".claude/projects/" + rel, claudeUserText(l, ago(activityAgo + 5), "go") +
                                                                      claudeAssistant(l, ago(activityAgo), {}, stop));
        setModified(path, ago(modifiedAgo));
        return path;
    }
    std::vector<std::string> ids(const TavroSnapshot& s) {
        std::vector<std::string> out;
        for (const auto& a : s.agents) out.push_back(a.id);
        return out;
    }
    TempHome home_;
};

TEST_F(Scanner, CandidateAndActivityWindows) {
    transcript("-a/recent.jsonl", 60, 60);
    transcript("-a/quiet.jsonl", 31 * 60, 29 * 60);  // listed and parsed, not shown
    transcript("-a/old.jsonl", 60, 31 * 60);         // not even listed
    home_.write(".claude/projects/-a/notes.txt", "x");
    TavroScanner scanner(home_.folders());
    TavroSnapshot s = scanner.scan(kNow);
    EXPECT_EQ(s.generatedAt, kNow);
    EXPECT_EQ(ids(s), std::vector<std::string>{"claude:recent"});
    EXPECT_EQ(s.agents[0].state, AgentState::waiting);
}

TEST_F(Scanner, CacheReusesUnchangedFilesAndReparsesAnyOtherVersion) {
    std::string path = transcript("-a/s.jsonl", 60, 60);
    home_.claudeRuns("s");
    TavroScanner scanner(home_.folders());
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::waiting);
    // Bytes that landed after the modification time was set (a large append):
    // the size tells, and the file is parsed again.
    ClaudeLine l;
    home_.append(".claude/projects/-a/s.jsonl", claudeAssistant(l, ago(1), {{"q", "AskUserQuestion"}}, "tool_use"));
    setModified(path, ago(60));
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::needsYou);
    // A file replaced by another of the same size and time: the inode tells.
    const std::string content = readFile(path);
    std::string replaced = content;
    replaced.replace(replaced.find("AskUserQuestion"), 15, "ExitPlanMod_xyz");
    home_.write(".claude/projects/-a/s.jsonl.new", replaced);
    std::filesystem::rename(path + ".new", path);
    setModified(path, ago(60));
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::working);
    // Same size, same inode, a modification time that moved backwards: parsed again.
    home_.write(".claude/projects/-a/s.jsonl", content);
    setModified(path, ago(70));
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::needsYou);
    // Once the file leaves the candidates its cache entry is dropped: a later
    // return with the old time is parsed afresh.
    setModified(path, ago(3600));
    EXPECT_TRUE(scanner.scan(kNow).agents.empty());
    home_.write(".claude/projects/-a/s.jsonl", claudeUserText(l, ago(2), "again"));
    setModified(path, ago(70));
    EXPECT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::working);
}

// A write reported by a file event is read even when the file keeps its size
// and modification time (rewritten in place, the time set back).
TEST_F(Scanner, AWriteTheEventsReportIsReadWhateverTheStamp) {
    ClaudeLine l;
    const std::string path =
        home_.write(".claude/projects/-a/s.jsonl", claudeAssistant(l, ago(1), {{"q", "AskUserQuestion"}}, "tool_use"));
    setModified(path, ago(60));
    home_.claudeRuns("s");
    TavroScanner scanner(home_.folders());
    ASSERT_EQ(scanner.scan(kNow).agents.at(0).state, AgentState::needsYou);
    ASSERT_TRUE(scanner.watchingFiles());
    std::string content = readFile(path);
    content.replace(content.find("AskUserQuestion"), 15, "ExitPlanMod_xyz");
    {
        std::fstream inPlace(path, std::ios::in | std::ios::out | std::ios::binary);  // no truncation: same inode
        inPlace << content;
    }
    setModified(path, ago(60));
    ASSERT_EQ(fs::file_size(path), content.size());
    EXPECT_EQ(scanner.scan(kNow + Seconds(1)).agents.at(0).state, AgentState::working);
}

// A huge result and then small records that are no message, seen while the
// file grows: the agent stays on screen, working.
TEST_F(Scanner, AGrowingFileWithAHugeLastMessageKeepsItsAgent) {
    ClaudeLine l;
    const std::string rel = ".claude/projects/-a/big.jsonl";
    home_.write(rel, claudeUserText(l, ago(10), "read it") + claudeAssistant(l, ago(9), {{"r", "Read"}}, "tool_use"));
    home_.claudeRuns("big");
    TavroScanner scanner(home_.folders());
    ASSERT_EQ(scanner.scan(kNow).agents.size(), 1u);
    home_.append(rel, claudeToolResults(l, ago(8), {{"r", filler(900 * 1024, 5)}}));
    ASSERT_EQ(scanner.scan(kNow + Seconds(1)).agents.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        home_.append(rel, claudeAttachment(l, ago(7)) + claudeFileHistorySnapshot(ago(7)));
        TavroSnapshot s = scanner.scan(kNow + Seconds(2 + i));
        ASSERT_EQ(s.agents.size(), 1u) << i;
        EXPECT_EQ(s.agents[0].state, AgentState::working);
        EXPECT_EQ(s.agents[0].lastActivity, ago(8));
    }
}

TEST_F(Scanner, SubagentsCountOnlyWhileRecentlyWritten) {
    transcript("-a/abc.jsonl", 200, 200);
    std::string sub = home_.write(".claude/projects/-a/abc/subagents/agent-1.jsonl",
                                  claudeUserText(ClaudeLine{.sidechain = true}, ago(30), "sub"));
    std::string meta = home_.write(".claude/projects/-a/abc/subagents/agent-1.meta.json", "{}");
    // The meta file beside a subagent's transcript is no second subagent.
    setModified(sub, ago(30));
    setModified(meta, ago(30));
    home_.claudeRuns("abc");
    TavroScanner scanner(home_.folders());
    TavroSnapshot s = scanner.scan(kNow);
    ASSERT_EQ(ids(s), std::vector<std::string>{"claude:abc"});  // never an agent of its own
    EXPECT_EQ(s.agents[0].subagents, 1);
    EXPECT_EQ(s.agents[0].state, AgentState::working);
    s = scanner.scan(kNow + Seconds(31));
    EXPECT_EQ(s.agents[0].subagents, 0);
    EXPECT_EQ(s.agents[0].state, AgentState::waiting);
}

// Claude Code's background subagent (the Agent tool) runs from its launch
// until the transcript shows it done, whatever its file's time says.
TEST_F(Scanner, ABackgroundSubagentRunsUntilItsCompletionShows) {
    ClaudeLine l;
    const std::string rel = ".claude/projects/-a/abc.jsonl";
    home_.write(rel, claudeUserText(l, ago(100), "review the cart") +
                         claudeAssistant(l, ago(99), {{"a1", "Agent"}}, "tool_use") +
                         claudeToolResults(l, ago(98),
                                           {{"a1",
                                             "Async agent launched successfully. (This tool result is internal "
                                             "metadata.)\nagentId: ab12cd\noutput_file: /tmp/ab12cd.output"}}) +
                         claudeAssistant(l, ago(97), {}, "end_turn") + claudeTurnDuration(l, ago(97), 1));
    const std::string sub = home_.write(".claude/projects/-a/abc/subagents/agent-ab12cd.jsonl",
                                        claudeUserText(ClaudeLine{.sidechain = true}, ago(5), "review"));
    setModified(sub, ago(5));
    home_.claudeRuns("abc");
    TavroScanner scanner(home_.folders());
    TavroSnapshot s = scanner.scan(kNow);
    EXPECT_EQ(s.agents.at(0).subagents, 1);
    EXPECT_EQ(s.agents.at(0).state, AgentState::working);

    // It finished: the notification, the model's report, a turn end with none pending.
    home_.append(rel, claudeQueueOperation(l, ago(4), taskNotification("ab12cd", "completed")) +
                          claudeUserText(l, ago(4), taskNotification("ab12cd", "completed")) +
                          claudeAssistant(l, ago(3), {}, "end_turn") + claudeTurnDuration(l, ago(3), 0));
    s = scanner.scan(kNow + Seconds(1));
    EXPECT_EQ(s.agents.at(0).subagents, 0);
    EXPECT_EQ(s.agents.at(0).state, AgentState::waiting);
}

// A rollout cut and written again under the same inode, grown past its old
// size before the scan saw it: its first line is another session's.
TEST_F(Scanner, ARolloutWrittenAgainInPlaceIsReadFromItsFirstLine) {
    const std::string rel = ".codex/sessions/2026/12/12/rollout-2026-12-12T10-00-00-019b.jsonl";
    const std::string path = home_.write(
        rel, codexSessionMeta(ago(100), "019b-first", "/nonexistent-zz/api") + codexCall(ago(10), "c", "shell"));
    TavroScanner scanner(home_.folders(), Discovery::walk);
    EXPECT_EQ(ids(scanner.scan(kNow)), std::vector<std::string>{"codex:019b-first"});
    {
        std::fstream inPlace(path, std::ios::in | std::ios::out | std::ios::binary);  // the same inode
        inPlace << codexSessionMeta(ago(50), "019b-again", "/nonexistent-zz/web") + codexCall(ago(5), "c", "shell") +
                       codexCall(ago(4), "d", "shell");
    }
    const TavroSnapshot s = scanner.scan(kNow + Seconds(1));
    EXPECT_EQ(ids(s), std::vector<std::string>{"codex:019b-again"});
    EXPECT_EQ(s.agents.at(0).project, "web");
}

TEST_F(Scanner, SortedByStartStableForTies) {
    // Creation times are the file system's: control the order through Codex
    // rollouts, whose start is their first line's time stamp.
    auto rollout = [&](const std::string& name, double startedAgo, const std::string& id) {
        std::string path =
            home_.write(".codex/sessions/2026/07/25/" + name,
                        codexSessionMeta(ago(startedAgo), id, "/nonexistent-zz/x") + codexCall(ago(10), "c", "shell"));
        setModified(path, ago(10));
    };
    rollout("rollout-b.jsonl", 100, "late");
    rollout("rollout-a.jsonl", 500, "early");
    rollout("rollout-c.jsonl", 100, "late2");
    TavroScanner scanner(home_.folders());
    std::vector<std::string> got = ids(scanner.scan(kNow));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "codex:early");
    // The two ties keep the walk's order, whatever it is.
    std::vector<std::string> walkOrder;
    for (const auto& entry : fs::directory_iterator(home_.path() + "/.codex/sessions/2026/07/25")) {
        std::string n = entry.path().filename().string();
        if (n != "rollout-a.jsonl") walkOrder.push_back(n == "rollout-b.jsonl" ? "codex:late" : "codex:late2");
    }
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), walkOrder);
}

TEST_F(Scanner, DesktopAppSessionsStayOnScreenWhileTheSettingIsOn) {
    std::string path = transcript("-a/7f3c.jsonl", 3 * 3600, 3 * 3600);
    home_.write(".config/Claude/claude-code-sessions/acct/ws/local_1.json",
                R"({"cliSessionId":"7f3c","lastActivityAt":)" +
                    std::to_string(static_cast<long long>(unixSeconds(ago(60)) * 1000)) + "}");
    TavroScanner scanner(home_.folders());
    TavroSnapshot s = scanner.scan(kNow);
    ASSERT_EQ(ids(s), std::vector<std::string>{"claude:7f3c"});
    EXPECT_EQ(s.agents[0].state, AgentState::idle);
    scanner.setIncludeOpenAppSessions(false);
    EXPECT_TRUE(scanner.scan(kNow + Seconds(1)).agents.empty());
}

// The desktop app installed after the program started: its folder is made
// then, and a session it keeps open shows within a second.
TEST_F(Scanner, TheDesktopAppsFolderMadeAfterTheStartIsReadAtOnce) {
    transcript("-a/7f3c.jsonl", 3 * 3600, 3 * 3600);
    TavroScanner scanner(home_.folders());
    ASSERT_TRUE(scanner.scan(kNow).agents.empty());
    ASSERT_TRUE(scanner.watchingFiles());
    home_.write(".config/Claude/claude-code-sessions/acct/ws/local_1.json",
                R"({"cliSessionId":"7f3c","lastActivityAt":)" +
                    std::to_string(static_cast<long long>(unixSeconds(ago(60)) * 1000)) + "}");
    scanner.scan(kNow + Seconds(1));  // the new folders are watched, and walked
    EXPECT_EQ(ids(scanner.scan(kNow + Seconds(2))), std::vector<std::string>{"claude:7f3c"});
}

TEST_F(Scanner, HostileTreesNeverStopTheScan) {
    transcript("-a/good.jsonl", 10, 10);
    // A symbolic-link loop, a directory and a FIFO named like transcripts, a
    // dangling link, an unreadable transcript and one from the future.
    fs::create_symlink(home_.path() + "/.claude/projects", home_.path() + "/.claude/projects/-a/loop");
    fs::create_directories(home_.path() + "/.claude/projects/-a/dir.jsonl");
    ASSERT_EQ(::mkfifo((home_.path() + "/.claude/projects/-a/fifo.jsonl").c_str(), 0600), 0);
    fs::create_symlink(home_.path() + "/nowhere", home_.path() + "/.claude/projects/-a/dangling.jsonl");
    std::string garbage = home_.write(".claude/projects/-a/garbage.jsonl", std::string("\0\xff{[", 4));
    setModified(garbage, ago(5));
    transcript("-a/future.jsonl", -3600, -3600);
    // Desktop records leading to a directory and a FIFO of the session's name.
    fs::create_directories(home_.path() + "/.claude/projects/-b/dirsession.jsonl");
    ASSERT_EQ(::mkfifo((home_.path() + "/.claude/projects/-b/fifosession.jsonl").c_str(), 0600), 0);
    for (const char* id : {"dirsession", "fifosession", "../../../etc/passwd"}) {
        home_.write(std::string(".config/Claude/claude-code-sessions/a/local_") + (id[0] == '.' ? "x" : id) + ".json",
                    std::string(R"({"cliSessionId":")") + id + R"(","lastActivityAt":)" +
                        std::to_string(static_cast<long long>(unixSeconds(kNow) * 1000)) + "}");
    }
    TavroScanner scanner(home_.folders());
    TavroSnapshot s = scanner.scan(kNow);
    std::vector<std::string> got = ids(s);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"claude:future", "claude:good"}));
}

TEST_F(Scanner, FilesThatVanishOrShrinkBetweenScans) {
    std::string path = transcript("-a/s.jsonl", 10, 10);
    TavroScanner scanner(home_.folders());
    EXPECT_EQ(scanner.scan(kNow).agents.size(), 1u);
    ::truncate(path.c_str(), 7);  // cut mid-line
    setModified(path, ago(5));
    EXPECT_TRUE(scanner.scan(kNow).agents.empty());
    fs::remove(path);
    EXPECT_TRUE(scanner.scan(kNow).agents.empty());
}

TEST_F(Scanner, UnreadableFoldersGiveAnEmptySnapshot) {
    // Tests run as root, so "unreadable" is a file standing where a folder should be.
    home_.write(".claude/projects", "not a folder");
    home_.write(".codex", "not a folder");
    TavroScanner scanner(home_.folders());
    EXPECT_TRUE(scanner.scan(kNow).agents.empty());
}

}  // namespace
}  // namespace zivav
