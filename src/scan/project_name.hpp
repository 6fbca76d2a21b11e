// The project name shown for an agent, derived from its working directory: the
// git repository that holds it (worktrees folded onto their main repository),
// "scratch" for throw-away folders, the last path component otherwise.
// Only the scanning thread may call these; answers are remembered for the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zivav {

// Never empty; never writes to the file system.
std::string projectName(const std::optional<std::string>& cwd);

// Steps of projectName, exposed for tests.
std::optional<std::string> gitProjectName(std::string_view cwd);
std::string pathProjectName(std::string_view cwd);

}  // namespace zivav
