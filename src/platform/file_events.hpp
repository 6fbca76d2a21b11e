// Which paths below a few folders changed since the last look, so a scan can
// look at those alone instead of walking everything. Linux: inotify. Where
// the events cannot say (no implementation, a watch that could not be added,
// a queue that overflowed), `changes` answers nullopt and the caller walks.
// One thread (the scanning thread).
#pragma once

#include <cstddef>
#include <cstdint>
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
    // Readable when changes are waiting, for a caller that sleeps in poll or
    // an event loop until then; -1 when there is none to wait on.
    virtual int descriptor() const { return -1; }

    // When the system's limit on watches leaves folders unwatched: how many,
    // and the sentence that says so and how to raise the limit ("" otherwise).
    virtual std::size_t unwatchedFolders() const { return 0; }
    virtual const std::string& problem() const {
        static const std::string none;
        return none;
    }
    // The unwatched folders to look at now (none below another), for the
    // caller to walk as if each had changed.
    virtual std::set<std::string> pollUnwatched() { return {}; }
};

// Watches each of `roots` and everything below it; a root that does not exist
// yet is waited for through its nearest existing parent, and reported as
// changed when it appears. Beyond the system's limit on watches (or
// `maxWatches`, for tests), folders are left to polling. nullptr where the
// system offers no file events.
std::unique_ptr<FileEvents> watchFolders(const std::vector<std::string>& roots, std::size_t maxWatches = SIZE_MAX);

}  // namespace zivav
