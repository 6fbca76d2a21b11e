// Claude Code's live status records, read from real files with the pid and
// start time of a real child process.
#include "scan/live_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/process.hpp"
#include "platform/user_folders.hpp"
#include "scan/scanner.hpp"
#include "support/process.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;

// A record in the shape Claude Code writes.
std::string record(long long pid, const std::string& start, const std::string& session, const std::string& status) {
    return R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + session +
           R"(","cwd":"/home/ana/src/shop","startedAt":1765540800000,"procStart":")" + start +
           R"(","version":"2.1.3","kind":"interactive","entrypoint":"cli","status":")" + status +
           R"(","statusUpdatedAt":1765540900000,"updatedAt":1765540900000,"name":"shop"})";
}

// (A record without a status shows as "shell" here.)
std::unordered_map<std::string, LiveStatus> statuses(const std::unordered_map<std::string, LiveWord>& live) {
    std::unordered_map<std::string, LiveStatus> out;
    for (const auto& [id, word] : live) out.emplace(id, word.status.value_or(LiveStatus::shell));
    return out;
}

class LiveStatusFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        sleeper_ = std::make_unique<Child>(std::vector<std::string>{"/bin/sleep", "60"}, home_.path());
        pid_ = sleeper_->pid();
        start_ = processStartTime(pid_);
        ASSERT_FALSE(start_.empty());
    }
    std::string put(const std::string& name, const std::string& json) {
        return home_.write(".claude/sessions/" + name, json);
    }

    TempHome home_;
    std::unique_ptr<Child> sleeper_;
    long long pid_ = 0;
    std::string start_;
};

TEST(LiveStatusRecord, EveryStatusByItsWireName) {
    const std::pair<LiveStatus, const char*> statuses[] = {{LiveStatus::idle, "idle"},
                                                           {LiveStatus::busy, "busy"},
                                                           {LiveStatus::waiting, "waiting"},
                                                           {LiveStatus::shell, "shell"}};
    for (const auto& [status, name] : statuses) {
        EXPECT_EQ(rawValue(status), name);
        auto record =
            parseLiveStatusRecord(std::string(R"({"sessionId":"s","pid":7,"procStart":"1","status":")") + name + "\"}");
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->status, status);
    }
}

TEST_F(LiveStatusFiles, OnlyRecordsOfTheirOwnLiveProcessCount) {
    Child ended({"/bin/true"}, home_.path());
    ASSERT_EQ(ended.wait(5s), 0);  // reaped: its pid names no process now
    const std::string deadStart = "12345";

    put(std::to_string(pid_) + ".json", record(pid_, start_, "alive", "waiting"));
    put(std::to_string(ended.pid()) + ".json", record(ended.pid(), deadStart, "dead", "busy"));
    put("reused.json", record(pid_, start_ + "0", "reused", "busy"));  // same pid, another process
    put("pid-77.json", R"({"session_id":"legacy","cwd":"/home/ana"})");
    put("sdk.json", R"({"pid":)" + std::to_string(pid_) + R"(,"sessionId":"sdk","procStart":")" + start_ + "\"}");
    put("unknown.json", record(pid_, start_, "unknown", "compacting"));
    put("numeric.json",
        R"({"pid":)" + std::to_string(pid_) + R"(,"sessionId":"numeric","status":"idle","procStart":)" + start_ + "}");
    put("negative.json", record(-1, start_, "negative", "busy"));
    put("garbage.json", "{\"pid\":");
    put("array.json", "[1,2]");
    put("huge.json", record(pid_, start_, "huge", "busy") + std::string(10 * 1024 * 1024, ' '));
    put("notes.txt", record(pid_, start_, "text", "busy"));

    LiveStatusRegistry registry(home_.path() + "/.claude/sessions");
    const auto& live = registry.refresh();
    // The agent SDK's record tells no status: its process runs, that is all it says.
    EXPECT_EQ(statuses(live),
              (std::unordered_map<std::string, LiveStatus>{
                  {"alive", LiveStatus::waiting}, {"numeric", LiveStatus::idle}, {"sdk", LiveStatus::shell}}));
    // When the status was set: it counts only until the transcript shows something newer.
    EXPECT_EQ(live.at("alive").said, fromUnixSeconds(1765540900.0));
    EXPECT_FALSE(live.at("numeric").said);

    // The process ends: its record stops counting at the next scan, unchanged as it is.
    sleeper_.reset();
    EXPECT_TRUE(registry.refresh().empty());
}

TEST_F(LiveStatusFiles, RecordsAreReadAgainOnlyWhenTheirStampChanges) {
    const std::string path = put("1.json", record(pid_, start_, "s", "busy"));
    LiveStatusRegistry registry(home_.path() + "/.claude/sessions");
    EXPECT_EQ(registry.refresh().at("s").status, LiveStatus::busy);

    // Same size, same time, same inode: the record is not read again.
    const TimePoint modified = currentTime() - 10s;
    setModified(path, modified);
    registry.refresh();
    home_.write(".claude/sessions/1.json", record(pid_, start_, "s", "idle"));
    setModified(path, modified);
    EXPECT_EQ(registry.refresh().at("s").status, LiveStatus::busy);
    setModified(path, modified + 1s);
    EXPECT_EQ(registry.refresh().at("s").status, LiveStatus::idle);

    ::unlink(path.c_str());
    EXPECT_TRUE(registry.refresh().empty());
}

