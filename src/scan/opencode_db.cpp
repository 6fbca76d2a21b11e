#include "scan/opencode_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace zivav {
namespace {

// Reads pass now minus this, so a session last updated 1801 s before now is not listed.
constexpr double kWindow = 1800;  // seconds: sessions updated longer ago are not read

// Deleters so handles are closed and statements finalized when their owning pointer goes.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Returns null on failure after finalizing whatever partial statement the call left, so callers
// test only the pointer.
Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

// Tells SQL NULL from empty text: NULL gives nullopt, an empty string gives an empty string.
std::optional<std::string> textAt(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// Accepts integer and real columns only, as milliseconds since the epoch; text is rejected. Reals
// go through sqlite3_column_int64, dropping the fraction: 1500.7 gives 1.5 s.
std::optional<TimePoint> millisecondsAt(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return fromUnixSeconds(static_cast<double>(sqlite3_column_int64(statement, column)) / 1000.0);
}

// Table -> its columns, read from the schema before any query.
std::map<std::string, std::set<std::string>> schemaOf(sqlite3* db) {
    std::map<std::string, std::set<std::string>> tables;
    auto list = prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!list) return tables;
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
        // Every table gets an entry even if its columns cannot be read below; has() then fails for
        // it.
        if (auto name = textAt(list.get(), 0)) tables[*name];
    }
    for (auto& [table, columns] : tables) {
        // The table name is bound as a parameter, not joined into the SQL; SQLITE_TRANSIENT makes
        // SQLite copy it.
        auto info = prepare(db, "SELECT name FROM pragma_table_info(?1)");
        if (!info) continue;
        sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            if (auto name = textAt(info.get(), 0)) columns.insert(*name);
        }
    }
    return tables;
}

// True only if the table exists and has every named column.
bool has(const std::map<std::string, std::set<std::string>>& schema, const std::string& table,
         std::initializer_list<const char*> columns) {
    auto it = schema.find(table);
    if (it == schema.end()) return false;
    return std::all_of(columns.begin(), columns.end(), [&](const char* c) { return it->second.contains(c); });
}

// What a tool part's error says when the person refused its permission.
constexpr std::string_view kRefused = "The user rejected permission";

// How the last message of a session leaves it.
void applyLastMessage(OpenCodeSession& session, const std::optional<std::string>& role, bool completed,
                      const std::optional<std::string>& finish, bool failed) {
    // Starts from the session's default of an ended turn. A user message means the agent has the
    // turn; an assistant message with neither completion time nor error means a step is still
    // running.
    ParsedSession& parsed = session.parsed;
    if (role == "user") {
        parsed.turnEnded = false;
        return;
    }
    // Any other role, or none, leaves the state as it was.
    if (role != "assistant") return;
    if (!completed && !failed) {
        parsed.turnEnded = false;
        session.openWhileRunning = true;
        return;
    }
    // A step that called tools is followed at once by the next one.
    parsed.turnEnded = failed || (finish != "tool-calls" && finish != "unknown");
}

}  // namespace

// One open connection and its statements. Members are destroyed in reverse order, so statements
// are finalized before db closes. schemaVersion starts at −1 so the first read prepares.
struct OpenCodeReader::Statements {
    Database db;
    int schemaVersion = -1;
    Statement version, sessions, lastMessage, tools;
};

OpenCodeReader::OpenCodeReader(std::string path, AgentSource source) : path_(std::move(path)), source_(source) {}
OpenCodeReader::~OpenCodeReader() = default;
OpenCodeReader::OpenCodeReader(OpenCodeReader&&) noexcept = default;
OpenCodeReader& OpenCodeReader::operator=(OpenCodeReader&&) noexcept = default;

