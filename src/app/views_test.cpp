// The request view, the keyed request list, the menu and the popup's place,
// on the offscreen platform with real widgets and real key and mouse events.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/application.hpp"
#include "app/menu.hpp"
#include "app/permission_view.hpp"
#include "app/request_view.hpp"
#include "app/tray_icon.hpp"
#include "platform/user_folders.hpp"
#include "support/app_fixture.hpp"
#include "support/fixture_home.hpp"
#include "support/process.hpp"
#include "support/records.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

// Collects each (request id, allow) answer in the order it arrives; the callback from recorder
// captures this, so an Answers must outlive whatever holds that callback.
struct Answers {
    std::vector<std::pair<std::string, bool>> given;
    auto recorder() {
        return [this](const std::string& id, bool allow) { given.emplace_back(id, allow); };
    }
};

// Arming and keys together: a fresh view ignores Allow, Escape denies at once even before arming,
// and once armed only a mouse click on Allow approves.
TEST(RequestView, AllowIsDisabledForItsFirstMomentsOnScreenAndEscapeDeniesAtOnce) {
    std::vector<bool> answers;
    PairingRequestView view({"r1", "Den", "254 291"}, [&](bool allow) { answers.push_back(allow); });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Allow starts disabled, so this click must leave answers empty.
    EXPECT_FALSE(view.allowButton()->isEnabled());
    QTest::mouseClick(view.allowButton(), Qt::LeftButton);
    QTest::qWait(1200);  // still inside the 1.5 s: the timer cannot have fired
    // After 1200 ms the view must still be unarmed, and the second click is ignored too.
    EXPECT_FALSE(view.armed());
    QTest::mouseClick(view.allowButton(), Qt::LeftButton);
    EXPECT_TRUE(answers.empty());

    // Escape goes to the focused Deny button and yields exactly one false answer without waiting
    // for the arming.
    view.denyButton()->setFocus();
    QTest::keyClick(view.denyButton(), Qt::Key_Escape);
    EXPECT_EQ(answers, std::vector<bool>{false});

    // Polls up to 5000 ms until the view arms itself, with no further input.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.armed(); }, 5000));
    EXPECT_TRUE(view.allowButton()->isEnabled());
    // Allow has no key: neither Return nor Space approves, wherever the focus is.
    QTest::keyClick(&view, Qt::Key_Return);
    // Return goes both to the view and to the focused Deny button; the check below that answers
    // still holds just the one false shows that neither keypress records an answer.
    QTest::keyClick(view.denyButton(), Qt::Key_Return);
    // With NoFocus, Allow can never hold keyboard focus, so no key reaches it.
    EXPECT_EQ(view.allowButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(answers, std::vector<bool>{false});
    // The first click after arming is the only approval recorded.
    QTest::mouseClick(view.allowButton(), Qt::LeftButton);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

// Nor with a bidirectional override that would turn the sentence around.
TEST(RequestView, ShowsTheNameAsTextNeverAsMarkup) {
    // The name carries tags and a U+202E override; the expected prefix keeps the tags verbatim but
    // lacks the override, so the view drops that character and shows the rest unchanged.
    PairingRequestView view({"r1", "<b>Den</b>\u202E<img src=x>", "000 001"}, [](bool) {});
    bool found = false;
    for (auto* label : view.findChildren<QLabel*>()) {
        // Matched by prefix because the sentence goes on past the name.
        if (label->text().startsWith("<b>Den</b><img src=x> wants to show your agents")) {
            found = true;
            // PlainText keeps Qt from rendering the tags as bold text or an image.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    // Fails if no label matched, so the format check above cannot pass by never running.
    EXPECT_TRUE(found);
}

// Replacing the requests with a set that shares an id must reuse that id's view, armed state
// included, and build fresh views only for new ids.
TEST(RequestList, ViewsAreKeyedByRequestIdSoAStayingRequestKeepsItsArming) {
    Answers answers;
    RequestList list(answers.recorder(), 12, true);
    list.setRequests({{"a", "A", "111 111"}, {"b", "B", "222 222"}});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    ASSERT_EQ(list.views().size(), 2u);
    // The pointer is kept to compare identity after the next setRequests.
    PairingRequestView* b = list.views()[1];
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->armed(); }, 5000));

    // a leaves and c arrives ahead of b: c gets a new unarmed view in first place, while b keeps
    // its very object and its arming.
    list.setRequests({{"c", "C", "333 333"}, {"b", "B", "222 222"}});
    ASSERT_EQ(list.views().size(), 2u);
    EXPECT_EQ(list.views()[0]->request().id, "c");
    EXPECT_FALSE(list.views()[0]->armed());
    EXPECT_EQ(list.views()[1], b);
    EXPECT_TRUE(b->armed());

    // b is armed, so one click allows it; Deny needs no arming, so c's answer follows at once, and
    // given records both in click order.
    QTest::mouseClick(b->allowButton(), Qt::LeftButton);
    QTest::mouseClick(list.views()[0]->denyButton(), Qt::LeftButton);
    EXPECT_EQ(answers.given, (std::vector<std::pair<std::string, bool>>{{"b", true}, {"c", false}}));

    // An empty set removes every view and hides the list itself.
    list.setRequests({});
    EXPECT_TRUE(list.views().empty());
    EXPECT_FALSE(list.isVisible());
}

// Working is always shown, even at 0; "needs you" follows a middle dot only when its count is
// above 0; idle and waiting counts never appear.
TEST(MenuTexts, StatusLine) {
    struct Case {
        StateCounts counts;
        const char* line;
    } cases[] = {
        {{}, "0 working"},
        {{{AgentState::working, 2}}, "2 working"},
        {{{AgentState::needsYou, 1}}, "0 working \u00b7 1 needs you"},
        {{{AgentState::working, 3}, {AgentState::needsYou, 1}, {AgentState::idle, 4}}, "3 working \u00b7 1 needs you"},
        {{{AgentState::waiting, 5}, {AgentState::idle, 1}}, "0 working"},
    };
    // Compared as UTF-8 strings so the middle dot in the expected text matches.
    for (const auto& c : cases) EXPECT_EQ(statusLine(c.counts).toStdString(), c.line);
}

// The same date in three locales' abbreviated styles, each after "paired ".
TEST(MenuTexts, PairedDateInTheLocaleAbbreviatedStyle) {
    const QDate date(2026, 12, 12);
    EXPECT_EQ(pairedLine(date, QLocale(QLocale::English, QLocale::UnitedStates)).toStdString(), "paired Dec 12, 2026");
    EXPECT_EQ(pairedLine(date, QLocale(QLocale::German, QLocale::Germany)).toStdString(), "paired 12. Dez. 2026");
    EXPECT_EQ(pairedLine(date, QLocale(QLocale::English, QLocale::UnitedKingdom)).toStdString(), "paired 12 Dec 2026");
    // Where a weekday used to be cut out of the long form, and left its commas behind.
    const std::pair<QLocale, const char*> others[] = {
        {QLocale("hu_HU"), "paired 2026. dec. 12."},
        {QLocale("te_IN"), "paired 12, డిసెం 2026"},
        {QLocale("sc_IT"), "paired 12 de nad 2026"},
        {QLocale("pt_BR"), "paired 12 de dez. de 2026"},
    };
    // On failure the locale's name is printed beside the mismatch.
    for (const auto& [locale, line] : others)
        EXPECT_EQ(pairedLine(date, locale).toStdString(), line) << locale.name().toStdString();
    // In no locale does the date start or end with a separator, or hold a weekday.
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        // mid(7) drops the seven characters of "paired " and leaves only the date.
        const QString day = pairedLine(date, locale).mid(7);
        ASSERT_FALSE(day.isEmpty()) << locale.name().toStdString();
        // Space, comma, Arabic comma and hyphen: none may open or close the date, and no doubled
        // comma may be left inside it.
        const QString separators = QString::fromUtf8(" ,\u060C-");
        EXPECT_FALSE(separators.contains(day.front()) || separators.contains(day.back()) || day.contains(",,") ||
                     day.contains(", ,"))
            << locale.name().toStdString() << ": " << day.toStdString();
        // A weekday counts as found only where its long name is in the date and the locale's short
        // name for that day is longer than three characters.
        for (int weekday = 1; weekday <= 7; ++weekday) {
            EXPECT_FALSE(day.contains(locale.dayName(weekday, QLocale::LongFormat)) &&
                         locale.dayName(weekday).size() > 3)
                << locale.name().toStdString() << ": " << day.toStdString();
        }
    }
}

