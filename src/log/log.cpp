#include "log/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "model/graphemes.hpp"
#include "platform/user_folders.hpp"

namespace zivav {
namespace {

constexpr off_t kMaxLogBytes = 5000000;
constexpr std::size_t kMaxMessageBytes = 2000;

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string logLine(std::string_view message, TimePoint at) {
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds(at)));
    std::tm local{};
    localtime_r(&seconds, &local);
    char time[64] = {};
    std::strftime(time, sizeof time, "%X", &local);  // the locale's time of day
    // A line says one thing: whatever a name holds, it stays readable (and the file's limit means something).
    if (message.size() > kMaxMessageBytes) {
        std::size_t cut = kMaxMessageBytes;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        return "[" + std::string(time) + "] " + visibleControls(message.substr(0, cut), NotUTF8::shownAsHex) + "…\n";
    }
    return "[" + std::string(time) + "] " + visibleControls(message, NotUTF8::shownAsHex) + "\n";
}

LogFile::LogFile(const std::string& path) : path_(path) {
    createParentFolder(path_);
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_size > kMaxLogBytes) ::rename(path_.c_str(), (path_ + ".1").c_str());
    open();
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

void LogFile::open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    struct stat st {};
    size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_size : 0;
}

void LogFile::append(std::string_view line) {
    std::lock_guard guard(lock_);
    if (fd_ < 0) return;
    // The limit holds while running too: the full file becomes the one ".1" kept beside it.
    if (size_ + static_cast<off_t>(line.size()) > kMaxLogBytes && size_ > 0) {
        ::rename(path_.c_str(), (path_ + ".1").c_str());
        ::close(fd_);
        open();
        if (fd_ < 0) return;
    }
    writeAll(fd_, line);
    size_ += static_cast<off_t>(line.size());
}

void log(std::string_view message) {
    const std::string line = logLine(message, currentTime());
    writeAll(STDERR_FILENO, line);
    static LogFile file(logFilePath());  // thread-safe one-time creation, kept for the process
    file.append(line);
}

}  // namespace zivav