// All three statements are cleared first, so a failure never leaves ones built for an older
// schema. Only the session query is required; without message or part tables their statements stay
// null and are skipped.
bool OpenCodeReader::prepareStatements() {
    Statements& s = *statements_;
    s.sessions.reset();
    s.lastMessage.reset();
    s.tools.reset();
    const auto schema = schemaOf(s.db.get());
    if (!has(schema, "session", {"id", "directory", "time_created", "time_updated"})) return false;
    const bool archived = has(schema, "session", {"time_archived"});
    const bool parents = has(schema, "session", {"parent_id"});
    // Archived sessions are excluded only where the column exists.
    const std::string recent =
        std::string(" FROM session WHERE time_updated >= ?1") + (archived ? " AND time_archived IS NULL" : "");
    // Selecting NULL where parent_id is absent keeps column 4 present in both shapes; textAt gives
    // nullopt for it.
    s.sessions = prepare(s.db.get(), std::string("SELECT id, directory, time_created, time_updated, ") +
                                         (parents ? "parent_id" : "NULL") + recent);
    // Each of the queries below reads all recent sessions at once, named by
    // the list the first query found (a JSON array, ?2): whatever indexes the
    // tables have, a scan reads each table once at most, never once per session.
    const std::string ofRecent = " session_id IN (SELECT value FROM json_each(?2))";
    // The two generations: messages and their parts in two tables, or one
    // row per message (the newer table, whose parts this reader leaves alone).
    const bool messages = has(schema, "message", {"session_id", "data", "time_created"});
    const bool parts = has(schema, "part", {"session_id", "data"});
    const bool sessionMessages = has(schema, "session_message", {"session_id", "type", "data", "time_created"});
    // Columns 2 to 5 of each last-message row: completion time, finish reason, the JSON type of
    // error, and creation time.
    constexpr const char* kFacts =
        "json_extract(data, '$.time.completed'), json_extract(data, '$.finish'), "
        "json_type(data, '$.error'), time_created";
    // Each session's last message: the first of its rows in the window's order.
    auto lastOf = [&](const std::string& role, const std::string& table, const std::string& filter,
                      const std::string& order) {
        // row_number numbers each session's rows in the given order; keeping place 1 gives one row
        // per session. With "time_created DESC, id DESC", two messages created in the same
        // millisecond are told apart by the larger id.
        return prepare(s.db.get(), "SELECT session_id, " + role + ", " + kFacts + " FROM (SELECT session_id, " + role +
                                       ", data, time_created, row_number() OVER (PARTITION BY session_id ORDER BY " +
                                       order + ") AS place FROM " + table + " WHERE" + ofRecent + filter +
                                       ") WHERE place = 1");
    };
    if (messages) {
        // In this table the role sits inside the message's JSON data.
        s.lastMessage = lastOf("json_extract(data, '$.role')", "message", "", "time_created DESC, id DESC");
    } else if (sessionMessages) {
        // Here the type column is the role; other types are filtered out before ranking, and seq
        // orders rows when the column exists.
        s.lastMessage = lastOf("type", "session_message", " AND type IN ('user', 'assistant')",
                               has(schema, "session_message", {"seq"}) ? "seq DESC" : "time_created DESC");
    }
    if (parts) {
        // One row per tool part of the listed sessions: name, status, start, end and error in
        // columns 1 to 5.
        s.tools = prepare(s.db.get(),
                          "SELECT session_id, json_extract(data, '$.tool'), json_extract(data, '$.state.status'), "
                          "json_extract(data, '$.state.time.start'), json_extract(data, '$.state.time.end'), "
                          "json_extract(data, '$.state.error') FROM part WHERE" +
                              ofRecent + " AND json_extract(data, '$.type') = 'tool'");
    }
    return s.sessions != nullptr;
}

