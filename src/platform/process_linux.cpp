#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process.hpp"

namespace zivav {
namespace {

// /proc files report a size of 0: read until the end instead.
std::string readProcFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (ssize_t n; text.size() < 8192 && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::string processStartTime(long long pid) {
    if (pid <= 0) return {};
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name (field 2) may hold spaces and parentheses: count from the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ') ++at;
        const std::size_t end = stat.find(' ', at);
        if (field == 22) return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) return {};
        at = end;
    }
    return {};
}

bool processIsRunning(long long pid, std::string_view startTime) {
    const std::string actual = processStartTime(pid);
    return !actual.empty() && actual == startTime;
}

void returnFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zivav