// Combines gtest's fixture with AppFixture so each Menu test gets its own fixture instance, with
// labelWithText shared by all of them.
class Menu : public ::testing::Test, public AppFixture {
  protected:
    // Searches every QLabel below root, at any depth, for an exact text match; returns the first
    // one found or nullptr, which the tests also use to assert that a label is gone.
    static QLabel* labelWithText(QWidget& root, const QString& text) {
        for (auto* label : root.findChildren<QLabel*>()) {
            if (label->text() == text) return label;
        }
        return nullptr;
    }
};

// An empty menu shows the hint; pairing two TVs hides it and adds one row each; forgetting one
// removes its row and its Forget button.
TEST_F(Menu, EmptyHintLiveDotsAndForget) {
    TavroController tavro(options());
    TavroMenu menu(tavro);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // The menu is laid out at a fixed 360 px width.
    EXPECT_EQ(menu.width(), 360);
    QLabel* hint = labelWithText(menu, "None yet. Run zivav-tv pair (or zivav-tv show) on the TV to pair it.");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(menu.requestList().isVisible());  // nothing between the header and the divider

    tavro.server().store().add({"tv-1", "Den", Bytes(32, 1), fromUnixSeconds(1765540800)});
    tavro.server().store().add({"tv-2", "Attic", Bytes(32, 2), fromUnixSeconds(1765540800)});
    // Only tv-2 is named in the second argument, so Attic is the one live TV and Den is not.
    tavro.handleChange({}, {{"tv-2", "Attic"}});
    // Rows replaced on a change are deleted later; flushing DeferredDelete removes the old widgets
    // before the labels are searched.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(hint->isVisible());
    ASSERT_NE(labelWithText(menu, "Den"), nullptr);
    ASSERT_NE(labelWithText(menu, "Attic"), nullptr);
    EXPECT_TRUE(tavro.isLive(tavro.pairedTVs()[1]));
    EXPECT_FALSE(tavro.isLive(tavro.pairedTVs()[0]));

    auto forgets = menu.findChildren<QPushButton*>("forget");
    ASSERT_EQ(forgets.size(), 2);
    QTest::mouseClick(forgets[1], Qt::LeftButton);  // Attic, while it streams
    // The same flush after Forget, so the Attic row is really gone before anything is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(tavro.pairedTVs().size(), 1u);
    EXPECT_EQ(tavro.pairedTVs()[0].name, "Den");
    EXPECT_EQ(labelWithText(menu, "Attic"), nullptr);
    EXPECT_EQ(menu.findChildren<QPushButton*>("forget").size(), 1);
}

