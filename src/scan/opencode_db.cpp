#include "scan/opencode_db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace zivav {
namespace {

constexpr double kWindow = 1800;  // seconds: sessions updated longer ago are not read

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

std::optional<std::string> textAt(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::optional<std::string>(text) : std::nullopt;
}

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
        if (auto name = textAt(list.get(), 0)) tables[*name];
    }
    for (auto& [table, columns] : tables) {
        auto info = prepare(db, "SELECT name FROM pragma_table_info(?1)");
        if (!info) continue;
        sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(info.get()) == SQLITE_ROW) {
            if (auto name = textAt(info.get(), 0)) columns.insert(*name);
        }
    }
    return tables;
}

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
    ParsedSession& parsed = session.parsed;
    if (role == "user") {
        parsed.turnEnded = false;
        return;
    }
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

struct OpenCodeReader::Statements {
    Database db;
    int schemaVersion = -1;
    Statement version, sessions, lastMessage, tools;
};

OpenCodeReader::OpenCodeReader(std::string path) : path_(std::move(path)) {}
OpenCodeReader::~OpenCodeReader() = default;
OpenCodeReader::OpenCodeReader(OpenCodeReader&&) noexcept = default;
OpenCodeReader& OpenCodeReader::operator=(OpenCodeReader&&) noexcept = default;

