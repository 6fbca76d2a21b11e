// zivav-tv show as people run it: on Xvfb, with two `zivav-areri --serve` on
// loopback, keys typed through the X server, and a session bus with a screen
// saver to hold off. What the board shows is read from its --status file.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/desktop.hpp"
#include "support/fixture_home.hpp"
#include "support/ports.hpp"
#include "support/process.hpp"
#include "support/qt_wait.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The freedesktop screen saver, as a desktop session offers it.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public slots:
    uint Inhibit(const QString& application, const QString&) {
        inhibitedBy = application;
        return 42;
    }
    void UnInhibit(uint cookie) { released = cookie; }

  public:
    QString inhibitedBy;
    uint released = 0;
};

class ShowDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "dbus-daemon"}) {
            if (!findProgram(tool)) {
                if (std::getenv("ZIVAV_REQUIRE_DESKTOP")) FAIL() << tool << " is missing";
                GTEST_SKIP() << tool << " is missing: scripts/install-deps.sh installs it";
            }
        }
        xvfb_ = std::make_unique<Xvfb>(tvHome_.path(), "1920x1080x24");
        ASSERT_TRUE(xvfb_->started()) << xvfb_->errors();
        bus_ = std::make_unique<Child>(
            std::vector<std::string>{*findProgram("dbus-daemon"), "--session", "--nofork", "--print-address=1",
                                     "--address=unix:path=" + tvHome_.path() + "/bus"},
            tvHome_.path());
        ASSERT_TRUE(bus_->waitForOutput("\n", 10s)) << bus_->err();
        busAddress_ = bus_->out().substr(0, bus_->out().find('\n'));
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), "saver");
        ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
        ASSERT_TRUE(connection.registerService("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(
            connection.registerObject("/org/freedesktop/ScreenSaver", &saver_, QDBusConnection::ExportAllSlots));
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus("saver");
        bus_.reset();
        xvfb_.reset();
    }

    std::unique_ptr<Child> serve(const TempHome& home, std::uint16_t port) {
        auto server = std::make_unique<Child>(
            std::vector<std::string>{ZIVAV_CLI_PATH, "--serve", "--port", std::to_string(port)}, home.path());
        EXPECT_TRUE(waitAnsweringEvents([&] {
            return server->err().find("listening on :" + std::to_string(port)) != std::string::npos;
        })) << server->err();
        return server;
    }

    // The board as the program last wrote it; null before it wrote one.
    json status() const {
        std::ifstream in(statusPath_);
        return json::parse(in, nullptr, false);
    }
    bool statusSays(const std::function<bool(const json&)>& test) {
        return waitAnsweringEvents([&] {
            const json s = status();
            return s.is_object() && test(s);
        });
    }
    // Offers in the open list; and those the banner at the foot of the screen names.
    static std::size_t offers(const json& s) { return s.contains("overlay") ? s["overlay"]["offers"].size() : 0; }
    static std::size_t offered(const json& s) { return s.contains("banner") ? s["offers"].size() : 0; }

    // Types `key` into the board's window, once it is on the screen.
    void press(const std::string& key) {
        std::string window;
        ASSERT_TRUE(waitAnsweringEvents([&] {
            window = runShell("xdotool search --onlyvisible --name '^Zivav Areri TV$' | head -1");
            return !window.empty();
        }));
        window.pop_back();  // the line's end
        runShell("xdotool windowfocus --sync " + window + " key " + key);
    }

    // Enter on the banner opens the list; Enter on the chosen offer pairs; the
    // code on the board is the server's; "y" there.
    void pairAnswering(Child& server) {
        if (status().contains("banner")) {
            press("Return");
            ASSERT_TRUE(statusSays([](const json& s) { return offers(s) > 0; })) << status().dump();
        }
        press("Return");
        const std::string question = "wants to show your agents. Code ";
        ASSERT_TRUE(waitAnsweringEvents([&] { return server.out().find(question) != std::string::npos; }))
            << server.err();
        const std::string out = server.out();
        const std::string code = out.substr(out.find(question) + question.size(), 7);
        EXPECT_TRUE(statusSays([&](const json& s) { return s.contains("overlay") && s["overlay"]["code"] == code; }))
            << status().dump();
        screenshot("show-code.png");
        server.write("y\n");
    }

    void screenshot(const std::string& name) {
        if (const char* keep = std::getenv("ZIVAV_SCREENSHOTS")) {
            runShell("import -window root " + std::string(keep) + "/" + name);
        }
    }

    TempHome tvHome_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Child> bus_;
    std::string busAddress_;
    ScreenSaver saver_;
    const std::string statusPath_ = tvHome_.path() + "/status.json";
};

