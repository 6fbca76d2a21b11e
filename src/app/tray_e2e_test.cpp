// The real program on a real X server with a real tray: Xvfb, trayer (an
// XEmbed tray), clicks with xdotool, screenshots with ImageMagick, and
// zivav-tv as the TV.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "model/agent.hpp"
#include "platform/process.hpp"
#include "support/desktop.hpp"
#include "support/fixture_home.hpp"
#include "support/ports.hpp"
#include "support/process.hpp"
#include "support/qt_wait.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;
using Clock = std::chrono::steady_clock;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometryOf(const std::string& window) {
    std::istringstream shell(runShell("xdotool getwindowgeometry --shell " + window));
    Geometry g;
    int found = 0;
    for (std::string line; std::getline(shell, line);) {
        auto value = [&](const char* key) {
            return line.starts_with(key) ? std::stoi(line.substr(std::strlen(key))) : -1;
        };
        if (int v = value("X="); v >= 0) g.x = v, ++found;
        if (int v = value("Y="); v >= 0) g.y = v, ++found;
        if (int v = value("WIDTH="); v >= 0) g.width = v, ++found;
        if (int v = value("HEIGHT="); v >= 0) g.height = v, ++found;
    }
    return found == 4 ? std::optional(g) : std::nullopt;
}