bool OpenCodeReader::prepareStatements() {
    Statements& s = *statements_;
    s.sessions.reset();
    s.lastMessage.reset();
    s.tools.reset();
    const auto schema = schemaOf(s.db.get());
    if (!has(schema, "session", {"id", "directory", "time_created", "time_updated"})) return false;
    const bool archived = has(schema, "session", {"time_archived"});
    const bool parents = has(schema, "session", {"parent_id"});
    s.sessions = prepare(s.db.get(), std::string("SELECT id, directory, time_created, time_updated, ") +
                                         (parents ? "parent_id" : "NULL") + " FROM session WHERE time_updated >= ?1" +
                                         (archived ? " AND time_archived IS NULL" : ""));
    // The two generations: messages and their parts in two tables, or one
    // row per message (the newer table, whose parts this reader leaves alone).
    const bool messages = has(schema, "message", {"session_id", "data", "time_created"});
    const bool parts = has(schema, "part", {"session_id", "data"});
    const bool sessionMessages = has(schema, "session_message", {"session_id", "type", "data", "time_created"});
    constexpr const char* kFacts =
        "json_extract(data, '$.time.completed'), json_extract(data, '$.finish'), "
        "json_type(data, '$.error'), time_created";
    if (messages) {
        s.lastMessage = prepare(s.db.get(), std::string("SELECT json_extract(data, '$.role'), ") + kFacts +
                                                " FROM message WHERE session_id = ?1 ORDER BY time_created DESC, "
                                                "id DESC LIMIT 1");
    } else if (sessionMessages) {
        s.lastMessage = prepare(s.db.get(), std::string("SELECT type, ") + kFacts +
                                                " FROM session_message WHERE session_id = ?1 AND type IN "
                                                "('user', 'assistant') ORDER BY " +
                                                (has(schema, "session_message", {"seq"}) ? "seq" : "time_created") +
                                                " DESC LIMIT 1");
    }
    if (parts) {
        s.tools = prepare(s.db.get(),
                          "SELECT json_extract(data, '$.tool'), json_extract(data, '$.state.status'), "
                          "json_extract(data, '$.state.time.start'), json_extract(data, '$.state.time.end'), "
                          "json_extract(data, '$.state.error') FROM part WHERE session_id = ?1 AND "
                          "json_extract(data, '$.type') = 'tool'");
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
    if (statements_ && stamp->inode != inode_) statements_.reset();
    if (!statements_) {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        Database db(raw);
        if (opened != SQLITE_OK) return std::nullopt;
        sqlite3_busy_timeout(db.get(), 0);
        statements_ = std::make_unique<Statements>();
        statements_->db = std::move(db);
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
    sqlite3_bind_int64(s.sessions.get(), 1, static_cast<sqlite3_int64>(unixSeconds(since) * 1000.0));

    std::vector<OpenCodeSession> out;
    int step;
    while ((step = sqlite3_step(s.sessions.get())) == SQLITE_ROW) {
        OpenCodeSession session;
        ParsedSession& parsed = session.parsed;
        parsed.source = AgentSource::opencode;
        parsed.id = textAt(s.sessions.get(), 0).value_or("");
        parsed.cwd = textAt(s.sessions.get(), 1);
        auto created = millisecondsAt(s.sessions.get(), 2);
        auto updated = millisecondsAt(s.sessions.get(), 3);
        session.parentId = textAt(s.sessions.get(), 4).value_or("");
        if (parsed.id.empty() || !updated) continue;
        parsed.lastActivity = *updated;
        parsed.startedAt = created ? std::min(*created, *updated) : *updated;
        parsed.turnEnded = true;
        std::optional<TimePoint> lastMessageAt;
        if (sqlite3_stmt* last = s.lastMessage.get()) {
            sqlite3_reset(last);
            sqlite3_bind_text(last, 1, parsed.id.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(last) == SQLITE_ROW) {
                auto failed = textAt(last, 3);
                applyLastMessage(session, textAt(last, 0), sqlite3_column_type(last, 1) != SQLITE_NULL, textAt(last, 2),
                                 failed && *failed != "null");
                lastMessageAt = millisecondsAt(last, 4);
                if (lastMessageAt) parsed.lastActivity = std::max(parsed.lastActivity, *lastMessageAt);
            }
        }
        if (sqlite3_stmt* tools = s.tools.get()) {
            sqlite3_reset(tools);
            sqlite3_bind_text(tools, 1, parsed.id.c_str(), -1, SQLITE_TRANSIENT);
            std::map<std::string, PendingTool> running;
            std::optional<TimePoint> refusedAt;
            int n = 0;
            while (sqlite3_step(tools) == SQLITE_ROW) {
                const auto name = textAt(tools, 0).value_or("");
                const auto status = textAt(tools, 1).value_or("");
                const auto start = millisecondsAt(tools, 2);
                if (start) parsed.toolCallTimes.push_back(*start);
                if ((status == "pending" || status == "running") && start) {
                    running.emplace(std::to_string(n), PendingTool{name, *start});
                    // A question waits on the user; it shows only as this running tool.
                    if (name == "question") parsed.asking = true;
                }
                if (status == "error" && textAt(tools, 4).value_or("").starts_with(kRefused)) {
                    if (auto at = millisecondsAt(tools, 3) ? millisecondsAt(tools, 3) : start)
                        refusedAt = std::max(refusedAt.value_or(*at), *at);
                }
                ++n;
            }
            std::sort(parsed.toolCallTimes.begin(), parsed.toolCallTimes.end());
            parsed.pending = latestPending(running);
            if (parsed.pending) {
                parsed.turnEnded = false;
                session.openWhileRunning = true;
            } else if (refusedAt && lastMessageAt && !(*refusedAt < *lastMessageAt)) {
                // The person refused the last step's call: no next step follows.
                parsed.turnEnded = true;
                parsed.turnEndedAt = refusedAt;
            }
        }
        out.push_back(std::move(session));
    }
    if (step != SQLITE_DONE) return std::nullopt;
    return out;
}

std::optional<std::vector<OpenCodeSession>> readOpenCodeDatabase(const std::string& path, TimePoint since) {
    return OpenCodeReader(path).read(since);
}

std::string openCodeFolder(const std::string& dataHome) {
    return dataHome + "/opencode";
}

std::vector<std::string> openCodeDatabases(const std::string& dataHome, const std::string& moved) {
    const std::string folder = openCodeFolder(dataHome);
    if (!moved.empty()) return {moved.front() == '/' ? moved : folder + "/" + moved};
    std::vector<std::string> found;
    listEntries(folder, [&](std::string_view name, const FileStamp&) {
        // opencode.db, or opencode-<channel>.db for the other channels.
        if (name == "opencode.db" || (name.starts_with("opencode-") && name.ends_with(".db"))) {
            found.push_back(folder + "/" + std::string(name));
        }
    });
    std::sort(found.begin(), found.end());
    return found;
}

OpenCodeSessions::OpenCodeSessions(std::string dataHome, std::string moved)
    : dataHome_(std::move(dataHome)), moved_(std::move(moved)), folder_(openCodeFolder(dataHome_)) {}

const std::vector<OpenCodeSession>& OpenCodeSessions::refresh(TimePoint now) {
    std::vector<std::pair<std::string, OpenDatabase>> next;
    bool changed = false;
    for (const std::string& path : openCodeDatabases(dataHome_, moved_)) {
        OpenDatabase database{fileStamp(path), fileStamp(path + "-wal"), {}, OpenCodeReader(path)};
        auto known = std::find_if(databases_.begin(), databases_.end(), [&](const auto& d) { return d.first == path; });
        if (known != databases_.end() && known->second.db == database.db && known->second.wal == database.wal &&
            database.db) {
            database.sessions = std::move(known->second.sessions);
            database.reader = std::move(known->second.reader);
        } else if (database.db) {
            changed = true;
            if (known != databases_.end()) database.reader = std::move(known->second.reader);
            auto read = database.reader.read(now - Seconds(kWindow));
            if (read) {
                database.sessions = std::move(*read);
            } else {
                database.db.reset();  // read again at the next scan
            }
        }
        next.emplace_back(path, std::move(database));
    }
    changed = changed || next.size() != databases_.size();
    databases_ = std::move(next);
    if (changed) {
        all_.clear();
        for (const auto& [path, database] : databases_) {
            all_.insert(all_.end(), database.sessions.begin(), database.sessions.end());
        }
    }
    return all_;
}

}  // namespace zivav
