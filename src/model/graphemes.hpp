// User-perceived characters (extended grapheme clusters) of UTF-8 text: table
// cells and the TV's id and name limits count these, not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zivav {

// Number of grapheme clusters; a byte that is not UTF-8 counts as one.
std::size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters of `text`, bytes unchanged.
std::string firstGraphemes(std::string_view text, std::size_t count);

// The same, for showing on a terminal: control characters and bytes that are
// not UTF-8 become U+FFFD, so text from a file cannot move the cursor.
std::string firstGraphemesForTerminal(std::string_view text, std::size_t count, std::size_t* taken = nullptr);

// `text` for a terminal table cell `columns` wide: cut and padded by the
// columns a terminal draws (wide East Asian characters and emoji take two,
// everything else one per grapheme cluster), sanitized as above. SIZE_MAX:
// neither cut nor padded.
std::string fitToColumns(std::string_view text, std::size_t columns);

}  // namespace zivav
