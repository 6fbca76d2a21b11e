/*
 * Resolves the home folder and the folders other tools use, honouring their variables only when
 * they hold absolute paths, and makes and checks the private runtime folder for sockets.
 * runtimeDirectory picks a base with runtimeBase, then makes and checks it with privateFolder,
 * turning a problem into advice in `why`. createParentFolder makes the missing folders above a
 * file path, each 0700.
 */
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/user_folders.hpp"

namespace zivav {

// HOME wins when set and non-empty; trailing slashes are dropped, so "/home/me//" gives "/home/me"
// while "/" stays "/".
std::string homeDirectory() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

namespace {
// Unset or relative values give nullopt, so callers fall back to their defaults; an empty value
// counts as relative.
std::optional<std::string> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    std::string path(value);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

std::string geminiFolder() {
    // The variable replaces only home: GEMINI_CLI_HOME=/x gives /x/.gemini.
    return absoluteVariable("GEMINI_CLI_HOME").value_or(homeDirectory()) + "/.gemini";
}

std::string copilotFolder() {
    return absoluteVariable("COPILOT_HOME").value_or(homeDirectory() + "/.copilot");
}

std::string xdgDataHome() {
    return absoluteVariable("XDG_DATA_HOME").value_or(homeDirectory() + "/.local/share");
}

std::string piSessionFolder() {
    if (auto moved = absoluteVariable("PI_CODING_AGENT_SESSION_DIR")) return *moved;
    // The session variable names the sessions folder itself; the agent folder gets "/sessions"
    // appended.
    return absoluteVariable("PI_CODING_AGENT_DIR").value_or(homeDirectory() + "/.pi/agent") + "/sessions";
}

std::string qwenFolder() {
    if (auto moved = absoluteVariable("QWEN_RUNTIME_DIR")) return *moved;
    return absoluteVariable("QWEN_HOME").value_or(homeDirectory() + "/.qwen");
}

// With XDG_RUNTIME_DIR unset and /run/user/1000 missing, uid 1000 gets /tmp/zivav-areri-1000.
// lstat does not follow a symlink at the login folder, so one fails S_ISDIR.
std::string runtimeBase(const char* xdgRuntimeDir, const std::string& loginFolder) {
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') return std::string(xdgRuntimeDir) + "/zivav-areri";
    struct stat st {};
    if (::lstat(loginFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0) {
        return loginFolder + "/zivav-areri";
    }
    return "/tmp/zivav-areri-" + std::to_string(::getuid());
}

std::optional<std::string> privateFolder(const std::string& folder) {
    ::mkdir(folder.c_str(), 0700);
    // Another user may have made it first (in /tmp), or opened it up: use only
    // a folder of ours that nobody else can enter.
    struct stat st {};
    // lstat here too: a symlink at the path counts as "not a folder" rather than being followed.
    if (::lstat(folder.c_str(), &st) != 0) return "cannot be made: " + std::string(std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != ::getuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Ours but opened up: narrowed back to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return "cannot be made private";
    return std::nullopt;
}

std::optional<std::string> runtimeDirectory(std::string* why) {
    const std::string folder = runtimeBase(std::getenv("XDG_RUNTIME_DIR"), "/run/user/" + std::to_string(::getuid()));
    if (auto problem = privateFolder(folder)) {
        if (why != nullptr) {
            *why = folder + " " + *problem +
                   "; set XDG_RUNTIME_DIR to a folder of your own (as a desktop or systemd login does)";
        }
        return std::nullopt;
    }
    return folder;
}

bool createParentFolder(const std::string& path) {
    // Missing folders, parents included, are made 0700; existing ones are left as they are.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::path partial;
    // Walks from the root one component at a time, ignoring mkdir errors such as EEXIST; the final
    // stat decides. For /a/b/c.json it makes /a, then /a/b.
    for (const auto& part : folder) {
        partial /= part;
        ::mkdir(partial.c_str(), 0700);
    }
    struct stat st {};
    // stat follows links, so a symlink to a folder counts as success.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zivav
