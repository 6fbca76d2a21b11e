/*
 * Builds single transcript and rollout records for several agent tools, each one compact JSON
 * object followed by a newline. The claude and codex builders use nlohmann's ordered_json, which
 * keeps keys in insertion order. The claude lines share one envelope whose uuids come from a
 * process-wide counter. The gemini, copilot, pi and qwen builders paste strings together, so their
 * text arguments go in unescaped and must hold no quote or backslash. isoTime gives every
 * timestamp, and filler gives repeatable bulk text.
 */
#include "support/records.hpp"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

namespace zivav::testing {
namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) {
    // dump writes with no indent, so each record fits on one line. The newline lets the result be
    // appended straight to a transcript file.
    return j.dump() + "\n";
}

Json claudeEnvelope(const ClaudeLine& l, TimePoint t, std::string_view type) {
    // One counter serves every claude line in the process. The Nth envelope gets parentUuid "p-N"
    // and uuid "u-N", so every line in a run has its own ids.
    static unsigned counter = 0;
    ++counter;
    // Keys appear in exactly this order. Each builder then adds its own keys after "timestamp".
    return Json{{"parentUuid", "p-" + std::to_string(counter)},
                {"isSidechain", l.sidechain},
                {"userType", "external"},
                {"cwd", l.cwd},
                {"sessionId", l.session},
                {"version", "2.1.220"},
                {"gitBranch", l.branch},
                {"type", type},
                {"uuid", "u-" + std::to_string(counter)},
                {"timestamp", isoTime(t)}};
}

}  // namespace