std::optional<std::vector<OpenCodeSession>> OpenCodeReader::read(TimePoint since) {
    // A database replaced under its name is opened afresh. Only a regular
    // file is opened: opening a FIFO would wait for a writer.
    struct stat st {};
    const auto stamp = fileStamp(path_);
    if (!stamp || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        statements_.reset();
        return std::nullopt;
    }
    // A different inode means the file was replaced; the statements belong to the old file.
    if (statements_ && stamp->inode != inode_) statements_.reset();
    if (!statements_) {
        sqlite3* raw = nullptr;
        // NOMUTEX drops SQLite's per-connection locking, so one reader must not be used from two
        // threads at once.
        const int opened = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        Database db(raw);
        // On failure the Database wrapper still closes whatever handle was returned.
        if (opened != SQLITE_OK) return std::nullopt;
        // A zero timeout makes a locked database fail the read at once instead of waiting; that
        // failure drops the connection.
        sqlite3_busy_timeout(db.get(), 0);
        statements_ = std::make_unique<Statements>();
        statements_->db = std::move(db);
        // If this fails, readSessions returns nullopt and the connection is dropped below.
        statements_->version = prepare(statements_->db.get(), "PRAGMA schema_version");
        inode_ = stamp->inode;
    }
    Statements& s = *statements_;
    auto sessions = readSessions(since);
    // Every statement is reset: a statement left stepping would hold a read
    // transaction open and keep OpenCode's checkpoints from emptying the WAL.
    for (Statement* statement : {&s.version, &s.sessions, &s.lastMessage, &s.tools}) {
        if (*statement) sqlite3_reset(statement->get());
    }
    if (!sessions) statements_.reset();  // busy or damaged: opened again at the next change
    return sessions;
}

