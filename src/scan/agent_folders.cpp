/*
 * Fills AgentFolders either from the running user's environment and platform folder lookups, or,
 * for tests, from fixed paths below one given home.
 */
#include "scan/agent_folders.hpp"

#include <cstdlib>

#include "platform/user_folders.hpp"
#include "scan/live_status.hpp"

namespace zivav {

AgentFolders AgentFolders::fromEnvironment() {
    AgentFolders f;
    f.home = homeDirectory();
    f.appSupport = appSupportDirectory();
    f.gemini = geminiFolder();
    f.copilot = copilotFolder();
    f.dataHome = xdgDataHome();
    // OPENCODE_DB and KILO_DB fill their fields only when set; under() never sets them, so tests
    // see both empty.
    if (const char* moved = std::getenv("OPENCODE_DB"); moved != nullptr) f.openCodeDb = moved;
    f.pi = piSessionFolder();
    f.qwen = qwenFolder();
    if (const char* moved = std::getenv("KILO_DB"); moved != nullptr) f.kiloDb = moved;
    f.hookRecords = hookStatusFolder();
    return f;
}

// No environment variable is read here; each folder is its default relative to `home`, so home /h
// gives /h/.gemini and /h/.pi/agent/sessions.
AgentFolders AgentFolders::under(const std::string& home, const std::string& hookRecords) {
    AgentFolders f;
    f.home = home;
    f.appSupport = defaultAppSupportDirectory(home);
    f.gemini = home + "/.gemini";
    f.copilot = home + "/.copilot";
    f.dataHome = home + "/.local/share";
    f.pi = home + "/.pi/agent/sessions";
    f.qwen = home + "/.qwen";
    f.hookRecords = hookRecords;
    return f;
}

}  // namespace zivav
