#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_events.hpp"

namespace zivav {
namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool isFolder(const std::string& path, bool followLink) {
    struct stat st {};
    const int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The system's limit on one user's watches, for the message that names it.
std::string watchLimit() {
    std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
    std::string limit;
    return file >> limit ? limit : std::string("file watches");
}

class InotifyEvents : public FileEvents {
  public:
    InotifyEvents(const std::vector<std::string>& roots, std::size_t maxWatches)
        : roots_(roots), maxWatches_(maxWatches) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            fail(std::string("inotify is not available: ") + std::strerror(errno));
            return;
        }
        std::vector<std::string> present;
        for (const auto& root : roots_) {
            if (!isFolder(root, true)) {
                waitFor(root);
            } else {
                present.push_back(root);
            }
        }
        watchTrees(present, true);
    }
    ~InotifyEvents() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::optional<std::set<std::string>> changes() override {
        std::set<std::string> changed;
        alignas(inotify_event) char buffer[64 * 1024];
        while (!broken_) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // EAGAIN: nothing more queued
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                handle(*event, changed);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (broken_) return std::nullopt;
        return changed;
    }

    const std::string& why() const override { return why_; }
    int descriptor() const override { return broken_ ? -1 : fd_; }

    std::size_t unwatchedFolders() const override { return unwatched_.size(); }
    const std::string& problem() const override { return problem_; }

    std::set<std::string> pollUnwatched() override {
        std::set<std::string> tops;
        // A root that went while it was polled raised no event: look for it
        // (and, while it is missing, at the folder above it) as an event would.
        checkMissingRoots(tops);
        for (auto it = unwatched_.begin(); it != unwatched_.end();) {
            if (!isFolder(*it, false) || !neededAbove(*it)) {
                tops.insert(*it);  // gone, or no longer above a missing root: looked at once more, then no longer
                it = unwatched_.erase(it);
                continue;
            }
            // A folder stands for everything below it: one below another is covered.
            bool covered = false;
            for (std::string up = *it; !covered && up.size() > 1;) {
                up.resize(up.rfind('/') == 0 ? 1 : up.rfind('/'));
                covered = tops.contains(up);
            }
            if (!covered) tops.insert(*it);
            ++it;
        }
        return tops;
    }

  private:
    void fail(std::string why) {
        if (!broken_) why_ = std::move(why);
        broken_ = true;
    }

