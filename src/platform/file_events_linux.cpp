#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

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

class InotifyEvents : public FileEvents {
public:
    explicit InotifyEvents(const std::vector<std::string>& roots) : roots_(roots) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            fail(std::string("inotify is not available: ") + std::strerror(errno));
            return;
        }
        for (const auto& root : roots_) {
            if (!isFolder(root, true)) {
                waitFor(root);
            } else {
                watchTree(root, true);
            }
        }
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

private:
    void fail(std::string why) {
        if (!broken_) why_ = std::move(why);
        broken_ = true;
    }

    bool addWatch(const std::string& folder, bool followLink) {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderEvents | (followLink ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            // A folder that vanished meanwhile is no failure; a full watch table is.
            if (errno != ENOENT && errno != ENOTDIR) fail("a watch could not be added to " + folder + ": " + std::strerror(errno));
            return false;
        }
        folders_[wd] = folder;
        return true;
    }

    // Watches `folder` and every folder below it (links to folders are not followed).
    void watchTree(const std::string& folder, bool followLink) {
        if (!addWatch(folder, followLink)) return;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> children;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + e->d_name;
            if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isFolder(path, false))) children.push_back(path);
        }
        ::closedir(dir);
        for (const auto& child : children) {
            if (broken_) return;
            watchTree(child, false);
        }
    }

    // Stops watching `folder` and everything below it (it moved away or went).
    void forgetTree(const std::string& folder) {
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

    // After any change near a root that was missing: has it appeared?
    void checkMissingRoots(std::set<std::string>& changed) {
        for (const auto& root : roots_) {
            bool watched = false;
            for (const auto& [wd, folder] : folders_) watched = watched || folder == root;
            if (watched) continue;
            if (isFolder(root, true)) {
                watchTree(root, true);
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
                if (inside) watchTree(path, false);
                checkMissingRoots(changed);
            }
        }
    }

    std::vector<std::string> roots_;
    int fd_ = -1;
    std::unordered_map<int, std::string> folders_;  // watch -> folder
    bool broken_ = false;
    std::string why_;
};

}  // namespace

std::unique_ptr<FileEvents> watchFolders(const std::vector<std::string>& roots) {
    return std::make_unique<InotifyEvents>(roots);
}

}  // namespace zivav
