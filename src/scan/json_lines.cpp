/*
 * Reads JSON-lines files with plain POSIX calls into one reusable buffer per thread, splits the
 * bytes at line feeds, and parses each line with one reusable simdjson parser per thread. A line
 * the parser refuses is tried once more after repairedLine rewrites it. There are three readers:
 * readTailUntil reads a window at the end of the file and widens it until a record anchors it,
 * readLinesFrom reads from an offset and reports where its complete lines end, and readFirstRecord
 * reads the first line in chunks. Because every call on a thread shares the same parser and
 * buffer, an object passed to a visitor is valid only until that thread's next read. The rest is a
 * strict timestamp parser, its calendar arithmetic, and typed field accessors.
 */
#include "scan/json_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zivav {

ReadOnlyFile::ReadOnlyFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    struct stat st {};
    // If open fails, fd_ is already -1. If fstat fails or the file is not regular, the descriptor
    // is closed and set to -1, so isOpen reports false and no read is tried.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller must size `out` to at least `limit` first. pread can return fewer bytes than asked,
// so the loop keeps going from `offset + used`. EINTR is retried, and a zero return means end of
// file.
bool ReadOnlyFile::readAt(off_t offset, std::size_t limit, std::vector<char>& out) const {
    std::size_t used = 0;
    while (used < limit) {
        ssize_t n = ::pread(fd_, out.data() + used, limit - used, offset + static_cast<off_t>(used));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Shrinking to `used` is how callers learn the file ended early, for example because it was
    // cut after its size was taken.
    out.resize(used);
    return true;
}

namespace {

// One parser and buffer per scanning thread: reusing them keeps a scan free of
// large allocations.
struct Scratch {
    simdjson::dom::parser parser;
    std::vector<char> buffer;
};

Scratch& scratch() {
    // thread_local gives each scanning thread its own parser and buffer. Nothing is locked, so
    // these must never be shared across threads.
    thread_local Scratch s;
    return s;
}

// Example: "d83d" gives 13·4096 + 8·256 + 3·16 + 13 = 0xD83D. The result is nullopt when fewer
// than four characters remain or any of them is not a hex digit.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The fast parser refuses two things that real session files hold and JSON
// allows: integers beyond 64 bits (Node writes integers up to 1e21 in full)
// and escaped lone surrogates (output cut in the middle of an emoji). The
// line with those rewritten (a fraction added to such an integer, U+FFFD in
// place of a lone surrogate); nullopt when there is nothing to rewrite.
std::optional<std::string> repairedLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    bool changed = false;
    // Tracks whether the cursor is inside a JSON string. Digits inside strings are never
    // rewritten, and escapes are only examined inside strings.
    bool inString = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (inString) {
            if (c == '"') inString = false;
            // Ordinary characters are copied as they are, and a quote closes the string. A
            // backslash that is the line's last byte is copied alone.
            if (c != '\\' || i + 1 >= line.size()) {
                out += c;
                ++i;
                continue;
            }
            if (line[i + 1] == 'u') {
                if (auto unit = hex4(line, i + 2); unit && *unit >= 0xD800 && *unit <= 0xDFFF) {
                    auto low = line.substr(i + 6).starts_with("\\u") ? hex4(line, i + 8) : std::nullopt;
                    if (*unit <= 0xDBFF && low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        out.append(line.substr(i, 12));  // a proper pair
                        i += 12;
                    } else {
                        out += "\\uFFFD";
                        i += 6;
                        changed = true;
                    }
                    continue;
                }
            }
            out.append(line.substr(i, 2));
            i += 2;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '-' || isDigit(c)) {
            std::size_t end = i + 1;
            while (end < line.size() && isDigit(line[end])) ++end;
            // If a '.', 'e' or 'E' follows, the whole fraction or exponent is copied unchanged, so
            // its digits are not taken as a new integer.
            const bool integer = end == line.size() || (line[end] != '.' && line[end] != 'e' && line[end] != 'E');
            if (!integer) {
                while (end < line.size() && (isDigit(line[end]) || std::strchr(".eE+-", line[end]) != nullptr)) ++end;
            }
            out.append(line.substr(i, end - i));
            // The sign is not counted. Eighteen digits always fit in 64 bits, so 19 or more are
            // rewritten whether they would fit or not. Example: 123456789012345678901234 has 24
            // digits and becomes 123456789012345678901234.0.
            if (integer && end - i - (c == '-') > 18) {
                out += ".0";  // read as a double, as JavaScript does
                changed = true;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    // With nothing rewritten the caller does not parse an identical line twice.
    if (!changed) return std::nullopt;
    return out;
}

// Parses bytes [begin, begin+len) that are followed by at least SIMDJSON_PADDING
// readable bytes, and visits the result if it is an object. A line the fast
// parser refuses is tried once more, repaired, which costs nothing on the
// lines it accepts.
bool visitIfObject(simdjson::dom::parser& parser, const char* begin, std::size_t len, const RecordVisitor& visit) {
    simdjson::dom::object object;
    std::optional<std::string> repaired;
    // realloc_if_needed is false because every caller places at least SIMDJSON_PADDING readable
    // bytes after the line. A nonzero error, including "not an object", means failure.
    if (parser.parse(reinterpret_cast<const uint8_t*>(begin), len, false).get(object)) {
        repaired = repairedLine(std::string_view(begin, len));
        // The std::string overload leaves the padding to simdjson. A line that still fails, or
        // that had nothing to repair, is skipped and false is returned.
        if (!repaired || parser.parse(*repaired).get(object)) return false;
    }
    visit(object);
    return true;
}

void padBuffer(std::vector<char>& buffer) {
    // The zero bytes go after the data, so the length the caller records before this call excludes
    // them. They let the in-place parse of the last line read past its end.
    buffer.resize(buffer.size() + simdjson::SIMDJSON_PADDING, '\0');
}

// Reads `count` decimal digits at `pos`. It returns -1 if any is missing or is not a digit, so
// callers reject negative results.
int digits(std::string_view s, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is shifted so that it starts in March and the leap day falls last. Worked through
    // for 1970-01-01: y=1969, era=4, yoe=369, doy=(153·10+2)/5=306, doe=134685+92−3+306=135080,
    // and 4·146097+135080−719468=0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

unsigned daysInMonth(int year, int month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The caller must have checked month against 1..12 first, or kDays is indexed out of range. By
    // this rule 2000 is a leap year and 1900 is not.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool readTailRecords(const std::string& path, std::size_t maxBytes, const RecordVisitor& visit) {
    // The visitor always answers true, so the first window that holds any object anchors the read,
    // and the empty restart is never needed.
    return readTailUntil(
        path, maxBytes,
        [&](simdjson::dom::object record) {
            visit(record);
            return true;
        },
        [] {});
}

bool readTailUntil(const std::string& path, std::size_t maxBytes, const AnchoredVisitor& visit,
                   const std::function<void()>& restart) {
    ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    // The size is fixed once here. Bytes appended later are not read by this call.
    off_t size = ::lseek(file.fd(), 0, SEEK_END);
    if (size < 0) return false;
    const std::size_t total = static_cast<std::size_t>(size);
    Scratch& s = scratch();

    // A tail that holds no record that anchors it (its one record is longer
    // than the window, or a huge message came before small notices) says
    // nothing: read further back until it holds one.
    for (std::size_t window = maxBytes;; window = std::min(window * 2, kMaxTailBytes)) {
        const std::size_t offset = total > window ? total - window : 0;
        // The file may grow between the seek and the read; read only what was there.
        s.buffer.resize(total - offset);
        // An empty file, or a read error, returns false, including on a widened window.
        if (!file.readAt(static_cast<off_t>(offset), total - offset, s.buffer) || s.buffer.empty()) {
            return false;
        }
        const std::size_t length = s.buffer.size();
        padBuffer(s.buffer);

        const char* data = s.buffer.data();
        const char* end = data + length;
        const char* line = data;
        // When the window does not start at the file's beginning, everything up to the first line
        // feed is dropped as a possibly cut line. With no line feed at all, the whole window is
        // parsed as one line.
        if (offset != 0) {
            const void* lf = std::memchr(data, '\n', length);
            if (lf != nullptr) line = static_cast<const char*>(lf) + 1;
        }
        bool anchored = false;
        // `visit` runs for every record. The OR keeps `anchored` true once any record has answered
        // true.
        const RecordVisitor visitOne = [&](simdjson::dom::object record) { anchored = visit(record) || anchored; };
        while (line < end) {
            const void* lf = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
            const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
            // An empty line between two line feeds is skipped. The final piece without a line feed
            // is parsed too.
            if (stop > line) visitIfObject(s.parser, line, static_cast<std::size_t>(stop - line), visitOne);
            line = stop + 1;
        }
        // The loop stops once a record anchored the window, the whole file was read, or the cap
        // was reached. Otherwise `restart` runs first, because the wider window visits again the
        // records the narrower one already visited.
        if (anchored || offset == 0 || window >= kMaxTailBytes) break;
        restart();
    }
    // A rare long read leaves no 16 MiB buffer behind on the thread.
    if (s.buffer.capacity() > 2 * maxBytes + simdjson::SIMDJSON_PADDING) std::vector<char>().swap(s.buffer);
    return true;
}

std::optional<std::uint64_t> readLinesFrom(const ReadOnlyFile& file, std::uint64_t from, std::uint64_t size,
                                           bool skipCutLine, const OffsetRecordVisitor& visit,
                                           const RecordVisitor& trailing) {
    // A `size` below `from` is refused.
    if (!file.isOpen() || size < from) return std::nullopt;
    Scratch& s = scratch();
    s.buffer.resize(size - from);
    if (!file.readAt(static_cast<off_t>(from), size - from, s.buffer)) return std::nullopt;
    const std::size_t length = s.buffer.size();
    padBuffer(s.buffer);
    const char* data = s.buffer.data();
    const char* end = data + length;
    const char* line = data;
    if (skipCutLine) {
        const void* lf = std::memchr(data, '\n', length);
        // Returning `from` lets the next call start at the same place once a line feed has
        // arrived.
        if (lf == nullptr) return from;  // one cut line: nothing starts here
        line = static_cast<const char*>(lf) + 1;
    }
    // `consumed` counts bytes from `data` up to the first byte not yet accounted for. It only
    // moves past complete lines.
    std::uint64_t consumed = static_cast<std::uint64_t>(line - data);
    while (line < end) {
        const void* lf = std::memchr(line, '\n', static_cast<std::size_t>(end - line));
        // The unfinished tail goes to `trailing` but is not counted in `consumed`, so a later call
        // from the returned offset reads it again once its line feed has landed.
        if (lf == nullptr) {
            visitIfObject(s.parser, line, static_cast<std::size_t>(end - line), trailing);
            break;
        }
        const char* stop = static_cast<const char*>(lf);
        // Example: with from=100 and a first line of 10 bytes plus its line feed, visit gets 100,
        // and `consumed` becomes 11, so 111 is returned if no more line feeds follow.
        const std::uint64_t start = from + static_cast<std::uint64_t>(line - data);
        if (stop > line) {
            visitIfObject(s.parser, line, static_cast<std::size_t>(stop - line),
                          [&](simdjson::dom::object record) { visit(start, record); });
        }
        line = stop + 1;
        consumed = static_cast<std::uint64_t>(line - data);
    }
    if (s.buffer.capacity() > 2 * kTailBytes + simdjson::SIMDJSON_PADDING) std::vector<char>().swap(s.buffer);
    return from + consumed;
}

bool readFirstRecord(const std::string& path, std::size_t maxBytes, const RecordVisitor& visit) {
    // 256 KiB per chunk.
    constexpr std::size_t kChunk = 262144;
    ReadOnlyFile file(path);
    if (!file.isOpen()) return false;

    Scratch& s = scratch();
    std::vector<char>& buffer = s.buffer;
    buffer.clear();
    std::vector<char> chunk;
    off_t offset = 0;
    // The limit is checked before each chunk, so the line collected can pass `maxBytes` by less
    // than one chunk. Example: with a limit of 262144, one full chunk without a line feed ends the
    // loop, and the cut line then fails to parse.
    while (buffer.size() < maxBytes) {
        // Resized each round because readAt shrinks `chunk` to what it actually read.
        chunk.resize(kChunk);
        if (!file.readAt(offset, kChunk, chunk) || chunk.empty()) break;
        offset += static_cast<off_t>(chunk.size());
        auto lf = std::find(chunk.begin(), chunk.end(), '\n');
        // Only the bytes before the line feed are kept, so no later line reaches the parser.
        buffer.insert(buffer.end(), chunk.begin(), lf);
        if (lf != chunk.end()) break;
    }
    const std::size_t length = buffer.size();
    padBuffer(buffer);
    // An empty file leaves length 0, which does not parse, so false is returned.
    return visitIfObject(s.parser, buffer.data(), length, visit);
}

std::optional<TimePoint> parseTimestamp(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
        return std::nullopt;
    }
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // month is checked before daysInMonth is called, so its table index stays in range.
    if (year < 0 || month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    double fraction = 0;
    // At least one digit must follow the '.'. Example: ".345" adds 0.3 + 0.04 + 0.005.
    if (s[pos] == '.') {
        double scale = 0.1;
        std::size_t first = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == first) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;  // the zone is required
    int offsetSeconds = 0;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        // Both +HH:MM and +HHMM are accepted. The offset is subtracted, so 11:30:12+02:00 gives
        // 09:30:12 UTC.
        const int sign = s[pos] == '-' ? -1 : 1;
        const int oh = digits(s, pos + 1, 2);
        std::size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        const int om = digits(s, mpos, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos = mpos + 2;
    } else {
        return std::nullopt;
    }
    // Any trailing character, such as a second 'Z', rejects the whole string.
    if (pos != s.size()) return std::nullopt;

    const long long days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const long long whole = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return fromUnixSeconds(static_cast<double>(whole) + fraction);
}

std::optional<TimePoint> parseTimestamp(simdjson::simdjson_result<simdjson::dom::element> value) {
    std::string_view text;
    // A missing key arrives here as an error result and gives nullopt, as do numbers and null.
    if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return parseTimestamp(text);
}

std::string bytesBefore(const ReadOnlyFile& file, std::uint64_t end) {
    constexpr std::uint64_t kCheckBytes = 64;
    // Example: end=40 reads bytes [0,40).
    const std::uint64_t from = end > kCheckBytes ? end - kCheckBytes : 0;
    std::string bytes(end - from, '\0');
    const ssize_t n = ::pread(file.fd(), bytes.data(), bytes.size(), static_cast<off_t>(from));
    // A short read, such as when the file is now shorter than `end`, gives the empty string.
    if (n != static_cast<ssize_t>(bytes.size())) return {};
    return bytes;
}

std::optional<std::string_view> stringField(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    // The view points into the parser's memory. A missing key or a non-string value gives nullopt.
    if (object.at_key(key).get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<simdjson::dom::object> objectField(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::object value;
    if (object.at_key(key).get_object().get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

bool isTrue(simdjson::dom::object object, std::string_view key) {
    bool value = false;
    // False for a missing key, a value that is not a boolean, and false itself.
    return object.at_key(key).get_bool().get(value) == simdjson::SUCCESS && value;
}

}  // namespace zivav
