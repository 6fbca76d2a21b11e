// Where the user's folders are: the home folder and the per-OS data folders.
// Read the environment on every call, so tests can point HOME at a temporary folder.
#pragma once

#include <optional>
#include <string>

namespace zivav {

// $HOME, else the password database's home, else "/". Never ends in "/" unless it is "/".
std::string homeDirectory();

// The folder that holds the desktop app's data folders: ~/.config (or $XDG_CONFIG_HOME)
// on Linux, ~/Library/Application Support on macOS.
std::string appSupportDirectory();
// The same for `home` when no variable moves it.
std::string defaultAppSupportDirectory(const std::string& home);

// Where programs keep data of their own: $XDG_DATA_HOME (or ~/.local/share) on
// Linux, ~/Library/Application Support on macOS.
std::string userDataDirectory();

// Where other agent tools keep their files, as their own variables move them
// (each an absolute path, else ignored): Gemini CLI's $GEMINI_CLI_HOME (else
// home)/.gemini; Copilot CLI's $COPILOT_HOME, else ~/.copilot; the XDG data
// folder that OpenCode and Kilo CLI use on every system, $XDG_DATA_HOME or
// ~/.local/share; pi's sessions, $PI_CODING_AGENT_SESSION_DIR, else the
// sessions of its agent folder ($PI_CODING_AGENT_DIR, else ~/.pi/agent); Qwen
// Code's runtime folder, $QWEN_RUNTIME_DIR, else $QWEN_HOME, else ~/.qwen.
std::string geminiFolder();
std::string copilotFolder();
std::string xdgDataHome();
std::string piSessionFolder();
std::string qwenFolder();

// The pairing file: $XDG_DATA_HOME (or ~/.local/share)/zivav-areri/pairings.json
// on Linux, ~/Library/Application Support/Zivav Areri/pairings.json on macOS.
std::string pairingFilePath();

// The log file: $XDG_STATE_HOME (or ~/.local/state)/zivav-areri/zivav-areri.log
// on Linux, ~/Library/Logs/Zivav Areri.log on macOS.
std::string logFilePath();

// A folder for this user's sockets, private to the user (0700, owned by us):
// $XDG_RUNTIME_DIR/zivav-areri, else <login folder>/zivav-areri when the
// system keeps the login's own runtime folder (/run/user/<uid>, owned by the
// user, 0700: so a hook run without the variable meets the program that has
// it), else /tmp/zivav-areri-<uid>. Created when missing; nullopt when it
// cannot be made private (another user may have made it first), with the
// reason in `why`.
std::optional<std::string> runtimeDirectory(std::string* why = nullptr);
// Makes `folder` (0700) when missing, and private again when it was opened
// up; what is wrong with it when it is not a folder of this user's.
std::optional<std::string> privateFolder(const std::string& folder);
// The base it lies in, given $XDG_RUNTIME_DIR (null when unset) and where
// the login's runtime folder would be.
std::string runtimeBase(const char* xdgRuntimeDir, const std::string& loginFolder);

// Creates the folder that holds `path`, with missing parents, mode 0700.
// False when it does not exist afterwards.
bool createParentFolder(const std::string& path);

}  // namespace zivav
