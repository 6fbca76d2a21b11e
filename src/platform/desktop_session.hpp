// Whether a graphical session is there to show a tray icon in.
#pragma once

namespace zivav {

// Linux: an X11 or Wayland display is named in the environment, or a Qt
// platform is chosen explicitly (QT_QPA_PLATFORM). macOS: always.
bool desktopSessionAvailable();

}  // namespace zivav
