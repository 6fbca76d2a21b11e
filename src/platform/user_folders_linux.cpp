#include <cstdlib>

#include "platform/user_folders.hpp"

namespace zivav {

namespace {
// An XDG base folder: the variable when it holds an absolute path, else the default under home.
std::string xdgFolder(const char* variable, const char* fallback) {
    if (const char* env = std::getenv(variable); env != nullptr && env[0] == '/') return env;
    return homeDirectory() + "/" + fallback;
}
}  // namespace

std::string userDataDirectory() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string pairingFilePath() {
    return userDataDirectory() + "/zivav-areri/pairings.json";
}

std::string logFilePath() {
    return xdgFolder("XDG_STATE_HOME", ".local/state") + "/zivav-areri/zivav-areri.log";
}

std::string defaultAppSupportDirectory(const std::string& home) {
    return home + "/.config";
}

std::string appSupportDirectory() {
    // Electron apps such as the desktop app keep their data in the XDG config folder.
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

}  // namespace zivav