// What the menu holds while open is drawn whole: TVs paired and requests that
// arrive while it is open, up to the screen's height, beyond which it scrolls.
TEST_F(Menu, ItsHeightFollowsWhatItHoldsUpToTheScreen) {
    TavroController tavro(options());
    TavroMenu menu(tavro);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // The height with nothing paired: the baseline that the requests must grow past.
    const int empty = menu.height();

    // Adds count TVs named tv-0, tv-1 and so on, then feeds a change that keeps the current
    // requests and marks no TV live, flushing deletions and pending events so that layout and
    // resize have run.
    auto pairWhileOpen = [&](int count) {
        for (int i = 0; i < count; ++i) {
            tavro.server().store().add(
                {"tv-" + std::to_string(i), "TV " + std::to_string(i), Bytes(32, 1), fromUnixSeconds(1765540800)});
        }
        tavro.handleChange(tavro.requests(), {});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    auto* scroller = menu.findChild<QScrollArea*>();
    // Everything fits: nothing to scroll, and the last line inside the menu.
    auto wholeAndInside = [&](QWidget* last) {
        // A scroll-bar maximum of 0 means nothing is hidden; the widget's bottom edge, mapped into
        // menu coordinates, must also lie within the menu's height.
        return scroller->verticalScrollBar()->maximum() == 0 &&
               last->mapTo(&menu, QPoint(0, last->height())).y() <= menu.height();
    };
    pairWhileOpen(2);
    for (auto* forget : menu.findChildren<QPushButton*>("forget")) {
        // A row shorter than its own size hint has been squeezed by the layout.
        EXPECT_GE(forget->parentWidget()->height(), forget->sizeHint().height()) << "a row drawn squashed";
        EXPECT_TRUE(wholeAndInside(forget));
    }

    // One request, then a second a moment later, as TVs ask.
    tavro.handleChange({{"r1", "Den", "111 111"}}, {});
    // Events are processed after each change so the list has laid itself out again before the next
    // change arrives.
    QCoreApplication::processEvents();
    tavro.handleChange({{"r1", "Den", "111 111"}, {"r2", "Attic", "222 222"}}, {});
    QCoreApplication::processEvents();
    for (auto* view : menu.requestList().views()) {
        EXPECT_GE(view->height(), view->sizeHint().height()) << view->request().tvName;
        // Over 10 px rules out a button collapsed to a sliver.
        EXPECT_GT(view->allowButton()->height(), 10);
    }
    EXPECT_TRUE(wholeAndInside(menu.requestList().views().back()));
    EXPECT_GT(menu.height(), empty);

    // Taller than the screen: as tall as the screen, and it scrolls.
    pairWhileOpen(60);
    // The available geometry, the screen less its panels, is the cap the menu grows to.
    const int screen = menu.screen()->availableGeometry().height();
    // Sixty more TVs overflow it, so the menu stops at exactly that height and the scroll area
    // takes the rest.
    EXPECT_EQ(menu.height(), screen);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    // Opened again, it measures again.
    menu.hide();
    // No requests and no live TVs before the menu opens again.
    tavro.handleChange({}, {});
    menu.show();
    EXPECT_LE(menu.height(), screen);
}

// Needs-you rows come first, then working ones; idle b and waiting e are left out. Each row reads
// what the agent does, then how long only for needs-you rows, then the source.
TEST(MenuTexts, AgentRowsNeedYouFirstThenAtWorkWithHowLongAndSource) {
    const TimePoint now = currentTime();
    // Builds a codex agent whose project is its id and whose last activity and last tool call both
    // lie secondsAgo in the past.
    auto agent = [&](std::string id, AgentState state, std::optional<std::string> tool, int secondsAgo) {
        AgentSnapshot a;
        a.id = id;
        a.project = id;
        a.source = AgentSource::codex;
        a.state = state;
        a.currentTool = std::move(tool);
        a.lastActivity = now - std::chrono::seconds(secondsAgo);
        a.lastToolCallAt = a.lastActivity;
        return a;
    };
    TavroSnapshot snapshot;
    snapshot.agents = {agent("a", AgentState::working, "shell", 5),
                       agent("b", AgentState::idle, {}, 2000),
                       agent("c", AgentState::needsYou, "AskUserQuestion", 3 * 3600 + 300),
                       agent("d", AgentState::working, {}, 1),
                       agent("e", AgentState::waiting, {}, 100),
                       agent("f", AgentState::needsYou, "ExitPlanMode", 20)};
    std::vector<std::string> words;
    for (const AgentRow& row : agentRows(snapshot, now)) words.push_back(row.id + " " + row.words);
    // Worked durations: 3*3600+300 s shows as "3 h 5 min" and 20 s as "under a minute";
    // AskUserQuestion reads "asks a question", ExitPlanMode "wants a plan approved", and a working
    // agent's tool "working: shell".
    EXPECT_EQ(words, (std::vector<std::string>{"c asks a question \u00b7 3 h 5 min \u00b7 codex",
                                               "f wants a plan approved \u00b7 under a minute \u00b7 codex",
                                               "a working: shell \u00b7 codex", "d working \u00b7 codex"}));
}

// With more agents than kMostRows, only that many rows show plus an "and N more" line; a click
// runs the focus program with the agent's id, and its output becomes the menu's note when it exits
// non-zero.
TEST_F(Menu, ListsTheAgentsThatNeedYouThenThoseAtWorkAndAClickGoesToOne) {
    writeThreeAgents(home, now);  // shop needs you, worker works, api waits
    // Ten more codex sessions, each started 50 s ago and busy with shell, under a very long folder
    // name so the row's text has to be cut.
    for (int i = 0; i < 10; ++i) {
        const std::string id = "busy-" + std::to_string(i);
        home.write(
            ".codex/sessions/2026/12/12/rollout-" + id + ".jsonl",
            codexSessionMeta(now - std::chrono::seconds(50), id, "/nonexistent-zz/" + id + std::string(200, 'x')) +
                codexEvent(now - std::chrono::seconds(20), "task_started") +
                codexCall(now - std::chrono::seconds(10), "c1", "shell"));
    }
    // A stand-in for the focus command: what it was asked, and an answer.
    const std::string asked = home.path() + "/asked";
    const std::string answer = home.path() + "/answer";
    // answer starts at 1, a failing exit status.
    home.write("answer", "1");
    // The script writes its arguments to asked, prints its second argument followed by a reason,
    // and exits with the number held in answer, so the test changes its outcome by rewriting that
    // file.
    const std::string focus =
        home.write("focus.sh", "#!/bin/sh\necho \"$@\" > " + asked +
                                   "\necho \"$2: it runs on another computer\"\nexit $(cat " + answer + ")\n");
    ::chmod(focus.c_str(), 0700);
    ControllerOptions o = options();
    o.focusProgram = QString::fromStdString(focus);
    TavroController tavro(std::move(o));
    TavroMenu menu(tavro);
    // The spy is made before refresh so the refreshed signal cannot be missed; the scan may take
    // up to 20 s.
    QSignalSpy scanned(&tavro, &TavroController::refreshed);
    tavro.refresh();
    ASSERT_TRUE(scanned.wait(20000));
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));

    const auto rows = menu.findChildren<QPushButton*>("agent");
    // Exactly kMostRows agent buttons; the agents beyond them are summed in "and 4 more".
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(TavroMenu::kMostRows));
    // accessibleName holds the source and the session id, the same string later passed to the
    // focus program.
    EXPECT_EQ(rows[0]->accessibleName(), "claude:7f3c");
    EXPECT_NE(labelWithText(*rows[0], "shop"), nullptr);
    EXPECT_NE(labelWithText(*rows[0], QString::fromUtf8("asks a question \u00b7 under a minute \u00b7 claude")),
              nullptr);
    EXPECT_EQ(rows[1]->accessibleName(), "codex:019b");
    EXPECT_NE(labelWithText(*rows[1], QString::fromUtf8("working: shell \u00b7 codex")), nullptr);
    // A long name is cut with "…" inside the menu's width.
    for (QPushButton* row : rows) {
        for (QLabel* label : row->findChildren<QLabel*>()) {
            // The right edge each label wants, mapped into menu coordinates, must fit within the
            // menu's width, so the busy sessions' long names have to be elided.
            EXPECT_LE(label->mapTo(&menu, QPoint(label->sizeHint().width(), 0)).x(), menu.width())
                << label->text().toStdString();
        }
    }
    ASSERT_NE(labelWithText(menu, "and 4 more"), nullptr);
    EXPECT_TRUE(labelWithText(menu, "and 4 more")->isVisible());

    // A click goes to the agent; where that stops short, the menu says why.
    QSignalSpy noted(&tavro, &TavroController::focusNoteChanged);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    // Waits up to 10 s for the focus run to end and the note to change.
    ASSERT_TRUE(noted.wait(10000));
    // The script got "focus" and the id as its arguments; the id, as $2, opens the note.
    EXPECT_EQ(readFile(asked), "focus claude:7f3c\n");
    EXPECT_EQ(tavro.focusNote(), "claude:7f3c: it runs on another computer");
    ASSERT_NE(labelWithText(menu, tavro.focusNote()), nullptr);
    EXPECT_TRUE(labelWithText(menu, tavro.focusNote())->isVisible());
    // Exit status 0 now, so the next click clears the note.
    home.write("answer", "0");
    QTest::mouseClick(menu.findChildren<QPushButton*>("agent")[1], Qt::LeftButton);
    ASSERT_TRUE(noted.wait(10000));
    EXPECT_EQ(readFile(asked), "focus codex:019b\n");
    EXPECT_TRUE(tavro.focusNote().isEmpty());
}

