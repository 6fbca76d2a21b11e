// Test support: a temporary folder set as HOME for one test, with helpers to
// write files and set their modification times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/time.hpp"
#include "scan/agent_folders.hpp"

namespace zivav::testing {

class TempHome {
  public:
    TempHome();  // creates the folder and points HOME (and the XDG folders) at it
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    // Every agent tool's folder where it lies by default in this home, and
    // the hook records in this home's runtime folder.
    AgentFolders folders() const;
    // Writes `content` at path()/relative, creating folders; returns the full path.
    std::string write(std::string_view relative, std::string_view content) const;
    std::string append(std::string_view relative, std::string_view content) const;
    // Claude Code runs `session`: its live record, without a status (as the
    // agent SDK's sessions keep it), names this test's own process.
    void claudeRuns(std::string_view session) const;

  private:
    std::string path_;
    std::string savedHome_;
    std::optional<std::string> savedRuntime_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Sets both access and modification time of `path`.
void setModified(const std::string& path, TimePoint when);

}  // namespace zivav::testing