    // False when the folder is not watched: it vanished, or the limit on
    // watches is reached (then it is looked at by polling), or (a failure)
    // anything else.
    bool addWatch(const std::string& folder, bool followLink) {
        const int wd =
            full_ || folders_.size() >= maxWatches_
                ? (errno = ENOSPC, -1)
                : ::inotify_add_watch(fd_, folder.c_str(), kFolderEvents | (followLink ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            if (errno == ENOSPC) {
                if (!full_) {
                    const std::string limit = maxWatches_ != SIZE_MAX ? std::to_string(maxWatches_) : watchLimit();
                    problem_ = "the per-user limit of " + limit +
                               " file watches is reached (fs.inotify.max_user_watches); raise it with sysctl "
                               "fs.inotify.max_user_watches=524288";
                }
                full_ = true;
                unwatched_.insert(folder);
            } else if (errno != ENOENT && errno != ENOTDIR) {
                // A folder that vanished meanwhile is no failure; anything else is.
                fail("a watch could not be added to " + folder + ": " + std::strerror(errno));
            }
            return false;
        }
        folders_[wd] = folder;
        return true;
    }

    // Adds to `found` every folder below `folder` (links to folders are not
    // followed), with its modification time.
    static void collect(const std::string& folder, std::vector<std::pair<std::string, std::int64_t>>& found) {
        const std::size_t from = found.size();
        collectChildren(folder, found);
        for (std::size_t i = from, end = found.size(); i < end; ++i) collect(std::string(found[i].first), found);
    }

    // The folders right inside `folder`, the same way.
    static void collectChildren(const std::string& folder, std::vector<std::pair<std::string, std::int64_t>>& found) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
            const std::string path = folder + "/" + e->d_name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.emplace_back(path, st.st_mtim.tv_sec);
        }
        ::closedir(dir);
    }

    // Watches each of `tops` and every folder below them. When the limit on
    // watches leaves no room for all, the tops come first, then the folders
    // changed most recently (where sessions are being written); the rest are
    // polled.
    void watchTrees(const std::vector<std::string>& tops, bool followTopLinks) {
        std::vector<std::pair<std::string, std::int64_t>> below;
        for (const auto& top : tops) {
            if (addWatch(top, followTopLinks)) collect(top, below);
        }
        std::stable_sort(below.begin(), below.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::unordered_set<std::string> known;
        std::vector<std::string> watched = tops;
        for (const auto& [folder, modified] : below) {
            if (broken_) return;
            known.insert(folder);
            if (addWatch(folder, false)) watched.push_back(folder);
        }
        // A folder made in one of them after it was listed and before it was
        // watched raised no event: watch it now.
        for (const auto& folder : watched) {
            std::vector<std::pair<std::string, std::int64_t>> children;
            collectChildren(folder, children);
            for (const auto& [child, modified] : children) {
                if (!known.contains(child)) watchTrees({child}, false);
            }
        }
    }

    // Stops watching `folder` and everything below it (it moved away or went).
    void forgetTree(const std::string& folder) {
        std::erase_if(unwatched_, [&](const std::string& f) { return f == folder || isBelow(f, folder); });
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (it->second == folder || isBelow(it->second, folder)) {
                ::inotify_rm_watch(fd_, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A root that does not exist yet: watch the nearest folder above it that does.
    void waitFor(const std::string& root) {
        std::string parent = root;
        while (!parent.empty()) {
            const auto slash = parent.rfind('/');
            parent = slash == 0 ? "/" : parent.substr(0, slash == std::string::npos ? 0 : slash);
            if (parent.empty() || isFolder(parent, true)) break;
        }
        if (!parent.empty()) addWatch(parent, true);
    }

    // Whether an unwatched folder is still to be polled: one inside a root
    // is; one above the roots only while a root below it is missing.
    bool neededAbove(const std::string& folder) const {
        for (const auto& root : roots_) {
            if (folder == root || isBelow(folder, root)) return true;
            if (isBelow(root, folder) && !isFolder(root, true)) return true;
        }
        return false;
    }

    // After any change near a root that was missing: has it appeared?
    void checkMissingRoots(std::set<std::string>& changed) {
        for (const auto& root : roots_) {
            bool watched = unwatched_.contains(root);  // polled counts as watched here
            for (const auto& [wd, folder] : folders_) watched = watched || folder == root;
            if (watched) continue;
            if (isFolder(root, true)) {
                watchTrees({root}, true);
                changed.insert(root);
            } else {
                waitFor(root);
            }
        }
    }

    void handle(const inotify_event& event, std::set<std::string>& changed) {
        if (event.mask & IN_Q_OVERFLOW) {
            fail("the event queue overflowed");
            return;
        }
        auto found = folders_.find(event.wd);
        if (found == folders_.end()) return;  // a watch already forgotten
        const std::string folder = found->second;
        if (event.mask & IN_IGNORED) {
            folders_.erase(found);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            changed.insert(folder);
            forgetTree(folder);
            checkMissingRoots(changed);
            return;
        }
        const std::string path = event.len > 0 ? folder + "/" + event.name : folder;
        changed.insert(path);
        if (event.mask & IN_ISDIR) {
            if (event.mask & (IN_MOVED_FROM | IN_DELETE)) forgetTree(path);
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                bool inside = false;
                for (const auto& root : roots_) inside = inside || path == root || isBelow(path, root);
                if (inside) watchTrees({path}, false);
                checkMissingRoots(changed);
            }
        }
    }

    std::vector<std::string> roots_;
    std::size_t maxWatches_;
    bool full_ = false;                // the limit on watches is reached
    std::set<std::string> unwatched_;  // folders that found no room, polled instead
    std::string problem_;
    int fd_ = -1;
    std::unordered_map<int, std::string> folders_;  // watch -> folder
    bool broken_ = false;
    std::string why_;
};

}  // namespace

std::unique_ptr<FileEvents> watchFolders(const std::vector<std::string>& roots, std::size_t maxWatches) {
    return std::make_unique<InotifyEvents>(roots, maxWatches);
}

}  // namespace zivav
