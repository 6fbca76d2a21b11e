#include "platform/user_folders.hpp"

namespace zivav {

std::string appSupportDirectory() { return homeDirectory() + "/Library/Application Support"; }

}  // namespace zivav