// A real hook hands its request to the controller's server over the control
// socket; the menu shows what it asks and answers it, and a request the
// terminal took says so without buttons.
TEST_F(Menu, APermissionRequestIsShownWholeAndAnsweredFromIt) {
    ::mkdir((home.path() + "/.run").c_str(), 0700);
    controlPath = home.path() + "/.run/zivav-areri/control";
    createParentFolder(controlPath);
    TavroController tavro(options());
    // start() opens the server that the hook process talks to.
    tavro.start();
    TavroMenu menu(tavro);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // No permission request yet, so the list is hidden.
    EXPECT_FALSE(menu.permissionList().isVisible());

    // Runs the CLI as a codex PermissionRequest hook and writes a JSON event to it; command is
    // spliced raw into a JSON string, so callers pass JSON escapes such as \\n.
    const auto hook = [&](const std::string& command) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{ZIVAV_CLI_PATH, "hook", "codex", "PermissionRequest"}, home.path());
        child->write(R"({"session_id":"s1","cwd":"/w/shop","tool_name":"Bash","tool_input":{"command":")" + command +
                     R"(","description":"Tidy up"}})");
        return child;
    };
    // The view of the request that asks to run `command`, once it shows.
    const auto viewOf = [&](const std::string& command) -> PermissionView* {
        PermissionView* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                for (PermissionView* v : menu.permissionList().views()) {
                    if (v->request().command == command) found = v;
                }
                return found != nullptr;
            },
            10000);
        return found;
    };

    auto first = hook("rm -rf build\\nrm -rf \\u202edist");
    // The JSON escapes arrive decoded: a real newline and a real U+202E in the command.
    PermissionView* view = viewOf("rm -rf build\nrm -rf \u202edist");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    ASSERT_NE(labelWithText(*view, "shop asks to run"), nullptr);
    // Controls and bidi are written out; the model's words are marked as its own.
    ASSERT_NE(labelWithText(*view, "rm -rf build\\nrm -rf \\u{202E}dist"), nullptr);
    ASSERT_NE(labelWithText(*view, QString::fromUtf8("The model's words: \u201cTidy up\u201d")), nullptr);
    // The timeLeft label counts down to the moment the terminal's own prompt takes over.
    EXPECT_TRUE(view->findChild<QLabel*>("timeLeft")->text().endsWith(" s before its terminal asks"));
    EXPECT_FALSE(view->allowButton()->isEnabled());  // armed a moment after it shows
    // Setting ZIVAV_SCREENSHOTS to a folder keeps a picture of the menu there.
    if (const char* keep = std::getenv("ZIVAV_SCREENSHOTS")) menu.grab().save(QString(keep) + "/menu-permission.png");
    QTest::mouseClick(view->denyButton(), Qt::LeftButton);
    // After Deny the hook exits 0 and prints JSON whose decision behavior is "deny".
    EXPECT_EQ(first->wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(nlohmann::json::parse(first->out())["hookSpecificOutput"]["decision"]["behavior"], "deny");

    auto second = hook("make");
    view = viewOf("make");
    ASSERT_NE(view, nullptr);
    // Each view stands in the list once: one kept while others came was counted twice, and the menu grew.
    EXPECT_EQ(static_cast<std::size_t>(menu.permissionList().layout()->count()), menu.permissionList().views().size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->allowButton()->isEnabled(); }, 5000));
    QTest::mouseClick(view->allowButton(), Qt::LeftButton);
    EXPECT_EQ(second->wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(nlohmann::json::parse(second->out())["hookSpecificOutput"]["decision"]["behavior"], "allow");
    // The allow is also logged with its command and project; the log is polled for up to 5 s.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lines = log();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("allowed in the menu: `make` in shop") != std::string::npos;
            });
        },
        5000));

    // The terminal took the third (its hook went): the view says so, with no buttons.
    auto third = hook("ls");
    ASSERT_NE(viewOf("ls"), nullptr);
    // Killing the hook process ends the request on the terminal's side.
    third->signal(SIGKILL);
    third->wait(std::chrono::seconds(10));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The view is looked up again on each pass, as the list may replace it.
            view = viewOf("ls");
            return view->request().end == PermissionRequest::End::atTerminal;
        },
        5000));
    // An ended request has no Allow button at all.
    EXPECT_EQ(view->allowButton(), nullptr);
    EXPECT_EQ(view->findChild<QLabel*>("timeLeft")->text(), "Answered at the terminal");
}