std::string isoTime(TimePoint t) {
    // Splits into whole seconds and rounded milliseconds. For example, 1.25 s gives whole 1 and
    // millis 250. floor keeps millis non-negative even for times before 1970.
    double s = unixSeconds(t);
    double whole = std::floor(s);
    auto millis = static_cast<int>(std::lround((s - whole) * 1000));
    time_t secs = static_cast<time_t>(whole);
    // Rounding can reach a full second. For example, 12.9996 s gives whole 12 and lround(999.6) =
    // 1000, which is carried here to 13 s and 000 ms.
    if (millis == 1000) {
        millis = 0;
        ++secs;
    }
    std::tm tm{};
    // gmtime_r breaks the seconds down in UTC, which matches the "Z" suffix.
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::string claudeUserText(const ClaudeLine& l, TimePoint t, std::string_view text) {
    Json j = claudeEnvelope(l, t, "user");
    j["message"] = Json{{"role", "user"}, {"content", text}};
    return dump(j);
}

std::string claudeAssistant(const ClaudeLine& l, TimePoint t, const std::vector<ToolUse>& tools,
                            std::string_view stopReason, std::string_view thinking) {
    Json content = Json::array();
    // Content order is the thinking part, then one tool_use per tool, then a plain text part,
    // which is added only when there is neither thinking nor a tool.
    if (!thinking.empty()) {
        content.push_back({{"type", "thinking"}, {"thinking", thinking}, {"signature", "EqoBCkYIBxgCKkB"}});
    }
    for (const auto& tool : tools) {
        // Every tool_use carries the same input object, whatever its name.
        content.push_back({{"type", "tool_use"},
                           {"id", tool.id},
                           {"name", tool.name},
                           {"input", {{"command", "make test"}, {"description", "Run the tests"}}}});
    }
    if (tools.empty() && thinking.empty()) content.push_back({{"type", "text"}, {"text", "Done."}});
    Json message = {
        {"id", "msg_01XYZ"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-x"}, {"content", content}};
    // Keys assigned after the initializer come after "content". An empty stopReason writes null,
    // and any other value is written as given.
    message["stop_reason"] = stopReason.empty() ? Json(nullptr) : Json(stopReason);
    message["stop_sequence"] = nullptr;
    message["usage"] = {{"input_tokens", 3}, {"output_tokens", 120}};
    Json j = claudeEnvelope(l, t, "assistant");
    j["message"] = message;
    j["requestId"] = "req_01ABC";
    return dump(j);
}

std::string claudeToolResults(const ClaudeLine& l, TimePoint t, const std::vector<ToolResult>& results) {
    Json content = Json::array();
    for (const auto& r : results) {
        // Each result becomes one tool_result part, always with is_error false.
        content.push_back({{"tool_use_id", r.id}, {"type", "tool_result"}, {"content", r.text}, {"is_error", false}});
    }
    Json j = claudeEnvelope(l, t, "user");
    j["message"] = {{"role", "user"}, {"content", content}};
    // toolUseResult repeats only the first result's text, and "" when there are no results.
    j["toolUseResult"] = {{"stdout", results.empty() ? "" : results.front().text},
                          {"stderr", ""},
                          {"interrupted", false},
                          {"isImage", false}};
    return dump(j);
}

std::string claudeSystem(const ClaudeLine& l, TimePoint t, std::string_view subtype) {
    Json j = claudeEnvelope(l, t, "system");
    j["subtype"] = subtype;
    // durationMs is a fixed value, the same for every subtype.
    j["durationMs"] = 59902;
    j["isMeta"] = false;
    return dump(j);
}

std::string claudeTurnDuration(const ClaudeLine& l, TimePoint t, int pendingBackgroundAgents) {
    Json j = claudeEnvelope(l, t, "system");
    j["subtype"] = "turn_duration";
    j["durationMs"] = 4210;
    // The caller's count of background agents is the only value that varies in this record.
    j["pendingBackgroundAgentCount"] = pendingBackgroundAgents;
    j["isMeta"] = false;
    return dump(j);
}

std::string claudeUserParts(const ClaudeLine& l, TimePoint t, std::string_view text) {
    Json j = claudeEnvelope(l, t, "user");
    // Unlike claudeUserText, the content is an array holding one text part rather than a bare
    // string.
    j["message"] = Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
    return dump(j);
}

std::string claudeCompactSummary(const ClaudeLine& l, TimePoint t) {
    Json j = claudeEnvelope(l, t, "user");
    j["message"] = Json{{"role", "user"},
                        {"content",
                         "This session is being continued from a previous conversation that ran out of "
                         "context. The conversation is summarized below:\nAnalysis: ..."}};
    // Both flags are set together on the summary's user line.
    j["isVisibleInTranscriptOnly"] = true;
    j["isCompactSummary"] = true;
    return dump(j);
}

std::string claudeProgress(const ClaudeLine& l, TimePoint t, std::string_view kind, std::string_view callID) {
    Json j = claudeEnvelope(l, t, "progress");
    // bash_progress and agent_progress put callID in parentToolUseID under a fixed toolUseID of
    // their own.
    if (kind == "bash_progress") {
        j["data"] = {
            {"type", kind}, {"output", "   Compiling shop v0.1.0"}, {"elapsedTimeSeconds", 12}, {"totalLines", 40}};
        j["toolUseID"] = "bash-progress-3";
        j["parentToolUseID"] = callID;
    } else if (kind == "agent_progress") {
        j["data"] = {{"type", kind}, {"agentId", "a51202c"}, {"message", {{"role", "assistant"}}}};
        j["toolUseID"] = "agent_msg_01";
        j["parentToolUseID"] = callID;
    } else {
        // Any other kind, not only hook_progress, takes this hook shape. Here callID fills both
        // ids, and parentToolUseID is written first.
        j["data"] = {
            {"type", kind}, {"hookEvent", "PostToolUse"}, {"hookName", "PostToolUse:Bash"}, {"command", "callback"}};
        j["parentToolUseID"] = callID;
        j["toolUseID"] = callID;
    }
    return dump(j);
}

std::string claudeAttachment(const ClaudeLine& l, TimePoint t) {
    Json j = claudeEnvelope(l, t, "attachment");
    // The hook_success attachment has an empty content string.
    j["attachment"] = {{"type", "hook_success"}, {"hookName", "PostToolUse:Read"}, {"content", ""}};
    return dump(j);
}

std::string claudeFileHistorySnapshot(TimePoint t) {
    // This record has no envelope, so it carries no session or uuid and does not advance the
    // envelope counter.
    return dump(
        Json{{"type", "file-history-snapshot"},
             {"messageId", "m-1"},
             {"snapshot", {{"messageId", "m-1"}, {"trackedFileBackups", Json::object()}, {"timestamp", isoTime(t)}}},
             {"isSnapshotUpdate", false}});
}

std::string claudeQueueOperation(const ClaudeLine& l, TimePoint t, std::string_view content) {
    // This record also has no envelope, but it takes its sessionId from `l`.
    return dump(Json{{"type", "queue-operation"},
                     {"operation", "enqueue"},
                     {"timestamp", isoTime(t)},
                     {"sessionId", l.session},
                     {"content", content}});
}

std::string taskNotification(std::string_view taskID, std::string_view status) {
    // Returns tagged plain text rather than a JSON line, with no trailing newline. taskID appears
    // twice: once as the id and once inside the output file path.
    std::string s = "<task-notification>\n<task-id>";
    s += taskID;
    s += "</task-id>\n<output-file>/tmp/claude-501/tasks/";
    s += taskID;
    s += ".output</output-file>\n<status>";
    s += status;
    s += "</status>\n<summary>Background command \"make test\" finished</summary>\n</task-notification>";
    return s;
}

std::string codexSessionMeta(TimePoint t, std::string_view id, std::string_view cwd) {
    // Both timestamps are `t`. The instructions are 2000 bytes of filler from seed 7, so every
    // meta line has the same bulk text.
    return dump(Json{{"timestamp", isoTime(t)},
                     {"type", "session_meta"},
                     {"payload",
                      {{"id", id},
                       {"timestamp", isoTime(t)},
                       {"cwd", cwd},
                       {"originator", "codex_cli_rs"},
                       {"cli_version", "0.77.0"},
                       {"instructions", filler(2000, 7)},
                       {"source", "cli"},
                       {"model_provider", "openai"},
                       {"git", {{"branch", "main"}}}}}});
}

std::string codexTurnContext(TimePoint t, std::string_view cwd) {
    return dump(Json{{"timestamp", isoTime(t)},
                     {"type", "turn_context"},
                     {"payload",
                      {{"cwd", cwd},
                       {"approval_policy", "on-request"},
                       {"sandbox_policy", {{"type", "workspace-write"}}},
                       {"model", "gpt-x"},
                       {"summary", "auto"}}}});
}

std::string codexEvent(TimePoint t, std::string_view kind) {
    return dump(
        Json{{"timestamp", isoTime(t)}, {"type", "event_msg"}, {"payload", {{"type", kind}, {"turn_id", "1"}}}});
}

std::string codexCall(TimePoint t, std::string_view callID, std::string_view name, std::string_view kind) {
    // "arguments" is a string that holds JSON text, not a nested object.
    return dump(Json{
        {"timestamp", isoTime(t)},
        {"type", "response_item"},
        {"payload",
         {{"type", kind}, {"name", name}, {"arguments", R"({"command":["bash","-lc","ls"]})"}, {"call_id", callID}}}});
}

std::string codexOutput(TimePoint t, std::string_view callID, std::string_view output, std::string_view kind) {
    // The output is encoded twice. An output of "ok" becomes the string
    // {"output":"ok","metadata":{"exit_code":0}}, stored as the payload's "output" value.
    Json payloadOutput = Json{{"output", output}, {"metadata", {{"exit_code", 0}}}};
    return dump(Json{{"timestamp", isoTime(t)},
                     {"type", "response_item"},
                     {"payload", {{"type", kind}, {"call_id", callID}, {"output", payloadOutput.dump()}}}});
}

std::string filler(std::size_t bytes, unsigned seed) {
    static constexpr const char* kLines[] = {
        "    if (result.ok()) { return value; }\n",
        "src/app/checkout.ts:42:7 - error TS2345: Argument of type 'string' is not assignable\n",
        "PASS  tests/cart.test.ts (3.214 s)\n",
        "\t\"name\": \"shop\", \"version\": \"1.4.2\",\n",
        "2026-07-25 11:20:04,877 INFO  worker started pid=4411 queue=\"default\"\n",
        "-rw-r--r--  1 ana  staff  18243 Jul 25 11:19 package-lock.json\n",
    };
    std::string out;
    // Every line is shorter than 100 bytes, so the last append's overshoot fits in this reserve.
    out.reserve(bytes + 100);
    // The seed is mixed into the starting state, so equal seeds give equal text. Each step updates
    // x, and the bits from 16 up choose the next line.
    unsigned x = seed * 2654435761u + 1;
    while (out.size() < bytes) {
        x = x * 1103515245u + 12345u;
        out += kLines[(x >> 16) % std::size(kLines)];
    }
    // Cuts to exactly `bytes`, possibly mid-line. A size of 0 gives an empty string.
    out.resize(bytes);
    return out;
}

std::string geminiMetaLine(TimePoint started, std::string_view sessionId, std::string_view kind) {
    // startTime and lastUpdated are both `started`. projectHash is 64 copies of 'a'.
    return R"({"sessionId":")" + std::string(sessionId) + R"(","projectHash":")" + std::string(64, 'a') +
           R"(","startTime":")" + isoTime(started) + R"(","lastUpdated":")" + isoTime(started) + R"(","kind":")" +
           std::string(kind) + "\"}\n";
}

std::string geminiUserLine(TimePoint t, std::string_view id, std::string_view text) {
    // `text` goes in verbatim as the only part's text.
    return R"({"id":")" + std::string(id) + R"(","timestamp":")" + isoTime(t) +
           R"(","type":"user","content":[{"text":")" + std::string(text) + "\"}]}\n";
}

std::string geminiToolResultsLine(TimePoint t, std::string_view id) {
    // The functionResponse id is always "c1", whatever ids the model line used.
    return R"({"id":")" + std::string(id) + R"(","timestamp":")" + isoTime(t) +
           R"(","type":"user","content":[{"functionResponse":{"id":"c1","name":"run_shell_command","response":{"output":"ok"}}}]})" +
           "\n";
}

