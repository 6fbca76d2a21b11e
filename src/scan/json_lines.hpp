// Readers of JSON-lines session files and the strict timestamp rule that both
// transcript parsers share. Any thread (the scanner parses on several); each call keeps a
// reusable simdjson parser per thread, so records handed to a visitor are only
// valid during that call.
#pragma once

#include <simdjson.h>

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/time.hpp"

namespace zivav {

using RecordVisitor = std::function<void(simdjson::dom::object)>;

// A file descriptor opened for reading, without blocking, a regular file
// (anything else is not opened: FIFOs and devices never block a scan).
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads from `offset` into `out` until end of file or `limit` bytes; false on error.
    bool readAt(off_t offset, std::size_t limit, std::vector<char>& out) const;

  private:
    int fd_;
};

// The 64 bytes (fewer near the start) just before offset `end`: a follower of
// a growing file compares them to tell a file that grew from one that was cut
// and written again past the same length between two reads. Empty when they
// cannot be read.
std::string bytesBefore(const ReadOnlyFile& file, std::uint64_t end);

// How much of a session file's end the parsers read.
inline constexpr std::size_t kTailBytes = 786432;

// How far back a tail read goes when the last `kTailBytes` hold no complete record.
inline constexpr std::size_t kMaxTailBytes = 16 * 1024 * 1024;

// Visits, in file order, every line of the last `maxBytes` bytes of the file that
// parses on its own as a JSON object. When the read started past the file's
// beginning, the (possibly cut) first line is dropped. Lines that are not JSON
// objects are skipped. When that leaves no object at all, the window doubles
// (up to kMaxTailBytes) until it holds one, and that window's lines are
// visited. Returns false, visiting nothing, when the file cannot be opened or
// read, or is not a regular file (FIFOs and devices are never opened for
// reading, so a scan never blocks).
bool readTailRecords(const std::string& path, std::size_t maxBytes, const RecordVisitor& visit);

// The same, for a window that must hold a record of a kind (a message, say: a
// huge one followed by a hook notice leaves a window that says nothing about
// the session): `visit` returns true for such a record, and while none comes
// the window doubles (up to kMaxTailBytes), with `restart` called before the
// wider window is visited.
using AnchoredVisitor = std::function<bool(simdjson::dom::object)>;
bool readTailUntil(const std::string& path, std::size_t maxBytes, const AnchoredVisitor& visit,
                   const std::function<void()>& restart);

// For following a file that grows: visits each complete line (ending in a line
// feed) of the file's bytes [from, size) that parses as a JSON object, with
// the offset where the line starts; with `skipCutLine`, the bytes up to and
// including the first line feed are passed over, as readTailRecords does.
// `trailing` then sees the bytes after the last line feed, if they parse as
// an object. Returns the offset just past the last line feed (`from` when
// there is none, and then nothing was visited), or nullopt when the file
// cannot be read.
using OffsetRecordVisitor = std::function<void(std::uint64_t start, simdjson::dom::object)>;
std::optional<std::uint64_t> readLinesFrom(const ReadOnlyFile& file, std::uint64_t from, std::uint64_t size,
                                           bool skipCutLine, const OffsetRecordVisitor& visit,
                                           const RecordVisitor& trailing);

// Visits the JSON object on the file's first line, reading at most about `maxBytes`
// bytes in 262144-byte chunks. Returns false when there is no such object.
bool readFirstRecord(const std::string& path, std::size_t maxBytes, const RecordVisitor& visit);

// ISO 8601 internet date-time with or without fractional seconds; the zone ("Z" or
// a numeric offset) is required. Anything else gives nullopt.
std::optional<TimePoint> parseTimestamp(std::string_view text);
// The same for a JSON value: only a string can be a timestamp.
std::optional<TimePoint> parseTimestamp(simdjson::simdjson_result<simdjson::dom::element> value);

// Small accessors for the untyped records: a value of another JSON type is absent.
std::optional<std::string_view> stringField(simdjson::dom::object object, std::string_view key);
std::optional<simdjson::dom::object> objectField(simdjson::dom::object object, std::string_view key);
bool isTrue(simdjson::dom::object object, std::string_view key);

}  // namespace zivav
