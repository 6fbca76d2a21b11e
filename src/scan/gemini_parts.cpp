/*
 * Inspects Gemini API content in place: saysAnything looks for non-whitespace text in a string or
 * in parts' text fields, and onlyCancelledResponses checks that each part is a function response
 * marked cancelled.
 */
#include "scan/gemini_parts.hpp"

#include <string_view>

#include "scan/json_lines.hpp"

namespace zivav {

using simdjson::dom::array;
using simdjson::dom::object;

bool saysAnything(simdjson::simdjson_result<simdjson::dom::element> content) {
    std::string_view text;
    if (content.get_string().get(text) == simdjson::SUCCESS) {
        // Whitespace alone, such as " \n", says nothing.
        return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    array parts;
    if (content.get_array().get(parts) != simdjson::SUCCESS) return false;
    for (auto part : parts) {
        object p;
        if (part.get_object().get(p) != simdjson::SUCCESS) continue;
        auto t = stringField(p, "text");
        if (t && t->find_first_not_of(" \t\r\n") != std::string_view::npos) return true;
    }
    return false;
}

bool onlyCancelledResponses(simdjson::simdjson_result<simdjson::dom::element> content) {
    array parts;
    // An empty array gives false, so a message with no parts is never taken for a cancel.
    if (content.get_array().get(parts) != simdjson::SUCCESS || parts.size() == 0) return false;
    for (auto part : parts) {
        object response;
        // Any part that is not a function response, a text part say, makes the whole answer false.
        if (part.at_key("functionResponse").at_key("response").get_object().get(response) != simdjson::SUCCESS) {
            return false;
        }
        bool cancelled = false;
        // Either the error or the output field carrying the marker is enough.
        for (std::string_view key : {"error", "output"}) {
            auto text = stringField(response, key);
            cancelled = cancelled || (text && text->starts_with("[Operation Cancelled]"));
        }
        if (!cancelled) return false;
    }
    return true;
}

}  // namespace zivav
