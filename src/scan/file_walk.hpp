// Directory listings with modification times, built on openat/readdir so that a
// once-a-second walk of thousands of files costs one stat per candidate.
// Never follows symbolic links to folders (no loops), skips what it cannot
// read, never throws. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/time.hpp"

namespace zivav {

// What tells one version of a file from another: a writer may set the
// modification time before all of an append has landed, or replace the file.
struct FileStamp {
    TimePoint modified;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

enum class FileLinks { skip, follow };

// Calls `visit(path, stamp)` for every regular file below `root`, at every
// depth, whose name ends with `suffix`, in walk order. Links to folders are
// never descended; links to files are skipped, or with FileLinks::follow
// visited as the file they lead to. Returns false when `root` itself cannot
// be opened.
bool walkFiles(const std::string& root, std::string_view suffix,
               const std::function<void(const std::string& path, const FileStamp& stamp)>& visit,
               FileLinks links = FileLinks::skip);

// Calls `visit(name, stamp)` for every direct entry of `folder` whose own
// stamp can be read (links not followed). False when the folder cannot be
// listed.
bool listEntries(const std::string& folder,
                 const std::function<void(std::string_view name, const FileStamp& stamp)>& visit);

// The stamp of the file at `path` (links followed); nullopt when it cannot be read.
std::optional<FileStamp> fileStamp(const std::string& path);

// Names of the direct entries of `folder` (no "." or ".."); nullopt when it cannot be listed.
std::optional<std::vector<std::string>> listNames(const std::string& folder);

}  // namespace zivav
