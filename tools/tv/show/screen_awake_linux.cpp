#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <iostream>

#include "screen_awake.hpp"

namespace zivav::tv {
namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
}  // namespace

struct ScreenAwake::Hold {
    uint cookie = 0;
};

ScreenAwake::ScreenAwake() {
    QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
    const QDBusReply<uint> cookie =
        saver.call(QStringLiteral("Inhibit"), QStringLiteral("zivav-tv"), QStringLiteral("Showing the agents board"));
    if (!cookie.isValid()) {
        std::cerr << "zivav-tv: no screen saver to hold off (" << cookie.error().message().toStdString()
                  << "); the screen may blank" << std::endl;
        return;
    }
    hold_ = std::make_unique<Hold>(Hold{cookie.value()});
    std::cerr << "zivav-tv: keeping the screen awake while the board is shown" << std::endl;
}

ScreenAwake::~ScreenAwake() {
    if (!hold_) return;
    QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
    saver.call(QStringLiteral("UnInhibit"), hold_->cookie);
}

}  // namespace zivav::tv
