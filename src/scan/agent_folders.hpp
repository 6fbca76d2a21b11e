// Where the agent tools keep their files, read from the environment once at
// start (each tool's own variables move its folder) or set below one folder
// in tests, and handed to the scanner and its sources, which read no
// variable themselves. A plain value; any thread.
#pragma once

#include <string>

namespace zivav {

struct AgentFolders {
    std::string home;         // ~/.claude and ~/.codex are below it
    std::string appSupport;   // holds the desktop app's data folders
    std::string gemini;       // Gemini CLI's .gemini folder ($GEMINI_CLI_HOME/.gemini)
    std::string copilot;      // Copilot CLI's folder ($COPILOT_HOME)
    std::string dataHome;     // the XDG data folder OpenCode uses ($XDG_DATA_HOME)
    std::string openCodeDb;   // $OPENCODE_DB; "" unless set
    std::string pi;           // pi's session folder ($PI_CODING_AGENT_SESSION_DIR, or its agent folder's sessions)
    std::string qwen;         // where Qwen Code writes its projects ($QWEN_RUNTIME_DIR, $QWEN_HOME or ~/.qwen)
    std::string kiloDb;       // $KILO_DB; "" unless set
    std::string hookRecords;  // where `zivav-areri hook` writes; "" without a private runtime folder

    static AgentFolders fromEnvironment();
    // Every folder where it lies by default below `home`; hook records in `hookRecords`.
    static AgentFolders under(const std::string& home, const std::string& hookRecords = "");
};

}  // namespace zivav
