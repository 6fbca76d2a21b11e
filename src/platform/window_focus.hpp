// Bringing a terminal's window to the front, the way the desktop lets one
// program ask it for another's window.
#pragma once

#include <string>
#include <vector>

namespace zivav {

struct WindowFocus {
    bool raised = false;
    std::string said;  // what was raised ("xterm's window 0x1a00003"), or why nothing was
};

// Raises and focuses the window of the first of `processes` (a process and
// its ancestors, nearest first) that has one.
WindowFocus raiseWindowOf(const std::vector<long long>& processes);

}  // namespace zivav
