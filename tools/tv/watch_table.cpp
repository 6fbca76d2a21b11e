#include "watch_table.hpp"

#include <array>
#include <cmath>

#include "model/graphemes.hpp"

namespace zivav::tv {
namespace {

enum Col { computer, source, state, project, branch, tool, calls, sub, age, kColumns };

struct Column {
    const char* header;
    const char* shortHeader;  // when the column is narrower than its header
    std::size_t ideal, least;
};
constexpr std::array<Column, kColumns> kSpec = {{{"COMPUTER", "COMPUTER", 16, 8},
                                                 {"SOURCE", "SOURCE", 8, 7},
                                                 {"STATE", "STATE", 9, 8},
                                                 {"PROJECT", "PROJECT", 24, 10},
                                                 {"BRANCH", "BRANCH", 16, 6},
                                                 {"TOOL", "TOOL", 20, 9},
                                                 {"CALLS/60s", "CALLS", 10, 5},
                                                 {"SUB", "SUB", 3, 3},
                                                 {"AGE", "AGE", 6, 6}}};
// What says least gives up room first: the padding of the counts, then the
// counts themselves (mostly 0), then branch, tool and computer in turns (the
// widest first) down to their least, then the project; then branch and
// tool go altogether.
struct Step {
    std::array<Col, 3> columns;
    bool drop = false;
};
constexpr std::array<Step, 6> kSteps = {{{{calls, source, state}},
                                         {{sub, sub, sub}, true},
                                         {{calls, calls, calls}, true},
                                         {{branch, tool, computer}},
                                         {{project, project, project}},
                                         {{branch, tool, tool}, true}}};
constexpr std::size_t kProjectMost = 40;

std::string orDash(const std::string& value) {
    return value.empty() ? "-" : value;
}

// Widths that fit `width` (0 for no limit); a width of 0 leaves the column out.
std::array<std::size_t, kColumns> widthsFor(std::size_t width, bool showComputer) {
    std::array<std::size_t, kColumns> w{};
    for (std::size_t i = 0; i < kColumns; ++i) w[i] = kSpec[i].ideal;
    if (!showComputer) w[computer] = 0;
    if (width == 0) return w;
    // Each shown column but the last is followed by one space.
    auto total = [&] {
        std::size_t sum = 0, shown = 0;
        for (std::size_t c : w) {
            sum += c;
            shown += c > 0;
        }
        return sum + (shown > 0 ? shown - 1 : 0);
    };
    for (const Step& step : kSteps) {
        if (step.drop) {
            for (Col c : step.columns) {
                if (total() > width) w[c] = 0;
            }
            continue;
        }
        // The widest of the group gives up a column, until it fits or all are at their least.
        while (total() > width) {
            Col widest = step.columns[0];
            for (Col c : step.columns) {
                if (w[c] > kSpec[c].least && (w[widest] <= kSpec[widest].least || w[c] > w[widest])) widest = c;
            }
            if (w[widest] <= kSpec[widest].least) break;
            --w[widest];
        }
    }
    if (total() < width) w[project] = std::min(kProjectMost, w[project] + (width - total()));
    return w;
}

std::string row(const std::array<std::string, kColumns>& cells, const std::array<std::size_t, kColumns>& w) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
        if (w[i] == 0) continue;
        if (!line.empty()) line += ' ';
        std::string cell = cutToColumns(cells[i], w[i]);
        if (i + 1 == kColumns) cell.erase(cell.find_last_not_of(' ') + 1);  // the last column is not padded
        line += cell;
    }
    return line + "\n";
}

}  // namespace

std::string ageWords(double seconds) {
    const auto s = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + " min";
    return std::to_string(s / 3600) + " h";
}

std::string watchTable(const Board& board, std::size_t width) {
    const auto w = widthsFor(width, board.showComputer);
    std::array<std::string, kColumns> header;
    for (std::size_t i = 0; i < kColumns; ++i) {
        header[i] = std::string_view(kSpec[i].header).size() > w[i] ? kSpec[i].shortHeader : kSpec[i].header;
    }
    std::string out = row(header, w);
    for (const Tile& t : board.tiles) {
        const AgentSnapshot& a = t.agent;
        out +=
            row({orDash(t.computer), std::string(rawValue(a.source)), t.lost ? "lost" : std::string(rawValue(a.state)),
                 orDash(a.project), orDash(a.branch.value_or("")), orDash(a.currentTool.value_or("")),
                 std::to_string(a.recentToolCalls), std::to_string(a.subagents), ageWords(t.ageSeconds)},
                w);
    }
    out += std::to_string(board.tiles.size()) + " agents\n";
    const std::size_t nameWidth = width == 0 ? 40 : std::max<std::size_t>(width, 20) - 16;
    for (const std::string& name : board.reconnecting) {
        std::string line = cutToColumns(name, nameWidth);
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + " reconnecting…\n";
    }
    return out;
}

}  // namespace zivav::tv
