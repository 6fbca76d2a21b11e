// The controller on a temporary home with the real scanner and server, and
// the project's TV link as the TV.
#include "app/controller.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <thread>

#include "app/request_view.hpp"
#include "support/app_fixture.hpp"
#include "support/qt_wait.hpp"
#include "support/records.hpp"
#include "tv_link.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using namespace zivav::testing;

class Controller : public ::testing::Test, public AppFixture {
  protected:
    bool panelVisible(TavroController& tavro) {
        return tavro.prompt().window() != nullptr && tavro.prompt().window()->isVisible();
    }
    // A running Claude Code in shop whose last call asks the user a question.
    void shopAsksAQuestion() {
        ClaudeLine shop;
        home.claudeRuns("7f3c");
        shop.cwd = "/nonexistent-zz/src/shop";
        home.write(".claude/projects/-src-shop/7f3c.jsonl",
                   claudeUserText(shop, now - 40s, "fix the cart") +
                       claudeAssistant(shop, now - 30s, {{"t1", "AskUserQuestion"}}, "tool_use"));
    }
    // A refresh, waited for: the scan runs on the controller's worker.
    static void refreshed(TavroController& tavro) {
        QSignalSpy done(&tavro, &TavroController::refreshed);
        tavro.refresh();
        ASSERT_TRUE(done.wait(20000));
    }
};

PairingRequest request(const std::string& id) {
    return {id, "TV " + id, "123 456"};
}

TEST_F(Controller, FirstLaunchRegistersTheLoginItemExactlyOnceEvenWhenThatFails) {
    failLogin = true;
    {
        TavroController tavro(options());
        EXPECT_TRUE(tavro.includeOpenAppSessions());
        EXPECT_EQ(registrations, 1);
    }
    QSettings stored(QString::fromStdString(settingsPath()), QSettings::IniFormat);
    EXPECT_TRUE(stored.value("didSetUpLogin").toBool());
    EXPECT_FALSE(stored.contains("includeOpenAppSessions"));  // read, not written back
    { TavroController again(options()); }
    EXPECT_EQ(registrations, 1);
    for (const auto& line : log()) EXPECT_EQ(line.find("login item"), std::string::npos) << line;
}

TEST(OpenAppSessionsPreference, OnlyABooleanCanTurnItOff) {
    struct Case {
        QVariant stored;
        bool expected;
    } cases[] = {
        {QVariant(), true},        {QVariant(true), true},     {QVariant(false), false},
        {QVariant("true"), true},  {QVariant("false"), false}, {QVariant("no"), true},
        {QVariant("FALSE"), true}, {QVariant(0), true},        {QVariant(""), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(includeOpenAppSessionsPreference(c.stored), c.expected) << c.stored.toString().toStdString();
}

TEST_F(Controller, OpenAppSessionsSettingIsReadWrittenAndMirroredIntoScans) {
    {
        QSettings stored(QString::fromStdString(settingsPath()), QSettings::IniFormat);
        stored.setValue("includeOpenAppSessions", "a text");
    }
    TavroController tavro(options());
    EXPECT_TRUE(tavro.includeOpenAppSessions());
    QSignalSpy changed(&tavro, &TavroController::includeOpenAppSessionsChanged);

    tavro.setIncludeOpenAppSessions(false);
    tavro.setIncludeOpenAppSessions(false);
    EXPECT_EQ(changed.count(), 1);
    QSettings stored(QString::fromStdString(settingsPath()), QSettings::IniFormat);
    EXPECT_EQ(stored.value("includeOpenAppSessions").toString(), "false");

    // Written on every assignment, also one that changes nothing.
    stored.setValue("includeOpenAppSessions", "a text");
    stored.sync();
    tavro.setIncludeOpenAppSessions(false);
    stored.sync();
    EXPECT_EQ(stored.value("includeOpenAppSessions").toString(), "false");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Controller, RefreshAnnouncesCountsAndLogsTheSummaryOnlyOnChange) {
    TavroController tavro(options());
    QSignalSpy counts(&tavro, &TavroController::countsChanged);
    refreshed(tavro);
    refreshed(tavro);
    EXPECT_TRUE(tavro.counts().empty());
    EXPECT_EQ(counts.count(), 0);
    auto summaries = [&] {
        std::vector<std::string> lines;
        for (const auto& line : log()) {
            if (line.starts_with("working=")) lines.push_back(line);
        }
        return lines;
    };
    EXPECT_EQ(summaries(), std::vector<std::string>{"working=0 needsYou=0 waiting=0 idle=0"});

    shopAsksAQuestion();
    refreshed(tavro);
    refreshed(tavro);
    EXPECT_EQ(tavro.counts(), (StateCounts{{AgentState::needsYou, 1}}));
    EXPECT_EQ(counts.count(), 1);
    EXPECT_EQ(summaries().back(), "working=0 needsYou=1 waiting=0 idle=0");
    EXPECT_EQ(summaries().size(), 2u);
}

// The scan runs on a worker: refresh() returns at once, the menu keeps the
// last scan's counts until the new one is back, and refreshes asked for
// meanwhile make one more scan, not one each.
TEST_F(Controller, ScansRunOffTheThreadThatDrawsOneAtATime) {
    TavroController tavro(options());
    shopAsksAQuestion();
    QSignalSpy done(&tavro, &TavroController::refreshed);
    for (int i = 0; i < 3; ++i) tavro.refresh();
    EXPECT_TRUE(tavro.counts().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 2; }, 20000));
    EXPECT_EQ(tavro.counts(), (StateCounts{{AgentState::needsYou, 1}}));
    QTest::qWait(300);
    EXPECT_EQ(done.count(), 2);
}

