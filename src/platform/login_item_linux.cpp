/*
 * On Linux the system login item is the XDG autostart entry, started with the executable alone.
 */
#include "platform/login_item.hpp"

namespace zivav {

std::unique_ptr<LoginItem> makeSystemLoginItem(std::string executable) {
    return makeXdgAutostartItem(std::move(executable));
}

}  // namespace zivav
