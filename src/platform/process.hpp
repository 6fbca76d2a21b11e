// Whether a process that a record names is still the one that wrote it.
#pragma once

#include <string>
#include <string_view>

namespace zivav {

// True when process `pid` runs and, where the system tells a process's start
// time (Linux: field 22 of /proc/<pid>/stat, in clock ticks), that time equals
// `startTime`, so a reused pid never passes for the old process. macOS asks
// only whether the pid is alive. False for a pid of 0 or less.
bool processIsRunning(long long pid, std::string_view startTime);

// This process's start time as processIsRunning compares it; empty where the
// system does not tell (tests write it into fixtures).
std::string processStartTime(long long pid);

// Hands the memory the allocator holds free back to the system (glibc keeps
// it otherwise, so a burst of connections would raise the resident size for
// good). Costs a walk of the heap: call it rarely.
void returnFreeMemory();

}  // namespace zivav
