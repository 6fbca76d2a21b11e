// OpenCode's sessions, kept in its SQLite database ($XDG_DATA_HOME/opencode/
// opencode.db, or $OPENCODE_DB), and those of its fork Kilo CLI, which keeps
// the same tables in $XDG_DATA_HOME/kilo/kilo.db (or $KILO_DB). Opened read-only for the length of one
// read, with no busy wait: a reader of a database in WAL mode never holds up
// its writer, and a database that is busy now is read at the next change.
// Only the sessions updated in the last 30 minutes are read, and only when
// the database or its WAL changed. Scanning thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/file_walk.hpp"
#include "scan/parsed_session.hpp"

namespace zivav {

// Where a tool of OpenCode's store keeps its databases: <data>/<folder>/
// <stem>.db, or <stem>-<channel>.db for its other release channels.
struct OpenCodeStore {
    AgentSource source;
    std::string_view folder;
    std::string_view stem;
};
inline constexpr OpenCodeStore kOpenCodeStore{AgentSource::opencode, "opencode", "opencode"};
inline constexpr OpenCodeStore kKiloStore{AgentSource::kilo, "kilo", "kilo"};

struct OpenCodeSession {
    ParsedSession parsed;
    std::string parentId;  // a subagent's session names its parent
    // The last assistant message never completed (or a tool part still
    // runs): the session works only while an opencode process runs there; a
    // killed one leaves it so.
    bool openWhileRunning = false;
};

// One database, its connection kept between reads (outside a read it holds
// no lock) with its statements prepared, made again when the schema changes.
class OpenCodeReader {
  public:
    // `source`: whose sessions the database holds.
    explicit OpenCodeReader(std::string path, AgentSource source = AgentSource::opencode);
    ~OpenCodeReader();
    OpenCodeReader(OpenCodeReader&&) noexcept;
    OpenCodeReader& operator=(OpenCodeReader&&) noexcept;

    // The sessions updated at or after `since`; nullopt when the database
    // cannot be opened or read now.
    std::optional<std::vector<OpenCodeSession>> read(TimePoint since);

  private:
    struct Statements;
    bool prepareStatements();
    std::optional<std::vector<OpenCodeSession>> readSessions(TimePoint since);

    std::string path_;
    AgentSource source_;
    std::uint64_t inode_ = 0;
    std::unique_ptr<Statements> statements_;
};

// Reads once, with a connection of its own.
std::optional<std::vector<OpenCodeSession>> readOpenCodeDatabase(const std::string& path, TimePoint since,
                                                                 AgentSource source = AgentSource::opencode);

// The databases a store's tool uses for this user (`dataHome`: $XDG_DATA_HOME
// or ~/.local/share), and the folder to watch for them.
std::vector<std::string> openCodeDatabases(const OpenCodeStore& store, const std::string& dataHome,
                                           const std::string& moved = "");
std::string openCodeFolder(const OpenCodeStore& store, const std::string& dataHome);

// The sessions of every database, read again when a database or its WAL changed.
class OpenCodeSessions {
  public:
    // `moved`: $OPENCODE_DB (or $KILO_DB), a path absolute or within the
    // folder; "" for the usual ones.
    OpenCodeSessions(const OpenCodeStore& store, std::string dataHome, std::string moved);
    const std::vector<OpenCodeSession>& refresh(TimePoint now);
    const std::string& folder() const { return folder_; }

  private:
    struct OpenDatabase {
        std::optional<FileStamp> db, wal;
        std::vector<OpenCodeSession> sessions;
        OpenCodeReader reader;
    };
    OpenCodeStore store_;
    std::string dataHome_, moved_, folder_;
    std::vector<std::pair<std::string, OpenDatabase>> databases_;
    std::vector<OpenCodeSession> all_;
};

}  // namespace zivav