// Two startup failures at once must both be reported, and with 60 TVs and two requests the Quit
// button must stay in view.
TEST_F(Menu, EveryProblemShowsAndQuitStaysInSight) {
    const std::uint16_t port = freePort();
    // Another program has the port.
    const int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
    // A zeroed address with only family and port set binds the IPv6 any address on that port.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // A FIFO stands where the pairing file should be, so it is not a readable file.
    ASSERT_EQ(::mkfifo((home.path() + "/pairings.json").c_str(), 0600), 0);  // and the pairing file unreadable
    ControllerOptions o = options(port);
    TavroController tavro(std::move(o));
    tavro.start();
    // One line per problem: the port's first, the file's second.
    const QStringList lines = tavro.problem().split('\n');
    ASSERT_EQ(lines.size(), 2) << tavro.problem().toStdString();
    EXPECT_TRUE(lines[0].contains(QString::number(port))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("pairings.json")) << lines[1].toStdString();

    // However much it holds, Quit is inside the menu and not scrolled away.
    for (int i = 0; i < 60; ++i) {
        tavro.server().store().add(
            {"tv-" + std::to_string(i), "TV " + std::to_string(i), Bytes(32, 1), fromUnixSeconds(1765540800)});
    }
    tavro.handleChange({{"r1", "Den", "111 111"}, {"r2", "Attic", "222 222"}}, {});
    // The menu is built after everything is added, so its first layout already holds all of it.
    TavroMenu menu(tavro);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QCoreApplication::processEvents();
    QPushButton* quit = nullptr;
    for (auto* button : menu.findChildren<QPushButton*>()) {
        if (button->text() == "Quit Zivav Areri") quit = button;
    }
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(menu.height(), menu.screen()->availableGeometry().height());
    // Quit's rectangle in menu coordinates must lie wholly inside the menu.
    const QRect where(quit->mapTo(&menu, QPoint(0, 0)), quit->size());
    EXPECT_TRUE(menu.rect().contains(where)) << where.y() << " in " << menu.height();
    EXPECT_TRUE(quit->isVisible());
    ::close(holder);
}

