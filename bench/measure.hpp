// What the benchmarks measure, from /proc: a thread's CPU time and the
// resident memory of their own process, and the CPU and memory of another.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zivav::bench {

// Nanoseconds of CPU the thread named `name` has used (from /proc's schedstat).
inline long long threadCPU(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    long long ns = -1;
    while (const dirent* e = ::readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(dir + "/comm");
        std::string n;
        if (!std::getline(comm, n) || n != name) continue;
        std::ifstream(dir + "/schedstat") >> ns;
    }
    ::closedir(tasks);
    return ns;
}

// A "<key>: N kB" line of /proc/<process>/status ("self" or a pid); -1 when absent.
inline long statusKB(const std::string& key, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

inline long residentKB() {
    return statusKB("VmRSS");
}

// CPU seconds (user and system) another process has used, from /proc/<pid>/stat.
inline double processCPU(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold spaces
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state … cmajflt
    long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace zivav::bench
