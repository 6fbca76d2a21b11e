/*
 * Splits UTF-8 text into extended grapheme clusters with utf8proc and builds on that walk every
 * limit and sanitizing step the model uses: cutting by cluster count or bytes, fitting to terminal
 * columns, escaping controls and comparing names without case. forEachCluster is the only walker:
 * it decodes one code point at a time, asks utf8proc whether a cluster boundary falls before it,
 * and hands each finished cluster and its drawn width to a callback that can stop the walk.
 * takeClusters, fitToColumns and terminalColumns are such callbacks, while visibleControls and
 * withoutBidiControls scan bytes directly. No state is kept between calls.
 */
#include "model/graphemes.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zivav {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `take(cluster, columns)` for each grapheme cluster of `text`, in
// order, until it returns false. `columns` is how wide a terminal draws the
// cluster: 2 for East Asian wide characters and emoji, else 1. With
// `forTerminal`, control characters and invalid bytes become U+FFFD.
template <typename Take>
void forEachCluster(std::string_view text, bool forTerminal, Take&& take) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    // state carries the break rules across code points; previous -1 means none seen yet, so no
    // boundary is asked before the first.
    utf8proc_int32_t state = 0, previous = -1;
    std::string cluster;
    int columns = 1;
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &c);
        // utf8proc_iterate returns a non-positive length on a bad sequence; stepping one byte
        // makes each bad byte one code point, keeping its raw byte unless forTerminal.
        const bool invalid = n <= 0;
        if (invalid) {
            n = 1;
            c = 0xFFFD;
        }
        std::string_view piece = text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
        if (forTerminal && (invalid || isTerminalControl(static_cast<char32_t>(c)))) {
            c = 0xFFFD;
            piece = kReplacement;
        }
        // A boundary before c closes the current cluster, which goes out with its widest code
        // point's width.
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, c, &state)) {
            if (!take(std::string_view(cluster), columns)) return;
            cluster.clear();
            columns = 1;
        }
        cluster.append(piece);
        // Starting from 1 gives a cluster of zero-width marks one column, and a wide code point
        // raises it to 2.
        columns = std::max(columns, utf8proc_charwidth(c));
        previous = c;
        pos += n;
    }
    // The last cluster has no boundary after it, so it is sent here; whether take accepts it no
    // longer matters.
    if (!cluster.empty()) take(std::string_view(cluster), columns);
}

// Appends the first `count` clusters of `text` to `out` and returns how many there were.
std::size_t takeClusters(std::string_view text, std::size_t count, bool forTerminal, std::string* out,
                         std::size_t maxBytes = SIZE_MAX) {
    std::size_t clusters = 0, bytes = 0;
    forEachCluster(text, forTerminal, [&](std::string_view cluster, int) {
        // bytes never exceeds maxBytes, so the subtraction cannot wrap; the first cluster that
        // does not fit whole ends the walk, so a cluster is never split.
        if (clusters == count || cluster.size() > maxBytes - bytes) return false;
        bytes += cluster.size();
        ++clusters;
        if (out != nullptr) out->append(cluster);
        return true;
    });
    return clusters;
}

}  // namespace

bool isTerminalControl(char32_t c) {
    // Below 0x20 covers C0 including newline and tab; 0x7F to 0x9F are DEL and C1; the rest are
    // ALM, LRM, RLM, LRE to RLO and LRI to PDI.
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string visibleControls(std::string_view text, NotUTF8 notUTF8) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    char escape[16];
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &c);
        if (n <= 0) {
            // A lone 0x9B is CSI to an 8-bit terminal.
            if (notUTF8 == NotUTF8::replaced) {
                out += kReplacement;
            } else {
                std::snprintf(escape, sizeof escape, "\\x%02x", bytes[pos]);
                out += escape;
            }
            ++pos;
            continue;
        }
        // Newline, carriage return and tab get short escapes; only then does the generic escape
        // apply to other controls.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isTerminalControl(static_cast<char32_t>(c))) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
        }
        pos += n;
    }
    return out;
}

