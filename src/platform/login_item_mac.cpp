/*
 * On macOS the system login item is the LaunchAgent property list, with the executable and
 * arguments passed through.
 */
#include "platform/login_item.hpp"

namespace zivav {

std::unique_ptr<LoginItem> makeSystemLoginItem(std::string executable, const std::vector<std::string>& arguments) {
    return makeLaunchAgentItem(std::move(executable), arguments);
}

}  // namespace zivav
