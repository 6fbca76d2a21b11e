#include "cli/hook.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/permission_hook.hpp"
#include "model/command_line.hpp"
#include "platform/process.hpp"
#include "scan/hook_events.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// Payloads of the events we register are a few kilobytes; a model hook's can be large.
constexpr std::size_t kMaxPayloadBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxSessionIdBytes = 128;

std::string stringAt(const json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// A session id becomes part of a file name: nothing that could leave the folder.
bool usableSessionId(std::string_view id) {
    if (id.empty() || id.size() > kMaxSessionIdBytes || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// Whether `text` holds one whole JSON object, and nothing after it but blanks.
bool completeObject(const std::string& text) {
    const auto last = text.find_last_not_of(" \t\r\n");
    return last != std::string::npos && text[last] == '}' && json::accept(text);
}

// The event on `input`: read until it ends, or as soon as it holds a whole
// object (a tool may keep the pipe open after writing), and for kReadLimit at
// most, so the hook never holds up the tool that runs it.
std::string readPayload(int input) {
    constexpr auto kReadLimit = std::chrono::seconds(1);
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    std::string text;
    std::array<char, 65536> buffer{};
    while (text.size() <= kMaxPayloadBytes) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{input, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t count = ::read(input, buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
        if (completeObject(text)) break;
    }
    return text;
}

// Claude Code's live status is read without hooks; this one only asks.
constexpr std::string_view kClaudeSnippet =
    "# Claude Code's live status (~/.claude/sessions) is read without hooks. To answer its\n"
    "# permission prompts from Zivav Areri too, add to ~/.claude/settings.json (merge with any\n"
    "# \"hooks\" already there); its prompt stays on screen, and the first answer wins:\n"
    "{\n"
    "  \"hooks\": {\n"
    "    \"PermissionRequest\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"zivav-areri hook claude "
    "PermissionRequest\", \"timeout\": 86400}]}]\n"
    "  }\n"
    "}\n";

// The answer wait a hook's command line sets (--wait SECONDS); nullopt when it is not a number of seconds.
std::optional<std::chrono::steady_clock::duration> waitOf(const std::vector<std::string>& args) {
    auto it = std::find(args.begin(), args.end(), "--wait");
    if (it == args.end()) return kDefaultAnswerWait;
    if (it + 1 == args.end()) return std::nullopt;
    const auto seconds = numberIn(it[1], 1, 3600);
    if (!seconds) return std::nullopt;
    return std::chrono::seconds(*seconds);
}

}  // namespace

std::optional<HookEvent> readHookEvent(std::string_view tool, std::string_view event, std::string_view payload) {
    const ToolHooks* hooks = toolHooks(tool);
    const json data = json::parse(payload, nullptr, false);
    if (!data.is_object() || hooks == nullptr) return std::nullopt;
    HookEvent out;
    out.tool = std::string(tool);
    // session_id (Gemini, Codex's hooks, Copilot's PascalCase), sessionId
    // (Copilot's camelCase), thread-id (Codex's notify).
    out.session = stringAt(data, {"session_id", "sessionId", "thread-id", "thread_id"});
    if (!usableSessionId(out.session)) return std::nullopt;
    out.cwd = stringAt(data, {"cwd"});
    std::string name(event);
    if (name.empty()) name = stringAt(data, {"hook_event_name", "type"});
    const HookEventRule* rule = hooks->rule(name);
    if (rule == nullptr) return out;  // an event that tells nothing of the session
    out.status = rule->status;
    out.ended = rule->ended;
    if (!rule->status && !hooks->waitingNotifications.empty()) {
        const std::string type = stringAt(data, {"notification_type", "notificationType"});
        for (std::string_view waiting : hooks->waitingNotifications) {
            if (type == waiting) out.status = LiveStatus::waiting;
        }
    }
    return out;
}

std::optional<std::string> hookSnippet(std::string_view tool) {
    const ToolHooks* hooks = toolHooks(tool);
    if (hooks == nullptr) return std::nullopt;
    if (!hooks->plugin.empty()) {
        std::string plugin(hooks->plugin);
        for (std::size_t at = 0; (at = plugin.find("@TOOL@", at)) != std::string::npos; at += tool.size()) {
            plugin.replace(at, 6, tool);
        }
        return std::string(hooks->where) + plugin;
    }
    std::string list;
    for (std::size_t i = 0; i < hooks->registered.size(); ++i) {
        const std::string event(hooks->registered[i]);
        const std::string command = "zivav-areri hook " + std::string(tool) + " " + event;
        if (hooks->versionedFile) {
            // Copilot CLI gives a hook 30 s; one that waits for an answer needs more.
            const std::string limit = asksPermission(tool, event) ? ", \"timeoutSec\": 60" : "";
            list += "    \"" + event + "\": [{\"type\": \"command\", \"bash\": \"" + command + "\"" + limit + "}]";
        } else {
            list += "    \"" + event + "\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"" + command + "\"}]}]";
        }
        list += i + 1 < hooks->registered.size() ? ",\n" : "\n";
    }
    return std::string(hooks->where) + (hooks->versionedFile ? "{\n  \"version\": 1,\n" : "{\n") + "  \"hooks\": {\n" +
           list + "  }\n}\n" + std::string(hooks->after);
}

int runHook(const std::vector<std::string>& args, int input, std::ostream& out, std::ostream& err) {
    if (args.size() == 2 && args[0] == "--print" && args[1] == "claude") {
        out << kClaudeSnippet;
        return 0;
    }
    if (!args.empty() && args[0] == "--print") {
        auto snippet = args.size() == 2 ? hookSnippet(args[1]) : std::nullopt;
        if (!snippet) {
            err << "zivav-areri: hook --print needs a tool: gemini, codex, copilot, opencode, pi, qwen or kilo "
                   "(claude needs none: its live status is read)\n";
            return 1;
        }
        out << *snippet;
        return 0;
    }
    if (args.empty() || (toolHooks(args[0]) == nullptr && args[0] != "claude")) {
        err << "zivav-areri: hook needs a tool: claude, gemini, codex, copilot, opencode, pi, qwen or kilo (see "
               "zivav-areri hook --print TOOL)\n";
        return 1;
    }
    const std::string& tool = args[0];
    // Codex's notify appends its event, a JSON object, as the last argument;
    // the hooks pass theirs on standard input.
    std::string event = args.size() >= 2 && !args[1].starts_with("{") ? args[1] : std::string();
    std::string payload;
    if (!args.empty() && args.back().starts_with("{")) {
        payload = args.back();
    } else {
        payload = readPayload(input);
    }
    auto read = readHookEvent(tool, event, payload);
    if (read && !writeHookRecord(hookStatusFolder(), *read, owningToolProcess(), currentTime()) && read->status) {
        err << "zivav-areri: could not record the event of " << tool << "\n";
    }
    // Gemini CLI reads standard output as JSON.
    if (tool == "gemini") out << "{}\n";
    if (!asksPermission(tool, event)) return 0;
    const auto wait = waitOf(args);
    if (!wait) {
        err << "zivav-areri: --wait needs a number of seconds from 1 to 3600\n";
        return 0;  // the tool's prompt comes as without the hook
    }
    if (auto ask = permissionAskFromPayload(tool, json::parse(payload, nullptr, false))) {
        AskOptions options;
        // Claude Code's prompt stays on screen while its hook waits; the others' does not.
        if (tool != "claude") options.wait = *wait;
        options.toolProcess = owningToolProcess();
        // An event that tells nothing by itself (Copilot CLI runs its hook
        // for calls its rules allow too) is a prompt once the person is asked.
        if (read && !read->status) {
            options.onAsked = [&] {
                read->status = LiveStatus::waiting;
                writeHookRecord(hookStatusFolder(), *read, options.toolProcess, currentTime());
            };
        }
        askMonitor(tool, *ask, options, out);
    }
    return 0;
}

}  // namespace zivav
