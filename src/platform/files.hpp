// File-system facts the scanner needs beyond what <filesystem> offers.
// Every call may come from any thread; failures narrow to nullopt, never throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/time.hpp"

namespace zivav {

// Birth time where the file system records one; nullopt otherwise or on error.
std::optional<TimePoint> fileCreationTime(const std::string& path);

// A small regular file's content, or why there is none.
struct SmallFile {
    enum class Problem { none, missing, notRegular, tooLarge, readError };
    std::optional<std::string> text;
    Problem problem = Problem::none;
    int error = 0;         // the errno of a readError
    unsigned mode = 0;     // its permission bits, once it was opened
    long long owner = -1;  // its owner's uid, once it was opened
};

// The whole content of a regular file of at most `maxBytes` bytes. Never
// blocks: FIFOs and devices are refused before reading. A file that grows
// while it is read is tooLarge.
SmallFile readSmallFile(const std::string& path, std::size_t maxBytes);
inline std::optional<std::string> readSmallRegularFile(const std::string& path, std::size_t maxBytes) {
    return readSmallFile(path, maxBytes).text;
}

// Replaces `path` with `bytes` in one rename, readable by the owner alone: the
// temporary file ("<path>.tmp-XXXXXX") is created 0600 and flushed to disk
// before the rename, so a crash leaves the old file or the new one, whole,
// and perhaps the temporary. False on any failure; nothing but the temporary
// is ever touched before the rename.
bool writePrivateFileAtomically(const std::string& path, std::string_view bytes);

// Removes the temporaries that writes of `path` cut short by a crash left
// behind: every one, or only those not modified for `olderThan` where other
// processes may be writing `path` now.
void removeStaleTemporaries(const std::string& path, std::chrono::seconds olderThan = std::chrono::seconds(0));

// Keeps a file that cannot be read for its user (and for a later version that
// may read it): renames it to "<path>.unreadable-<UTC time>", mode 0600, and
// removes all but the 5 newest such copies. The copy's path, or nullopt with
// the errno in `error`.
std::optional<std::string> moveUnreadableAside(const std::string& path, int& error);

}  // namespace zivav
