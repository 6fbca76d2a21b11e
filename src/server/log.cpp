/*
 * Formats log messages as one timestamped line each and writes every line to standard error and to
 * an append-only log file. `logLine` builds the text, escaping control characters so that no
 * message can span or fake lines. `LogFile` opens the file once, starting it afresh when it is too
 * big, and serializes appends under a lock. `log` ties the two together through a single
 * process-wide `LogFile` made on first use.
 */
#include "server/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/user_folders.hpp"

namespace zivav {
namespace {

// A file bigger than this when opened is deleted and begun again; one of exactly this size is
// kept.
constexpr off_t kMaxLogBytes = 5000000;

// Writes until every byte is out, since write may take only part of a buffer; an interrupted call
// is retried, while any other error or a zero-byte write gives up silently and drops the rest.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Newline, carriage return and tab become two-character escapes, other bytes below 0x20 and DEL
// become \xNN, and bytes from 0x80 up pass untouched so UTF-8 names stay readable; e.g. "a\x1bb"
// becomes "a\x1bb" spelt out with a literal backslash.
std::string escapeControls(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string logLine(std::string_view message, TimePoint at) {
    // Floor rather than truncation, so a fractional time never rounds up into the next second.
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds(at)));
    std::tm local{};
    localtime_r(&seconds, &local);
    char time[64] = {};
    std::strftime(time, sizeof time, "%X", &local);  // the locale's time of day
    return "[" + std::string(time) + "] " + escapeControls(message) + "\n";
}

LogFile::LogFile(const std::string& path) {
    createParentFolder(path);
    struct stat st {};
    // Rotation is only checked here, at opening; a file that grows past the limit while open keeps
    // growing.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > kMaxLogBytes) ::unlink(path.c_str());
    // O_APPEND makes each write land at the current end; when open fails fd_ stays negative and
    // every append becomes a no-op.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

void LogFile::append(std::string_view line) {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) writeAll(fd_, line);
}

void log(std::string_view message) {
    const std::string line = logLine(message, currentTime());
    writeAll(STDERR_FILENO, line);
    // Standard error gets the line first, so a log file that cannot be opened still leaves the
    // message visible there.
    static LogFile file(logFilePath());  // thread-safe one-time creation, kept for the process
    file.append(line);
}

}  // namespace zivav