// The visible windows of the program whose name and size satisfy `wanted`.
std::optional<std::string> waitForWindow(const std::string& search, const std::function<bool(const Geometry&)>& wanted,
                                         std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    do {
        std::istringstream ids(runShell("xdotool search --onlyvisible " + search));
        for (std::string id; ids >> id;) {
            if (auto g = geometryOf(id); g && wanted(*g)) return id;
        }
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

bool windowGone(const std::string& search, const std::function<bool(const Geometry&)>& wanted,
                std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (waitForWindow(search, wanted, 0ms)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void click(const std::string& window, int x, int y) {
    runShell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The rectangle of a request card in a screenshot of the panel: everything
// that is not the panel's own background (sampled in its corner).
std::optional<Geometry> cardIn(const std::string& png) {
    const std::string background = runShell("convert " + png + " -format '%[pixel:p{2,2}]' info:");
    if (background.empty()) return std::nullopt;
    const std::string box = runShell("convert " + png + " -fuzz 2% -fill black -opaque '" + background +
                                     "' -fill white +opaque black -format '%@' info:");
    Geometry g;
    if (std::sscanf(box.c_str(), "%dx%d+%d+%d", &g.width, &g.height, &g.x, &g.y) != 4 || g.width < 200)
        return std::nullopt;
    return g;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class TrayDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "trayer", "xdotool", "import", "convert"}) {
            if (!findProgram(tool)) {
                if (std::getenv("ZIVAV_REQUIRE_DESKTOP")) FAIL() << tool << " is missing";
                GTEST_SKIP() << tool << " is missing: scripts/install-deps.sh installs it";
            }
        }
        xvfb_ = std::make_unique<Xvfb>(home_.path(), "1280x800x24");
        ASSERT_TRUE(xvfb_->started()) << xvfb_->errors();
        display_ = xvfb_->display();
        runtime_ = home_.path() + "/run";
        ::mkdir(runtime_.c_str(), 0700);
        writeThreeAgents(home_, currentTime());
    }

    void startTray() {
        tray_ = std::make_unique<Child>(
            std::vector<std::string>{*findProgram("trayer"), "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "28", "--transparent", "false", "--tint", "0xdddddd",
                                     "--SetDockType", "true"},
            home_.path(), environment());
        ASSERT_TRUE(waitForWindow("--class trayer", [](const Geometry& g) { return g.height == 28; }))
            << tray_->err() << xvfb_->errors();
    }

    void TearDown() override {
        dunst_.reset();
        busMonitor_.reset();
        bus_.reset();
        tray_.reset();
        xvfb_.reset();
    }

    // A session bus of the test's own, what is said on it about notifications
    // (busMonitor_), and dunst serving them with `global` in its settings.
    void startNotifications(const std::string& global = {}) {
        auto dunst = findProgram("dunst");
        if (!dunst) {
            if (std::getenv("ZIVAV_REQUIRE_DESKTOP")) FAIL() << "dunst is missing";
            GTEST_SKIP() << "dunst is missing: scripts/install-deps.sh installs it";
        }
        bus_ = std::make_unique<Child>(
            std::vector<std::string>{*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=1"},
            home_.path(), environment());
        ASSERT_TRUE(waitFor([&] { return bus_->out().find('\n') != std::string::npos; })) << bus_->err();
        busAddress_ = bus_->out().substr(0, bus_->out().find('\n'));
        extra_ = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
        busMonitor_ =
            std::make_unique<Child>(std::vector<std::string>{*findProgram("dbus-monitor"), "--address", busAddress_,
                                                             "interface='org.freedesktop.Notifications'"},
                                    home_.path(), environment());
        // Notifications stay until closed: on a slow run (the sanitizers) dunst's
        // ten-second expiry would close the summary before the click meant for it.
        home_.write(".config/dunst/dunstrc",
                    "[global]\n" + global + "[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n");
        dunst_ = std::make_unique<Child>(
            std::vector<std::string>{*dunst, "-config", home_.path() + "/.config/dunst/dunstrc"}, home_.path(),
            environment());
        ASSERT_TRUE(waitFor([&] {
            return runShell("dbus-send --bus=" + busAddress_ +
                            " --print-reply --dest=org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                            "string:org.freedesktop.Notifications")
                       .find("true") != std::string::npos;
        })) << dunst_->err();
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + runtime_, "QT_QPA_PLATFORM",
                                        "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
        env.insert(env.end(), extra_.begin(), extra_.end());
        return env;
    }

    std::unique_ptr<Child> startApp() {
        auto app = std::make_unique<Child>(std::vector<std::string>{ZIVAV_CLI_PATH, "--port", std::to_string(port_)},
                                           home_.path(), environment());
        waitForLog(*app, "listening on :" + std::to_string(port_));
        return app;
    }

    static bool waitForLog(const Child& child, const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        while (child.err().find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Clicks the tray icon until the menu shows: the icon may appear a moment
    // before it takes clicks, and a person would click again too.
    static std::optional<std::string> openMenu(const std::string& icon) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            runShell("xdotool mousemove --window " + icon + " 11 11 click 1");
            if (auto menu = waitForWindow("--name '^Zivav Areri$'", menuWindow, 1s)) return menu;
        }
        return std::nullopt;
    }
    static bool menuWindow(const Geometry& g) { return g.width == 360; }

    std::unique_ptr<Child> tv(const TempHome& tvHome, std::vector<std::string> args) {
        args.insert(args.begin(), ZIVAV_TV_PATH);
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(port_)});
        return std::make_unique<Child>(args, tvHome.path());
    }

    // A screenshot of one window, kept in $ZIVAV_SCREENSHOTS when that is set.
    std::string screenshot(const std::string& window, const std::string& name) const {
        const std::string png = home_.path() + "/" + name;
        runShell("import -window " + window + " " + png);
        if (const char* keep = std::getenv("ZIVAV_SCREENSHOTS")) {
            std::filesystem::copy_file(png, std::string(keep) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        return png;
    }

    TempHome home_;
    std::string display_, runtime_;
    std::vector<std::string> extra_;  // more of the environment, after the rest
    std::unique_ptr<Child> bus_, busMonitor_, dunst_;
    std::string busAddress_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Child> tray_;
    const std::uint16_t port_ = freePort();
};

TEST_F(TrayDesktop, ClickTheIconPairATVAllowItAfterTheDelayAndWatch) {
    ASSERT_NO_FATAL_FAILURE(startTray());
    auto app = startApp();
    auto icon = waitForWindow("--class zivav-areri", [](const Geometry& g) { return g.width <= 64 && g.height <= 64; });
    ASSERT_TRUE(icon) << app->err();

    // A click on the icon opens the menu below it.
    auto menu = openMenu(*icon);
    ASSERT_TRUE(menu) << app->err();
    auto iconAt = geometryOf(*icon), menuAt = geometryOf(*menu);
    ASSERT_TRUE(iconAt && menuAt);
    EXPECT_EQ(menuAt->y, iconAt->y + iconAt->height);
    EXPECT_EQ(menuAt->x + menuAt->width, iconAt->x + iconAt->width);
    screenshot(*menu, "menu-empty.png");
    // Keys go through the X server as typed (XTEST): a key sent to a window
    // that closes on the press would never be released, and would repeat.
    runShell("xdotool key Escape");
    ASSERT_TRUE(windowGone("--name '^Zivav Areri$'", menuWindow));

    // A TV asks to pair: the panel shows the code, Allow is not armed yet.
    TempHome tvHome;
    auto pair = tv(tvHome, {"pair", "--name", "Living Room"});
    auto panel = waitForWindow("--name '^Pair a TV$'", [](const Geometry& g) { return g.width == 380; });
    const auto shownAt = Clock::now();
    ASSERT_TRUE(panel) << app->err();
    std::optional<Geometry> card;
    for (int i = 0; i < 20 && !card; ++i) card = cardIn(screenshot(*panel, "panel.png"));
    ASSERT_TRUE(card) << "no request card in the panel";
    const int allowX = card->x + card->width - 14 - 20, allowY = card->y + card->height - 14 - 10;
    click(*panel, allowX, allowY);
    const bool clickedEarly = Clock::now() - shownAt < 1300ms;
    std::this_thread::sleep_for(400ms);
    if (clickedEarly) {
        EXPECT_FALSE(pair->wait(0ms)) << "a click in the first moments approved the TV";
        EXPECT_EQ(app->err().find("paired with"), std::string::npos);
    }
    ASSERT_TRUE(pair->waitForOutput("Code ", 5s));

    // The menu lists the request too; Escape there closes the menu and
    // refuses nothing.
    menu = openMenu(*icon);
    ASSERT_TRUE(menu);
    screenshot(*menu, "menu-request.png");
    runShell("xdotool key Escape");
    ASSERT_TRUE(windowGone("--name '^Zivav Areri$'", menuWindow));
    EXPECT_FALSE(pair->wait(300ms)) << pair->err();

    std::this_thread::sleep_until(shownAt + 1700ms);
    click(*panel, allowX, allowY);
    ASSERT_EQ(pair->wait(10s), 0) << pair->out() << pair->err() << app->err();
    EXPECT_TRUE(waitForLog(*app, "paired with Living Room"));
    EXPECT_TRUE(windowGone("--name '^Pair a TV$'", [](const Geometry&) { return true; }));

    // The TV receives the fixture's agents.
    auto watch = tv(tvHome, {"watch", "--json", "--count", "1"});
    ASSERT_EQ(watch->wait(10s), 0) << watch->err();
    auto snapshot = decodeSnapshot(watch->out().substr(0, watch->out().find('\n')));
    ASSERT_TRUE(snapshot) << watch->out();
    std::vector<std::string> projects;
    for (const auto& agent : snapshot->agents) projects.push_back(agent.project);
    std::sort(projects.begin(), projects.end());
    EXPECT_EQ(projects, (std::vector<std::string>{"api", "shop", "worker"}));

    // While a TV streams, the menu lists it with its live dot.
    auto streaming = tv(tvHome, {"watch", "--json"});
    ASSERT_TRUE(waitForLog(*app, "TV connected: Living Room"));
    menu = openMenu(*icon);
    ASSERT_TRUE(menu);
    std::this_thread::sleep_for(300ms);
    screenshot(*menu, "menu.png");

    // Ctrl+Q in the menu quits.
    runShell("xdotool key ctrl+q");
    EXPECT_EQ(app->wait(10s), 0) << app->err();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Whether the top-right corner of a screenshot of the icon holds the badge's amber.
bool hasAmberBadge(const std::string& png) {
    const std::string amber = runShell("convert " + png +
                                       " -gravity NorthEast -crop 50%x50%+0+0 +repage -fuzz 12% "
                                       "-fill black +opaque 'rgb(245,166,35)' -format '%[fx:mean]' info:");
    return !amber.empty() && std::stod(amber) > 0.01;
}

// The agents that need you reach the desk: the icon's badge, and desktop
// notifications through a real notification daemon (dunst) on a session bus
// of the test's own, watched with dbus-monitor.
TEST_F(TrayDesktop, NeedsYouShowsInTheIconAndAsNotifications) {
    ASSERT_NO_FATAL_FAILURE(startNotifications());
    Child& monitor = *busMonitor_;
    Child& daemon = *dunst_;
    ASSERT_NO_FATAL_FAILURE(startTray());
    auto app = startApp();
    auto icon = waitForWindow("--class zivav-areri", [](const Geometry& g) { return g.width <= 64 && g.height <= 64; });
    ASSERT_TRUE(icon) << app->err();

    // shop already needed you at start: one summary.
    ASSERT_TRUE(waitFor([&] { return monitor.out().find("string \"1 agent needs you: shop\"") != std::string::npos; }))
        << monitor.out() << app->err();
    EXPECT_NE(monitor.out().find("string \"Zivav Areri\""), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return hasAmberBadge(screenshot(*icon, "icon-badge.png")); })) << "no badge on the icon";

    // docs starts asking a question: a notification of its own, once.
    ClaudeLine docs;
    docs.cwd = "/nonexistent-zz/src/docs";
    docs.branch = "main";
    docs.session = "d0c5d0c5-2222-4c2b-9d7e-000000000002";
    const auto now = currentTime();
    // Its Claude Code: a stand-in without a terminal or a window of its own.
    Child agent({"/bin/sleep", "600"}, home_.path(), {"TMUX", "TMUX_PANE"});
    home_.write(".claude/sessions/d0c5.json", R"({"pid":)" + std::to_string(agent.pid()) +
                                                  R"(,"sessionId":"d0c5","procStart":")" +
                                                  processStartTime(agent.pid()) + R"(","kind":"sdk"})");
    home_.write(".claude/projects/-src-docs/d0c5.jsonl",
                claudeUserText(docs, now - 5s, "write the guide") +
                    claudeAssistant(docs, now, {{"t9", "AskUserQuestion"}}, "tool_use"));
    ASSERT_TRUE(waitFor([&] { return monitor.out().find("string \"docs needs you\"") != std::string::npos; }))
        << monitor.out();
    std::this_thread::sleep_for(1500ms);  // a tick or two later
    const std::string told = monitor.out();
    EXPECT_EQ(occurrences(told, "string \"docs needs you\""), 1u) << told;
    EXPECT_NE(told.find("asks a question\nclaude · main"), std::string::npos) << told;
    auto popup = waitForWindow("--class Dunst", [](const Geometry& g) { return g.width > 100; });
    ASSERT_TRUE(popup) << daemon.err();
    screenshot("root", "notification.png");
    if (std::getenv("ZIVAV_UPDATE_DOCS")) {
        // The notifications and the icon above them, at the top right of the screen.
        runShell("convert " + home_.path() +
                 "/notification.png -crop 340x175+940+0 +repage " ZIVAV_DOCS_DIR "/notification.png");
    }

    // A click on the summary (its default action) opens the menu.
    runShell("xdotool mousemove --window " + *popup + " 20 20 click 2");
    EXPECT_TRUE(waitForWindow("--name '^Zivav Areri$'", menuWindow, 5s)) << monitor.out();
    runShell("xdotool key Escape");
    // docs is answered: its notification is closed.
    home_.append(".claude/projects/-src-docs/d0c5.jsonl", claudeToolResults(docs, currentTime(), {{"t9", "ok"}}) +
                                                              claudeAssistant(docs, currentTime(), {}, "end_turn"));
    EXPECT_TRUE(waitFor([&] { return monitor.out().find("member=CloseNotification") != std::string::npos; }))
        << monitor.out();

    // web starts asking: a click on its notification (the one dunst still
    // shows) goes to web: its process is found, and the one line says why no
    // terminal came to the front.
    ClaudeLine web = docs;
    web.cwd = "/nonexistent-zz/src/web";
    web.session = "3eb0";
    home_.write(".claude/sessions/3eb0.json", R"({"pid":)" + std::to_string(agent.pid()) +
                                                  R"(,"sessionId":"3eb0","procStart":")" +
                                                  processStartTime(agent.pid()) + R"(","kind":"sdk"})");
    home_.write(".claude/projects/-src-web/3eb0.jsonl",
                claudeUserText(web, currentTime(), "fix the page") +
                    claudeAssistant(web, currentTime(), {{"t7", "AskUserQuestion"}}, "tool_use"));
    ASSERT_TRUE(waitFor([&] { return monitor.out().find("string \"web needs you\"") != std::string::npos; }))
        << monitor.out();
    popup = waitForWindow("--class Dunst", [](const Geometry& g) { return g.width > 100; });
    ASSERT_TRUE(popup);
    const auto stack = geometryOf(*popup);
    ASSERT_TRUE(stack);
    runShell("xdotool mousemove --window " + *popup + " 20 " + std::to_string(stack->height - 8) + " click 2");
    EXPECT_TRUE(waitFor([&] {
        return app->err().find("going to an agent: web: process " + std::to_string(agent.pid())) != std::string::npos;
    })) << app->err();
    EXPECT_NE(monitor.out().find("string \"Go to it\""), std::string::npos);

    app->signal(SIGTERM);
    app->wait(10s);
}