// A second controller on a taken port shows the problem and names the other copy; requests still
// show, the switches save and reread their state, and Ctrl+Q asks to quit.
TEST_F(Menu, ProblemRequestsSwitchesAndQuit) {
    const std::uint16_t port = freePort();
    TavroController holder(options(port));
    holder.start();
    TavroController tavro(options(port));  // the port is taken: a problem to show
    tavro.start();
    TavroMenu menu(tavro);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_NE(labelWithText(menu, tavro.problem()), nullptr);
    EXPECT_TRUE(labelWithText(menu, tavro.problem())->isVisible());
    // The TVs are the other copy's to list.
    const QString served = "Another Zivav Areri is serving these pairings (pid " + QString::number(::getpid()) +
                           "). Its menu lists the TVs.";
    ASSERT_NE(labelWithText(menu, served), nullptr);
    EXPECT_TRUE(labelWithText(menu, served)->isVisible());

    tavro.handleChange({{"r1", "Den", "111 111"}, {"r2", "Attic", "222 222"}}, {});
    ASSERT_EQ(menu.requestList().views().size(), 2u);
    EXPECT_EQ(menu.requestList().views()[0]->request().tvName, "Den");
    // Requests in this menu arm as usual, so Allow starts disabled.
    EXPECT_FALSE(menu.requestList().views()[0]->allowButton()->isEnabled());

    // QSettings reads the INI file at settingsPath; sync rereads it after the click.
    QSettings stored(QString::fromStdString(settingsPath()), QSettings::IniFormat);
    EXPECT_TRUE(menu.openAppSessionsSwitch()->isChecked());
    // The click lands 8 px from the switch's left edge, halfway down.
    QTest::mouseClick(menu.openAppSessionsSwitch(), Qt::LeftButton, {},
                      QPoint(8, menu.openAppSessionsSwitch()->height() / 2));
    EXPECT_FALSE(tavro.includeOpenAppSessions());
    stored.sync();
    // The setting is saved as the string "false".
    EXPECT_EQ(stored.value("includeOpenAppSessions").toString(), "false");

    // The login switch shows what the disk says each time the menu opens.
    auto item = makeXdgAutostartItem("/usr/bin/zivav-areri");
    for (bool enabled : {false, true}) {
        enabled ? item->registerItem() : item->unregisterItem();
        menu.hide();
        menu.show();
        EXPECT_EQ(menu.loginSwitch()->isChecked(), enabled);
    }
    // Clicking turns login off in the controller and in the switch alike.
    QTest::mouseClick(menu.loginSwitch(), Qt::LeftButton, {}, QPoint(8, menu.loginSwitch()->height() / 2));
    EXPECT_FALSE(tavro.loginEnabled());
    EXPECT_FALSE(menu.loginSwitch()->isChecked());

    QSignalSpy quit(&menu, &TavroMenu::quitRequested);
    // Ctrl+Q on the menu emits quitRequested exactly once.
    QTest::keyClick(&menu, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
}

// The share of a square of the image that is the badge's amber.
double amberIn(const QImage& image, const QRect& area) {
    // Counts pixels near the badge fill (245,166,35): alpha above 200, red within 20, green within
    // 30, blue below 90; divided by the area, so 32 such pixels in an 8 by 8 square give 0.5.
    int amber = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            amber += c.alpha() > 200 && std::abs(c.red() - 245) < 20 && std::abs(c.green() - 166) < 30 && c.blue() < 90;
        }
    }
    return static_cast<double>(amber) / (area.width() * area.height());
}

