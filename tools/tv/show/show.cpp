#include "show.hpp"

#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <iostream>

#include "platform/desktop_session.hpp"
#include "screen_awake.hpp"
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
    std::string notice;
    auto state = loadOrCreateState(path, notice);
    if (!notice.empty()) std::cerr << "zivav-tv: " << notice << std::endl;
    if (!state) return 1;
    ShowWindow window(options, std::move(*state), path);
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
