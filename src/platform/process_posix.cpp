/*
 * Runs a program to capture its standard output, and finds the working folders of the user's
 * processes that run a given program. processesOf filters userProcesses through runsProgram and
 * moves each match's folder out; workingFoldersOf keeps only those folders. runProgram spawns argv
 * through PATH with stdin and stderr on /dev/null, reads stdout through a pipe until end of file
 * or the time limit, and yields the output only when the program exited with status 0 in time.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.hpp"

extern char** environ;

namespace zivav {

std::vector<RunningProcess> processesOf(std::string_view program, std::string_view exceptSubcommand) {
    std::vector<RunningProcess> found;
    for (UserProcess& process : userProcesses()) {
        if (runsProgram(process, program, exceptSubcommand)) found.push_back({process.pid, std::move(process.folder)});
    }
    return found;
}

std::vector<std::string> workingFoldersOf(std::string_view program, std::string_view exceptSubcommand) {
    std::vector<std::string> folders;
    for (RunningProcess& process : processesOf(program, exceptSubcommand)) folders.push_back(std::move(process.folder));
    return folders;
}

std::optional<std::string> runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return std::nullopt;
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    // Not into other programs this process starts meanwhile (the child gets a copy by dup2).
    for (int end : pipe) ::fcntl(end, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and passes this process's environment.
    const int spawned = ::posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    for (;;) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of polling with 0 and timing out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{pipe[0], POLLIN, 0};
        // Once the deadline has passed there is no poll: ready stays 0 and counts as a timeout.
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        // A poll error other than EINTR is treated like a timeout, so the child is killed below.
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file, once the child has closed its stdout, or a read error ends the loop.
        if (n <= 0) break;
        // A program that floods its output is not one this is for.
        if (out.size() < (1U << 20)) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    // Killed on timeout so the waitpid below does not block on a child still running.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    // The child is always reaped, retrying on EINTR, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout, a death by signal or a nonzero exit all give nullopt, even when output was read.
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace zivav
