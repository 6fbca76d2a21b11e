// OpenCode's database in its two generations of tables, read as OpenCode
// writes it: what the last message says, and a writer that holds no reader up.
#include "scan/opencode_db.hpp"

#include <gtest/gtest.h>

#include "support/opencode_file.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// Taken once, so that every helper below measures its offset from the same instant and a slow test
// cannot shift one time against another.
const TimePoint kNow = currentTime();
// Seconds before kNow as a time point: ago(1800) is half an hour back, the cutoff that every read
// in this test passes as `since`.
TimePoint ago(double seconds) {
    return kNow - Seconds(seconds);
}

// The same instant as millisecond text, spliced straight into the SQL VALUES lists below, since
// the tables keep their times in milliseconds.
std::string ms(double secondsAgo) {
    return openCodeMilliseconds(ago(secondsAgo));
}

// An assistant message's JSON; a nullopt `completedAgo` leaves it with no completion time, which
// the reader takes as a step still open.
std::string assistant(double createdAgo, std::optional<double> completedAgo, const std::string& finish) {
    return openCodeAssistant(ago(createdAgo), completedAgo ? std::optional(ago(*completedAgo)) : std::nullopt, finish);
}

TEST(OpenCodeDatabase, BothGenerationsAndWhatTheLastMessageSays) {
    TempHome home;
    const std::string path = home.path() + "/.local/share/opencode/opencode.db";
    // Tables of the first generation; the second database below is made with 2, the newer tables
    // with one row per message.
    OpenCodeFile db(path, 1, kNow);
    // Never completed, with one finished and one running bash part: expected open while running,
    // pending on bash, with both calls timed.
    db.session("ses_open", 5);
    db.message("ses_open", "m1", 20, R"({"role":"user","time":{"created":1}})");
    db.message("ses_open", "m2", 10, assistant(10, std::nullopt, ""));
    db.tool("ses_open", "p1", "bash", "completed", 9);
    db.tool("ses_open", "p2", "bash", "running", 8);
    // Both finished five seconds after they began; only the "stop" finish ends the turn, while
    // "tool-calls" leaves it going with no open step.
    db.session("ses_done", 30);
    db.message("ses_done", "m3", 40, assistant(40, 35, "stop"));
    db.session("ses_steps", 30);
    db.message("ses_steps", "m4", 40, assistant(40, 35, "tool-calls"));
    db.session("ses_failed", 30);
    // An error with no completion time still ends the turn.
    db.message("ses_failed", "m5", 40, R"({"role":"assistant","time":{"created":1},"error":{"name":"APIError"}})");
    db.session("ses_ask", 30);
    db.message("ses_ask", "m6", 40, assistant(40, std::nullopt, ""));
    // A running part of the "question" tool reads as asking.
    db.tool("ses_ask", "p3", "question", "running", 30);
    // Esc at a permission prompt: the call fails as refused, the step finished calling tools, no step follows.
    db.session("ses_refused", 30);
    db.message("ses_refused", "m7", 40, assistant(40, 35, "tool-calls"));
    // The refused call's part, with its end 34 seconds ago, is the time that turnEndedAt must
    // equal below.
    db.run(
        "INSERT INTO part VALUES ('p4', 'm7', 'ses_refused', " + ms(38) + ", " + ms(34) +
        R"(, '{"type":"tool","callID":"call_1","tool":"bash","state":{"status":"error","input":{"command":"rm -rf build"},)"
        R"("error":"The user rejected permission to use this specific tool call.","time":{"start":)" +
        ms(38) + R"(,"end":)" + ms(34) + "}}}')");
    // A child naming ses_open as its parent; ses_old, updated an hour ago, falls before the
    // 1800-second cutoff; ses_archived is dropped though recent.
    db.session("ses_child", 30, "ses_open");
    db.session("ses_old", 3600);
    db.session("ses_archived", 10, "", true);

    auto sessions = readOpenCodeDatabase(path, ago(1800));
    ASSERT_TRUE(sessions);
    std::map<std::string, OpenCodeSession> byId;
    for (const auto& s : *sessions) byId.emplace(s.parsed.id, s);
    EXPECT_FALSE(byId.contains("ses_old"));
    EXPECT_FALSE(byId.contains("ses_archived"));
    // Nine sessions written, less the old and the archived one, leaves 7.
    ASSERT_EQ(byId.size(), 7U);
    const auto& open = byId.at("ses_open");
    EXPECT_EQ(open.parsed.source, AgentSource::opencode);
    EXPECT_EQ(open.parsed.cwd, "/home/ana/src/web");
    EXPECT_FALSE(open.parsed.turnEnded);
    EXPECT_TRUE(open.openWhileRunning);
    ASSERT_TRUE(open.parsed.pending);
    EXPECT_EQ(open.parsed.pending->name, "bash");
    EXPECT_EQ(open.parsed.toolCallTimes.size(), 2U);
    EXPECT_TRUE(byId.at("ses_done").parsed.turnEnded);
    EXPECT_FALSE(byId.at("ses_steps").parsed.turnEnded);
    EXPECT_FALSE(byId.at("ses_steps").openWhileRunning);
    EXPECT_TRUE(byId.at("ses_failed").parsed.turnEnded);
    EXPECT_TRUE(byId.at("ses_ask").parsed.asking);
    EXPECT_TRUE(byId.at("ses_refused").parsed.turnEnded);
    // The expected time goes through the same millisecond text and back to seconds, so both sides
    // round alike.
    EXPECT_EQ(byId.at("ses_refused").parsed.turnEndedAt, fromUnixSeconds(std::stod(ms(34)) / 1000.0));
    EXPECT_EQ(byId.at("ses_child").parentId, "ses_open");

    // The newer generation: one row per message.
    const std::string path2 = home.path() + "/.local/share/opencode/opencode-dev.db";
    OpenCodeFile db2(path2, 2, kNow);
    db2.session("ses_v2", 5);
    db2.run("INSERT INTO session_message VALUES ('a', 'ses_v2', 'user', 1, " + ms(20) + ", " + ms(20) +
            R"(, '{"role":"user"}'))");
    db2.run("INSERT INTO session_message VALUES ('b', 'ses_v2', 'assistant', 2, " + ms(10) + ", " + ms(10) + ", '" +
            assistant(10, 8, "stop") + "')");
    // A model-switched row after the finished answer leaves the turn ended.
    db2.run("INSERT INTO session_message VALUES ('c', 'ses_v2', 'model-switched', 3, " + ms(5) + ", " + ms(5) +
            ", '{}')");
    auto v2 = readOpenCodeDatabase(path2, ago(1800));
    ASSERT_TRUE(v2);
    ASSERT_EQ(v2->size(), 1U);
    EXPECT_TRUE(v2->front().parsed.turnEnded);
    // The dev channel comes first: '-' sorts before '.', so "opencode-dev.db" precedes
    // "opencode.db".
    EXPECT_EQ(openCodeDatabases(kOpenCodeStore, home.path() + "/.local/share"),
              (std::vector<std::string>{path2, path}));
    // Kilo CLI keeps the same store under its own names.
    home.write(".local/share/kilo/kilo.db", "");
    home.write(".local/share/kilo/kilo-nightly.db", "");
    // The WAL file is no database of its own and is not listed; the empty files are, as only their
    // names count here.
    home.write(".local/share/kilo/kilo.db-wal", "");
    EXPECT_EQ(openCodeDatabases(kKiloStore, home.path() + "/.local/share"),
              (std::vector<std::string>{home.path() + "/.local/share/kilo/kilo-nightly.db",
                                        home.path() + "/.local/share/kilo/kilo.db"}));
    // The source comes from the argument, not from the file: the same database read for kilo tags
    // its sessions kilo.
    EXPECT_EQ(readOpenCodeDatabase(path2, ago(1800), AgentSource::kilo)->front().parsed.source, AgentSource::kilo);

    // A writer in the middle of a transaction keeps nobody from reading.
    db.run("BEGIN IMMEDIATE");
    db.session("ses_new", 1);
    EXPECT_TRUE(readOpenCodeDatabase(path, ago(1800)));
    db.run("COMMIT");
    // A reader keeps its connection between reads and follows a schema that changes under it.
    OpenCodeReader reader(path);
    // The seven from before plus ses_new, committed just above.
    ASSERT_EQ(reader.read(ago(1800))->size(), 8U);
    // Three changes of schema and data under a kept connection: the statements must be made again,
    // ses_done drops out as archived, and with no part table no session has tool call times.
    db.run("ALTER TABLE session ADD COLUMN workspace_id TEXT");
    db.run("UPDATE session SET time_archived = 1 WHERE id = 'ses_done'");
    db.run("DROP TABLE part");
    auto changed = reader.read(ago(1800));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->size(), 7U);
    for (const auto& s : *changed) EXPECT_TRUE(s.parsed.toolCallTimes.empty());
    // Anything else is no database of sessions.
    EXPECT_FALSE(readOpenCodeDatabase(home.write("not.db", "hello"), ago(1800)));
    EXPECT_FALSE(readOpenCodeDatabase(home.path() + "/missing.db", ago(1800)));
    const std::string fifo = home.path() + "/.local/share/opencode/opencode-fifo.db";
    // A FIFO named like a channel database, so that the listing's pattern would take it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readOpenCodeDatabase(fifo, ago(1800)));  // never opened: it would wait for a writer
}

// --- The scanner ----------------------------------------------------------

}  // namespace
}  // namespace zivav
