// Directory listings with modification times, built on openat/readdir so that a
// once-a-second walk of thousands of files costs one stat per candidate.
// Never follows symbolic links to folders (no loops), skips what it cannot
// read, never throws. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/time.hpp"

namespace zivav {

// Calls `visit(path, modified)` for every regular file below `root`, at every
// depth, whose name ends with `suffix`, in walk order. Symbolic links are
// reported as what they are (not regular files) and never descended. Returns
// false when `root` itself cannot be opened.
bool walkFiles(const std::string& root, std::string_view suffix,
               const std::function<void(const std::string& path, TimePoint modified)>& visit);

// Calls `visit(name, modified)` for every direct entry of `folder` whose own
// modification time can be read (links not followed). False when the folder
// cannot be listed.
bool listEntries(const std::string& folder,
                 const std::function<void(std::string_view name, TimePoint modified)>& visit);

// Names of the direct entries of `folder` (no "." or ".."); nullopt when it cannot be listed.
std::optional<std::vector<std::string>> listNames(const std::string& folder);

}  // namespace zivav
