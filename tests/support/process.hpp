// Test support: a child process with its own HOME, standard input from a pipe
// the test writes to, and standard output and error captured in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zivav::testing {

class Child {
  public:
    // Starts `argv` with HOME=`home` and XDG_RUNTIME_DIR=`home`/.run; output
    // goes to files in `home`.
    // `environment` adds "NAME=value" entries, or removes "NAME".
    Child(std::vector<std::string> argv, const std::string& home, const std::vector<std::string>& environment = {});
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& text);  // to its standard input
    void closeInput();
    void signal(int signal);
    // The exit status, or nullopt when it has not ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    std::string out() const;
    std::string err() const;
    // Waits until standard output holds `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string outPath_, errPath_;
    std::optional<int> status_;
};

}  // namespace zivav::testing
