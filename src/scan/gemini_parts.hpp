// Gemini API content as Gemini CLI and Qwen Code (a fork of it) write it in
// their session files: a string, or parts such as {"text"},
// {"functionCall"} and {"functionResponse"}. Pure; any thread.
#pragma once

#include <simdjson.h>

namespace zivav {

// Whether content (a string, or parts with `text`) says anything.
bool saysAnything(simdjson::simdjson_result<simdjson::dom::element> content);

// Whether parts carry only the responses of calls that were cancelled (the
// person refused, quit or pressed Esc): "[Operation Cancelled] …".
bool onlyCancelledResponses(simdjson::simdjson_result<simdjson::dom::element> parts);

}  // namespace zivav