TEST(TrayIcon, TheBadgeCountsToNinePlusAndIsDrawnAtEverySize) {
    const std::pair<int, const char*> texts[] = {{0, ""}, {1, "1"}, {9, "9"}, {10, "9+"}, {250, "9+"}};
    for (const auto& [count, text] : texts) EXPECT_EQ(badgeText(count).toStdString(), text) << count;
    for (int size : {16, 22, 24, 32}) {
        for (bool pairing : {false, true}) {
            // 12 draws the "9+" badge and plain draws none, so their difference is the badge
            // alone.
            const QImage plain = trayIconImage(pairing, 0, size), badged = trayIconImage(pairing, 12, size);
            ASSERT_EQ(badged.size(), QSize(size, size));
            // corner is the top-right quarter; screen is the left half of the bottom quarter, e.g.
            // (0,12,8,4) at 16 px, below a badge that at 16 px is max(9, 9.92) = 9.92 px tall.
            const QRect corner(size / 2, 0, size / 2, size / 2), screen(0, size * 3 / 4, size / 2, size / 4);
            // The badge must add amber to at least a quarter of the corner.
            EXPECT_GT(amberIn(badged, corner), amberIn(plain, corner) + 0.25)
                << size;      // the badge in the top-right corner
            int changed = 0;  // and the TV itself untouched
            for (int y = screen.top(); y <= screen.bottom(); ++y) {
                for (int x = screen.left(); x <= screen.right(); ++x)
                    changed += badged.pixel(x, y) != plain.pixel(x, y);
            }
            // Every pixel in screen must be identical with and without the badge.
            EXPECT_EQ(changed, 0) << size;
        }
    }
    // For the README: each size at 4x, on a light and a dark panel, outline and filled.
    if (std::getenv("ZIVAV_UPDATE_DOCS") == nullptr) return;
    const int sizes[] = {16, 22, 24, 32};
    // At 4x: 16+22+24+32 plus five 8 px gaps is 134, times 4 is 536, doubled for both looks is
    // 1072 wide; (32+8) × 4 = 160 per panel band, two bands 320 high.
    QImage sheet(4 * (16 + 22 + 24 + 32 + 5 * 8) * 2, 4 * (32 + 8) * 2, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    // Without smoothing each icon pixel becomes a hard-edged 4 by 4 block.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int panel = 0; panel < 2; ++panel) {
        painter.fillRect(0, panel * sheet.height() / 2, sheet.width(), sheet.height() / 2,
                         panel == 0 ? QColor(0xee, 0xee, 0xee) : QColor(0x1f, 0x1f, 0x1f));
        // Icons start 32 px in and step by their scaled size plus 32, ending at 32 + 2 × (376 +
        // 128) = 1040, inside the width.
        int x = 32;
        for (bool pairing : {false, true}) {
            for (int size : sizes) {
                // The outline look carries badge 3, the filled look "9+".
                const QImage icon = trayIconImage(pairing, pairing ? 12 : 3, size, panel == 1);
                painter.drawImage(QRect(x, panel * sheet.height() / 2 + 16, size * 4, size * 4), icon);
                x += size * 4 + 32;
            }
        }
    }
    painter.end();
    sheet.save(ZIVAV_DOCS_DIR "/badge.png");
}

// WCAG's relative luminance of a colour.
double luminance(const QColor& c) {
    // Each 0..1 channel is linearised: at or below 0.03928 divided by 12.92, otherwise raised to
    // the power 2.4; the weights count green most.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The icon as a panel of colour `panel` shows it.
QImage onPanel(const QImage& icon, const QColor& panel) {
    // RGB32 has no alpha, so the result is the icon flattened on the panel colour as a viewer sees
    // it.
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, icon);
    return shown;
}

