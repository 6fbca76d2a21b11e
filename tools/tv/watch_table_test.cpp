#include "watch_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "model/graphemes.hpp"

namespace zivav::tv {
namespace {

Tile tile(const std::string& computer, AgentState state, const std::string& project, std::optional<std::string> branch,
          std::optional<std::string> tool, double age, bool lost = false) {
    Tile t;
    t.computer = computer;
    t.agent.id = "claude:" + project;
    t.agent.source = AgentSource::copilot;
    t.agent.state = state;
    t.agent.project = project;
    t.agent.branch = std::move(branch);
    t.agent.currentTool = std::move(tool);
    t.agent.recentToolCalls = 12;
    t.ageSeconds = age;
    t.lost = lost;
    return t;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(WatchTable, FitsTheTerminalTheProjectKeepingTheMost) {
    Board board;
    board.showComputer = true;
    board.tiles = {tile("Studio", AgentState::needsYou, "checkout-service-with-a-very-long-name",
                        "feature/login-with-oauth-and-more", "mcp__github__create_pull_request", 75),
                   tile("vm", AgentState::working, "商店の在庫管理システム🚀", "main", "Bash", 5),
                   tile("Den laptop of the family", AgentState::idle, "", std::nullopt, std::nullopt, 9000, true)};
    board.reconnecting = {"Den laptop of the family"};
    for (std::size_t width : {200U, 120U, 100U, 80U, 60U, 50U}) {
        SCOPED_TRACE(width);
        const auto rows = lines(watchTable(board, width));
        ASSERT_EQ(rows.size(), 6U);
        for (const auto& row : rows) EXPECT_LE(terminalColumns(row), width) << row;
    }
    const auto at80 = lines(watchTable(board, 80));
    // What says least goes first: the counts (mostly 0) leave before a header
    // or the tool is cut to a stub.
    EXPECT_TRUE(at80[0].starts_with("COMPUTER ")) << at80[0];
    EXPECT_EQ(at80[0].find("CALLS"), std::string::npos) << at80[0];
    EXPECT_EQ(at80[0].find("SUB"), std::string::npos) << at80[0];
    EXPECT_NE(at80[1].find("mcp__gith"), std::string::npos) << at80[1];
    // Cut values say so; the project column is the widest left.
    EXPECT_NE(at80[1].find("checkout-service"), std::string::npos) << at80[1];
    EXPECT_NE(at80[1].find("…"), std::string::npos) << at80[1];
    EXPECT_NE(at80[2].find("商店"), std::string::npos) << at80[2];
    // Empty values are "-"; ages are read as a person reads them; a lost computer's rows say so.
    EXPECT_NE(at80[3].find("lost"), std::string::npos) << at80[3];
    EXPECT_TRUE(at80[3].ends_with("2 h")) << at80[3];
    EXPECT_TRUE(at80[1].ends_with("1 min")) << at80[1];
    EXPECT_TRUE(at80[2].ends_with("5s")) << at80[2];
    EXPECT_NE(at80[3].find(" - "), std::string::npos) << at80[3];
    EXPECT_EQ(at80[4], "3 agents");
    EXPECT_TRUE(at80[5].ends_with("reconnecting…")) << at80[5];
    // Not a terminal: every column at the width it likes.
    EXPECT_NE(watchTable(board, 0).find("feature/login-w… "), std::string::npos) << watchTable(board, 0);
}

TEST(WatchTable, Ages) {
    const std::pair<double, const char*> cases[] = {{0, "0s"},        {12.7, "12s"}, {59.9, "59s"}, {60, "1 min"},
                                                    {3599, "59 min"}, {3600, "1 h"}, {7300, "2 h"}, {-3, "0s"}};
    for (const auto& [seconds, words] : cases) EXPECT_EQ(ageWords(seconds), words) << seconds;
}

}  // namespace
}  // namespace zivav::tv