// A hook's permission request on the real desktop: dunst shows the agent's
// notification with Allow and Deny, and Allow chosen from its context menu
// (dunst's menu program, here a script that picks Allow) allows the command;
// a second request is denied with a click in the tray's menu.
TEST_F(TrayDesktop, APermissionRequestIsAnsweredFromTheNotificationAndTheMenu) {
    const std::string chooser = home_.write("choose-allow.sh", "#!/bin/sh\ngrep -m1 Allow\n");
    ::chmod(chooser.c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(startNotifications("dmenu = " + chooser + "\n"));
    Child& monitor = *busMonitor_;
    Child& daemon = *dunst_;
    const std::string& address = busAddress_;
    ASSERT_NO_FATAL_FAILURE(startTray());
    auto app = startApp();
    auto icon = waitForWindow("--class zivav-areri", [](const Geometry& g) { return g.width <= 64 && g.height <= 64; });
    ASSERT_TRUE(icon) << app->err();

    const auto hook = [&](const std::string& session, const std::string& command) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{ZIVAV_CLI_PATH, "hook", "copilot", "permissionRequest", "--wait", "120"},
            home_.path(), environment());
        child->write(R"({"sessionId":")" + session +
                     R"(","cwd":"/nonexistent-zz/src/shop","toolName":"bash",)"
                     R"("toolInput":{"command":")" +
                     command + R"("}})");
        return child;
    };
    auto first = hook("c0p1", "npm test");
    ASSERT_TRUE(waitFor([&] { return monitor.out().find("string \"shop asks to run\"") != std::string::npos; }))
        << monitor.out() << app->err();
    EXPECT_NE(monitor.out().find("string \"Allow\""), std::string::npos);
    EXPECT_NE(monitor.out().find("string \"Deny\""), std::string::npos);
    ASSERT_TRUE(waitForWindow("--class Dunst", [](const Geometry& g) { return g.width > 100; })) << daemon.err();
    screenshot("root", "notification-permission.png");
    runShell("DBUS_SESSION_BUS_ADDRESS=" + address + " dunstctl context");
    EXPECT_EQ(first->wait(20s), 0) << app->err();
    EXPECT_EQ(first->out(), "{\"behavior\":\"allow\"}\n");
    EXPECT_TRUE(waitForLog(*app, "allowed from a notification: `npm test` in shop")) << app->err();

    // The menu: the request with its command; Deny, clicked.
    auto second = hook("c0p2", "rm -rf dist");
    auto menu = openMenu(*icon);
    ASSERT_TRUE(menu);
    std::this_thread::sleep_for(1s);  // the request arrives in the open menu
    screenshot(*menu, "menu-permission.png");
    // Deny sits in the middle of the card's foot, Allow right of it: clicks go down the middle
    // until one lands on Deny (what else lies there takes no click).
    bool denied = false;
    for (int y = 60; y < 250 && !denied; y += 6) {
        runShell("xdotool mousemove --window " + *menu + " 200 " + std::to_string(y) + " click 1");
        denied = second->wait(300ms).has_value();
    }
    ASSERT_TRUE(denied) << app->err();
    EXPECT_EQ(second->out(), "{\"behavior\":\"deny\",\"message\":\"Denied in Zivav Areri\"}\n");
    EXPECT_TRUE(waitForLog(*app, "denied in the menu: `rm -rf dist` in shop")) << app->err();

    app->signal(SIGTERM);
    app->wait(10s);
}