// The share of the glyph (the icon's mostly opaque pixels) that stands out
// from the panel with a contrast of at least 4.5:1.
double standingOut(const QImage& icon, const QColor& panel) {
    const QImage shown = onPanel(icon, panel);
    const double back = luminance(panel);
    int opaque = 0, clear = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            // Pixels under 60% alpha are left out of both counts.
            if (icon.pixelColor(x, y).alphaF() < 0.6) continue;
            const double over = luminance(shown.pixelColor(x, y));
            ++opaque;
            // Contrast is the lighter luminance plus 0.05 over the darker plus 0.05; white on
            // black gives 1.05 / 0.05 = 21, and 4.5 is the bar.
            clear += (std::max(over, back) + 0.05) / (std::min(over, back) + 0.05) >= 4.5;
        }
    }
    // An icon with no opaque pixel scores 0 rather than dividing by zero.
    return opaque == 0 ? 0 : static_cast<double>(clear) / opaque;
}

TEST(TrayIcon, BothLooksAreReadableOnLightAndDarkPanels) {
    const QColor light(0xee, 0xee, 0xee), dark(0x1f, 0x1f, 0x1f);
    for (bool onDark : {false, true}) {
        const QColor panel = onDark ? dark : light;
        for (bool pairing : {false, true}) {
            // At 22 px, each look in the variant drawn for its panel must have at least 45% of its
            // glyph at 4.5:1 or more.
            EXPECT_GE(standingOut(trayIconImage(pairing, 0, 22, onDark), panel), 0.45)
                << (onDark ? "dark" : "light") << (pairing ? ", filled" : ", outlined");
        }
        // The two looks apart at a glance: many pixels differ clearly.
        const QImage outlined = onPanel(trayIconImage(false, 0, 22, onDark), panel);
        const QImage filled = onPanel(trayIconImage(true, 0, 22, onDark), panel);
        int apart = 0;
        for (int y = 0; y < 22; ++y) {
            for (int x = 0; x < 22; ++x) {
                // A lightness gap of more than 80 out of 255 counts as clearly apart.
                apart += std::abs(outlined.pixelColor(x, y).lightness() - filled.pixelColor(x, y).lightness()) > 80;
            }
        }
        // 22*22/8 is 60 in integer arithmetic, so more than 60 of the 484 pixels must differ.
        EXPECT_GT(apart, 22 * 22 / 8) << (onDark ? "dark" : "light");
    }
    // Dark ink was lost on a dark panel.
    EXPECT_LT(standingOut(trayIconImage(false, 0, 22, false), dark), 0.4);
    // 0x1f has lightness 31, under 128, so dark; 0xee has 238, so light.
    EXPECT_TRUE(panelLooksDark(QPalette(dark)));
    EXPECT_FALSE(panelLooksDark(QPalette(light)));
}

// Four projects need the user: three are named one per line and the fourth is summed as "and 1
// more".
TEST(TrayIcon, TheTooltipCountsAndNamesUpToThreeProjects) {
    std::vector<NeedsYouAgent> needing;
    for (const char* project : {"shop", "api", "docs", "web"})
        needing.push_back({project, project, "claude", "", "", "asks a question"});
    const StateCounts counts = {{AgentState::needsYou, 4}, {AgentState::working, 3}};
    EXPECT_EQ(trayToolTip(counts, needing).toStdString(),
              "Zivav Areri: 4 need you · 3 working\nshop asks a question\napi asks a question\ndocs asks a "
              "question\nand 1 more");
    // Empty counts read as 0, and 0 takes the plural "need you".
    EXPECT_EQ(trayToolTip({}, {}).toStdString(), "Zivav Areri: 0 need you · 0 working");
}

// Worked positions for a 360 by 300 menu on a 1280 by 800 screen.
TEST(PopupPosition, BelowTheIconOrAboveItAndAlwaysOnTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(360, 300);
    struct Case {
        QRect icon;
        QPoint at;
    } cases[] = {
        {QRect(1250, 0, 24, 28), QPoint(914, 28)},     // top-right panel: below, right-aligned
        {QRect(1250, 772, 24, 28), QPoint(914, 472)},  // bottom panel: above
        {QRect(10, 0, 24, 28), QPoint(0, 28)},         // left end: kept on the screen
        {QRect(600, 400, 24, 24), QPoint(264, 424)},   // floating: below while it fits
    };
    // Top-right: 1250+24-360 = 914, y under the icon at 28; bottom: 772-300 = 472, above the icon;
    // left end: 10+24-360 is negative and is clamped to 0; floating: 600+24-360 = 264, y 400+24 =
    // 424.
    for (const auto& c : cases) EXPECT_EQ(popupPosition(c.icon, menu, screen), c.at) << c.icon.x() << "," << c.icon.y();
}

}  // namespace
}  // namespace zivav
