// The Claude Code transcript parser: condenses the tail of one session's
// JSON-lines file into a ParsedSession. Scanning thread only; pure apart from
// reading the file and its creation time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "scan/parsed_session.hpp"

namespace zivav {

// Nullopt when the file holds no usable user or assistant record, or cannot be read.
std::optional<ParsedSession> parseClaudeTranscript(const std::string& path);

// The text of a tool result's "content": a string as is, a list of objects as its
// string "text" members joined by line feeds, anything else empty. Returns a view
// into the record or into `storage`.
std::string_view textOf(simdjson::simdjson_result<simdjson::dom::element> content,
                        std::string& storage);

enum class TaskPattern { launch, finish, stop };

// Ids captured by `pattern` in `text`: with anyGroup, the first capture group that
// took part in each match; otherwise group `group`. Texts that mention no task
// id at all are not searched.
std::vector<std::string> matchIDs(TaskPattern pattern, std::string_view text, int group,
                                  bool anyGroup);

}  // namespace zivav
