// The Codex rollout parser: the first line gives a session's identity (cached
// by the scanner), the tail gives its turns and tool calls. Scanning thread only.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "scan/parsed_session.hpp"

namespace zivav {

// Facts from a rollout's first line, read once per file for the scanner's life.
struct CodexSessionMeta {
    std::string id;
    std::optional<std::string> cwd;
    std::optional<TimePoint> started;
};

// Rollout path -> its first line's facts. Owned by the scanner; only grows.
using CodexMeta = std::unordered_map<std::string, CodexSessionMeta>;

// Nullopt when the tail holds no counted record with a timestamp. May add the
// file's entry to `meta`.
std::optional<ParsedSession> parseCodexRollout(const std::string& path, CodexMeta& meta);

}  // namespace zivav
