// Test support for the desktop tests: programs on the PATH, shell commands
// (xdotool, import, convert) and an X server of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace zivav::testing {

std::optional<std::string> findProgram(const std::string& name);

// Standard output of a shell command; its errors are dropped.
std::string runShell(const std::string& command);

// Xvfb on a display number of its own choosing: it takes the first free one
// and says which on its standard output, so tests running side by side never
// share a server. Sets DISPLAY for this process while it runs.
class Xvfb {
  public:
    Xvfb(const std::string& home, const std::string& screen);
    ~Xvfb();  // ends the server cleanly: its lock file and socket go with it
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool started() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    std::string errors() const { return server_ ? server_->err() : "Xvfb is missing"; }

  private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

}  // namespace zivav::testing
