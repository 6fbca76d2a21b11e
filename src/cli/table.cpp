/*
 * Builds the one-shot report's fixed-width table. Each row's seven cells go through fitCell at the
 * widths in kColumns and are joined by single spaces, so every row lines up under the header.
 * printTable writes the header, then one row per agent, then the count.
 */
#include "cli/table.hpp"

#include "model/graphemes.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace zivav {
namespace {

struct Column {
    std::string_view header;
    std::size_t width;  // SIZE_MAX: the last column, never padded
};
// The six fixed widths sum to 79, and six separating spaces plus "AGE" make the header 88
// characters.
constexpr std::array<Column, 7> kColumns = {{
    {"SOURCE", 7},
    {"STATE", 9},
    {"PROJECT", 28},
    {"TOOL", 22},
    {"CALLS/60s", 10},
    {"SUB", 3},
    {"AGE", SIZE_MAX},
}};

std::string ageCell(TimePoint lastActivity, TimePoint now) {
    // Truncating toward zero shows 42.7 seconds as 42s and -3.5 seconds as -3s.
    const double seconds = std::trunc(secondsBetween(lastActivity, now));
    // Cannot arise from real time points; keep the column honest rather than overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18) return "?";
    return std::to_string(static_cast<std::int64_t>(seconds)) + "s";
}

std::string joinRow(const std::array<std::string, 7>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The space goes only between cells, so a row has no leading or trailing space.
        if (i > 0) line += ' ';
        line += fitCell(cells[i], kColumns[i].width);
    }
    return line;
}

}  // namespace

std::string fitCell(std::string_view text, std::size_t width) {
    return fitToColumns(text, width);
}

std::string tableHeader() {
    std::array<std::string, 7> cells;
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = kColumns[i].header;
    return joinRow(cells);
}

std::string tableRow(const AgentSnapshot& a, TimePoint now) {
    // A missing current tool is shown as "-".
    return joinRow({std::string(rawValue(a.source)), std::string(rawValue(a.state)), a.project,
                    a.currentTool.value_or("-"), std::to_string(a.recentToolCalls), std::to_string(a.subagents),
                    ageCell(a.lastActivity, now)});
}

void printTable(std::ostream& out, const TavroSnapshot& snapshot, const std::function<TimePoint()>& clock) {
    out << tableHeader() << '\n';
    // The clock is read once per row, so each age reflects the moment that row is built.
    for (const auto& agent : snapshot.agents) out << tableRow(agent, clock()) << '\n';
    out << snapshot.agents.size() << " agents\n";
}

}  // namespace zivav
