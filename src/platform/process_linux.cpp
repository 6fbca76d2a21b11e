/*
 * Answers questions about processes by reading /proc: each helper reads the relevant /proc/<pid>
 * entry as text and returns an empty or zero value when it cannot. nameAndParent parses
 * /proc/<pid>/stat and serves the ancestor walk, the name and parent lookups and the shell-child
 * scan. userProcesses gathers name, command line and working folder in one pass, so runsProgram
 * can test many programs against one snapshot. processIsRunning pairs the start time from field 22
 * with an owner check, so a reused pid does not match.
 */
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <array>
#include <cerrno>
#include <string>

#include "platform/process.hpp"

namespace zivav {
namespace {

// /proc files report a size of 0: read until the end (or `most` bytes) instead.
std::string readProcFile(const std::string& path, std::size_t most = 8192) {
    // The `most` limit is checked before each read, so the text can run up to one 4096-byte buffer
    // past it; a failed open gives "", and a read error gives what was read so far.
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; text.size() < most && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Field 2 (the name, between the parentheses) and field 4 (the parent) of /proc/<pid>/stat.
bool nameAndParent(long long pid, std::string& name, long long& parent) {
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The name lies between the first '(' and the last ')', since it may itself hold parentheses.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    name = stat.substr(open + 1, close - open - 1);
    // ") S 1234 ..."
    const std::size_t at = stat.find(' ', close + 2);
    if (at == std::string::npos) return false;
    parent = std::strtoll(stat.c_str() + at + 1, nullptr, 10);
    return true;
}

bool isShell(std::string_view name) {
    // Names must match exactly, so "-bash" or "bash5" is not taken for a shell.
    constexpr std::array<std::string_view, 7> kShells = {"sh", "bash", "dash", "zsh", "fish", "ksh", "busybox"};
    return std::find(kShells.begin(), kShells.end(), name) != kShells.end();
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a command line (NUL-separated) runs `program`: as the executable,
// or as the script an interpreter runs (its first argument).
bool runs(std::string_view cmdline, std::string_view program) {
    // Only the first two arguments are checked: the executable, then the script an interpreter
    // runs.
    for (int i = 0; i < 2 && !cmdline.empty(); ++i) {
        const std::size_t end = cmdline.find('\0');
        const std::string_view arg = cmdline.substr(0, end);
        const std::string_view base = baseName(arg);
        if (base == program ||
            (base.starts_with(program) && base.size() > program.size() && base[program.size()] == '.')) {
            return true;
        }
        // node …/@github/copilot/index.js, bun …/opencode/bin/…
        const std::string folder = "/" + std::string(program) + "/";
        // The folder match applies only to the second argument, the interpreter's script.
        if (i == 1 && arg.find(folder) != std::string_view::npos) return true;
        if (end == std::string_view::npos) break;
        cmdline.remove_prefix(end + 1);
    }
    return false;
}

// The first argument after the program in a NUL-separated command line.
std::string_view firstArgument(std::string_view cmdline) {
    const std::size_t end = cmdline.find('\0');
    if (end == std::string_view::npos) return {};
    cmdline.remove_prefix(end + 1);
    return cmdline.substr(0, cmdline.find('\0'));
}

}  // namespace

long long owningToolProcess() {
    // The walk starts at the parent, since this process is the hook; it gives up after 8 steps or
    // at pid 1.
    long long pid = ::getppid();
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
        std::string name;
        long long parent = 0;
        if (!nameAndParent(pid, name, parent)) return 0;
        // Example: tool, then sh -c, then the hook: getppid gives sh, which is skipped, and the
        // tool's pid is returned.
        if (!isShell(name)) return pid;
        pid = parent;
    }
    return 0;
}

std::vector<UserProcess> userProcesses() {
    std::vector<UserProcess> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(proc)) {
        // Only names starting with 1 to 9 are pids; entries such as "self" are skipped.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        struct stat st {};
        // Ownership comes from the uid of the /proc/<pid> folder, compared with the real uid.
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
        // A kernel thread (or a process that has ended) has no command line: it runs no program of ours.
        std::string cmdline = readProcFile(base + "/cmdline");
        if (cmdline.empty()) continue;
        std::array<char, 4096> cwd{};
        const ssize_t n = ::readlink((base + "/cwd").c_str(), cwd.data(), cwd.size() - 1);
        // A process whose cwd cannot be read is dropped, so every entry returned has a folder.
        if (n <= 0) continue;
        std::string comm = readProcFile(base + "/comm");
        // comm ends in a newline, removed here; a string without one is kept whole.
        comm.erase(std::min(comm.find('\n'), comm.size()));
        found.push_back({std::strtoll(entry->d_name, nullptr, 10), std::move(comm), std::move(cmdline),
                         std::string(cwd.data(), static_cast<std::size_t>(n))});
    }
    ::closedir(proc);
    return found;
}

bool runsProgram(const UserProcess& process, std::string_view program, std::string_view exceptSubcommand) {
    // Either the short name or the command line may match; exceptSubcommand then rejects a process
    // whose first argument equals it.
    if (process.name != program && !runs(process.commandLine, program)) return false;
    return exceptSubcommand.empty() || firstArgument(process.commandLine) != exceptSubcommand;
}

long long parentProcess(long long pid) {
    std::string name;
    long long parent = 0;
    return pid > 0 && nameAndParent(pid, name, parent) ? parent : 0;
}

std::string processName(long long pid) {
    std::string name;
    long long parent = 0;
    return pid > 0 && nameAndParent(pid, name, parent) ? name : std::string();
}

std::optional<std::string> environmentValue(long long pid, std::string_view name) {
    if (pid <= 0) return std::nullopt;
    // environ is read up to 1 MiB rather than the 8 KiB default; when it cannot be opened, the
    // empty text yields nullopt.
    const std::string environment = readProcFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        const std::string_view entry(environment.data() + at, end - at);
        // The entry must be exactly "name=", so a lookup of PATH does not match PATHEXT.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string(entry.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string terminalOf(long long pid) {
    if (pid <= 0) return {};
    // Standard input, output and error are checked in order; the first that links to a pts or tty
    // device wins.
    for (int fd = 0; fd <= 2; ++fd) {
        std::array<char, 256> target{};
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        // A failed readlink (n of -1) gives an empty path, which matches neither prefix.
        const std::string_view path(target.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        if (path.starts_with("/dev/pts/") || path.starts_with("/dev/tty")) return std::string(path);
    }
    return {};
}

bool runsShellChild(long long pid) {
    if (pid <= 0) return false;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::string name;
        long long parent = 0;
        // Scans every process for one whose parent is pid and whose name is a shell, stopping at
        // the first.
        if (nameAndParent(std::strtoll(entry->d_name, nullptr, 10), name, parent) && parent == pid && isShell(name)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string processStartTime(long long pid) {
    if (pid <= 0) return {};
    const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name (field 2) may hold spaces and parentheses: count from the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::size_t at = close + 1;
    // Fields are counted from 3 after the ')', skipping runs of spaces before each; field 22 is
    // returned as text up to the next space or the end.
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
    // An empty start time, from a process gone or unreadable, never matches, even an empty
    // startTime.
    if (actual.empty() || actual != startTime) return false;
    struct stat st {};
    // The start time must match first, and the /proc/<pid> folder must also belong to this user.
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

// Without glibc this does nothing.
void returnFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zivav
