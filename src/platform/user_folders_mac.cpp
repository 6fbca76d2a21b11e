#include "platform/user_folders.hpp"

namespace zivav {

std::string appSupportDirectory() { return homeDirectory() + "/Library/Application Support"; }

std::string userDataDirectory() { return appSupportDirectory(); }

std::string pairingFilePath() { return userDataDirectory() + "/Zivav Areri/pairings.json"; }

std::string logFilePath() { return homeDirectory() + "/Library/Logs/Zivav Areri.log"; }

}  // namespace zivav
