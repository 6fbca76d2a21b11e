// The one-shot report: a fixed-width table of the agents and a count.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "model/agent.hpp"

namespace zivav {

// Pads `text` with spaces to `width` characters, or cuts it to its first `width`.
// Control characters and bytes that are not UTF-8 are shown as U+FFFD, so a
// name taken from a file cannot move the terminal's cursor or break a row.
std::string fitCell(std::string_view text, std::size_t width);

std::string tableHeader();
// `now` is the clock reading for this row's age.
std::string tableRow(const AgentSnapshot& agent, TimePoint now);

// Writes the header, one row per agent (reading `clock` for each) and "N agents".
void printTable(std::ostream& out, const TavroSnapshot& snapshot, const std::function<TimePoint()>& clock);

}  // namespace zivav
