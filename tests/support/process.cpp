/*
 * Child starts a program with posix_spawn in an environment copied from this process's own, with
 * HOME and the runtime folder moved under a test home. Standard input comes from a pipe whose
 * write end the object keeps, while standard output and error go to files named from this
 * process's id and a counter. out, err and waitForOutput read those files back whole. wait polls
 * waitpid and caches the status, and the destructor kills and reaps any child whose status wait
 * never recorded.
 */
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zivav::testing {

Child::Child(std::vector<std::string> argv, const std::string& home, const std::vector<std::string>& environment) {
    static int counter = 0;
    // The process id and a per-process counter keep the output files of two children apart,
    // whether in one test or in tests running side by side.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    outPath_ = home + "/child-" + tag + ".out";
    errPath_ = home + "/child-" + tag + ".err";
    int pipeFds[2];
    // Both ends are close-on-exec, so the child gets no copy of the write end. The dup2 below
    // gives the child the read end as descriptor 0 without that flag, so closing input_ alone lets
    // the child see end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    input_ = pipeFds[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    auto named = [](std::string_view entry, std::string_view name) {
        // True only for an exact `name=` prefix, so "HOME" does not match "HOMEDIR=x".
        return entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=';
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        // The inherited HOME and every XDG_ variable are dropped, and so is any name the caller
        // sets or removes. A bare "NAME" entry therefore just removes that variable.
        if (named(entry, "HOME") || entry.starts_with("XDG_")) continue;
        if (std::any_of(environment.begin(), environment.end(),
                        [&](const std::string& change) { return named(entry, change.substr(0, change.find('='))); })) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home);
    // A runtime folder per home, as each login has one: programs of different
    // tests never meet through their sockets.
    ::mkdir((home + "/.run").c_str(), 0700);
    // The per-home runtime folder is the default unless the caller passes an XDG_RUNTIME_DIR=value
    // entry.
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string& c) { return named(c, "XDG_RUNTIME_DIR"); })) {
        env.push_back("XDG_RUNTIME_DIR=" + home + "/.run");
    }
    for (const auto& change : environment) {
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. The strings in
    // env and argv own the memory behind these pointers, so they must outlive this call.
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    // The parent closes its read end before this check, so the child is left as the pipe's only
    // reader.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    closeInput();
    // Only wait sets status_, so a child that was never waited on is killed and reaped here and
    // leaves no zombie.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void Child::write(const std::string& text) {
    // A failed write closes the pipe, so every later write does nothing.
    if (input_ >= 0 && ::write(input_, text.data(), text.size()) < 0) closeInput();
}

void Child::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void Child::signal(int number) {
    ::kill(pid_, number);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A death by signal becomes 128 plus the signal's number, as shells report it: SIGKILL
            // (9) gives 137. Because the status is cached, later calls return at once.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

std::string Child::out() const {
    return readFile(outPath_);
}
std::string Child::err() const {
    return readFile(errPath_);
}

bool Child::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Rereads the whole output file every 20 ms. readFile gives an empty string while the file
    // does not exist yet.
    while (out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zivav::testing
