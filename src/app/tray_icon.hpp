// What the tray icon says: the icon the pairing state calls for (outline, or
// filled while a TV asks to pair), with an amber badge counting the agents
// that need the user, and the tooltip. Main thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QString>
#include <vector>

#include "server/needs_you.hpp"
#include "tick/refresh.hpp"

namespace zivav {

// The badge's text: "" for none, 1 to 9, then "9+".
QString badgeText(int needsYou);

// The icon drawn from its SVG at each size a panel asks for (16 to 64 px),
// crisp at each, with the badge over its top-right corner, in dark ink for a
// light panel or light ink for a dark one; each look is drawn once and kept.
// Main thread.
QIcon trayIcon(bool pairingRequested, int needsYou, bool darkPanel = false);
QImage trayIconImage(bool pairingRequested, int needsYou, int size, bool darkPanel = false);
// Whether the desktop's theme (its palette's window colour) is dark: panels follow it.
bool panelLooksDark(const QPalette& palette);

// "Zivav Areri: 2 need you · 3 working", then up to three projects that need
// you, one a line ("shop asks a question"), and "and N more".
QString trayToolTip(const StateCounts& counts, const std::vector<NeedsYouAgent>& needing);

}  // namespace zivav