std::optional<std::vector<OpenCodeSession>> OpenCodeReader::readSessions(TimePoint since) {
    Statements& s = *statements_;
    // The tables are read again only when their schema changed.
    if (!s.version || sqlite3_step(s.version.get()) != SQLITE_ROW) return std::nullopt;
    const int version = sqlite3_column_int(s.version.get(), 0);
    sqlite3_reset(s.version.get());
    if (version != s.schemaVersion) {
        if (!prepareStatements()) return std::nullopt;
        s.schemaVersion = version;
    }
    // Milliseconds, the unit the session times are stored in.
    const auto sinceMilliseconds = static_cast<sqlite3_int64>(unixSeconds(since) * 1000.0);
    nlohmann::json recentIds = nlohmann::json::array();
    std::string ids;
    // A null statement, for a table the schema lacks, counts as success. ?1 is the since time; ?2,
    // only where the statement has it, the id list. False if stepping stopped on anything but
    // SQLITE_DONE, such as a busy or damaged database.
    auto run = [&](sqlite3_stmt* statement, auto&& row) {
        if (statement == nullptr) return true;
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, sinceMilliseconds);
        if (sqlite3_bind_parameter_count(statement) >= 2) {
            // SQLITE_STATIC: ids is not copied, so it must stay unchanged while the statement
            // runs; it is set once, before the message and tool queries.
            sqlite3_bind_text(statement, 2, ids.data(), static_cast<int>(ids.size()), SQLITE_STATIC);
        }
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
        return step == SQLITE_DONE;
    };

    std::vector<OpenCodeSession> out;
    std::map<std::string, std::size_t> index;  // session id -> its place in `out`
    const bool listed = run(s.sessions.get(), [&](sqlite3_stmt* row) {
        OpenCodeSession session;
        ParsedSession& parsed = session.parsed;
        parsed.source = source_;
        parsed.id = textAt(row, 0).value_or("");
        parsed.cwd = textAt(row, 1);
        auto created = millisecondsAt(row, 2);
        auto updated = millisecondsAt(row, 3);
        session.parentId = textAt(row, 4).value_or("");
        // Rows without an id or update time are skipped; a repeated id keeps its first row.
        if (parsed.id.empty() || !updated || index.contains(parsed.id)) return;
        parsed.lastActivity = *updated;
        // Start never exceeds the update time: created at 5 s and updated at 4 s gives a start at
        // 4 s.
        parsed.startedAt = created ? std::min(*created, *updated) : *updated;
        // Ended until the message and tool queries find otherwise.
        parsed.turnEnded = true;
        index.emplace(parsed.id, out.size());
        recentIds.push_back(parsed.id);
        out.push_back(std::move(session));
    });
    if (!listed) return std::nullopt;
    // With no recent session the other queries are not run.
    if (out.empty()) return out;
    // Compact JSON array for json_each; invalid UTF-8 is replaced instead of throwing, so such an
    // id matches no rows in the later queries.
    ids = recentIds.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Maps a row back to its session by id; rows for unlisted sessions give null.
    auto sessionOf = [&](sqlite3_stmt* row) -> OpenCodeSession* {
        auto found = index.find(textAt(row, 0).value_or(""));
        return found == index.end() ? nullptr : &out[found->second];
    };

    std::vector<std::optional<TimePoint>> lastMessageAt(out.size());
    const bool messages = run(s.lastMessage.get(), [&](sqlite3_stmt* row) {
        OpenCodeSession* session = sessionOf(row);
        if (session == nullptr) return;
        // json_type gives "null" for an explicit JSON null and SQL NULL for a missing key; only
        // other types mark the message failed.
        auto failed = textAt(row, 4);
        applyLastMessage(*session, textAt(row, 1), sqlite3_column_type(row, 2) != SQLITE_NULL, textAt(row, 3),
                         failed && *failed != "null");
        // The session's index, recovered from its pointer into out.
        auto& at = lastMessageAt[static_cast<std::size_t>(session - out.data())];
        at = millisecondsAt(row, 5);
        // Activity moves forward to the last message's time when that is later.
        if (at) session->parsed.lastActivity = std::max(session->parsed.lastActivity, *at);
    });
    if (!messages) return std::nullopt;

    // Per-session tool state: running calls keyed by their ordinal among the session's tool rows,
    // so each stays distinct, and the latest refusal time.
    struct Calls {
        std::map<std::string, PendingTool> running;
        std::optional<TimePoint> refusedAt;
        int n = 0;
    };
    std::vector<Calls> calls(out.size());
    const bool tools = run(s.tools.get(), [&](sqlite3_stmt* row) {
        OpenCodeSession* session = sessionOf(row);
        if (session == nullptr) return;
        ParsedSession& parsed = session->parsed;
        Calls& c = calls[static_cast<std::size_t>(session - out.data())];
        const auto name = textAt(row, 1).value_or("");
        const auto status = textAt(row, 2).value_or("");
        const auto start = millisecondsAt(row, 3);
        // Every call with a start time is recorded, whatever its status.
        if (start) parsed.toolCallTimes.push_back(*start);
        // A pending or running call without a start time is not counted as running.
        if ((status == "pending" || status == "running") && start) {
            c.running.emplace(std::to_string(c.n), PendingTool{name, *start});
            // A question waits on the user; it shows only as this running tool.
            if (name == "question") parsed.asking = true;
        }
        if (status == "error" && textAt(row, 5).value_or("").starts_with(kRefused)) {
            // A refusal's time is its end time if present, else its start; the latest refusal is
            // kept.
            if (auto at = millisecondsAt(row, 4) ? millisecondsAt(row, 4) : start) {
                c.refusedAt = std::max(c.refusedAt.value_or(*at), *at);
            }
        }
        ++c.n;
    });
    if (!tools) return std::nullopt;
    // Without a tool query the message results stand and nothing below runs.
    if (!s.tools) return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ParsedSession& parsed = out[i].parsed;
        // Rows come in no declared order, hence the sort.
        std::sort(parsed.toolCallTimes.begin(), parsed.toolCallTimes.end());
        parsed.pending = latestPending(calls[i].running);
        // A running tool overrides the message state. Otherwise a refusal at or after the last
        // message's time ends the turn: last message at 10.0 s, refusal at 10.2 s ends it at 10.2
        // s; a refusal at 9.5 s changes nothing.
        if (parsed.pending) {
            parsed.turnEnded = false;
            out[i].openWhileRunning = true;
        } else if (calls[i].refusedAt && lastMessageAt[i] && !(*calls[i].refusedAt < *lastMessageAt[i])) {
            // The person refused the last step's call: no next step follows.
            parsed.turnEnded = true;
            parsed.turnEndedAt = calls[i].refusedAt;
        }
    }
    return out;
}

