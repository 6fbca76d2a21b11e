// Test and benchmark support: transcript and rollout lines in the shapes the
// real tools write (key order, noise keys and all), one compact JSON object each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/time.hpp"

namespace zivav::testing {

// ISO 8601 with milliseconds and "Z", as the tools write it.
std::string isoTime(TimePoint t);

struct ClaudeLine {
    std::string cwd = "/home/ana/src/shop";
    std::string branch = "main";
    std::string session = "7f3c0e52-1111-4c2b-9d7e-000000000001";
    bool sidechain = false;
};

struct ToolUse {
    std::string id;
    std::string name;
};

struct ToolResult {
    std::string id;
    std::string text;
};

std::string claudeUserText(const ClaudeLine& l, TimePoint t, std::string_view text);
// An assistant line with optional thinking text and tool calls; stopReason "" writes null.
std::string claudeAssistant(const ClaudeLine& l, TimePoint t, const std::vector<ToolUse>& tools,
                            std::string_view stopReason, std::string_view thinking = "");
std::string claudeToolResults(const ClaudeLine& l, TimePoint t, const std::vector<ToolResult>& results);
std::string claudeSystem(const ClaudeLine& l, TimePoint t, std::string_view subtype);
// The end of a turn as Claude Code records it, with the background subagents it leaves running.
std::string claudeTurnDuration(const ClaudeLine& l, TimePoint t, int pendingBackgroundAgents);
// The person's text as a list of parts, as Claude Code writes an interrupt.
std::string claudeUserParts(const ClaudeLine& l, TimePoint t, std::string_view text);
// The summary Claude Code writes after a compaction.
std::string claudeCompactSummary(const ClaudeLine& l, TimePoint t);
// A running call's progress: `kind` "bash_progress", "agent_progress" or
// "hook_progress"; the call's id goes where that kind puts it.
std::string claudeProgress(const ClaudeLine& l, TimePoint t, std::string_view kind, std::string_view callID);
// Small records that are no message: a hook's attachment, a file-history snapshot.
std::string claudeAttachment(const ClaudeLine& l, TimePoint t);
std::string claudeFileHistorySnapshot(TimePoint t);
std::string claudeQueueOperation(const ClaudeLine& l, TimePoint t, std::string_view content);
// A queue-operation notice that a background task ended.
std::string taskNotification(std::string_view taskID, std::string_view status);

std::string codexSessionMeta(TimePoint t, std::string_view id, std::string_view cwd);
std::string codexTurnContext(TimePoint t, std::string_view cwd);
std::string codexEvent(TimePoint t, std::string_view kind);
std::string codexCall(TimePoint t, std::string_view callID, std::string_view name,
                      std::string_view kind = "function_call");
std::string codexOutput(TimePoint t, std::string_view callID, std::string_view output,
                        std::string_view kind = "function_call_output");

// Text that looks like tool output (source lines, log lines) of about `bytes` bytes.
std::string filler(std::size_t bytes, unsigned seed);

// Gemini CLI's chat lines.
std::string geminiMetaLine(TimePoint started, std::string_view sessionId, std::string_view kind = "main");
std::string geminiUserLine(TimePoint t, std::string_view id, std::string_view text = "fix the flaky test");
// Tool results come back as a user message of functionResponse parts.
std::string geminiToolResultsLine(TimePoint t, std::string_view id);
// `calls` finished tool calls, a second before `t`.
std::string geminiModelLine(TimePoint t, std::string_view id, std::string_view text, int calls = 0);
std::string geminiSetLine(TimePoint t);

// Copilot CLI's event envelopes.
std::string copilotEventLine(TimePoint t, std::string_view type, std::string_view data, std::string_view extra = "");
std::string copilotStartLine(TimePoint t, std::string_view sessionId, std::string_view cwd, std::string_view branch);

// pi's session lines: the header, and a message entry ({"role":…} as given).
std::string piSessionLine(TimePoint t, std::string_view sessionId, std::string_view cwd);
std::string piMessageLine(TimePoint t, std::string_view message);
// A pi assistant message: text that ends the turn, or (with `callId`) a bash call.
std::string piAssistantLine(TimePoint t, std::string_view callId = "");

// A Qwen Code chat record of `type` with the rest of its keys (`,"message":…`).
std::string qwenLine(TimePoint t, std::string_view sessionId, std::string_view cwd, std::string_view type,
                     std::string_view rest);
// A Qwen Code prompt, and a model reply: text alone, or (with `callId`) a call of `tool`.
std::string qwenUserLine(TimePoint t, std::string_view sessionId, std::string_view cwd);
std::string qwenAssistantLine(TimePoint t, std::string_view sessionId, std::string_view cwd,
                              std::string_view callId = "", std::string_view tool = "run_shell_command");

}  // namespace zivav::testing
