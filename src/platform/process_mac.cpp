/*
 * Answers process questions on macOS through libproc: whether a pid is alive, which non-shell
 * ancestor started this process, the current user's processes with their executable name and
 * working folder, and a process's parent and short name. Each lookup reads a proc_bsdinfo or
 * vnode-path record and treats a failed or short read as not found, giving 0 or an empty string.
 * userProcesses leaves the third UserProcess field empty, and runsProgram compares only the
 * executable name.
 */
#include <libproc.h>
#include <signal.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/process.hpp"

namespace zivav {

std::string processStartTime(long long) {
    return {};
}

bool processIsRunning(long long pid, std::string_view) {
    // A non-positive pid or one too large for pid_t after the cast is refused; signal 0 sends
    // nothing and only tests that the process can be signalled.
    if (pid <= 0 || pid > 0x7fffffff) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;  // EPERM: another user's
}

long long owningToolProcess() {
    long long pid = ::getppid();
    // Climbs at most 8 ancestors past shells, so a tool run through `sh -c` from another program
    // gives that program's pid; stops below pid 1, and gives 0 when only shells were met or a read
    // fails.
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
        proc_bsdinfo info{};
        if (::proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) return 0;
        const std::string_view name(info.pbi_comm);
        if (name != "sh" && name != "bash" && name != "dash" && name != "zsh" && name != "fish" && name != "ksh") {
            return pid;
        }
        pid = info.pbi_ppid;
    }
    return 0;
}

std::vector<UserProcess> userProcesses() {
    std::vector<UserProcess> found;
    std::array<pid_t, 4096> pids{};
    // The result is a byte count, not a pid count; the buffer holds up to 4096 pids.
    const int bytes = ::proc_listpids(PROC_UID_ONLY, ::getuid(), pids.data(), sizeof pids);
    for (int i = 0; i < bytes / static_cast<int>(sizeof(pid_t)); ++i) {
        std::array<char, PROC_PIDPATHINFO_MAXSIZE> path{};
        // Processes whose path cannot be read are skipped.
        if (pids[i] <= 0 || ::proc_pidpath(pids[i], path.data(), path.size()) <= 0) continue;
        std::string_view exe(path.data());
        if (auto slash = exe.rfind('/'); slash != std::string_view::npos) exe.remove_prefix(slash + 1);
        proc_vnodepathinfo info{};
        if (::proc_pidinfo(pids[i], PROC_PIDVNODEPATHINFO, 0, &info, sizeof info) == sizeof info) {
            // Only processes whose working folder can be read are kept; the name is the last path
            // component, so /usr/bin/vim gives "vim".
            found.push_back({pids[i], std::string(exe), "", info.pvi_cdir.vip_path});
        }
    }
    return found;
}

bool runsProgram(const UserProcess& process, std::string_view program, std::string_view) {
    return process.name == program;
}

long long parentProcess(long long pid) {
    proc_bsdinfo info{};
    if (pid <= 0 || ::proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) {
        return 0;
    }
    return info.pbi_ppid;
}

std::string processName(long long pid) {
    proc_bsdinfo info{};
    if (pid <= 0 || ::proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) {
        return {};
    }
    return info.pbi_comm;
}

// macOS tells another process's environment and terminal only through sysctl
// calls not written yet: tmux is then found by the terminal's panes alone.
std::optional<std::string> environmentValue(long long, std::string_view) {
    return std::nullopt;
}

std::string terminalOf(long long) {
    return {};
}

// The system allocator returns what it can on its own.
bool runsShellChild(long long) {
    return false;
}

void returnFreeMemory() {}

}  // namespace zivav
