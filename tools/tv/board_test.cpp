// The TV's own rules without a display: its state file, the merged board, the
// layout on a screen and the waits between reconnections.
#include "board.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "state.hpp"
#include "support/temp_home.hpp"

namespace zivav::tv {
namespace {

using namespace std::chrono_literals;
using zivav::testing::readFile;
using zivav::testing::setModified;
using zivav::testing::TempHome;

const TimePoint kNow = fromUnixSeconds(1765540800);

AgentSnapshot agent(const std::string& id, const std::string& project, AgentState state, double idleSeconds = 0) {
    AgentSnapshot a;
    a.id = id;
    a.project = project;
    a.state = state;
    a.startedAt = kNow - Seconds(3600);
    a.lastActivity = kNow - Seconds(idleSeconds);
    return a;
}

ComputerView computer(const std::string& name, std::vector<AgentSnapshot> agents, LinkState link = LinkState::live) {
    return {"id-" + name, name, link, TavroSnapshot{kNow, std::move(agents)}, kNow, {}};
}

std::vector<std::string> order(const Board& board) {
    std::vector<std::string> out;
    for (const Tile& t : board.tiles) out.push_back(t.computer + "/" + t.agent.project + (t.lost ? " (lost)" : ""));
    return out;
}

TEST(TvState, TheOneComputerFileBecomesAListWithoutLosingIt) {
    TempHome home;
    const std::string path = home.write("state.json", R"({"tvID":"tv-1","tvName":"Den","serverID":"S1",
        "serverName":"Studio","secret":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","host":"10.0.0.5","port":47474})");
    auto state = loadState(path);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->tvID, "tv-1");
    EXPECT_EQ(state->tvName, "Den");
    ASSERT_EQ(state->computers.size(), 1u);
    const Computer& c = state->computers[0];
    EXPECT_EQ(c.serverID, "S1");
    EXPECT_EQ(c.serverName, "Studio");
    EXPECT_EQ(c.secret.size(), 32u);
    EXPECT_EQ(c.host, "10.0.0.5");
    EXPECT_EQ(c.port, 47474);

    // A second computer side by side; pairing the first again replaces it in place.
    state->remember({"S2", "Laptop", Bytes(32, 7), "10.0.0.6", 5000});
    state->remember({"S1", "Studio Mac", Bytes(32, 9), "10.0.0.5", 47474});
    ASSERT_TRUE(saveState(path, *state));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto saved = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(saved["computers"].size(), 2u);
    EXPECT_FALSE(saved.contains("secret"));
    auto again = loadState(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *state);
    EXPECT_EQ(again->computers[0].serverName, "Studio Mac");
    EXPECT_EQ(again->find("S2")->port, 5000);
    EXPECT_EQ(again->find("S3"), nullptr);
}

TEST(TvState, DamagedEntriesAreSkippedAndAMissingFileGivesANewIdentity) {
    TempHome home;
    const std::string path = home.write("state.json", R"({"tvID":"tv-1","tvName":"Den","computers":[
        {"serverID":"S1","secret":"not base64!"}, 7, {"serverID":"S2","secret":"AAEC","port":99999},
        {"serverID":"S2","secret":"AAED","port":5000}]})");
    auto state = loadState(path);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->computers.size(), 1u);  // S1 has no secret; the later S2 wins
    EXPECT_EQ(state->computers[0].port, 5000);

    std::string notice;
    const auto fresh = loadOrCreateState(home.path() + "/none.json", notice);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->tvID.size(), 36u);
    EXPECT_TRUE(fresh->tvName.ends_with(" TV"));
    EXPECT_TRUE(fresh->computers.empty());
    EXPECT_EQ(notice, "");
}

