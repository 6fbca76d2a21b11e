/*
 * Takes a graphical session to exist when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM holds a
 * nonempty value.
 */
#include <cstdlib>
#include <initializer_list>

#include "platform/desktop_session.hpp"

namespace zivav {

bool desktopSessionAvailable() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // A variable that is set but empty counts as unset.
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace zivav
