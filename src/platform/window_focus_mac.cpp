/*
 * Refuses, on macOS, to raise any window, returning false with the reason.
 */
#include "platform/window_focus.hpp"

namespace zivav {

WindowFocus raiseWindowOf(const std::vector<long long>&) {
    return {false, "bringing a terminal's window to the front is not built for macOS yet"};
}

}  // namespace zivav