// Most desktops host tray icons as StatusNotifierItems over D-Bus: a watcher
// of the test's own on a private bus, as a panel would run it.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered)
  public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registered() const { return items; }
    QStringList items;  // bus names of the items
  public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        items << (service.startsWith('/') ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}
};

TEST_F(TrayDesktop, AsAStatusNotifierItemTheIconCarriesTheBadgeAndTheTooltip) {
    Child bus({*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=1"}, home_.path(), environment());
    ASSERT_TRUE(bus.waitForOutput("\n", 10s)) << bus.err();
    const std::string address = bus.out().substr(0, bus.out().find('\n'));
    extra_ = {"DBUS_SESSION_BUS_ADDRESS=" + address};
    StatusNotifierWatcher watcher;
    {
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(address), "watcher");
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerObject("/StatusNotifierWatcher", &watcher,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(connection.registerService("org.kde.StatusNotifierWatcher"));
    }
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus("watcher"); }
    } disconnect;

    auto app = std::make_unique<Child>(std::vector<std::string>{ZIVAV_CLI_PATH, "--port", std::to_string(port_)},
                                       home_.path(), environment());
    ASSERT_TRUE(waitAnsweringEvents([&] { return !watcher.items.isEmpty(); })) << app->err();
    const std::string item = watcher.items.front().toStdString();
    auto property = [&](const std::string& name) {
        return runShell("dbus-send --bus=" + address + " --print-reply --dest=" + item +
                        " /StatusNotifierItem org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "
                        "string:" +
                        name);
    };
    // shop needs you (the fixture): the tooltip names it, the icon has the badge's amber.
    std::string tip;
    ASSERT_TRUE(waitAnsweringEvents([&] {
        return (tip = property("ToolTip")).find("1 needs you") != std::string::npos;
    })) << tip;
    EXPECT_NE(tip.find("Zivav Areri: 1 needs you · 1 working"), std::string::npos) << tip;
    EXPECT_NE(tip.find("shop asks a question"), std::string::npos) << tip;
    const std::string pixmaps = property("IconPixmap");
    EXPECT_NE(pixmaps.find("f5 a6 23"), std::string::npos) << "no amber in the icon's pixels";

    // A click, as the panel passes it on, opens the menu.
    runShell("dbus-send --print-reply --bus=" + address + " --dest=" + item +
             " /StatusNotifierItem org.kde.StatusNotifierItem.Activate int32:600 int32:10");
    EXPECT_TRUE(waitForWindow("--name '^Zivav Areri$'", menuWindow, 5s)) << app->err();
    app->signal(SIGTERM);
    waitAnsweringEvents([&] { return app->wait(0ms).has_value(); });
}