// A hook's "waiting" at a permission prompt is followed by no event when the
// person says yes: the command the tool then runs (a shell of its own) tells.
TEST_F(LiveStatusFiles, AHookRecordsToolRunningACommandIsNoLongerWaiting) {
    const std::string me = std::to_string(::getpid());
    put("gemini-g-1.json", R"({"tool":"gemini","sessionId":"g-1","status":"waiting","pid":)" + me +
                               R"(,"procStart":")" + processStartTime(::getpid()) + R"(","updatedAt":1})");
    LiveStatusRegistry registry(home_.path() + "/.claude/sessions");
    EXPECT_EQ(registry.refresh().at("gemini:g-1").status, LiveStatus::waiting);
    {
        Child command({"/bin/sh", "-c", "sleep 60"}, home_.path());
        EXPECT_EQ(registry.refresh().at("gemini:g-1").status, LiveStatus::busy);
    }
    EXPECT_EQ(registry.refresh().at("gemini:g-1").status, LiveStatus::waiting);
}

TEST_F(LiveStatusFiles, ScannerFollowsTheRecordFromScanToScan) {
    const TimePoint now = currentTime();
    ClaudeLine shop;
    shop.session = "7f3c0e52-1111-4c2b-9d7e-000000000001";
    shop.cwd = "/nonexistent-zz/src/shop";
    // The transcript says: a Bash call runs. A permission prompt is on screen all the same.
    home_.write(
        ".claude/projects/-src-shop/" + shop.session + ".jsonl",
        claudeUserText(shop, now - 20s, "deploy") + claudeAssistant(shop, now - 10s, {{"t1", "Bash"}}, "tool_use"));
    const std::string name = std::to_string(pid_) + ".json";
    TavroScanner scanner(home_.folders());
    // No live record and no claude process in its folder: nothing runs the call.
    EXPECT_EQ(scanner.scan(now).agents.at(0).state, AgentState::waiting);

    put(name, record(pid_, start_, shop.session, "waiting"));
    auto agent = scanner.scan(now + 1s).agents.at(0);
    EXPECT_EQ(agent.state, AgentState::needsYou);
    EXPECT_EQ(agent.currentTool, "Bash");

    put(name, record(pid_, start_, shop.session, "busy") + " ");
    EXPECT_EQ(scanner.scan(now + 2s).agents.at(0).state, AgentState::working);
    put(name, record(pid_, start_, shop.session, "idle"));
    EXPECT_EQ(scanner.scan(now + 3s).agents.at(0).state, AgentState::waiting);

    // The terminal closes at a permission prompt: the record stays behind, its process gone.
    put(name, record(pid_, start_, shop.session, "waiting") + "  ");
    EXPECT_EQ(scanner.scan(now + 4s).agents.at(0).state, AgentState::needsYou);
    sleeper_.reset();
    agent = scanner.scan(now + 5s).agents.at(0);
    EXPECT_EQ(agent.state, AgentState::waiting);
    EXPECT_FALSE(agent.currentTool);
}

// A record proves only what this user's own files say of this user's own
// processes: one another user wrote (into a folder made writable), or one
// naming another user's process, is ignored; and the hook's folder is made
// private again. The other user's parts need root to make.
TEST_F(LiveStatusFiles, OnlyThisUsersRecordsOfThisUsersProcessesCount) {
    const std::string me = std::to_string(::getpid()), myStart = processStartTime(::getpid());
    auto hookRecord = [](const std::string& session, const std::string& pid, const std::string& start) {
        return R"({"tool":"gemini","sessionId":")" + session + R"(","status":"waiting","pid":)" + pid +
               R"(,"procStart":")" + start + R"("})";
    };
    put("gemini-mine.json", hookRecord("mine", me, myStart));
    // Another user's process: pid 1 where this is no root; a child made another user's where it is.
    std::optional<Child> stranger;
    if (::getuid() == 0)
        stranger.emplace(std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups", "sleep", "60"},
                         home_.path());
    const long long strangerPid = stranger ? stranger->pid() : 1;
    std::this_thread::sleep_for(100ms);  // setpriv has become sleep
    put("gemini-theirs.json", hookRecord("theirs", std::to_string(strangerPid), processStartTime(strangerPid)));
    if (::getuid() == 0) {
        put("gemini-written.json", hookRecord("written", me, myStart));
        ASSERT_EQ(::chown((home_.path() + "/.claude/sessions/gemini-written.json").c_str(), 65534, 65534), 0);
    }
    LiveStatusRegistry registry(home_.path() + "/.claude/sessions");
    const auto& live = registry.refresh();
    EXPECT_TRUE(live.contains("gemini:mine"));
    EXPECT_FALSE(live.contains("gemini:theirs"));
    EXPECT_FALSE(live.contains("gemini:written"));

    const std::string folder = hookStatusFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(hookStatusFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A hook that a tool runs without XDG_RUNTIME_DIR (started from cron, sudo or
// an SSH session without a login manager) writes where the program that has
// it reads: the login's own runtime folder, when the system keeps one.
TEST(RuntimeFolder, AHookWithoutTheVariableMeetsTheProgramThatHasIt) {
    TempHome home;
    const std::string login = home.path() + "/run-user";
    ASSERT_EQ(::mkdir(login.c_str(), 0700), 0);
    const std::string fallback = "/tmp/zivav-areri-" + std::to_string(::getuid());
    EXPECT_EQ(runtimeBase("/run/user/1000", login), "/run/user/1000/zivav-areri");
    EXPECT_EQ(runtimeBase(nullptr, login), login + "/zivav-areri");
    EXPECT_EQ(runtimeBase("relative", login), login + "/zivav-areri");
    EXPECT_EQ(runtimeBase(nullptr, home.path() + "/missing"), fallback);
    ASSERT_EQ(::chmod(login.c_str(), 0755), 0);  // not the login's private folder
    EXPECT_EQ(runtimeBase(nullptr, login), fallback);
}

}  // namespace
}  // namespace zivav
