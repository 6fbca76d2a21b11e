// X11 with an EWMH window manager: the managed windows (_NET_CLIENT_LIST)
// name their process (_NET_WM_PID), and a _NET_ACTIVE_WINDOW message asks
// the manager to show and focus one. Wayland has no such request.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/process.hpp"
#include "platform/window_focus.hpp"

namespace zivav {
namespace {

std::string hex(xcb_window_t window) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

struct Ewmh {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t atoms{};
    bool ready = false;
    ~Ewmh() {
        if (ready) xcb_ewmh_connection_wipe(&atoms);
        if (connection != nullptr) xcb_disconnect(connection);
    }
};

}  // namespace

WindowFocus raiseWindowOf(const std::vector<long long>& processes) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
            return {false, "Wayland lets no program bring another's window to the front"};
        }
        return {false, "there is no X display (DISPLAY is not set)"};
    }
    Ewmh ewmh;
    int screen = 0;
    ewmh.connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(ewmh.connection)) return {false, std::string("cannot reach X display ") + display};
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(ewmh.connection, &ewmh.atoms);
    ewmh.ready = xcb_ewmh_init_atoms_replies(&ewmh.atoms, cookies, nullptr) != 0;
    if (!ewmh.ready) return {false, "the X display's atoms could not be read"};

    xcb_ewmh_get_windows_reply_t clients{};
    if (xcb_ewmh_get_client_list_reply(&ewmh.atoms, xcb_ewmh_get_client_list(&ewmh.atoms, screen), &clients, nullptr) ==
        0) {
        return {false, "the window manager lists no windows (it follows no EWMH)"};
    }
    std::vector<xcb_get_property_cookie_t> pidCookies;
    for (std::uint32_t i = 0; i < clients.windows_len; ++i) {
        pidCookies.push_back(xcb_ewmh_get_wm_pid(&ewmh.atoms, clients.windows[i]));
    }
    // The window of the nearest process: a terminal inside another terminal
    // (a tmux client in an xterm started from another) is the inner one.
    std::size_t nearest = processes.size();
    xcb_window_t window = XCB_NONE;
    for (std::uint32_t i = 0; i < clients.windows_len; ++i) {
        std::uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(&ewmh.atoms, pidCookies[i], &pid, nullptr) == 0) continue;
        const auto at = std::find(processes.begin(), processes.end(), static_cast<long long>(pid));
        if (at - processes.begin() < static_cast<std::ptrdiff_t>(nearest)) {
            nearest = static_cast<std::size_t>(at - processes.begin());
            window = clients.windows[i];
        }
    }
    xcb_ewmh_get_windows_reply_wipe(&clients);
    if (window == XCB_NONE) {
        return {false, processes.empty() ? "no process to look for"
                                         : "no window on display " + std::string(display) + " belongs to process " +
                                               std::to_string(processes.front()) + " or those that started it"};
    }
    // On another desktop: go there first, as a pager would.
    std::uint32_t desktop = 0;
    if (xcb_ewmh_get_wm_desktop_reply(&ewmh.atoms, xcb_ewmh_get_wm_desktop(&ewmh.atoms, window), &desktop, nullptr) !=
            0 &&
        desktop != 0xFFFFFFFF) {
        xcb_ewmh_request_change_current_desktop(&ewmh.atoms, screen, desktop, XCB_CURRENT_TIME);
    }
    xcb_ewmh_request_change_active_window(&ewmh.atoms, screen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_NONE);
    // A round trip: the message has reached the server before the connection closes.
    free(xcb_get_input_focus_reply(ewmh.connection, xcb_get_input_focus(ewmh.connection), nullptr));
    const long long owner = processes[nearest];
    return {true, processName(owner) + "'s window " + hex(window) + " brought to the front"};
}

}  // namespace zivav
