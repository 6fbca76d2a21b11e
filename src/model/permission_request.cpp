/*
 * Converts permission requests to and from their JSON form and into the lines shown about them.
 * Writing puts every field out, adding branch, description and deadline only when set. Reading is
 * lenient: a missing or mistyped string becomes "", but a record without an id or digest is
 * rejected, and a list keeps only the entries that read. kEnds ties each End value to its JSON
 * name in both directions, while endText and timeLeftText turn a request's state into the words
 * every screen shows.
 */
#include "model/permission_request.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zivav {
namespace {

using nlohmann::json;

// Indexed by the numeric value of PermissionRequest::End, both when writing and when reading, so
// its order must match the enum's declaration.
constexpr std::array<std::string_view, 4> kEnds = {"open", "answered", "atTerminal", "timeUp"};

// The string at `key`, or "" when the key is missing or holds another type, so a wrong type reads
// as absent instead of throwing.
std::string text(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Any JSON number, integer or fraction, is read as seconds since 1970.
std::optional<TimePoint> time(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return fromUnixSeconds(it->get<double>());
}

}  // namespace

json permissionJSON(const PermissionRequest& r) {
    json out = {{"id", r.id},
                {"digest", r.digest},
                {"source", rawValue(r.source)},
                {"session", r.session},
                {"agent", r.agentID},
                {"folder", r.folder},
                {"project", r.project},
                {"tool", r.toolName},
                {"command", r.command},
                {"askedAt", unixSeconds(r.askedAt)},
                {"end", kEnds[static_cast<std::size_t>(r.end)]}};
    // Optional fields are written only when set; an empty description is left out and reads back
    // as "" anyway.
    if (r.branch) out["branch"] = *r.branch;
    if (!r.description.empty()) out["description"] = r.description;
    if (r.deadline) out["deadline"] = unixSeconds(*r.deadline);
    return out;
}

std::optional<PermissionRequest> permissionRequestOf(const json& in) {
    if (!in.is_object()) return std::nullopt;
    PermissionRequest r;
    r.id = text(in, "id");
    r.digest = text(in, "digest");
    // Without both an id and a digest, the record cannot be told apart from others, so it is not a
    // request.
    if (r.id.empty() || r.digest.empty()) return std::nullopt;
    // A tool this build does not know still shows its prompt.
    r.source = agentSourceFromRaw(text(in, "source")).value_or(AgentSource::claude);
    r.session = text(in, "session");
    r.agentID = text(in, "agent");
    r.folder = text(in, "folder");
    r.project = text(in, "project");
    if (in.contains("branch") && in["branch"].is_string()) r.branch = in["branch"].get<std::string>();
    r.toolName = text(in, "tool");
    r.command = text(in, "command");
    r.description = text(in, "description");
    // A request with no readable time counts as asked at kDistantPast.
    r.askedAt = time(in, "askedAt").value_or(kDistantPast);
    r.deadline = time(in, "deadline");
    // An end name not found in kEnds leaves r.end as the default-constructed record has it.
    const std::string end = text(in, "end");
    for (std::size_t i = 0; i < kEnds.size(); ++i) {
        if (kEnds[i] == end) r.end = static_cast<PermissionRequest::End>(i);
    }
    return r;
}

std::vector<PermissionRequest> permissionRequestsOf(const json& list) {
    std::vector<PermissionRequest> requests;
    if (!list.is_array()) return requests;
    for (const auto& r : list) {
        if (auto request = permissionRequestOf(r)) requests.push_back(std::move(*request));
    }
    return requests;
}

std::string_view endText(PermissionRequest::End end) {
    switch (end) {
        case PermissionRequest::End::open:
            return "";
        case PermissionRequest::End::answered:
            return "answered";
        case PermissionRequest::End::atTerminal:
            return "answered at the terminal";
        case PermissionRequest::End::timeUp:
            return "left to the terminal: time is up";
    }
    // Reached only by a value outside the enum's named cases.
    return "";
}

std::string timeLeftText(const PermissionRequest& r, TimePoint now) {
    // Only ended requests get here, and their texts are never empty, so ended[0] exists: "answered
    // at the terminal" becomes "Answered at the terminal".
    if (r.end != PermissionRequest::End::open) {
        std::string ended(endText(r.end));
        ended[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(ended[0])));
        return ended;
    }
    if (!r.deadline) return "Its prompt is on screen too";
    // Seconds to the deadline, rounded up and clamped at zero: 44.2 s left reads 45, and a passed
    // deadline reads 0.
    const auto left = static_cast<long long>(std::ceil(std::max(0.0, secondsBetween(now, *r.deadline))));
    // Minutes past two, where a count of seconds stops being read at a glance.
    std::string text = left < 120 ? std::to_string(left) + " s" : std::to_string(left / 60) + " min";
    // Example: 597 s gives 597 / 60 = 9 min, then 597 % 60 = 57 adds " 57 s"; 600 s gives just "10
    // min"; 119 s stays "119 s".
    if (left >= 120 && left % 60 != 0) text += " " + std::to_string(left % 60) + " s";
    return text + " before its terminal asks";
}

}  // namespace zivav
