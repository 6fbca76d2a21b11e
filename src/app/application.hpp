// ZivavAreriApp: the tray application. Owns the one controller, the tray icon
// (a TV with sparkles: outline, filled while a TV asks to pair) and the menu,
// which opens as a popup at the icon, or as an ordinary window on a desktop
// without a tray. Main thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QSystemTrayIcon;
class QMenu;

namespace zivav {

class TavroController;
class TavroMenu;
struct ControllerOptions;

class ZivavAreriApp : public QObject {
    Q_OBJECT
  public:
    explicit ZivavAreriApp(ControllerOptions options);
    ~ZivavAreriApp() override;

    // Opens the menu (at the icon, or as a window without a tray) and brings it forward.
    void openMenu();
    TavroController& tavro() { return *tavro_; }
    TavroMenu& menu() { return *menu_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void toggleMenu();
    void updateIcon();

    std::unique_ptr<TavroController> tavro_;
    std::unique_ptr<TavroMenu> menu_;
    std::unique_ptr<QMenu> trayMenu_;
    QSystemTrayIcon* tray_ = nullptr;  // null without a tray
    QElapsedTimer sinceMenuHidden_;    // invalid until the menu first hides
    int shownNeedsYou_ = -1;
    bool shownPairing_ = false;
    bool shownDark_ = false;  // drawn for a dark panel
};

// Where the menu of size `menu` opens for a tray icon at `icon` on a screen
// whose free area is `screen`: below the icon, or above it when the icon sits
// at the bottom, right-aligned with it, always inside the screen.
QPoint popupPosition(const QRect& icon, const QSize& menu, const QRect& screen);

// The program without --once or --serve: runs the tray application until the
// user quits. 1 without a desktop session, 0 when another instance was asked
// to open its menu instead.
// `onNeedsYou`: --on-needs-you, kept as the preference "needsYouCommand".
// `listen`: replaces the preference "listenAddress" when given ("" clears it).
int runApplication(int argc, char** argv, std::uint16_t port, const std::optional<std::string>& onNeedsYou,
                   const std::optional<std::string>& listen = std::nullopt);

}  // namespace zivav
