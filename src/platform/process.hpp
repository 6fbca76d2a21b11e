// Whether a process that a record names is still the one that wrote it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivav {

// True when process `pid` runs as this user and, where the system tells a
// process's start time (Linux: field 22 of /proc/<pid>/stat, in clock ticks),
// that time equals `startTime`, so a reused pid never passes for the old
// process. macOS asks only whether this user may signal the pid. False for a
// pid of 0 or less, and for another user's process: a record naming one
// proves nothing of ours.
bool processIsRunning(long long pid, std::string_view startTime);

// This process's start time as processIsRunning compares it; empty where the
// system does not tell (tests write it into fixtures).
std::string processStartTime(long long pid);

// The process a hook command belongs to: starting from this process's
// parent, the first ancestor that is no shell (tools run their hooks through
// `sh -c`, which ends with the hook). 0 when none can be told.
long long owningToolProcess();
// One of this user's running processes as the system told it at one look.
struct UserProcess {
    long long pid = 0;
    std::string name;         // its program's short name
    std::string commandLine;  // its arguments, NUL-separated; "" where the system does not tell
    std::string folder;       // where it works
};
// This user's running processes: one look at the system that can answer for
// every program after.
std::vector<UserProcess> userProcesses();
// Whether `process` runs `program` as processesOf tells it.
bool runsProgram(const UserProcess& process, std::string_view program, std::string_view exceptSubcommand = {});
// A running process of this user's, and the folder it works in.
struct RunningProcess {
    long long pid = 0;
    std::string folder;
};
// This user's running processes whose program is `program`: the
// executable's name, or a script's that an interpreter (node, bun) runs from
// a folder or file of that name. Empty where the system does not tell. A
// process whose first argument is `exceptSubcommand` (a daemon of the same
// program) does not count where the system tells arguments (Linux).
std::vector<RunningProcess> processesOf(std::string_view program, std::string_view exceptSubcommand = {});
// Their working folders.
std::vector<std::string> workingFoldersOf(std::string_view program, std::string_view exceptSubcommand = {});
// The parent of process `pid`; 0 where the system does not tell.
long long parentProcess(long long pid);
// Its program's short name ("xterm"); "" where the system does not tell.
std::string processName(long long pid);
// The value of `name` in the environment process `pid` started with (this
// user's processes only); nothing where it is not set or the system does not tell.
std::optional<std::string> environmentValue(long long pid, std::string_view name);
// The terminal process `pid` reads or writes ("/dev/pts/3"); "" without one.
std::string terminalOf(long long pid);
// Runs `argv` (the program found on the PATH) with nothing on its standard
// input and its errors dropped: its standard output when it ends with 0
// within `limit` (it is killed after), else nothing.
std::optional<std::string> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
// Whether process `pid` has a shell among its children: a tool running a
// command it was allowed to run. False where the system does not tell.
bool runsShellChild(long long pid);
// Hands the memory the allocator holds free back to the system (glibc keeps
// it otherwise, so a burst of connections would raise the resident size for
// good). Costs a walk of the heap: call it rarely.
void returnFreeMemory();

}  // namespace zivav