std::string geminiModelLine(TimePoint t, std::string_view id, std::string_view text, int calls) {
    std::string line =
        R"({"id":")" + std::string(id) + R"(","timestamp":")" + isoTime(t) + R"(","type":"gemini","content":")" +
        std::string(text) +
        R"(","thoughts":[],"tokens":{"input":900,"output":20,"cached":0,"thoughts":0,"tool":0,"total":920},"model":"gemini-2.5-pro")";
    // toolCalls is written only when calls > 0. For example, calls = 2 writes "c0" and then "c1",
    // with a comma before every call but the first, each timestamped one second before `t`.
    if (calls > 0) {
        line += R"(,"toolCalls":[)";
        for (int i = 0; i < calls; ++i) {
            const std::string call = "c" + std::to_string(i);
            line +=
                std::string(i > 0 ? "," : "") + R"({"id":")" + call +
                R"(","name":"run_shell_command","args":{"command":"npm test"},"result":[{"functionResponse":{"id":")" +
                call +
                R"(","name":"run_shell_command","response":{"output":"ok"}}}],"status":"success","timestamp":")" +
                isoTime(t - Seconds(1)) +
                R"(","description":"npm test","displayName":"Shell","renderOutputAsMarkdown":false})";
        }
        line += "]";
    }
    // This closes the object whether or not toolCalls was added.
    return line + "}\n";
}