// Pairings are what a user cannot make again without walking to every
// computer: a state that cannot be read is kept aside, never written over.
TEST(TvState, AnUnreadableFileIsKeptAsideAndNeverWrittenOver) {
    const std::string cases[] = {"not json", R"({"tvName":"Den","computers":[]})", std::string(1024 * 1024 + 1, ' ')};
    for (const std::string& text : cases) {
        TempHome home;
        const std::string path = home.write("tv/state.json", text);
        std::string notice;
        const auto state = loadOrCreateState(path, notice);
        ASSERT_TRUE(state) << notice;
        EXPECT_TRUE(state->computers.empty());
        const std::string copy = notice.substr(notice.find("moved it to ") + 12,
                                               notice.find(" and started") - notice.find("moved it to ") - 12);
        EXPECT_TRUE(copy.starts_with(path + ".unreadable-")) << notice;
        EXPECT_EQ(readFile(copy), text);
        struct stat info {};
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // What cannot even be read is left where it is, and nothing is made in its place.
    TempHome home;
    ::mkdir((home.path() + "/state.json").c_str(), 0700);
    std::string notice;
    EXPECT_FALSE(loadOrCreateState(home.path() + "/state.json", notice));
    EXPECT_NE(notice.find("left as it is"), std::string::npos) << notice;
}

// A save cut short leaves a temporary holding every secret: one a minute old is
// removed at the next start; a fresh one may be another zivav-tv's save in progress.
TEST(TvState, TemporariesOfSavesCutShortAreRemoved) {
    TempHome home;
    const std::string path = home.path() + "/state.json";
    const std::string old = home.write("state.json.tmp-AbC123", "secrets"),
                      fresh = home.write("state.json.tmp-XyZ789", "secrets");
    setModified(old, currentTime() - std::chrono::minutes(5));
    std::string notice;
    ASSERT_TRUE(loadOrCreateState(path, notice));
    EXPECT_NE(::access(old.c_str(), F_OK), 0);
    EXPECT_EQ(::access(fresh.c_str(), F_OK), 0);
}

TEST(TvState, AClaimedIDIsNoticedAndAnEntryTooLargeToReadBackIsNeverSaved) {
    State state{"tv-1", "Den", {{"S1", "Studio", Bytes(32, 1), "10.0.0.5", 47474}}};
    const struct {
        Computer claimant;
        bool claims;
    } cases[] = {
        {{"S1", "Studio", Bytes(32, 2), "10.0.0.5", 47474}, false},  // the same computer, paired again
        {{"S1", "Studio", Bytes(32, 2), "10.0.0.9", 47474}, true},
        {{"S1", "Evil", Bytes(32, 2), "10.0.0.5", 47474}, true},
        {{"S1", "Studio", Bytes(32, 2), "10.0.0.5", 5000}, true},
        {{"S2", "Studio", Bytes(32, 2), "10.0.0.5", 47474}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(state.claimedBy(c.claimant) != nullptr, c.claims) << c.claimant.serverName << " " << c.claimant.host;
    }

    TempHome home;
    const std::string path = home.path() + "/state.json";
    ASSERT_TRUE(saveState(path, state));
    const std::string before = readFile(path);
    state.remember({"S2", std::string(1200 * 1024, 'n'), Bytes(32, 3), "10.0.0.6", 47474});
    EXPECT_FALSE(saveState(path, state));
    EXPECT_EQ(readFile(path), before);
}

TEST(Board, MergesEveryComputerNeedsYouFirstAlphabeticalWithinAState) {
    const Board board = mergeBoard(
        {computer("Studio", {agent("a", "web", AgentState::idle), agent("b", "api", AgentState::working),
                             agent("c", "Zeta", AgentState::needsYou)}),
         computer("Laptop", {agent("d", "billing", AgentState::waiting), agent("e", "api", AgentState::working),
                             agent("f", "alpha", AgentState::needsYou)})},
        kNow);
    EXPECT_EQ(order(board), (std::vector<std::string>{"Laptop/alpha", "Studio/Zeta", "Laptop/api", "Studio/api",
                                                      "Laptop/billing", "Studio/web"}));
    EXPECT_EQ(board.counts, (std::array<int, 4>{2, 2, 1, 1}));
    EXPECT_TRUE(board.showComputer);
    EXPECT_TRUE(board.reconnecting.empty());

    // One computer: no computer names on the tiles.
    EXPECT_FALSE(mergeBoard({computer("Studio", {agent("a", "web", AgentState::idle)})}, kNow).showComputer);
}

TEST(Board, AgesAreTakenOnEachComputersClock) {
    // The computer's clock runs 100 s behind the TV's; its snapshot arrived 3 s ago.
    ComputerView late = computer("Studio", {agent("a", "web", AgentState::working, 10)});
    late.snapshot->generatedAt = kNow - Seconds(100);
    late.snapshot->agents[0].lastActivity = kNow - Seconds(110);
    late.receivedAt = kNow - Seconds(3);
    const Board board = mergeBoard({late}, kNow);
    ASSERT_EQ(board.tiles.size(), 1u);
    EXPECT_DOUBLE_EQ(board.tiles[0].ageSeconds, 13);

    // An activity stamped after the snapshot (a clock step) is not a negative age.
    late.snapshot->agents[0].lastActivity = kNow;
    EXPECT_DOUBLE_EQ(mergeBoard({late}, kNow).tiles[0].ageSeconds, 0);
}

TEST(Board, ALostComputerStaysGreyedForAWhileAndARefusingOneLeaves) {
    ComputerView lost =
        computer("Laptop", {agent("d", "billing", AgentState::needsYou), agent("e", "api", AgentState::working)},
                 LinkState::reconnecting);
    lost.lostAt = kNow - 1min;
    const ComputerView live =
        computer("Studio", {agent("a", "web", AgentState::idle), agent("b", "zoo", AgentState::needsYou)});
    Board board = mergeBoard({lost, live}, kNow);
    // An agent that needed you keeps its place among those that do (it may
    // still); the other last known tiles go after every live one. Lost agents
    // are counted apart.
    EXPECT_EQ(order(board),
              (std::vector<std::string>{"Laptop/billing (lost)", "Studio/zoo", "Studio/web", "Laptop/api (lost)"}));
    EXPECT_EQ(board.counts, (std::array<int, 4>{1, 0, 0, 1}));
    EXPECT_EQ(board.lost, 2);
    EXPECT_EQ(board.reconnecting, std::vector<std::string>{"Laptop"});

    lost.lostAt = kNow - kLostTilesKept - 1s;
    board = mergeBoard({lost, live}, kNow);
    EXPECT_EQ(order(board), (std::vector<std::string>{"Studio/zoo", "Studio/web"}));
    EXPECT_EQ(board.lost, 0);
    EXPECT_EQ(board.reconnecting, std::vector<std::string>{"Laptop"});
    EXPECT_TRUE(board.showComputer);

    lost.link = LinkState::refused;
    board = mergeBoard({lost, live}, kNow);
    EXPECT_EQ(order(board), (std::vector<std::string>{"Studio/zoo", "Studio/web"}));
    EXPECT_TRUE(board.reconnecting.empty());
    EXPECT_FALSE(board.showComputer);
}

TEST(Board, ComputersOfTheSameNameAreToldApart) {
    ComputerView first = computer("vm", {agent("a", "web", AgentState::working)}, LinkState::reconnecting);
    ComputerView second = computer("vm", {agent("b", "api", AgentState::working)});
    first.serverID = "B-ID";
    second.serverID = "A-ID";  // ids decide who is "(2)", so labels never swap
    first.lostAt = kNow;
    const Board board = mergeBoard({first, second}, kNow);
    EXPECT_EQ(order(board), (std::vector<std::string>{"vm/api", "vm (2)/web (lost)"}));
    EXPECT_EQ(board.reconnecting, std::vector<std::string>{"vm (2)"});
}

// A board keeps each computer's label while it runs: pairing another "vm"
// whose id sorts first does not renumber the others.
TEST(Board, LabelsStayWhileTheBoardRuns) {
    ComputerLabels labels;
    ComputerView first = computer("vm", {agent("a", "web", AgentState::working)});
    ComputerView second = computer("vm", {agent("b", "api", AgentState::working)});
    ComputerView third = computer("vm", {agent("c", "docs", AgentState::working)});
    first.serverID = "B-ID";
    second.serverID = "C-ID";
    third.serverID = "A-ID";
    EXPECT_EQ(order(mergeBoard({first, second}, kNow, &labels)), (std::vector<std::string>{"vm (2)/api", "vm/web"}));
    EXPECT_EQ(order(mergeBoard({first, second, third}, kNow, &labels)),
              (std::vector<std::string>{"vm (2)/api", "vm (3)/docs", "vm/web"}));
    // One goes: the others keep theirs; a newcomer takes the free number.
    EXPECT_EQ(order(mergeBoard({second, third}, kNow, &labels)),
              (std::vector<std::string>{"vm (2)/api", "vm (3)/docs"}));
    EXPECT_EQ(labels.labelOf("D-ID", "vm"), "vm (4)");      // B-ID still holds "vm" while the board runs
    EXPECT_EQ(labels.labelOf("B-ID", "studio"), "studio");  // renamed: labelled afresh
    EXPECT_EQ(labels.labelOf("E-ID", "vm"), "vm");
}

TEST(Board, ATileThatNeedsYouSaysWhatFor) {
    auto needing = [](std::optional<std::string> tool, double calledAgo) {
        AgentSnapshot a = agent("a", "web", AgentState::needsYou);
        a.currentTool = std::move(tool);
        a.lastToolCallAt = kNow - Seconds(calledAgo);
        return a;
    };
    const std::pair<AgentSnapshot, const char*> cases[] = {
        {needing("AskUserQuestion", 10), "asks a question"}, {needing("request_user_input", 10), "asks a question"},
        {needing("question", 10), "asks a question"},        {needing("ExitPlanMode", 10), "wants a plan approved"},
        {needing("Bash", 372), "Bash \u00b7 6 min"},         {needing("Bash", 30), "asks for permission"},
        {needing(std::nullopt, 900), "asks for permission"}, {needing("mcp__x__start_session", 10), "asks a question"},
    };
    for (const auto& [a, words] : cases) EXPECT_EQ(waitingFor(a, kNow), words) << a.currentTool.value_or("-");
    // On the board, on the computer's clock.
    ComputerView studio = computer("Studio", {needing("Bash", 300)});
    studio.receivedAt = kNow - Seconds(60);
    EXPECT_EQ(mergeBoard({studio}, kNow).tiles.at(0).waitingFor, "Bash \u00b7 6 min");
}

TEST(BoardLayout, TheCondensedViewUsesEveryRowBeforeAnotherColumn) {
    const BoardLayout few = layoutBoard(25, 1920, 1080), more = layoutBoard(40, 1920, 1080);
    ASSERT_TRUE(few.condensed && more.condensed);
    // 25 lines: two columns, each as wide as half the screen, the rows filled.
    EXPECT_EQ(few.columns, 2);
    EXPECT_GT(few.tileWidth, 900);
    EXPECT_GE(few.rows * few.columns, 25);
    EXPECT_EQ(more.columns, 3);
    // Each column is filled down to the foot of the screen before the next begins.
    const Cell foot = cellOf(more, more.rows - 1), next = cellOf(more, more.rows);
    EXPECT_GT(foot.y + foot.height, 1080 * 9 / 10);
    EXPECT_EQ(next.y, cellOf(more, 0).y);
    EXPECT_GT(next.x, foot.x);
    // Where the rows end, "+N more" counts the rest.
    const BoardLayout many = layoutBoard(200, 1920, 1080);
    EXPECT_EQ(many.shown + many.more, 200);
    EXPECT_EQ(many.shown, many.columns * many.rows - 1);
}

// A column of short lines leaves its width to the others: lines that say
// what an agent waits for are cut last.
TEST(BoardLayout, CondensedColumnsAreAsWideAsTheirLinesWant) {
    Board board;
    for (int i = 0; i < 40; ++i) {
        const AgentState state = i < 10 ? AgentState::needsYou : i < 20 ? AgentState::working : AgentState::idle;
        Tile tile{agent(std::to_string(i), (i < 10 ? "checkout-service-" : "infra-") + std::to_string(i), state), "vm",
                  10, false, i < 10 ? "wants a plan approved" : ""};
        board.tiles.push_back(tile);
    }
    const BoardLayout l = layoutBoard(board, 1920, 1080);
    ASSERT_EQ(l.columnWidths.size(), 3u);
    EXPECT_GT(l.columnWidths[0], l.columnWidths[2] * 3 / 2);  // the needs-you lines get the most
    int right = 0;
    for (int i = 0; i <= l.shown && i < 40; ++i) {
        const Cell c = cellOf(l, i);
        EXPECT_GE(c.x, right - c.width) << i;  // columns side by side, never overlapping
        right = std::max(right, c.x + c.width);
    }
    EXPECT_LE(right, 1920 - l.margin);
    EXPECT_GE(right, 1920 - 2 * l.margin);  // and the whole width used
    // Full tiles, or one column: equal as before.
    EXPECT_TRUE(layoutBoard(Board{}, 1920, 1080).columnWidths.empty());
}

TEST(BoardLayout, TheBannerThatOffersPairingsCoversNoAgent) {
    for (int tiles : {1, 9, 24, 40, 300}) {
        SCOPED_TRACE(tiles);
        const BoardLayout l = layoutBoard(tiles, 1920, 1080, true);
        const int band = 1080 - bannerHeight(1920, 1080);
        EXPECT_GE(bannerHeight(1920, 1080), 60);
        EXPECT_GE(l.textPx, 28);
        for (int i = 0; i < l.shown + (l.more > 0 ? 1 : 0); ++i) {
            const Cell c = cellOf(l, i);
            EXPECT_LE(c.y + c.height, band) << "cell " << i;
        }
    }
}

TEST(BoardLayout, FitsTheScreenReadablyAndCondensesBeyondTwentyFour) {
    struct Case {
        int tiles, width, height;
        bool condensed;
        int minTextPx;
    };
    const Case cases[] = {
        {0, 1920, 1080, false, 28},  {1, 1920, 1080, false, 28},  {3, 1920, 1080, false, 28},
        {24, 1920, 1080, false, 28}, {25, 1920, 1080, true, 28},  {40, 1920, 1080, true, 28},
        {50, 1920, 1080, true, 28},  {300, 1920, 1080, true, 28}, {24, 3840, 2160, false, 56},
        {40, 3840, 2160, true, 56},  {24, 1280, 720, false, 19},  {12, 1080, 1920, false, 17},
        {24, 1024, 768, false, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles on " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const BoardLayout l = layoutBoard(c.tiles, c.width, c.height);
        EXPECT_EQ(l.condensed, c.condensed);
        EXPECT_GE(l.textPx, c.minTextPx);
        EXPECT_GE(l.titlePx, l.textPx);
        EXPECT_EQ(l.shown + l.more, c.tiles);
        EXPECT_EQ(l.more > 0, c.tiles > 60 && c.width == 1920);
        // Every cell, "+N more" too, lies on the screen below the header, and none overlap.
        std::vector<Cell> cells;
        for (int i = 0; i < l.shown + (l.more > 0 ? 1 : 0); ++i) cells.push_back(cellOf(l, i));
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& a = cells[i];
            EXPECT_TRUE(a.x >= 0 && a.y >= l.header && a.x + a.width <= c.width && a.y + a.height <= c.height)
                << "cell " << i << " at " << a.x << "," << a.y;
            for (std::size_t j = i + 1; j < cells.size(); ++j) {
                const Cell& b = cells[j];
                EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                    << "cells " << i << " and " << j << " overlap";
            }
        }
    }
    // Few agents get bigger text, not a screen of empty tiles.
    EXPECT_GT(layoutBoard(2, 1920, 1080).textPx, layoutBoard(24, 1920, 1080).textPx);
}

TEST(Backoff, WaitsDoubleToThirtySecondsAndStartOverAfterAStream) {
    Backoff backoff;
    std::vector<long> waits;
    for (int i = 0; i < 7; ++i) waits.push_back(backoff.next().count());
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 1s);
}

}  // namespace
}  // namespace zivav::tv
