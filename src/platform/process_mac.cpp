#include <signal.h>

#include <cerrno>

#include "platform/process.hpp"

namespace zivav {

std::string processStartTime(long long) { return {}; }

bool processIsRunning(long long pid, std::string_view) {
    if (pid <= 0 || pid > 0x7fffffff) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The system allocator returns what it can on its own.
void returnFreeMemory() {}

}  // namespace zivav
