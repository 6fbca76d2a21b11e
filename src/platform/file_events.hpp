// Which paths below a few folders changed since the last look, so a scan can
// look at those alone instead of walking everything. Linux: inotify. Where
// the events cannot say (no implementation, a watch that could not be added,
// a queue that overflowed), `changes` answers nullopt and the caller walks.
// One thread (the scanning thread).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zivav {

class FileEvents {
public:
    virtual ~FileEvents() = default;

    // Paths that were created, written, touched, removed or moved (files and
    // folders; a folder's path stands for everything below it) since the last
    // call. nullopt: the events cannot tell this time, and the reason is in
    // `why`; the next call starts afresh.
    virtual std::optional<std::set<std::string>> changes() = 0;
    virtual const std::string& why() const = 0;
};

// Watches each of `roots` and everything below it; a root that does not exist
// yet is waited for through its nearest existing parent, and reported as
// changed when it appears. nullptr where the system offers no file events.
std::unique_ptr<FileEvents> watchFolders(const std::vector<std::string>& roots);

}  // namespace zivav
