// User-perceived characters (extended grapheme clusters) of UTF-8 text: table
// cells and the TV's id and name limits count these, not bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zivav {

// Code points that make a terminal do something, or draw text in another
// order than it is stored: C0 and C1 controls, DEL, and the bidirectional
// embeddings, overrides, isolates and marks.
bool isTerminalControl(char32_t c);

// `text` without the bidirectional embeddings, overrides, isolates and marks,
// so that a name from a file or the network cannot turn around the sentence
// it is shown in.
std::string withoutBidiControls(std::string_view text);

// What a byte that is not UTF-8 becomes in `visibleControls`.
enum class NotUTF8 { replaced, shownAsHex };

// `text` whole, with every terminal control (as above) written out as a
// visible escape ("\n", "\r", "\t", "\u{202E}"): a command shown for approval
// cannot hide what it does behind them, nor a name from the network forge a
// line of the log. A byte that is not UTF-8 becomes U+FFFD, or "\x9b" where
// the exact bytes matter (the log).
std::string visibleControls(std::string_view text, NotUTF8 notUTF8 = NotUTF8::replaced);

// Number of grapheme clusters; a byte that is not UTF-8 counts as one.
std::size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters of `text`, bytes unchanged, and no more
// whole clusters than fit in `maxBytes` (one cluster can be a letter and
// thousands of combining marks).
std::string firstGraphemes(std::string_view text, std::size_t count, std::size_t maxBytes = SIZE_MAX);

// `text` when it has at most `maxBytes` bytes; else the whole clusters that fit
// with "…" after them (within `maxBytes`), so a reader sees it was cut.
std::string boundedText(std::string_view text, std::size_t maxBytes);

// The same, for showing on a terminal: control characters (as above) and bytes
// that are not UTF-8 become U+FFFD, so text from a file cannot move the cursor.
std::string firstGraphemesForTerminal(std::string_view text, std::size_t count, std::size_t* taken = nullptr);

// `text` for a terminal table cell `columns` wide: cut and padded by the
// columns a terminal draws (wide East Asian characters and emoji take two,
// everything else one per grapheme cluster), sanitized as above. SIZE_MAX:
// neither cut nor padded.
std::string fitToColumns(std::string_view text, std::size_t columns);
// The columns a terminal draws for `text`, sanitized as above.
std::size_t terminalColumns(std::string_view text);
// As fitToColumns, but a text that does not fit is cut one column shorter and
// ends in "…", so a reader sees that it was cut.
std::string cutToColumns(std::string_view text, std::size_t columns);

// Whether two names are the same in any case ("Living Room", "living room",
// "STRASSE" and "straße"): compared case-folded and composed. Invalid UTF-8
// is compared byte for byte.
bool sameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zivav