std::string geminiSetLine(TimePoint t) {
    // This is an update record that only moves lastUpdated to `t`.
    return R"({"$set":{"lastUpdated":")" + isoTime(t) + "\"}}\n";
}

std::string copilotEventLine(TimePoint t, std::string_view type, std::string_view data, std::string_view extra) {
    // A process-wide counter gives ids e1, e2 and so on. `data` is inserted as raw JSON, and
    // `extra` must start with a comma if it is not empty.
    static int n = 0;
    return R"({"type":")" + std::string(type) + R"(","data":)" + std::string(data) + R"(,"id":"e)" +
           std::to_string(++n) + R"(","timestamp":")" + isoTime(t) + R"(","parentId":null)" + std::string(extra) +
           "}\n";
}

std::string copilotStartLine(TimePoint t, std::string_view sessionId, std::string_view cwd, std::string_view branch) {
    // The start event's data object is built here and passed on as raw JSON.
    return copilotEventLine(t, "session.start",
                            R"({"sessionId":")" + std::string(sessionId) +
                                R"(","version":1,"producer":"copilot-agent","copilotVersion":"1.0.80","startTime":")" +
                                isoTime(t) + R"(","context":{"cwd":")" + std::string(cwd) + R"(","branch":")" +
                                std::string(branch) + R"("}})");
}