// A write to a transcript is scanned and published when its file event
// arrives, not at the next tick (stretched here to an hour).
TEST_F(Controller, AFileEventRefreshesWithoutWaitingForTheTick) {
    ControllerOptions o = options();
    o.startTimer = true;
    o.tickMilliseconds = 3600 * 1000;
    TavroController tavro(std::move(o));
    tavro.start();
    ASSERT_TRUE(waitAnsweringEvents([&] { return !log().empty(); }));  // the first refresh, at start
    ClaudeLine shop;
    home.claudeRuns("7f3c");
    shop.cwd = "/nonexistent-zz/src/shop";
    const std::string rel = ".claude/projects/-src-shop/7f3c.jsonl";
    home.write(rel, claudeUserText(shop, now - 40s, "fix the cart"));
    ASSERT_TRUE(waitAnsweringEvents([&] { return tavro.counts() == StateCounts{{AgentState::working, 1}}; }));
    home.append(rel, claudeAssistant(shop, now - 30s, {{"t1", "AskUserQuestion"}}, "tool_use"));
    EXPECT_TRUE(waitAnsweringEvents([&] { return tavro.counts() == StateCounts{{AgentState::needsYou, 1}}; }));
}

// Out of file watches, the menu's problem line says so and how to mend it.
TEST_F(Controller, RunningOutOfFileWatchesIsAProblemLine) {
    for (const char* folder : {".claude/projects/-a", ".claude/projects/-b", ".codex/sessions/2026"}) {
        std::filesystem::create_directories(home.path() + "/" + folder);
    }
    ControllerOptions o = options();
    o.maxWatches = 2;
    TavroController tavro(std::move(o));
    refreshed(tavro);
    EXPECT_EQ(tavro.problem().toStdString(),
              "The per-user limit of 2 file watches is reached (fs.inotify.max_user_watches); raise it with sysctl "
              "fs.inotify.max_user_watches=524288");
}

// A pairing file that cannot be read is never written over; the menu says so.
TEST_F(Controller, UnreadablePairingFileIsAProblemLine) {
    ASSERT_EQ(::mkfifo((home.path() + "/pairings.json").c_str(), 0600), 0);
    TavroController tavro(options());  // nothing listens: the file is read with the server made
    EXPECT_EQ(tavro.problem().toStdString(), "Pairings are kept in memory for this run: couldn't read " + home.path() +
                                                 "/pairings.json: not a regular file");
}

// A port another program holds is named, in the menu and in the log.
TEST_F(Controller, ATakenPortIsNamed) {
    const std::uint16_t port = freePort();
    const int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    TavroController tavro(options(port));
    tavro.start();
    const std::string said = "Couldn't start on port " + std::to_string(port) + ": Address already in use";
    EXPECT_EQ(tavro.problem().toStdString(), said);
    const auto lines = log();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), said) != lines.end());
    ::close(holder);
}

