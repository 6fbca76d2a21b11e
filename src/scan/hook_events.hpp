// What a tool's hooks tell of its session: each documented event and the
// status it gives, the events `zivav-areri hook --print` registers, and the
// settings they go in. Each table lives beside its tool's source; the hook
// command reads them through toolHooks. Pure data; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "model/agent.hpp"
#include "scan/live_status.hpp"

namespace zivav {

struct HookEventRule {
    std::string_view event;
    std::optional<LiveStatus> status;  // nothing: the event alone tells nothing
    bool ended = false;                // the session is over: its record goes
};

struct ToolHooks {
    AgentSource source;
    std::span<const HookEventRule> rules;
    // A rule without a status whose payload's notification type is one of
    // these means a prompt on screen.
    std::span<const std::string_view> waitingNotifications;
    std::span<const std::string_view> registered;  // what --print lists, in order
    std::string_view where;                        // the comment that says where the settings go
    std::string_view after;                        // printed after the settings
    // Copilot CLI's versioned file of {"type":"command","bash":…} entries,
    // else the {"hooks":[{"type":"command","command":…}]} of the others.
    bool versionedFile = false;
    // A tool that runs plugins, not commands (OpenCode, Kilo CLI, pi): what
    // --print prints in place of the settings, with the tool's name in place
    // of @TOOL@; it calls `zivav-areri hook TOOL EVENT`.
    std::string_view plugin = {};

    const HookEventRule* rule(std::string_view event) const {
        for (const HookEventRule& r : rules) {
            if (r.event == event) return &r;
        }
        return nullptr;
    }
};

// Defined in each tool's source file.
extern const ToolHooks kGeminiHooks;
extern const ToolHooks kCodexHooks;
extern const ToolHooks kCopilotHooks;
extern const ToolHooks kOpenCodeHooks;
extern const ToolHooks kPiHooks;
extern const ToolHooks kQwenHooks;
extern const ToolHooks kKiloHooks;

// The hooks of the tool named `tool` ("gemini", "codex", "copilot",
// "opencode", "pi", "qwen", "kilo"); null for a tool whose hooks we do not read.
const ToolHooks* toolHooks(std::string_view tool);

}  // namespace zivav