TEST_F(ShowDesktop, PairsWithTwoComputersShowsTheirAgentsAndMarksALostOne) {
    TempHome studio, laptop, attic;
    writeThreeAgents(studio, currentTime(), "studio-");
    writeThreeAgents(laptop, currentTime(), "laptop-");
    writeThreeAgents(attic, currentTime(), "attic-");
    const std::uint16_t studioPort = freePort(), laptopPort = freePort(), atticPort = freePort();
    auto studioServer = serve(studio, studioPort);
    auto laptopServer = serve(laptop, laptopPort);
    auto atticServer = serve(attic, atticPort);  // never paired: offered all along

    Child show({ZIVAV_TV_PATH, "show", "--window", "--host", "127.0.0.1", "--port", std::to_string(studioPort),
                "--host", "127.0.0.1", "--port", std::to_string(laptopPort), "--host", "127.0.0.1", "--port",
                std::to_string(atticPort), "--status", statusPath_},
               tvHome_.path(),
               {"DISPLAY=" + xvfb_->display(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "QT_QPA_PLATFORM"});
    // Computers to pair with are a line at the foot of the screen, not a panel over the board.
    ASSERT_TRUE(statusSays([](const json& s) { return offered(s) == 3 && !s.contains("overlay"); })) << show.err();
    EXPECT_TRUE(waitAnsweringEvents([&] { return saver_.inhibitedBy == "zivav-tv"; })) << show.err();

    // Escape puts the banner aside, Enter brings it back; Enter again opens
    // the list, where arrows choose and Escape goes back to the banner.
    press("Escape");
    ASSERT_TRUE(statusSays([](const json& s) { return !s.contains("overlay") && !s.contains("banner"); }));
    press("Return");
    ASSERT_TRUE(statusSays([](const json& s) { return offered(s) == 3; }));
    press("Return");
    ASSERT_TRUE(statusSays([](const json& s) { return offers(s) == 3; }));
    press("Down");
    ASSERT_TRUE(statusSays([](const json& s) { return s["overlay"]["selected"] == 1; }));
    press("Escape");
    ASSERT_TRUE(statusSays([](const json& s) { return offered(s) == 3 && !s.contains("overlay"); }));
    press("Return");
    ASSERT_TRUE(statusSays([](const json& s) { return offers(s) == 3; }));
    press("Up");
    ASSERT_TRUE(statusSays([](const json& s) { return s["overlay"]["selected"] == 0; }));

    ASSERT_NO_FATAL_FAILURE(pairAnswering(*studioServer));
    ASSERT_TRUE(statusSays([](const json& s) { return s["computers"].size() == 1 && offered(s) == 2; })) << show.err();
    ASSERT_NO_FATAL_FAILURE(pairAnswering(*laptopServer));

    // The union of both computers' agents, needs-you first.
    auto projects = [](const json& s, bool lost) {
        std::set<std::string> out;
        for (const auto& t : s["tiles"]) {
            if (t["lost"] == lost) out.insert(t["project"].get<std::string>());
        }
        return out;
    };
    const std::set<std::string> studioProjects{"studio-shop", "studio-api", "studio-worker"};
    const std::set<std::string> laptopProjects{"laptop-shop", "laptop-api", "laptop-worker"};
    std::set<std::string> all = studioProjects;
    all.insert(laptopProjects.begin(), laptopProjects.end());
    ASSERT_TRUE(statusSays([&](const json& s) { return projects(s, false) == all; })) << status().dump() << show.err();
    const json board = status();
    EXPECT_EQ(board["tiles"][0]["state"], "needsYou");
    EXPECT_EQ(board["tiles"][1]["state"], "needsYou");
    EXPECT_EQ(board["tiles"][0]["waitingFor"], "asks a question");
    // The third computer is still offered, and every agent stays in view.
    EXPECT_FALSE(board.contains("overlay"));
    EXPECT_EQ(offered(board), 1u);
    EXPECT_EQ(board["layout"]["shown"], 6);
    EXPECT_EQ(board["layout"]["more"], 0);
    EXPECT_GE(board["layout"]["textPx"].get<int>(), 19);  // 28 px at 1080 lines, the 720-line window scaled
    screenshot("show-board.png");

    // Both pairings are kept side by side.
    const std::string statePath = tvHome_.path() + "/.local/share/zivav-tv/state.json";
    const json state = json::parse(std::ifstream(statePath), nullptr, false);
    EXPECT_EQ(state["computers"].size(), 2u);

    // The studio goes away: its tiles stay, marked, while the laptop's live on.
    studioServer->signal(SIGTERM);
    ASSERT_EQ(studioServer->wait(10s), 0);
    ASSERT_TRUE(statusSays([&](const json& s) {
        return projects(s, true) == studioProjects && projects(s, false) == laptopProjects &&
               s["reconnecting"].size() == 1;
    })) << status().dump();
    screenshot("show-lost.png");

    // The laptop forgets this TV: the board offers to pair with it again.
    Child forget({ZIVAV_CLI_PATH, "--forget", state["tvName"].get<std::string>()}, laptop.path());
    EXPECT_EQ(forget.wait(10s), 0) << forget.err();
    const std::string laptopOffer = "127.0.0.1 port " + std::to_string(laptopPort);
    ASSERT_TRUE(statusSays([&](const json& s) {
        return offered(s) == 2 && s["offers"][1] == laptopOffer && projects(s, false).empty();
    })) << status().dump()
        << show.err();
    EXPECT_EQ(json::parse(std::ifstream(statePath), nullptr, false)["computers"].size(), 1u);

    // Q quits and lets the screen saver go.
    press("q");
    EXPECT_TRUE(waitAnsweringEvents([&] { return show.wait(0ms).has_value(); })) << show.err();
    EXPECT_EQ(show.wait(0ms), 0);
    EXPECT_TRUE(waitAnsweringEvents([&] { return saver_.released == 42; }, 2s));
}

// A permission request reaches the board only once the computer lets this TV
// answer; Deny is chosen first, Enter answers only after a moment, and the
// answer reaches the agent tool's hook over the link.
TEST_F(ShowDesktop, AllowsAnAgentsCommandWhereTurnedOn) {
    TempHome studio;
    writeThreeAgents(studio, currentTime(), "studio-");
    const std::uint16_t port = freePort();
    auto server = serve(studio, port);
    Child show({ZIVAV_TV_PATH, "show", "--window", "--host", "127.0.0.1", "--port", std::to_string(port), "--status",
                statusPath_},
               tvHome_.path(),
               {"DISPLAY=" + xvfb_->display(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "QT_QPA_PLATFORM"});
    ASSERT_TRUE(statusSays([](const json& s) { return offered(s) == 1; })) << show.err();
    ASSERT_NO_FATAL_FAILURE(pairAnswering(*server));
    ASSERT_TRUE(statusSays([](const json& s) { return s["tiles"].size() == 3; })) << show.err();

    const auto hook = [&](const std::string& command) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{ZIVAV_CLI_PATH, "hook", "codex", "PermissionRequest", "--wait", "60"},
            studio.path());
        child->write(R"({"session_id":"s1","cwd":"/w/studio-shop","tool_name":"Bash","tool_input":{"command":")" +
                     command + R"(","description":"Run the tests"}})");
        return child;
    };
    auto first = hook("npm test");
    // Not turned on: the board shows nothing of it.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(status().contains("permission")) << status().dump();

    const std::string tvName =
        json::parse(std::ifstream(tvHome_.path() + "/.local/share/zivav-tv/state.json"), nullptr, false)["tvName"];
    Child on({ZIVAV_CLI_PATH, "--tv-answers", tvName, "on"}, studio.path());
    EXPECT_EQ(on.wait(10s), 0) << on.err();
    ASSERT_TRUE(statusSays([](const json& s) {
        return s.contains("permission") && s["permission"]["command"] == "npm test" && s["permission"]["armed"] == true;
    })) << status().dump();
    EXPECT_EQ(status()["permission"]["allowChosen"], false);
    screenshot("show-permission.png");
    press("Right");
    ASSERT_TRUE(statusSays([](const json& s) { return s["permission"]["allowChosen"] == true; }));
    press("Return");
    EXPECT_EQ(first->wait(10s), 0);
    EXPECT_EQ(json::parse(first->out())["hookSpecificOutput"]["decision"]["behavior"], "allow");
    EXPECT_TRUE(waitAnsweringEvents([&] {
        return server->err().find("allowed on " + tvName + ": `npm test` in ") != std::string::npos;
    })) << server->err();
    ASSERT_TRUE(statusSays([](const json& s) { return !s.contains("permission"); }));

    // Escape puts one aside on this TV; the computer still asks it.
    auto second = hook("make");
    ASSERT_TRUE(statusSays([](const json& s) { return s.contains("permission"); }));
    press("Escape");
    ASSERT_TRUE(statusSays([](const json& s) { return !s.contains("permission"); }));
    Child requests({ZIVAV_CLI_PATH, "--requests"}, studio.path());
    EXPECT_EQ(requests.wait(10s), 0);
    EXPECT_NE(requests.out().find("  make"), std::string::npos) << requests.out();
    second->signal(SIGTERM);
}

}  // namespace
}  // namespace zivav

#include "show_e2e_test.moc"