// Preferences that cannot be written are said once, and the login item is not
// registered again at every launch for want of remembering it was.
TEST_F(Controller, PreferencesThatCannotBeSavedAreSaidAndLoginIsNotRegisteredAgain) {
    home.write("blocker", "a file where the settings' folder should be");
    for (int launch = 0; launch < 2; ++launch) {
        ControllerOptions o = options();
        o.settings = std::make_unique<QSettings>(QString::fromStdString(home.path() + "/blocker/settings.ini"),
                                                 QSettings::IniFormat);
        TavroController tavro(std::move(o));
        EXPECT_TRUE(tavro.problem().contains("Couldn't save your preferences in " +
                                             QString::fromStdString(home.path()) + "/blocker/settings.ini"))
            << tavro.problem().toStdString();
        tavro.setIncludeOpenAppSessions(false);
    }
    EXPECT_EQ(registrations, 0);
}

TEST_F(Controller, ServerThatCannotStartIsAProblemButScanningGoesOn) {
    const std::uint16_t port = freePort();
    TavroController first(options(port));
    first.start();
    ASSERT_TRUE(first.problem().isEmpty());
    TavroController second(options(port));
    second.start();
    EXPECT_TRUE(second.problem().startsWith("Couldn't start: ")) << second.problem().toStdString();
    const auto lines = log();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), second.problem().toStdString()) != lines.end());

    ClaudeLine shop;
    home.claudeRuns("7f3c");
    home.write(".claude/projects/-src-shop/7f3c.jsonl",
               claudeUserText(shop, now - 40s, "go") + claudeAssistant(shop, now - 30s, {{"t1", "Bash"}}, "tool_use"));
    refreshed(second);
    EXPECT_EQ(second.counts(), (StateCounts{{AgentState::working, 1}}));
}

// Without a notification service on the bus the icon still counts, and the log
// says so once, however many agents come to need you.
TEST_F(Controller, WithoutANotificationServiceTheLogSaysSoOnce) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QByteArray::fromStdString(home.path()) + "/no-bus");
    TavroController tavro(options());
    ClaudeLine shop;
    home.claudeRuns("7f3c");
    for (int i = 0; i < 3; ++i) {
        // It asks, then the answer comes: three episodes.
        home.write(".claude/projects/-src-shop/7f3c.jsonl",
                   claudeUserText(shop, now - 40s, "go") +
                       claudeAssistant(shop, now - 30s, {{"t1", "AskUserQuestion"}}, "tool_use"));
        refreshed(tavro);
        EXPECT_EQ(tavro.needing().size(), 1u);
        home.write(".claude/projects/-src-shop/7f3c.jsonl", claudeUserText(shop, now - 40s, "go"));
        now += 20s;
        refreshed(tavro);
        EXPECT_TRUE(tavro.needing().empty());
    }
    QTest::qWait(200);  // the bus's answers
    const auto lines = log();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.starts_with("notifications: no notification service"); }),
        1)
        << [&] {
               std::string all;
               for (const auto& l : lines) all += l + "\n";
               return all;
           }();
}

TEST_F(Controller, PanelFollowsNewRequestIdsAndStaysClosedWhenTheUserClosedIt) {
    TavroController tavro(options());
    QSignalSpy paired(&tavro, &TavroController::pairedTVsChanged);
    QSignalSpy requests(&tavro, &TavroController::requestsChanged);
    EXPECT_EQ(tavro.prompt().window(), nullptr);

    tavro.handleChange({request("a")}, {});
    ASSERT_TRUE(panelVisible(tavro));
    QWidget* panel = tavro.prompt().window();
    EXPECT_EQ(panel->windowTitle(), "Pair a TV");
    EXPECT_EQ(panel->width(), 380);
    EXPECT_GE(panel->height(), 220);

    const int one = panel->height();
    tavro.handleChange({request("a"), request("b")}, {});
    EXPECT_TRUE(panelVisible(tavro));
    EXPECT_EQ(tavro.prompt().view()->list().views().size(), 2u);
    EXPECT_GT(panel->height(), one);
    // It fits what it holds: back to one card, and opened again at that size.
    tavro.handleChange({request("b")}, {});
    EXPECT_EQ(panel->height(), one);
    tavro.handleChange({request("a"), request("b")}, {});

    panel->close();  // the user's close button: hidden, not destroyed
    EXPECT_FALSE(panelVisible(tavro));
    tavro.handleChange({request("b")}, {{"tv-1", "Den"}});
    EXPECT_FALSE(panelVisible(tavro));
    tavro.handleChange({request("b")}, {});
    EXPECT_FALSE(panelVisible(tavro));

    tavro.handleChange({request("c")}, {});
    EXPECT_TRUE(panelVisible(tavro));
    EXPECT_EQ(tavro.prompt().window(), panel);  // the same panel for the life of the process
    EXPECT_EQ(panel->height(), one);
    tavro.handleChange({request("b"), request("c")}, {});

    tavro.handleChange({}, {});
    EXPECT_FALSE(panelVisible(tavro));
    EXPECT_EQ(requests.count(), 8);  // only real changes
    EXPECT_EQ(paired.count(), 9);    // every report reloads the paired TVs
}

