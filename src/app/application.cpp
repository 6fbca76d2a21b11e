#include "app/application.hpp"

#include <unistd.h>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <iostream>

#include "app/controller.hpp"
#include "app/menu.hpp"
#include "app/single_instance.hpp"
#include "app/tray_icon.hpp"
#include "log/log.hpp"
#include "platform/desktop_session.hpp"
#include "platform/user_folders.hpp"
#include "server/control_client.hpp"
#include "server/server.hpp"

namespace zivav {
namespace {

constexpr char kNeedsDesktop[] =
    "zivav-areri: the tray needs a desktop session, and none was found. On a machine without one, "
    "run zivav-areri --serve (or zivav-areri --once for a table).\n";

// Qt ends the process with an abort when no platform plugin can start (a
// display that went away, a missing plugin): say what to do instead, and exit 1.
QtMessageHandler previousHandler = nullptr;
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::cerr << kNeedsDesktop << "(" << message.toStdString() << ")" << std::endl;
        ::_exit(1);
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QPoint popupPosition(const QRect& icon, const QSize& menu, const QRect& screen) {
    int x = icon.right() + 1 - menu.width();
    int y = icon.bottom() + 1;
    if (y + menu.height() > screen.bottom() + 1 && icon.top() - menu.height() >= screen.top()) {
        y = icon.top() - menu.height();
    }
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - menu.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - menu.height()));
    return {x, y};
}

ZivavAreriApp::ZivavAreriApp(ControllerOptions options)
    : tavro_(std::make_unique<TavroController>(std::move(options))), menu_(std::make_unique<TavroMenu>(*tavro_)) {
    tavro_->start();
    connect(menu_.get(), &TavroMenu::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(&tavro_->notifier(), &DesktopNotifier::activated, this, &ZivavAreriApp::openMenu);
    connect(&tavro_->notifier(), &DesktopNotifier::goToAgent, tavro_.get(), &TavroController::goTo);
    connect(&tavro_->notifier(), &DesktopNotifier::answerPermission, tavro_.get(),
            [tavro = tavro_.get()](const std::string& id, bool allow) {
                tavro->answerPermission(id, allow, "from a notification");
            });

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log("no system tray on this desktop: the menu opens as a window instead");
        menu_->setWindowFlags(Qt::Window);
        openMenu();
        return;
    }
    menu_->setWindowFlags(Qt::Popup);
    menu_->installEventFilter(this);

    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addAction("Open Zivav Areri", this, &ZivavAreriApp::openMenu);
    trayMenu_->addAction("Quit Zivav Areri", qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(trayMenu_.get());
    updateIcon();
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) toggleMenu();
    });
    connect(tavro_.get(), &TavroController::requestsChanged, this, &ZivavAreriApp::updateIcon);
    connect(tavro_.get(), &TavroController::needingChanged, this, &ZivavAreriApp::updateIcon);
    connect(tavro_.get(), &TavroController::countsChanged, this, &ZivavAreriApp::updateIcon);
    qApp->installEventFilter(this);
    tray_->show();
}

ZivavAreriApp::~ZivavAreriApp() = default;

bool ZivavAreriApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_.get() && event->type() == QEvent::Hide) sinceMenuHidden_.start();
    // The desktop's theme turned light or dark: so does the icon.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) updateIcon();
    return QObject::eventFilter(watched, event);
}

void ZivavAreriApp::toggleMenu() {
    // A click on the icon while the popup is open first closes the popup;
    // that same click must not open it again.
    if (menu_->isVisible() || (sinceMenuHidden_.isValid() && sinceMenuHidden_.elapsed() < 300)) {
        menu_->hide();
        return;
    }
    openMenu();
}

void ZivavAreriApp::openMenu() {
    menu_->adjustSize();
    if (tray_) {
        QRect icon = tray_->geometry();
        if (!icon.isValid()) icon = QRect(QCursor::pos(), QSize(1, 1));  // hosts that keep it to themselves
        QScreen* screen = QGuiApplication::screenAt(icon.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) menu_->move(popupPosition(icon, menu_->size(), screen->availableGeometry()));
    }
    menu_->show();
    menu_->raise();
    menu_->activateWindow();
}

void ZivavAreriApp::updateIcon() {
    if (!tray_) return;
    const int needsYou = static_cast<int>(tavro_->needing().size());
    const bool pairing = !tavro_->requests().empty();
    // Drawn again only when what it shows changes.
    const bool dark = panelLooksDark(QGuiApplication::palette());
    if (needsYou != shownNeedsYou_ || pairing != shownPairing_ || dark != shownDark_) {
        tray_->setIcon(trayIcon(pairing, needsYou, dark));
        shownNeedsYou_ = needsYou;
        shownPairing_ = pairing;
        shownDark_ = dark;
    }
    tray_->setToolTip(trayToolTip(tavro_->counts(), tavro_->needing()));
}

int runApplication(int argc, char** argv, std::uint16_t port, const std::optional<std::string>& onNeedsYou,
                   const std::optional<std::string>& listen) {
    if (!desktopSessionAvailable()) {
        std::cerr << kNeedsDesktop;
        return 1;
    }
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    QApplication::setOrganizationName("zivav-areri");
    QApplication::setApplicationName("zivav-areri");
    QGuiApplication::setDesktopFileName("zivav-areri");
    QApplication::setWindowIcon(trayIcon(false, 0));
    // A tray application lives on with no window open.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (auto folder = runtimeDirectory()) {
        const QString path = QString::fromStdString(*folder + "/tray");
        if (SingleInstance::askRunning(path)) return 0;
        if (!instance.listen(path))
            log("couldn't listen at " + path.toStdString() + ": another launch starts a second copy");
    }

    ServerOptions server;
    server.port = port;
    {
        // The TV port's address is a preference: given once, it holds at every start.
        QSettings preferences("zivav-areri", "zivav-areri");
        if (listen) preferences.setValue("listenAddress", QString::fromStdString(*listen));
        server.listenAddress = preferences.value("listenAddress").toString().toStdString();
    }
    server.controlPath = serverControlPath();
    ControllerOptions options;
    options.server = std::make_unique<TavroServer>(onQtMainThread(std::move(server)));
    options.onNeedsYou = onNeedsYou;
    // A start at login listens where this one does.
    if (port != kDefaultPort) options.loginArguments = {"--port", std::to_string(port)};
    ZivavAreriApp scene(std::move(options));
    QObject::connect(&instance, &SingleInstance::menuRequested, &scene, &ZivavAreriApp::openMenu);
    return app.exec();
}

}  // namespace zivav