std::string withoutBidiControls(std::string_view text) {
    // In UTF-8: U+061C is D8 9C; U+200E-U+200F, U+202A-U+202E and U+2066-U+2069 are E2 80/81 xx.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Past the end the lambda gives 0, so a sequence cut short at the end of the text never
        // matches and is copied.
        const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0; };
        if (byte(i) == 0xD8 && byte(i + 1) == 0x9C) {
            ++i;
            continue;
        }
        if (byte(i) == 0xE2) {
            const unsigned second = byte(i + 1), third = byte(i + 2);
            // For example U+202E is E2 80 AE, inside AA to AE, and U+2069 is E2 81 A9.
            if ((second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    // A count of the largest size_t means only the end of the text stops the walk, and no output
    // is built.
    return takeClusters(text, static_cast<std::size_t>(-1), false, nullptr);
}

std::string firstGraphemes(std::string_view text, std::size_t count, std::size_t maxBytes) {
    std::string out;
    takeClusters(text, count, false, &out, maxBytes);
    return out;
}

std::string boundedText(std::string_view text, std::size_t maxBytes) {
    constexpr std::string_view kEllipsis = "…";
    // Text that fits comes back unchanged with no mark; below three bytes "…" itself cannot fit,
    // so the result is empty.
    if (text.size() <= maxBytes) return std::string(text);
    if (maxBytes < kEllipsis.size()) return std::string();
    // With maxBytes 256, clusters may use 253 bytes before the three-byte ellipsis.
    return firstGraphemes(text, SIZE_MAX, maxBytes - kEllipsis.size()) + std::string(kEllipsis);
}

std::string firstGraphemesForTerminal(std::string_view text, std::size_t count, std::size_t* taken) {
    std::string out;
    // taken can be below count when the text has fewer clusters.
    const std::size_t n = takeClusters(text, count, true, &out);
    if (taken != nullptr) *taken = n;
    return out;
}

std::string fitToColumns(std::string_view text, std::size_t columns) {
    std::string out;
    std::size_t used = 0;
    forEachCluster(text, true, [&](std::string_view cluster, int width) {
        const auto w = static_cast<std::size_t>(width);
        // The walk stops at the first cluster that does not fit; with one column left a wide
        // cluster stops it and later narrow ones are not tried.
        if (used + w > columns) return false;
        used += w;
        out.append(cluster);
        return true;
    });
    // A wide character that would cross the edge leaves a space instead.
    if (columns != SIZE_MAX && used < columns) out.append(columns - used, ' ');
    return out;
}

std::size_t terminalColumns(std::string_view text) {
    std::size_t used = 0;
    forEachCluster(text, true, [&](std::string_view, int width) {
        used += static_cast<std::size_t>(width);
        return true;
    });
    return used;
}

std::string cutToColumns(std::string_view text, std::size_t columns) {
    // Zero columns goes to fitToColumns, which returns nothing; text that fits is only padded.
    if (columns == 0 || terminalColumns(text) <= columns) return fitToColumns(text, columns);
    // One column is kept for "…", which draws one column: "abcdefg" in 5 columns becomes "abcd…".
    std::string cut = fitToColumns(text, columns - 1);
    // A wide character that did not fit left a space: the mark goes before the padding.
    std::size_t end = cut.size();
    while (end > 0 && cut[end - 1] == ' ') --end;
    const std::size_t padding = cut.size() - end;
    cut.resize(end);
    // Trailing spaces move after the mark, so the cell keeps its full width.
    return cut + "\u2026" + std::string(padding, ' ');
}

namespace {
std::optional<std::string> caseFolded(std::string_view text) {
    utf8proc_uint8_t* folded = nullptr;
    const auto n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (n < 0) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
    // utf8proc_map allocates the result, so it is freed once copied.
    std::free(folded);
    return out;
}
}  // namespace

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // Equal bytes match at once, so identical invalid UTF-8 compares equal even though it cannot
    // be folded.
    if (a == b) return true;
    const auto foldedA = caseFolded(a);
    const auto foldedB = caseFolded(b);
    // If either side fails to fold, unequal bytes mean unequal names.
    return foldedA && foldedB && *foldedA == *foldedB;
}

}  // namespace zivav
