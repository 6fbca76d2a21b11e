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
    if (const char* moved = std::getenv("OPENCODE_DB"); moved != nullptr) f.openCodeDb = moved;
    f.hookRecords = hookStatusFolder();
    return f;
}

AgentFolders AgentFolders::under(const std::string& home, const std::string& hookRecords) {
    return {
        home,       defaultAppSupportDirectory(home), home + "/.gemini", home + "/.copilot", home + "/.local/share", "",
        hookRecords};
}

}  // namespace zivav