// Opens, reads and closes a fresh connection on each call, keeping no statements between calls.
std::optional<std::vector<OpenCodeSession>> readOpenCodeDatabase(const std::string& path, TimePoint since,
                                                                 AgentSource source) {
    return OpenCodeReader(path, source).read(since);
}

std::string openCodeFolder(const OpenCodeStore& store, const std::string& dataHome) {
    return dataHome + "/" + std::string(store.folder);
}

// A non-empty moved path replaces the search: used as given when absolute, otherwise inside the
// folder. Without it, <stem>.db and <stem>-*.db are listed and sorted: for stem s, s.db and
// s-beta.db match, s2.db does not.
std::vector<std::string> openCodeDatabases(const OpenCodeStore& store, const std::string& dataHome,
                                           const std::string& moved) {
    const std::string folder = openCodeFolder(store, dataHome);
    if (!moved.empty()) return {moved.front() == '/' ? moved : folder + "/" + moved};
    const std::string stem(store.stem);
    std::vector<std::string> found;
    listEntries(folder, [&](std::string_view name, const FileStamp&) {
        if (name == stem + ".db" || (name.starts_with(stem + "-") && name.ends_with(".db"))) {
            found.push_back(folder + "/" + std::string(name));
        }
    });
    std::sort(found.begin(), found.end());
    return found;
}

OpenCodeSessions::OpenCodeSessions(const OpenCodeStore& store, std::string dataHome, std::string moved)
    : store_(store),
      dataHome_(std::move(dataHome)),
      moved_(std::move(moved)),
      folder_(openCodeFolder(store_, dataHome_)) {}

// A database whose file and -wal stamps both match the last scan keeps its sessions and reader
// with no query; the -wal stamp counts because writes land there before a checkpoint. Kept
// sessions are returned as they were read, even as now moves on.
const std::vector<OpenCodeSession>& OpenCodeSessions::refresh(TimePoint now) {
    std::vector<std::pair<std::string, OpenDatabase>> next;
    bool changed = false;
    for (const std::string& path : openCodeDatabases(store_, dataHome_, moved_)) {
        OpenDatabase database{fileStamp(path), fileStamp(path + "-wal"), {}, OpenCodeReader(path, store_.source)};
        auto known = std::find_if(databases_.begin(), databases_.end(), [&](const auto& d) { return d.first == path; });
        if (known != databases_.end() && known->second.db == database.db && known->second.wal == database.wal &&
            database.db) {
            database.sessions = std::move(known->second.sessions);
            database.reader = std::move(known->second.reader);
        } else if (database.db) {
            changed = true;
            // A changed file reuses the existing reader, whose own inode check decides whether to
            // reopen.
            if (known != databases_.end()) database.reader = std::move(known->second.reader);
            auto read = database.reader.read(now - Seconds(kWindow));
            if (read) {
                database.sessions = std::move(*read);
            } else {
                // Clearing the stamp makes the next comparison fail, so the file is read again.
                database.db.reset();  // read again at the next scan
            }
        }
        next.emplace_back(path, std::move(database));
    }
    // A database appearing or disappearing also forces a rebuild.
    changed = changed || next.size() != databases_.size();
    databases_ = std::move(next);
    // all_ is rebuilt only on change, in sorted path order; the returned reference stays valid
    // until the next refresh.
    if (changed) {
        all_.clear();
        for (const auto& [path, database] : databases_) {
            all_.insert(all_.end(), database.sessions.begin(), database.sessions.end());
        }
    }
    return all_;
}

}  // namespace zivav
