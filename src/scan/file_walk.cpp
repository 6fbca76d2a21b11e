/*
 * Walks and lists folders through file descriptors: each folder is opened with openat relative to
 * its parent's descriptor and read with readdir, so no path is resolved from the root again. Dir
 * owns one directory stream, and walk recurses through it, growing one shared path string and
 * cutting it back after each entry. An entry is stat'ed only when d_type is unknown or it is a
 * wanted regular file or followed link. stampOf turns a stat result into the FileStamp
 * (modification time, size, inode) that every public function hands to its callback.
 */
#include "scan/file_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zivav {
namespace {

// An open directory stream that closes itself.
class Dir {
  public:
    // A root given by path is followed if it is a link; folders found inside are not.
    Dir(int parentFd, const char* name, bool followLink) {
        // O_NOFOLLOW makes openat fail on a symbolic link, so a folder reached through a link is
        // never opened; O_DIRECTORY makes it fail on anything that is not a folder.
        int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        if (fd >= 0) {
            dir_ = ::fdopendir(fd);
            // fdopendir takes the descriptor only when it succeeds, so on failure it is closed
            // here; dir_ stays null and isOpen reports false.
            if (dir_ == nullptr) ::close(fd);
        }
    }
    ~Dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    // Callers check isOpen first; the descriptor belongs to the stream and is closed with it.
    int fd() const { return ::dirfd(dir_); }
    // Next entry other than "." and ".."; nullptr at the end or on error.
    const dirent* next() {
        while (const dirent* e = ::readdir(dir_)) {
            if (std::string_view name = e->d_name; name != "." && name != "..") return e;
        }
        return nullptr;
    }

  private:
    DIR* dir_ = nullptr;
};

// The default flag stats a link itself; flags 0 stats what it leads to. A name removed between
// readdir and this call gives nullopt.
std::optional<struct stat> statAt(int dirFd, const char* name, int flags = AT_SYMLINK_NOFOLLOW) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, flags) != 0) return std::nullopt;
    return st;
}

FileStamp stampOf(const struct stat& st) {
    // Seconds and nanoseconds become one fractional count: tv_sec 10 with tv_nsec 250000000 gives
    // 10.25.
    return {fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

void walk(Dir& dir, std::string& path, std::string_view suffix,
          const std::function<void(const std::string&, const FileStamp&)>& visit, FileLinks links) {
    while (const dirent* e = dir.next()) {
        const std::string_view name = e->d_name;
        const bool wanted = name.ends_with(suffix);
        unsigned char type = e->d_type;
        std::optional<struct stat> st;
        // d_type answers most questions without a stat; some file systems leave it unknown.
        if (type == DT_UNKNOWN || (wanted && type == DT_REG)) {
            st = statAt(dir.fd(), e->d_name);
            if (!st) continue;  // vanished or unreadable
            type = S_ISDIR(st->st_mode)   ? DT_DIR
                   : S_ISREG(st->st_mode) ? DT_REG
                   : S_ISLNK(st->st_mode) ? DT_LNK
                                          : DT_UNKNOWN;
        }
        // With FileLinks::skip a link keeps DT_LNK and matches neither branch below, so it is
        // passed over.
        if (type == DT_LNK && wanted && links == FileLinks::follow) {
            // Only a link to a regular file is followed: never a way into another folder.
            st = statAt(dir.fd(), e->d_name, 0);
            if (!st || !S_ISREG(st->st_mode)) continue;
            type = DT_REG;
        }
        const std::size_t mark = path.size();
        path += '/';
        path += name;
        if (type == DT_DIR) {
            Dir child(dir.fd(), e->d_name, false);
            if (child.isOpen()) walk(child, path, suffix, visit, links);
        } else if (type == DT_REG && wanted && st) {
            visit(path, stampOf(*st));
        }
        // Cutting back to the mark restores the parent's path for the next sibling: "/r" becomes
        // "/r/a" for entry a, then "/r" again before b.
        path.resize(mark);
    }
}

}  // namespace

bool walkFiles(const std::string& root, std::string_view suffix,
               const std::function<void(const std::string&, const FileStamp&)>& visit, FileLinks links) {
    // True here: the root itself may be a link to a folder.
    Dir dir(AT_FDCWD, root.c_str(), true);
    if (!dir.isOpen()) return false;
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    walk(dir, path, suffix, visit, links);
    return true;
}

bool listEntries(const std::string& folder, const std::function<void(std::string_view, const FileStamp&)>& visit) {
    Dir dir(AT_FDCWD, folder.c_str(), true);
    if (!dir.isOpen()) return false;
    while (const dirent* e = dir.next()) {
        // Entries whose own stat fails are skipped; a link is stamped as itself.
        if (auto st = statAt(dir.fd(), e->d_name)) visit(e->d_name, stampOf(*st));
    }
    return true;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    // Flags 0 follow a link, so a link yields its target's stamp.
    if (auto st = statAt(AT_FDCWD, path.c_str(), 0)) return stampOf(*st);
    return std::nullopt;
}

std::optional<std::vector<std::string>> listNames(const std::string& folder) {
    Dir dir(AT_FDCWD, folder.c_str(), true);
    if (!dir.isOpen()) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = dir.next()) names.emplace_back(e->d_name);
    return names;
}

}  // namespace zivav