TEST_F(TrayDesktop, SecondLaunchOpensTheFirstOnesMenuAndEnds) {
    ASSERT_NO_FATAL_FAILURE(startTray());
    auto first = startApp();
    ASSERT_TRUE(waitForWindow("--class zivav-areri", [](const Geometry& g) { return g.width <= 64; }));
    Child second({ZIVAV_CLI_PATH, "--port", std::to_string(port_)}, home_.path(), environment());
    EXPECT_EQ(second.wait(10s), 0) << second.err();
    EXPECT_TRUE(waitForWindow("--name '^Zivav Areri$'", menuWindow));
    EXPECT_FALSE(first->wait(0ms));
}

TEST_F(TrayDesktop, WithoutATrayTheMenuIsAWindow) {
    auto app = startApp();
    EXPECT_TRUE(waitForLog(*app, "no system tray on this desktop"));
    EXPECT_TRUE(waitForWindow("--name '^Zivav Areri$'", menuWindow));
}

TEST(TrayWithoutDisplay, SaysToUseServeAndExitsOne) {
    TempHome home;
    Child app({ZIVAV_CLI_PATH}, home.path(), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(app.wait(10s), 1);
    EXPECT_NE(app.err().find("zivav-areri --serve"), std::string::npos) << app.err();
    EXPECT_EQ(app.out(), "");

    // A display that is named but not there: the same line, not an abort.
    Child broken({ZIVAV_CLI_PATH}, home.path(), {"DISPLAY=:999", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(broken.wait(10s), 1);
    EXPECT_NE(broken.err().find("zivav-areri --serve"), std::string::npos) << broken.err();
}

}  // namespace
}  // namespace zivav

#include "tray_e2e_test.moc"
