#include "platform/user_folders.hpp"

namespace zivav {

std::string appSupportDirectory() { return homeDirectory() + "/Library/Application Support"; }

std::string pairingFilePath() { return appSupportDirectory() + "/Zivav Areri/pairings.json"; }

std::string logFilePath() { return homeDirectory() + "/Library/Logs/Zivav Areri.log"; }

}  // namespace zivav
