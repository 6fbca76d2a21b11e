/*
 * Reads small regular files without blocking, replaces files through a mkstemp temporary and one
 * rename, removes the temporaries such writes left, and shelves unreadable files under timestamped
 * names. writePrivateFileAtomically and removeStaleTemporaries share the ".tmp-" suffix, and the
 * cleanup matches that suffix plus exactly mkstemp's six characters, the names the writer creates.
 * moveUnreadableAside keeps its copies beside the file and prunes them in name order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/files.hpp"

namespace zivav {

SmallFile readSmallFile(const std::string& path, std::size_t maxBytes) {
    SmallFile file;
    // fail records the problem and errno on the shared SmallFile and returns a copy, so a mode and
    // owner set before the failure stay in the result.
    auto fail = [&](SmallFile::Problem problem, int error = 0) {
        file.problem = problem;
        file.error = error;
        return file;
    };
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; O_NOCTTY stops a terminal
    // device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(errno == ENOENT ? SmallFile::Problem::missing : SmallFile::Problem::readError, errno);
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(SmallFile::Problem::readError, errno);
    // Mode and owner are set before the type and size checks, so a notRegular or tooLarge result
    // still reports them.
    file.mode = st.st_mode & 07777;
    file.owner = st.st_uid;
    if (!S_ISREG(st.st_mode)) return fail(SmallFile::Problem::notRegular);
    if (static_cast<std::size_t>(st.st_size) > maxBytes) return fail(SmallFile::Problem::tooLarge);
    // One byte more than the file holds, to notice one that grew since the stat.
    std::string buffer(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    // A read of 0 is end of file. Example: a 10-byte file gets an 11-byte buffer; if 11 bytes
    // arrive, the buffer is full and the file grew.
    for (ssize_t n; (n = ::read(fd, buffer.data() + used, buffer.size() - used)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(SmallFile::Problem::readError, errno);
        }
        used += static_cast<std::size_t>(n);
        if (used == buffer.size()) return fail(SmallFile::Problem::tooLarge);
    }
    buffer.resize(used);
    file.text = std::move(buffer);
    return file;
}

namespace {
constexpr std::string_view kTemporarySuffix = ".tmp-";
}  // namespace

bool writePrivateFileAtomically(const std::string& path, std::string_view bytes) {
    // mkstemp replaces the trailing XXXXXX in place, so temp holds the real name afterwards.
    std::string temp = path + std::string(kTemporarySuffix) + "XXXXXX";
    const int fd = ::mkstemp(temp.data());  // created 0600
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, which ends the loop instead of spinning.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failure so the descriptor is released; its own error also fails the
    // write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // On failure the temporary is removed; after a successful rename it no longer exists under
    // that name.
    if (!ok) ::unlink(temp.c_str());
    // Make the rename itself durable.
    const std::size_t slash = path.find_last_of('/');
    // The trailing slash is kept, so for "/state" the folder opened is "/".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok;
}

void removeStaleTemporaries(const std::string& path, std::chrono::seconds olderThan) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // Example: for "a/state.json" the prefix is "state.json.tmp-", and only names of that plus six
    // characters match.
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + std::string(kTemporarySuffix);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // mkstemp's six characters, exactly: nothing else of the user's is touched.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        struct stat st {};
        // With olderThan at zero each match is removed without a stat; otherwise an entry whose
        // stat fails or whose mtime is younger than olderThan is kept. AT_SYMLINK_NOFOLLOW stats a
        // link itself, not its target.
        if (olderThan.count() > 0 && (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                                      std::time(nullptr) - st.st_mtime < olderThan.count())) {
            continue;
        }
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::optional<std::string> moveUnreadableAside(const std::string& path, int& error) {
    // Copies left after pruning, the one just made included.
    constexpr std::size_t kKept = 5;
    ::chmod(path.c_str(), 0600);
    // "20261212T211503Z": sorts as it happened.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string base = path + ".unreadable-" + stamp;
    std::string copy = base;
    // When a copy with this second's stamp exists, -2, -3 and so on are tried until the name is
    // free.
    for (int n = 2; ::access(copy.c_str(), F_OK) == 0; ++n) copy = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), copy.c_str()) != 0) {
        error = errno;
        return std::nullopt;
    }
    namespace fs = std::filesystem;
    // The prefix matches every copy of this file, -N suffixes included; the stamp is fixed width,
    // so name order is time order.
    const std::string prefix = fs::path(path).filename().string() + ".unreadable-";
    std::vector<std::string> copies;
    std::error_code ignored;
    // With the error_code overload, a folder that cannot be opened gives an empty iteration, so
    // pruning is skipped rather than throwing.
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path(), ignored)) {
        if (entry.path().filename().string().starts_with(prefix)) copies.push_back(entry.path().string());
    }
    std::sort(copies.begin(), copies.end());
    // The sorted list is oldest first; all but the last kKept are unlinked. Example: with 7
    // copies, indices 0 and 1 go.
    for (std::size_t i = 0; i + kKept < copies.size(); ++i) ::unlink(copies[i].c_str());
    return copy;
}

}  // namespace zivav
