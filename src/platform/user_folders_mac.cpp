/*
 * Puts the app's data, pairing file and log under ~/Library on macOS; no variable moves them, so
 * userDataDirectory gives the same Application Support folder as appSupportDirectory.
 */
#include "platform/user_folders.hpp"

namespace zivav {

std::string defaultAppSupportDirectory(const std::string& home) {
    return home + "/Library/Application Support";
}

std::string appSupportDirectory() {
    return defaultAppSupportDirectory(homeDirectory());
}

std::string userDataDirectory() {
    return appSupportDirectory();
}

std::string pairingFilePath() {
    return userDataDirectory() + "/Zivav Areri/pairings.json";
}

std::string logFilePath() {
    return homeDirectory() + "/Library/Logs/Zivav Areri.log";
}

}  // namespace zivav
