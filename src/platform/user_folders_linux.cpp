#include <cstdlib>

#include "platform/user_folders.hpp"

namespace zivav {

std::string appSupportDirectory() {
    // Electron apps such as the desktop app keep their data in the XDG config folder.
    if (const char* env = std::getenv("XDG_CONFIG_HOME"); env != nullptr && env[0] == '/') {
        return env;
    }
    return homeDirectory() + "/.config";
}

}  // namespace zivav
