#include "show.hpp"

#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <iostream>

#include "platform/desktop_session.hpp"
#include "show_window.hpp"

namespace zivav::tv {
namespace {

constexpr char kNeedsDisplay[] =
    "zivav-tv: show needs a display, and none was found; zivav-tv watch --all shows the same in a terminal\n";

// Qt ends the process with an abort when no platform plugin can start: say
// what to do instead, and exit 1.
void startupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::cerr << kNeedsDisplay << "(" << message.toStdString() << ")" << std::endl;
        ::_exit(1);
    }
    if (type != QtDebugMsg && type != QtInfoMsg) std::cerr << message.toStdString() << std::endl;
}

// Keeps the screen from blanking while the board is shown, through the
// freedesktop screen-saver interface on the session bus where there is one.
class ScreenAwake {
public:
    ScreenAwake() {
        QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
        QDBusReply<uint> cookie = saver.call(QStringLiteral("Inhibit"), QStringLiteral("zivav-tv"),
                                             QStringLiteral("Showing the agents board"));
        if (cookie.isValid()) {
            cookie_ = cookie.value();
            std::cerr << "zivav-tv: keeping the screen awake while the board is shown" << std::endl;
        } else {
            std::cerr << "zivav-tv: no screen saver to hold off (" << cookie.error().message().toStdString()
                      << "); the screen may blank" << std::endl;
        }
    }
    ~ScreenAwake() {
        if (!cookie_) return;
        QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
        saver.call(QStringLiteral("UnInhibit"), *cookie_);
    }
    ScreenAwake(const ScreenAwake&) = delete;
    ScreenAwake& operator=(const ScreenAwake&) = delete;

private:
    static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    std::optional<uint> cookie_;
};

}  // namespace

int runShow(int argc, char** argv, const ShowOptions& options) {
    if (!desktopSessionAvailable()) {
        std::cerr << kNeedsDisplay;
        return 1;
    }
    qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zivav-tv"));
    const std::string path = options.statePath.empty() ? statePath() : options.statePath;
    ShowWindow window(options, loadOrCreateState(path), path);
    if (options.window) {
        window.resize(1280, 720);
        window.show();
    } else {
        window.setCursor(Qt::BlankCursor);
        // The screen's size first: with no window manager (a bare X session
        // on a TV box) nothing else would make the window fill the screen.
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.showFullScreen();
    }
    const ScreenAwake awake;
    return QApplication::exec();
}

}  // namespace zivav::tv
