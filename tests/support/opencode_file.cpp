/*
 * Builds SQLite database files for tests in one of two table layouts. Generation 1 has separate
 * session, message and part tables; any other value has session plus one session_message table.
 * The constructor creates the layout; the insert helpers then add rows through run, which throws
 * on any SQLite error. openCodeAssistant builds the JSON text stored in a message's data column.
 */
#include "support/opencode_file.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

namespace zivav::testing {

std::string openCodeMilliseconds(TimePoint t) {
    // Truncates to whole milliseconds: 1.5 s after the epoch gives "1500".
    return std::to_string(static_cast<long long>(unixSeconds(t) * 1000));
}

std::string openCodeAssistant(TimePoint created, std::optional<TimePoint> completed, const std::string& finish) {
    std::string data = R"({"role":"assistant","time":{"created":)" + openCodeMilliseconds(created);
    // With no completion time, the "time" object holds only "created".
    if (completed) data += R"(,"completed":)" + openCodeMilliseconds(*completed);
    data += "}";
    // An empty finish leaves the key out entirely.
    if (!finish.empty()) data += R"(,"finish":")" + finish + "\"";
    return data + R"(,"modelID":"m","providerID":"p","mode":"build","path":{"cwd":"/home/ana/src/web","root":"/"}})";
}

OpenCodeFile::OpenCodeFile(const std::string& path, int generation, TimePoint now) : now_(now) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    // Uses the write-ahead log journal, so readers see the database through its -wal file as well.
    run("PRAGMA journal_mode=WAL");
    // IF NOT EXISTS lets a second object open the same file and add rows.
    run("CREATE TABLE IF NOT EXISTS session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, slug TEXT, "
        "directory TEXT, title TEXT, version TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER)");
    if (generation == 1) {
        run("CREATE TABLE IF NOT EXISTS message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, "
            "time_updated INTEGER, data TEXT)");
        run("CREATE TABLE IF NOT EXISTS part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created "
            "INTEGER, time_updated INTEGER, data TEXT)");
        run("CREATE INDEX IF NOT EXISTS message_session_idx ON message (session_id)");
        run("CREATE INDEX IF NOT EXISTS part_session_idx ON part (session_id)");
    } else {
        run("CREATE TABLE IF NOT EXISTS session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq "
            "INTEGER, time_created INTEGER, time_updated INTEGER, data TEXT)");
    }
}

OpenCodeFile::~OpenCodeFile() {
    // Closes the connection opened by the constructor.
    sqlite3_close(db_);
}

void OpenCodeFile::run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite may give no message; "?" stands in for it.
        const std::string why = error != nullptr ? error : "?";
        // The message belongs to SQLite and is freed once copied.
        sqlite3_free(error);
        throw std::runtime_error(why + ": " + sql);
    }
}

void OpenCodeFile::session(const std::string& id, double updatedAgo, const std::string& parent, bool archived,
                           const std::string& directory) {
    // An empty parent is stored as SQL NULL, not as an empty string; a session that is not
    // archived gets NULL in the archive column.
    run("INSERT INTO session VALUES ('" + id + "', 'p1', " + (parent.empty() ? "NULL" : "'" + parent + "'") +
        ", 'slug', '" + directory + "', 'title', '1.0', " + ms(600) + ", " + ms(updatedAgo) + ", " +
        (archived ? ms(1) : "NULL") + ")");
}

void OpenCodeFile::message(const std::string& session, const std::string& id, double createdAgo,
                           const std::string& data) {
    // Creation and update columns get the same value. The message table exists only in generation
    // 1, so with the other layout this insert fails and run throws.
    run("INSERT INTO message VALUES ('" + id + "', '" + session + "', " + ms(createdAgo) + ", " + ms(createdAgo) +
        ", '" + data + "')");
}

void OpenCodeFile::tool(const std::string& session, const std::string& id, const std::string& name,
                        const std::string& status, double startedAgo) {
    // Each part is tied to the fixed message id 'm' and stores tool JSON whose start time equals
    // the row's creation time. Like message, this needs the generation-1 tables.
    run("INSERT INTO part VALUES ('" + id + "', 'm', '" + session + "', " + ms(startedAgo) + ", " + ms(startedAgo) +
        R"(, '{"type":"tool","callID":"c","tool":")" + name + R"(","state":{"status":")" + status +
        R"(","input":{},"time":{"start":)" + ms(startedAgo) + "}}}')");
}

}  // namespace zivav::testing
