// `zivav-areri hook TOOL [EVENT]`: a command that Gemini CLI, Codex and
// Copilot CLI run on their own events (hooks, Codex's notify), for what their
// files cannot show, above all an approval on screen. It writes a live record
// (<runtime folder>/live/<tool>-<session>.json) that the scanner reads as it
// reads Claude Code's live status, guarded by the tool's process.
// `zivav-areri hook --print TOOL` prints what to add to the tool's settings:
// the program never edits another tool's configuration itself.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/live_status.hpp"

namespace zivav {

// Reads one event of `tool` ("gemini", "codex", "copilot"): `event` is the
// event's name as the command line gives it ("" to take it from the payload),
// `payload` the JSON the tool passes. Nullopt for a payload without a usable
// session id (ids are kept to letters, digits, '.', '_' and '-').
std::optional<HookEvent> readHookEvent(std::string_view tool, std::string_view event, std::string_view payload);

// The settings to add for `tool`, with where they go; nullopt for a tool without hooks.
std::optional<std::string> hookSnippet(std::string_view tool);

// The command: exit 0 whatever the event holds (a hook must never get in the
// tool's way; several tools read exit 2 as "block"), 1 for a command line
// that names no known tool.
// The event is read from `input` (a descriptor: standard input) until it ends
// or holds a whole object, for a second at most.
int runHook(const std::vector<std::string>& args, int input, std::ostream& out, std::ostream& err);

}  // namespace zivav
