// Where the user's folders are: the home folder and the per-OS data folders.
// Read the environment on every call, so tests can point HOME at a temporary folder.
#pragma once

#include <string>

namespace zivav {

// $HOME, else the password database's home, else "/". Never ends in "/" unless it is "/".
std::string homeDirectory();

// The folder that holds the desktop app's data folders: ~/.config (or $XDG_CONFIG_HOME)
// on Linux, ~/Library/Application Support on macOS.
std::string appSupportDirectory();

}  // namespace zivav
