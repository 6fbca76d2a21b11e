#include "model/graphemes.hpp"

#include <utf8proc.h>

namespace zivav {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isControl(utf8proc_int32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Appends the first `count` clusters of `text` to `out` and returns how many
// there were; with `forTerminal`, control characters and invalid bytes are replaced.
std::size_t takeClusters(std::string_view text, std::size_t count, bool forTerminal, std::string* out) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_int32_t state = 0, previous = -1;
    std::size_t clusters = 0;
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &c);
        const bool invalid = n <= 0;
        if (invalid) {
            n = 1;
            c = 0xFFFD;
        }
        std::string_view piece = text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n));
        if (forTerminal && (invalid || isControl(c))) {
            c = 0xFFFD;
            piece = kReplacement;
        }
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) {
            if (clusters == count) break;
            ++clusters;
        }
        if (out != nullptr) out->append(piece);
        previous = c;
        pos += n;
    }
    return clusters;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
    return takeClusters(text, static_cast<std::size_t>(-1), false, nullptr);
}

std::string firstGraphemes(std::string_view text, std::size_t count) {
    std::string out;
    takeClusters(text, count, false, &out);
    return out;
}

std::string firstGraphemesForTerminal(std::string_view text, std::size_t count, std::size_t* taken) {
    std::string out;
    const std::size_t n = takeClusters(text, count, true, &out);
    if (taken != nullptr) *taken = n;
    return out;
}

}  // namespace zivav
