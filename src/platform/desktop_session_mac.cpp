/*
 * On macOS, a graphical session is always taken to be there.
 */
#include "platform/desktop_session.hpp"

namespace zivav {

bool desktopSessionAvailable() {
    return true;
}

}  // namespace zivav