TEST_F(Controller, LoginToggleFailureIsLoggedAndTheTickAdvancesEitherWay) {
    failLogin = true;
    TavroController tavro(options());
    QSignalSpy ticks(&tavro, &TavroController::loginTickChanged);
    tavro.setLogin(true);
    EXPECT_EQ(tavro.loginTick(), 1);
    EXPECT_EQ(log().back(), "login item: not permitted");
    tavro.setLogin(false);
    EXPECT_EQ(tavro.loginTick(), 2);
    EXPECT_EQ(ticks.count(), 2);
    EXPECT_FALSE(tavro.loginEnabled());
}

// A TV pairs for real, is allowed through the panel, streams, and is forgotten.
TEST_F(Controller, PairAllowStreamAndForget) {
    TavroController tavro(options());
    tavro.start();
    ASSERT_TRUE(tavro.problem().isEmpty());
    const std::uint16_t port = tavro.server().port();

    std::variant<tv::Pairing, tv::LinkError> result = tv::LinkError{};
    std::string shownCode;
    std::thread pairing([&] {
        auto connection = tv::Connection::open("127.0.0.1", port, 5s);
        if (auto* c = std::get_if<tv::Connection>(&connection)) {
            result = tv::pair(
                *c, "tv-den", "Den", [&](const std::string& code, const std::string&) { shownCode = code; }, 20s);
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelVisible(tavro); }, 10000));
    ASSERT_EQ(tavro.requests().size(), 1u);
    EXPECT_EQ(tavro.requests()[0].tvName, "Den");
    auto* view = tavro.prompt().view()->list().views().at(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->armed(); }, 5000));
    const std::string code = tavro.requests()[0].code;
    QTest::mouseClick(view->allowButton(), Qt::LeftButton);
    pairing.join();
    auto* paired = std::get_if<tv::Pairing>(&result);
    ASSERT_NE(paired, nullptr) << tv::describe(std::get<tv::LinkError>(result));
    EXPECT_EQ(shownCode, code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tavro.requests().empty(); }, 5000));
    EXPECT_FALSE(panelVisible(tavro));
    ASSERT_EQ(tavro.pairedTVs().size(), 1u);
    EXPECT_EQ(tavro.pairedTVs()[0].name, "Den");

    std::optional<tv::Stream> stream;
    std::thread resuming([&] {
        auto connection = tv::Connection::open("127.0.0.1", port, 5s);
        if (auto* c = std::get_if<tv::Connection>(&connection)) {
            auto s = tv::resume(std::move(*c), "tv-den", "Den", paired->secret, 5s);
            if (auto* ok = std::get_if<tv::Stream>(&s)) stream.emplace(std::move(*ok));
        }
    });
    resuming.join();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tavro.isLive(tavro.pairedTVs()[0]); }, 5000));
    refreshed(tavro);
    std::variant<TavroSnapshot, tv::LinkError> snapshot = tv::LinkError{};
    std::thread receiving([&] { snapshot = stream->next(5s); });
    receiving.join();
    EXPECT_TRUE(std::holds_alternative<TavroSnapshot>(snapshot));

    tavro.forget(tavro.pairedTVs()[0]);
    EXPECT_TRUE(tavro.pairedTVs().empty());  // at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return tavro.liveTVs().empty(); }, 5000));
}

}  // namespace
}  // namespace zivav
