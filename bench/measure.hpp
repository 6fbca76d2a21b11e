// What the benchmarks measure of their own process: a thread's CPU time and
// the resident memory, from /proc.
#pragma once

#include <dirent.h>

#include <fstream>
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

inline long residentKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace zivav::bench