std::string piSessionLine(TimePoint t, std::string_view sessionId, std::string_view cwd) {
    // The header line has version 3 and no parentId.
    return R"({"type":"session","version":3,"id":")" + std::string(sessionId) + R"(","timestamp":")" + isoTime(t) +
           R"(","cwd":")" + std::string(cwd) + "\"}\n";
}

std::string piMessageLine(TimePoint t, std::string_view message) {
    // Message ids m1, m2 and so on come from a counter of their own. `message` is inserted as raw
    // JSON.
    static int n = 0;
    return R"({"type":"message","id":"m)" + std::to_string(++n) + R"(","parentId":null,"timestamp":")" + isoTime(t) +
           R"(","message":)" + std::string(message) + "}\n";
}

std::string piAssistantLine(TimePoint t, std::string_view callId) {
    // With no callId, the turn ends with text and stopReason "stop". Otherwise a single bash
    // toolCall is written with stopReason "toolUse".
    if (callId.empty()) {
        return piMessageLine(t,
                             R"({"role":"assistant","content":[{"type":"text","text":"Done."}],"stopReason":"stop"})");
    }
    return piMessageLine(t, R"({"role":"assistant","content":[{"type":"toolCall","id":")" + std::string(callId) +
                                R"(","name":"bash","arguments":{"command":"npm test"}}],"stopReason":"toolUse"})");
}

std::string qwenLine(TimePoint t, std::string_view sessionId, std::string_view cwd, std::string_view type,
                     std::string_view rest) {
    // A counter gives uuids q1, q2 and so on. `rest` is pasted before the closing brace, so it
    // must be empty or start with a comma, as the builders below do.
    static int n = 0;
    return R"({"uuid":"q)" + std::to_string(++n) + R"(","parentUuid":null,"sessionId":")" + std::string(sessionId) +
           R"(","timestamp":")" + isoTime(t) + R"(","type":")" + std::string(type) + R"(","cwd":")" + std::string(cwd) +
           R"(","version":"0.15.10","gitBranch":"main")" + std::string(rest) + "}\n";
}

std::string qwenUserLine(TimePoint t, std::string_view sessionId, std::string_view cwd) {
    return qwenLine(t, sessionId, cwd, "user", R"(,"message":{"role":"user","parts":[{"text":"run the tests"}]})");
}

std::string qwenAssistantLine(TimePoint t, std::string_view sessionId, std::string_view cwd, std::string_view callId,
                              std::string_view tool) {
    if (callId.empty()) {
        // With no callId, the reply is one text part. Otherwise it is one functionCall of `tool`
        // with a fixed command.
        return qwenLine(t, sessionId, cwd, "assistant", R"(,"message":{"role":"model","parts":[{"text":"Done."}]})");
    }
    return qwenLine(t, sessionId, cwd, "assistant",
                    R"(,"message":{"role":"model","parts":[{"functionCall":{"id":")" + std::string(callId) +
                        R"(","name":")" + std::string(tool) + R"(","args":{"command":"npm test"}}}]})");
}

}  // namespace zivav::testing
