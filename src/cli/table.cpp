#include "cli/table.hpp"

#include <utf8proc.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace zivav {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Column {
    std::string_view header;
    std::size_t width;  // 0: the last column, never padded
};
constexpr std::array<Column, 7> kColumns = {{
    {"SOURCE", 7}, {"STATE", 9}, {"PROJECT", 28}, {"TOOL", 22}, {"CALLS/60s", 10}, {"SUB", 3}, {"AGE", 0},
}};

bool isControl(utf8proc_int32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Calls `cluster(bytes)` for each grapheme cluster of `text`, after replacing
// control characters and invalid bytes.
template <typename Sink>
void forEachCluster(std::string_view text, Sink&& cluster) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_int32_t state = 0, previous = -1;
    std::string current;
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &c);
        std::string_view piece;
        if (n <= 0 || isControl(c)) {
            c = 0xFFFD;
            piece = kReplacement;
            n = n <= 0 ? 1 : n;
        } else {
            piece = text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
        }
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, c, &state)) {
            cluster(std::string_view(current));
            current.clear();
        }
        current += piece;
        previous = c;
        pos += n;
    }
    if (!current.empty()) cluster(std::string_view(current));
}

std::string ageCell(TimePoint lastActivity, TimePoint now) {
    const double seconds = std::trunc(secondsBetween(lastActivity, now));
    // Cannot arise from real time points; keep the column honest rather than overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18) return "?";
    return std::to_string(static_cast<std::int64_t>(seconds)) + "s";
}

std::string joinRow(const std::array<std::string, 7>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ' ';
        line += kColumns[i].width == 0 ? fitCell(cells[i], SIZE_MAX) : fitCell(cells[i], kColumns[i].width);
    }
    return line;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachCluster(text, [&](std::string_view) { ++count; });
    return count;
}

std::string fitCell(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t count = 0;
    forEachCluster(text, [&](std::string_view cluster) {
        if (count < width) {
            out += cluster;
            ++count;
        }
    });
    if (width != SIZE_MAX && count < width) out.append(width - count, ' ');
    return out;
}

std::string tableHeader() {
    std::array<std::string, 7> cells;
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = kColumns[i].header;
    return joinRow(cells);
}

std::string tableRow(const AgentSnapshot& a, TimePoint now) {
    return joinRow({std::string(rawValue(a.source)), std::string(rawValue(a.state)), a.project,
                    a.currentTool.value_or("-"), std::to_string(a.recentToolCalls),
                    std::to_string(a.subagents), ageCell(a.lastActivity, now)});
}

void printTable(std::ostream& out, const TavroSnapshot& snapshot, const std::function<TimePoint()>& clock) {
    out << tableHeader() << '\n';
    for (const auto& agent : snapshot.agents) out << tableRow(agent, clock()) << '\n';
    out << snapshot.agents.size() << " agents\n";
}

}  // namespace zivav
