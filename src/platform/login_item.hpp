// Whether the program starts when the user logs in. Plain files on both
// systems: an XDG autostart entry on Linux, a LaunchAgent property list on
// macOS; both are built everywhere so both are tested. Main thread; each
// change returns the reason it failed, or nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zivav {

class LoginItem {
  public:
    virtual ~LoginItem() = default;
    // Read from the disk on every call: the user may change it elsewhere.
    virtual bool enabled() const = 0;
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
};

// $XDG_CONFIG_HOME (or ~/.config)/autostart/zivav-areri.desktop, starting
// `executable` with `arguments` (the options it was started with, --port).
std::unique_ptr<LoginItem> makeXdgAutostartItem(std::string executable, const std::vector<std::string>& arguments = {});
// ~/Library/LaunchAgents/zivav-areri.login.plist, the same.
std::unique_ptr<LoginItem> makeLaunchAgentItem(std::string executable, const std::vector<std::string>& arguments = {});
// The one this system uses.
std::unique_ptr<LoginItem> makeSystemLoginItem(std::string executable, const std::vector<std::string>& arguments = {});

// The entry's Exec value for `executable`: the path in double quotes with
// `"`, `` ` ``, `$` and `\` escaped, then every backslash doubled and `%`
// written `%%`; nullopt for a path with a line break or NUL, which no entry
// can hold.
std::optional<std::string> desktopExecValue(const std::string& executable);

}  // namespace zivav
