#include "cli/table.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "model/graphemes.hpp"

namespace zivav {
namespace {

const TimePoint kNow = fromUnixSeconds(1785000000.0);

AgentSnapshot agent() {
    AgentSnapshot a;
    a.id = "claude:1";
    a.project = "shop";
    a.state = AgentState::working;
    a.lastActivity = kNow - Seconds(42.7);
    return a;
}

TEST(Table, HeaderIs88Characters) {
    const std::string header = tableHeader();
    EXPECT_EQ(header, "SOURCE  STATE     PROJECT" + std::string(22, ' ') + "TOOL" + std::string(19, ' ') +
                          "CALLS/60s  SUB AGE");
    EXPECT_EQ(header.size(), 88u);
}

TEST(Table, EmptySnapshot) {
    std::ostringstream out;
    printTable(out, TavroSnapshot{kNow, {}}, [] { return kNow; });
    EXPECT_EQ(out.str(), tableHeader() + "\n0 agents\n");
}

TEST(Table, RowCellsAreFittedByCharacters) {
    AgentSnapshot a = agent();
    a.subagents = 1000;
    a.recentToolCalls = 12;
    EXPECT_EQ(tableRow(a, kNow),
              "claude  working   shop" + std::string(24, ' ') + " -" + std::string(21, ' ') + " 12         100 42s");
    a.project = std::string(28, 'p');
    a.currentTool = "AskUserQuestion";
    a.source = AgentSource::codex;
    a.state = AgentState::needsYou;
    EXPECT_EQ(tableRow(a, kNow),
              "codex   needsYou  " + std::string(28, 'p') + " AskUserQuestion        12         100 42s");
    a.project = std::string(29, 'p');
    EXPECT_EQ(tableRow(a, kNow).substr(18, 30), std::string(28, 'p') + " A");
}

TEST(Table, CellsCountGraphemeClusters) {
    const std::string combining = "Cafe\xCC\x81";                               // e + combining acute: 4 characters
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl: 1
    EXPECT_EQ(graphemeCount(combining), 4u);
    EXPECT_EQ(graphemeCount(family), 1u);
    EXPECT_EQ(fitCell(combining, 6), combining + "  ");
    EXPECT_EQ(fitCell(combining + combining, 5), combining + "C");
    EXPECT_EQ(fitCell(family + "x", 3), family + "x");
    EXPECT_EQ(firstGraphemes(combining + "xyz", 5), combining + "x");
    EXPECT_EQ(firstGraphemes("ab", 0), "");
    // A name cannot move the terminal or break a row.
    EXPECT_EQ(fitCell("a\nb\x1b[2J", 6),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD[2");
    EXPECT_EQ(fitCell("\xff"
                      "ok",
                      4),
              "\xEF\xBF\xBD"
              "ok ");
    // Nor can C1 controls (CSI, OSC) or a bidirectional override turn it around.
    EXPECT_EQ(fitCell("a\xC2\x9B"
                      "b\xC2\x9D"
                      "c\xE2\x80\xAE"
                      "d",
                      7),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD"
              "d");
    // A character may be a letter and any number of combining marks: a byte bound cuts whole ones.
    std::string heavy = "a";
    for (int i = 0; i < 1000; ++i) heavy += "\xCC\x81";
    EXPECT_EQ(firstGraphemes("xy" + heavy + "z", 40, 256), "xy");
    EXPECT_EQ(firstGraphemes(combining + "xyz", 40, 7), combining + "x");
}

TEST(Table, WideCharactersTakeTheColumnsATerminalGivesThem) {
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // drawn two columns wide
    struct Case {
        std::string text;
        std::size_t width;
        std::string fitted;
    } cases[] = {
        {"日本語のプロジェクト", 10, "日本語のプ"},
        {"日本語", 5, "日本 "},  // the third would cross the edge: a space instead
        {"日本語", 8, "日本語  "},
        {"ab😀", 4, "ab😀"},
        {"ab😀", 3, "ab "},
        {family + "x", 1, " "},
        {"한국어 ok", 9, "한국어 ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(fitCell(c.text, c.width), c.fitted) << c.text;

    // A row with a Japanese project keeps every later column where the header has it.
    AgentSnapshot a = agent();
    a.project = "ショップのフロントエンド移行作業";  // 16 characters, 32 columns
    const std::string row = tableRow(a, kNow);
    EXPECT_TRUE(row.starts_with("claude  working   ショップのフロントエンド移行 -" + std::string(21, ' ') + " 0  "))
        << row;
    EXPECT_EQ(tableHeader().size(), 88u);
}

TEST(Table, AgeTruncatesTowardZero) {
    AgentSnapshot a = agent();
    auto ageOf = [&](double secondsAgo) {
        a.lastActivity = kNow - Seconds(secondsAgo);
        std::string row = tableRow(a, kNow);
        return row.substr(row.rfind(' ') + 1);
    };
    EXPECT_EQ(ageOf(59.9), "59s");
    EXPECT_EQ(ageOf(0), "0s");
    EXPECT_EQ(ageOf(-3.5), "-3s");
    EXPECT_EQ(ageOf(7200), "7200s");
}

TEST(Table, ReadsTheClockForEveryRow) {
    std::ostringstream out;
    double tick = 0;
    printTable(out, TavroSnapshot{kNow, {agent(), agent()}}, [&] { return kNow + Seconds(tick++); });
    std::string text = out.str();
    EXPECT_NE(text.find(" 42s\n"), std::string::npos);
    EXPECT_NE(text.find(" 43s\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n2 agents\n"));
}

}  // namespace
}  // namespace zivav

namespace zivav {
namespace {

// A command shown for approval keeps every byte readable: nothing it holds
// moves the cursor or turns the text around.
TEST(VisibleControls, WritesOutWhatATerminalWouldObey) {
    const std::pair<std::string, std::string> cases[] = {
        {"npm test", "npm test"},
        {"a\nb\tc\r", "a\\nb\\tc\\r"},
        {"rm -rf \xE2\x80\xAE/emoh", "rm -rf \\u{202E}/emoh"},
        {"\x1b[2J\x7f", "\\u{001B}[2J\\u{007F}"},
        {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {std::string("nul\0x", 5), "nul\\u{0000}x"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(visibleControls(text), shown) << text;
    // The log keeps the exact bytes that are not UTF-8.
    EXPECT_EQ(visibleControls("bad\xFF\x1b", NotUTF8::shownAsHex), "bad\\xff\\u{001B}");
}

}  // namespace
}  // namespace zivav
