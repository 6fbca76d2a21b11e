/*
 * Names a project from a working directory. It walks up from the folder looking for a .git entry
 * and stops before the home folder. A .git folder names the folder that holds it. A .git pointer
 * file names the folder just before the last .git in its gitdir path. Failing that, the last path
 * component names it, except that .claude/worktrees paths fold onto the folder above .claude.
 * Answers are kept per cwd string in a plain static map.
 */
#include "scan/project_name.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <unordered_map>
#include <vector>

#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace zivav {
namespace {

// A pointer file is a line or two; anything larger is not one.
constexpr std::size_t kMaxGitFileBytes = 64 * 1024;

// Drops empty pieces, so "/a//b/" gives {"a", "b"}; a text with no separator gives itself.
std::vector<std::string_view> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Never shortens past one character, so "/" and "///" both give "/".
std::string_view stripTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// "/a/b/" gives "b", "/" gives "/", and "abc" gives "abc".
std::string_view lastComponent(std::string_view path) {
    path = stripTrailingSlashes(path);
    if (path == "/") return path;
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and "a" gives an empty view, which ends the upward walk.
std::string_view parentOf(std::string_view path) {
    path = stripTrailingSlashes(path);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Removes "." and ".." components and repeated slashes, without resolving links.
std::string standardized(std::string_view path) {
    std::vector<std::string_view> kept;
    for (std::string_view part : splitNonEmpty(path, '/')) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." with nothing left to drop is discarded, so "/a/../.." gives "/" and "../x"
            // gives "x".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out = path.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // An empty result becomes "/" for an absolute path and "." for a relative one, so the result
    // is never empty.
    return out.empty() ? std::string(path.starts_with('/') ? "/" : ".") : out;
}

// Tab, plus every character in Unicode category Zs, such as the no-break and ideographic spaces.
bool isTrimmable(utf8proc_int32_t c) {
    return c == '\t' || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

// Trims tabs and Unicode space separators from both ends.
std::string_view trimSpaces(std::string_view s) {
    auto bytes = [](std::string_view v) { return reinterpret_cast<const utf8proc_uint8_t*>(v.data()); };
    while (!s.empty()) {
        utf8proc_int32_t c = 0;
        auto n = utf8proc_iterate(bytes(s), static_cast<utf8proc_ssize_t>(s.size()), &c);
        // Stops at the first byte that does not decode, leaving the rest untrimmed.
        if (n <= 0 || !isTrimmable(c)) break;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    while (!s.empty()) {
        // Step back to the start of the last UTF-8 sequence.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        utf8proc_int32_t c = 0;
        auto n = utf8proc_iterate(bytes(s.substr(start)), static_cast<utf8proc_ssize_t>(s.size() - start), &c);
        if (n <= 0 || !isTrimmable(c)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// With no output buffer, utf8proc_decompose only validates, and it returns a negative error code
// on malformed UTF-8.
bool isUTF8(std::string_view text) {
    return utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), nullptr, 0, utf8proc_option_t{}) >= 0;
}

bool isDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

// The repository a worktree or submodule pointer file leads to, or the folder's own name.
std::string nameFromGitFile(const std::string& gitFile, std::string_view dir) {
    const std::string own(lastComponent(dir));
    // A read that yields nothing, or text that is not UTF-8, names the folder after itself.
    auto text = readSmallRegularFile(gitFile, kMaxGitFileBytes);
    if (!text || !isUTF8(*text)) return own;
    // Only the first gitdir line is read; the function returns while handling it.
    for (std::string_view line : splitNonEmpty(*text, '\n')) {
        if (!line.starts_with("gitdir:")) continue;
        // Skips the seven bytes of "gitdir:".
        std::string gitdir(trimSpaces(line.substr(7)));
        // A submodule's pointer is relative to its own folder
        // ("../.git/modules/lib"): read from where it leads.
        if (!gitdir.empty() && !gitdir.starts_with('/')) gitdir = standardized(std::string(dir) + "/" + gitdir);
        std::vector<std::string_view> parts = splitNonEmpty(gitdir, '/');
        // Searches from the end, so the last .git decides:
        // "/x/outer/.git/modules/inner/.git/worktrees/w" gives "inner".
        for (std::size_t i = parts.size(); i-- > 0;) {
            if (parts[i] != ".git") continue;
            // A .git with nothing before it, or with "." or ".." before it, gives the folder's own
            // name. One example is "/a/../.git/x", which was never standardized because it is
            // absolute.
            return i > 0 && !isDotOrDotDot(parts[i - 1]) ? std::string(parts[i - 1]) : own;
        }
        return own;
    }
    return own;
}

// A function-local static, built on first use and kept for the process.
std::unordered_map<std::string, std::string>& projectNameMemo() {
    static std::unordered_map<std::string, std::string> memo;
    return memo;
}

}  // namespace

// Compares each folder with home only after standardizing both, so home written with "." or ".."
// still stops the walk, and home itself is never checked.
std::optional<std::string> gitProjectName(std::string_view cwd) {
    const std::string home = standardized(homeDirectory());
    std::string dir(stripTrailingSlashes(cwd));
    while (!dir.empty() && dir != "/" && dir != "." && standardized(dir) != home) {
        const std::string gitPath = dir + "/.git";
        struct stat st {};
        // stat follows links; a folder names the project, and any other kind of entry is read as a
        // pointer file.
        if (::stat(gitPath.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return std::string(lastComponent(dir));
            return nameFromGitFile(gitPath, dir);
        }
        dir = std::string(parentOf(dir));
    }
    return std::nullopt;
}

// Only the first .claude is considered. "/src/app/.claude/worktrees/f" gives "app", while
// "/.claude/worktrees/x" has nothing before .claude and gives "x".
std::string pathProjectName(std::string_view cwd) {
    std::vector<std::string_view> parts = splitNonEmpty(cwd, '/');
    // "/" has no parts and is returned as given.
    if (parts.empty()) return std::string(cwd);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != ".claude") continue;
        if (i > 0 && i + 1 < parts.size() && parts[i + 1] == "worktrees") {
            return std::string(parts[i - 1]);
        }
        break;
    }
    return std::string(parts.back());
}

// Order matters: the fixed answers come before the memo and touch no files. Then come the memo,
// the git walk, the path rule and the "."/".." cleanup.
std::string projectName(const std::optional<std::string>& cwd) {
    if (!cwd || cwd->empty()) return "unknown";
    // The slash is part of the match, so "/tmp/scratchpad-1/x" is scratch but
    // ".../scratch-workspaces" is not.
    if (cwd->find("/scratch-workspaces/") != std::string::npos || cwd->find("/scratchpad") != std::string::npos) {
        return "scratch";
    }
    auto& memo = projectNameMemo();
    if (auto it = memo.find(*cwd); it != memo.end()) return it->second;
    std::optional<std::string> name = gitProjectName(*cwd);
    if (!name) name = pathProjectName(*cwd);
    // A folder written as "." or ".." is named by where it leads.
    if (isDotOrDotDot(*name)) name = pathProjectName(standardized(*cwd));
    if (isDotOrDotDot(*name)) name = "unknown";  // a relative "." leads nowhere known
    // Keyed on cwd exactly as given, so "/a/b" and "/a/b/" are separate entries.
    memo.emplace(*cwd, *name);
    return *name;
}

}  // namespace zivav
