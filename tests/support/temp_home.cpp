/*
 * TempHome creates a fresh folder under the system temp directory and points this process's HOME
 * and XDG_RUNTIME_DIR into it. It also unsets the variables that would send tool lookups
 * elsewhere. The destructor deletes the folder and restores HOME and the runtime variable. Because
 * the process environment changes, code reads the test home only while the object lives. The free
 * functions write files under the home, read them back, and set their times.
 */
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/process.hpp"

namespace zivav::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "zivav-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself and creates the folder with mode 0700, so
    // the pattern must be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The old value is saved before setenv overwrites it.
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    // The other tools' own variables, and a runtime folder of this home's (hook records).
    ::unsetenv("GEMINI_CLI_HOME");
    ::unsetenv("COPILOT_HOME");
    ::unsetenv("OPENCODE_DB");
    ::unsetenv("KILO_DB");
    ::unsetenv("PI_CODING_AGENT_DIR");
    ::unsetenv("PI_CODING_AGENT_SESSION_DIR");
    ::unsetenv("QWEN_HOME");
    ::unsetenv("QWEN_RUNTIME_DIR");
    // The optional tells an unset runtime variable apart from a set one, so the destructor can
    // unset it again.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = runtime;
    const std::string run = path_ + "/.run";
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
}

TempHome::~TempHome() {
    std::error_code ignored;
    // Removal errors are ignored, so the destructor never throws.
    fs::remove_all(path_, ignored);
    ::setenv("HOME", savedHome_.c_str(), 1);
    if (savedRuntime_) {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

AgentFolders TempHome::folders() const {
    // The live folder sits inside the .run folder that the constructor created.
    return AgentFolders::under(path_, path_ + "/.run/zivav-areri/live");
}

std::string TempHome::write(std::string_view relative, std::string_view content) const {
    fs::path full = fs::path(path_) / relative;
    // Missing parent folders are created first. The file is replaced, and its full path is
    // returned.
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    return full.string();
}

void TempHome::claudeRuns(std::string_view session) const {
    const long long pid = ::getpid();
    // The record names this test process's own id and start time, so it describes a process that
    // is running.
    write(".claude/sessions/" + std::string(session) + ".json",
          R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + std::string(session) + R"(","procStart":")" +
              processStartTime(pid) + R"(","kind":"sdk"})");
}

std::string TempHome::append(std::string_view relative, std::string_view content) const {
    fs::path full = fs::path(path_) / relative;
    fs::create_directories(full.parent_path());
    // Unlike write, this adds to the end of the file and creates it if it is missing.
    std::ofstream(full, std::ios::binary | std::ios::app) << content;
    return full.string();
}

std::string readFile(const std::string& path) {
    // A missing or unreadable file yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void setModified(const std::string& path, TimePoint when) {
    double seconds = unixSeconds(when);
    double whole = std::floor(seconds);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(whole);
    // The fraction becomes nanoseconds: 1.25 s gives 1 s and 250000000 ns. Access and modification
    // times get the same value, and a symlink's own times change, not its target's.
    times[0].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed for " + path);
    }
}

}  // namespace zivav::testing
