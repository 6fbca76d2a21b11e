#include "cli/permission_hook.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <ostream>

#include "model/graphemes.hpp"
#include "scan/project_name.hpp"
#include "server/control.hpp"
#include "server/control_client.hpp"

namespace zivav {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxInputBytes = 64 * 1024;

struct AskingHook {
    std::string_view tool;
    std::string_view event;
    AgentSource source;
};
constexpr AskingHook kAskingHooks[] = {{"claude", "PermissionRequest", AgentSource::claude},
                                       {"codex", "PermissionRequest", AgentSource::codex},
                                       {"copilot", "permissionRequest", AgentSource::copilot}};

const AskingHook* askingHook(std::string_view tool) {
    for (const AskingHook& hook : kAskingHooks) {
        if (hook.tool == tool) return &hook;
    }
    return nullptr;
}

std::string stringAt(const json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// A tool's input as the person should read it: the shell command where there
// is one, the file a tool writes (and how much), the input itself otherwise.
std::string commandOf(const json& input) {
    if (input.is_object()) {
        auto path = input.find("file_path");
        if (path != input.end() && path->is_string()) {
            std::string words = path->get<std::string>();
            for (const char* key : {"content", "new_string"}) {
                auto text = input.find(key);
                if (text != input.end() && text->is_string()) {
                    words +=
                        " (" + std::to_string(text->get_ref<const std::string&>().size()) + " bytes of " + key + ")";
                }
            }
            return words;
        }
        auto command = input.find("command");
        if (command != input.end() && command->is_string()) return command->get<std::string>();
        // Codex once gave an argv array.
        if (command != input.end() && command->is_array()) {
            std::string joined;
            for (const auto& word : *command) {
                if (!word.is_string()) continue;
                joined += (joined.empty() ? "" : " ") + word.get<std::string>();
            }
            if (!joined.empty()) return joined;
        }
    }
    return input.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Whether the tool that ran this hook still runs (its process, and this hook's parent).
bool toolRuns(long long toolProcess) {
    if (::getppid() == 1) return false;
    return toolProcess <= 0 || ::kill(static_cast<pid_t>(toolProcess), 0) == 0 || errno == EPERM;
}

// What the monitor sent within a time: a message, nothing yet, or its end.
struct Received {
    std::optional<json> message;
    bool gone = false;
};
Received receiveWithin(ControlClient& control, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!control.hasBuffered()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{control.fd(), POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {std::nullopt, true};
        if (n == 0) return {};
        break;
    }
    auto message = control.receive();
    return {message, !message};
}

}  // namespace

bool asksPermission(std::string_view tool, std::string_view event) {
    const AskingHook* hook = askingHook(tool);
    return hook != nullptr && hook->event == event;
}

std::optional<PermissionAsk> permissionAskFromPayload(std::string_view tool, const json& payload) {
    const AskingHook* hook = askingHook(tool);
    if (hook == nullptr || !payload.is_object()) return std::nullopt;
    PermissionAsk ask;
    ask.source = hook->source;
    ask.session = stringAt(payload, {"session_id", "sessionId"});
    ask.folder = stringAt(payload, {"cwd"});
    ask.toolName = stringAt(payload, {"tool_name", "toolName"});
    json input;
    for (const char* key : {"tool_input", "toolInput", "toolArgs"}) {
        if (payload.contains(key)) input = payload[key];
    }
    // Copilot's older hooks pass the arguments as JSON text.
    if (input.is_string()) {
        json parsed = json::parse(input.get<std::string>(), nullptr, false);
        if (!parsed.is_discarded()) input = std::move(parsed);
    }
    if (ask.session.empty() || ask.toolName.empty() || input.is_null()) return std::nullopt;
    // Bounded so the request fits the monitor's line: a tool's input (a file
    // written whole, say) can be megabytes; the answer is bound to what is sent.
    ask.input = boundedText(input.dump(-1, ' ', false, json::error_handler_t::replace), kMaxInputBytes);
    ask.command = boundedText(commandOf(input), kMaxPermissionTextBytes);
    if (input.is_object()) ask.description = boundedText(stringAt(input, {"description"}), kMaxPermissionTextBytes);
    ask.project = projectName(ask.folder.empty() ? std::nullopt : std::optional(ask.folder));
    return ask;
}

std::string decisionOutput(std::string_view tool, const PermissionDecision& decision) {
    json verdict = {{"behavior", decision.allow ? "allow" : "deny"}};
    if (!decision.allow) verdict["message"] = decision.message.empty() ? "Denied in Zivav Areri" : decision.message;
    if (tool == "copilot") return verdict.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const json out = {{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", verdict}}}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

void askMonitor(std::string_view tool, PermissionAsk ask, const AskOptions& options, std::ostream& out) {
    if (options.wait) ask.wait = std::chrono::duration_cast<Seconds>(*options.wait);
    auto control = ControlClient::connect();
    if (!control || !control->send({{"command", "ask"}, {"request", permissionAskJSON(ask)}})) return;
    const auto asked = receiveWithin(*control, options.reachLimit).message;
    if (!asked || !asked->contains("asked")) return;
    if (options.onAsked) options.onAsked();
    const auto deadline = options.wait ? std::optional(Clock::now() + *options.wait) : std::nullopt;
    // The answer in a message from the monitor, printed; false for any other message.
    const auto decided = [&](const json& message) {
        const auto decision = message.find("decision");
        if (decision == message.end() || !decision->is_object()) return false;
        const auto allow = decision->find("allow");
        const auto why = decision->find("message");
        PermissionDecision answer;
        answer.allow = allow != decision->end() && allow->is_boolean() && allow->get<bool>();
        if (why != decision->end() && why->is_string()) answer.message = why->get<std::string>();
        out << decisionOutput(tool, answer) << std::flush;
        return true;
    };
    // The tool's own limit, or its end, ends the hook; it checks for the latter every second.
    while (toolRuns(options.toolProcess)) {
        auto slice = Clock::duration(std::chrono::seconds(1));
        if (deadline) {
            if (Clock::now() >= *deadline) {
                // The monitor ends the request and says so; an answer it took
                // before comes first, and is still given.
                if (!control->send({{"command", "timeUp"}})) return;
                for (;;) {
                    const auto received = receiveWithin(*control, options.reachLimit);
                    if (!received.message || decided(*received.message) || received.message->contains("ended")) return;
                }
            }
            slice = std::min(slice, *deadline - Clock::now());
        }
        const auto received = receiveWithin(*control, slice);
        // The monitor ended, or saw the prompt answered at the terminal: nothing to say.
        if (received.gone) return;
        if (received.message && (decided(*received.message) || received.message->contains("ended"))) return;
    }
}

}  // namespace zivav
