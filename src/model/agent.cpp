/*
 * Turns agent snapshots into JSON and back, and keeps the source and state name tables that the
 * enums index by position. encodeSnapshot writes a TavroSnapshot and, when it would exceed a byte
 * budget, keeps the most urgent agents that fit and counts the rest in leftOut. decodeSnapshot
 * parses the other way through private helpers that throw DecodeError, caught once at the top, so
 * any missing key or wrong type drops the whole snapshot while a bad permission request drops only
 * itself. Source-set filters, agent keys, text tidying and a hash over every field complete it.
 */
#include "model/agent.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "model/graphemes.hpp"
#include "model/json_int.hpp"
#include "model/permission_request.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// Wire names, in the order of their enums.
constexpr std::string_view kSourceRaw[] = {"claude", "codex", "gemini", "copilot", "opencode", "pi", "qwen", "kilo"};
// Indexed by AgentState's value, as kSourceRaw is by AgentSource's.
constexpr std::string_view kStateRaw[] = {"working", "needsYou", "waiting", "idle"};
// These stop the build when a source or state is added without its name, or a name without its
// enum value, since rawValue indexes and fromRaw casts by position.
static_assert(std::size(kSourceRaw) == kSourceCount && std::size(kAllSources) == kSourceCount);
static_assert(static_cast<std::size_t>(AgentSource::kilo) + 1 == kSourceCount);
static_assert(std::size(kStateRaw) == static_cast<std::size_t>(AgentState::idle) + 1);

// Exact, case-sensitive linear search; the index found is cast back to the enum, and an unknown
// name gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::string_view (&table)[N], std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == raw) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// Optional fields are written only when present, so an absent one is a missing key rather than
// null; times go out as Unix seconds.
json encodeAgent(const AgentSnapshot& a) {
    json j = {
        {"id", a.id},
        {"source", rawValue(a.source)},
        {"state", rawValue(a.state)},
        {"project", a.project},
        {"startedAt", unixSeconds(a.startedAt)},
        {"lastActivity", unixSeconds(a.lastActivity)},
        {"recentToolCalls", a.recentToolCalls},
        {"totalToolCalls", a.totalToolCalls},
        {"subagents", a.subagents},
    };
    if (a.branch) j["branch"] = *a.branch;
    if (a.currentTool) j["currentTool"] = *a.currentTool;
    if (a.lastToolCallAt) j["lastToolCallAt"] = unixSeconds(*a.lastToolCallAt);
    return j;
}

// Decoding helpers: each throws DecodeError on a missing key or a wrong type, which
// decodeSnapshot turns into "no snapshot".
struct DecodeError {};

// A present null is returned, so the caller's type check rejects it.
const json& required(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError{};
    return *it;
}

std::string stringAt(const json& object, const char* key) {
    const json& v = required(object, key);
    if (!v.is_string()) throw DecodeError{};
    return v.get<std::string>();
}

// Absent and null both give nullopt; any other non-string throws.
std::optional<std::string> optionalStringAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw DecodeError{};
    return it->get<std::string>();
}

// Any JSON number, integer or float, is read through double.
TimePoint dateOf(const json& v) {
    if (!v.is_number()) throw DecodeError{};
    return fromUnixSeconds(v.get<double>());
}

// Accepts only what exactInt64 gives a value for.
std::int64_t integerAt(const json& object, const char* key) {
    const json& v = required(object, key);
    if (auto value = exactInt64(v)) return *value;
    throw DecodeError{};
}

template <typename Enum>
Enum enumAt(const json& object, const char* key, std::optional<Enum> (*parse)(std::string_view)) {
    auto value = parse(stringAt(object, key));
    if (!value) throw DecodeError{};
    return *value;
}

// Fields are read in order and the first failure ends decoding; lastToolCallAt, like the optional
// strings, stays empty when absent or null.
AgentSnapshot decodeAgent(const json& j) {
    if (!j.is_object()) throw DecodeError{};
    AgentSnapshot a;
    a.id = stringAt(j, "id");
    a.source = enumAt<AgentSource>(j, "source", agentSourceFromRaw);
    a.state = enumAt<AgentState>(j, "state", agentStateFromRaw);
    a.project = stringAt(j, "project");
    a.branch = optionalStringAt(j, "branch");
    a.currentTool = optionalStringAt(j, "currentTool");
    a.startedAt = dateOf(required(j, "startedAt"));
    a.lastActivity = dateOf(required(j, "lastActivity"));
    a.recentToolCalls = integerAt(j, "recentToolCalls");
    a.totalToolCalls = integerAt(j, "totalToolCalls");
    if (auto it = j.find("lastToolCallAt"); it != j.end() && !it->is_null()) {
        a.lastToolCallAt = dateOf(*it);
    }
    a.subagents = integerAt(j, "subagents");
    return a;
}

// Mixes one value into the seed; the result depends on the order of calls, so the hash below
// depends on field order.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Unknown names are skipped; when none is known, including an absent or empty list, the set falls
// back to kFirstSources. For example {"gemini","x"} gives gemini's bit alone, while {"x"} gives
// kFirstSources.
SourceSet sourcesNamed(const std::optional<std::vector<std::string>>& names) {
    SourceSet set = 0;
    if (names) {
        for (const std::string& name : *names) {
            if (auto source = agentSourceFromRaw(name)) set |= sourceBit(*source);
        }
    }
    return set == 0 ? kFirstSources : set;
}

// In kAllSources order.
std::vector<std::string> allSourceNames() {
    std::vector<std::string> names;
    for (AgentSource source : kAllSources) names.emplace_back(rawValue(source));
    return names;
}

// Keeps agents whose source bit is set, in their order; only generatedAt and those agents are
// carried over.
TavroSnapshot onlySources(const TavroSnapshot& snapshot, SourceSet sources) {
    TavroSnapshot out{snapshot.generatedAt, {}};
    for (const AgentSnapshot& agent : snapshot.agents) {
        if ((sources & sourceBit(agent.source)) != 0) out.agents.push_back(agent);
    }
    return out;
}

// Indexes without a check, so only enumerator values may be passed.
std::string_view rawValue(AgentSource source) {
    return kSourceRaw[static_cast<int>(source)];
}
std::string_view rawValue(AgentState state) {
    return kStateRaw[static_cast<int>(state)];
}

// For example claude and "abc" give "claude:abc".
std::string agentKey(AgentSource source, std::string_view sessionId) {
    std::string key(rawValue(source));
    key += ':';
    key += sessionId;
    return key;
}

std::optional<AgentSource> agentSourceFromRaw(std::string_view raw) {
    return fromRaw<AgentSource>(kSourceRaw, raw);
}
std::optional<AgentState> agentStateFromRaw(std::string_view raw) {
    return fromRaw<AgentState>(kStateRaw, raw);
}

// Lower is more urgent: needsYou first, idle last; a value outside the enumerators ranks as idle.
int stateRank(AgentState state) {
    switch (state) {
        case AgentState::needsYou:
            return 0;
        case AgentState::working:
            return 1;
        case AgentState::waiting:
            return 2;
        case AgentState::idle:
            return 3;
    }
    return 3;
}

// Bidirectional controls are removed before the text is bounded to kMaxAgentTextBytes; absent
// optionals stay absent.
void tidyTexts(AgentSnapshot& agent) {
    auto tidy = [](const std::string& text) { return boundedText(withoutBidiControls(text), kMaxAgentTextBytes); };
    agent.project = tidy(agent.project);
    if (agent.branch) agent.branch = tidy(*agent.branch);
    if (agent.currentTool) agent.currentTool = tidy(*agent.currentTool);
}

std::string encodeSnapshot(const TavroSnapshot& snapshot, std::size_t maxBytes) {
    // Replace rather than throw on strings that are not UTF-8 (file names may hold any bytes).
    auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
    json agents = json::array();
    for (const auto& agent : snapshot.agents) agents.push_back(encodeAgent(agent));
    json j = {{"generatedAt", unixSeconds(snapshot.generatedAt)}, {"agents", std::move(agents)}};
    if (snapshot.leftOut > 0) j["leftOut"] = snapshot.leftOut;
    if (!snapshot.requests.empty()) {
        json requests = json::array();
        for (const auto& request : snapshot.requests) requests.push_back(permissionJSON(request));
        j["requests"] = std::move(requests);
    }
    std::string whole = dump(j);
    // When everything fits, the full text is returned unchanged.
    if (whole.size() <= maxBytes) return whole;

    // Too large: keep what fits, most urgent first. The snapshot without agents
    // and with the largest count it can carry bounds what the rest may take.
    j["agents"] = json::array();
    // leftOut is set to the largest value it can take, so the frame has at least as many digits as
    // the final count and bounds the real overhead; with leftOut 3 and 10 agents it is measured
    // with 13.
    j["leftOut"] = snapshot.leftOut + static_cast<std::int64_t>(snapshot.agents.size());
    const std::size_t frame = dump(j).size();
    std::vector<std::size_t> order(snapshot.agents.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so agents of equal urgency keep their original order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return stateRank(snapshot.agents[a].state) < stateRank(snapshot.agents[b].state);
    });
    std::vector<bool> kept(order.size(), false);
    std::size_t used = frame;
    std::int64_t keptCount = 0;
    for (std::size_t i : order) {
        // The first agent needs no comma, so the total overestimates by at most one byte.
        const std::size_t size = dump(encodeAgent(snapshot.agents[i])).size() + 1;  // and its comma
        // The frame check keeps maxBytes - used from underflowing; continue, not break, lets a
        // smaller later agent fit: with 100 bytes left, agents of 150 then 60 skip the first and
        // keep the second.
        if (frame > maxBytes || size > maxBytes - used) continue;
        used += size;
        kept[i] = true;
        ++keptCount;
    }
    json fitting = json::array();
    // Kept agents are written in their original order, not urgency order.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i]) fitting.push_back(encodeAgent(snapshot.agents[i]));
    }
    j["agents"] = std::move(fitting);
    j["leftOut"] = snapshot.leftOut + static_cast<std::int64_t>(snapshot.agents.size()) - keptCount;
    return dump(j);
}

std::optional<TavroSnapshot> decodeSnapshot(std::string_view text) {
    // Parsing does not throw; text that fails gives a value that is not an object.
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    try {
        TavroSnapshot snapshot;
        snapshot.generatedAt = dateOf(required(j, "generatedAt"));
        const json& agents = required(j, "agents");
        if (!agents.is_array()) return std::nullopt;
        snapshot.agents.reserve(agents.size());
        // One agent that does not decode throws and drops the whole snapshot.
        for (const auto& agent : agents) snapshot.agents.push_back(decodeAgent(agent));
        // Only an unsigned integer is read, clamped to INT64_MAX; anything else leaves the
        // default.
        if (auto leftOut = j.find("leftOut"); leftOut != j.end() && leftOut->is_number_unsigned()) {
            snapshot.leftOut = std::min(leftOut->get<std::uint64_t>(), std::uint64_t{INT64_MAX});
        }
        // A request that does not read is left out, not the snapshot.
        if (auto requests = j.find("requests"); requests != j.end()) {
            snapshot.requests = permissionRequestsOf(*requests);
        }
        return snapshot;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace zivav

// Combines every field in a fixed order, times through their Unix seconds; an absent optional adds
// 0 and a present one its hash plus one.
std::size_t std::hash<zivav::AgentSnapshot>::operator()(const zivav::AgentSnapshot& a) const noexcept {
    using std::hash;
    auto time = [](zivav::TimePoint t) { return hash<double>{}(zivav::unixSeconds(t)); };
    auto opt = [](const auto& o, auto&& h) -> std::size_t { return o ? h(*o) + 1 : 0; };
    std::size_t seed = 0;
    zivav::combine(seed, hash<std::string>{}(a.id));
    zivav::combine(seed, static_cast<std::size_t>(a.source));
    zivav::combine(seed, static_cast<std::size_t>(a.state));
    zivav::combine(seed, hash<std::string>{}(a.project));
    zivav::combine(seed, opt(a.branch, hash<std::string>{}));
    zivav::combine(seed, opt(a.currentTool, hash<std::string>{}));
    zivav::combine(seed, time(a.startedAt));
    zivav::combine(seed, time(a.lastActivity));
    zivav::combine(seed, hash<std::int64_t>{}(a.recentToolCalls));
    zivav::combine(seed, hash<std::int64_t>{}(a.totalToolCalls));
    zivav::combine(seed, opt(a.lastToolCallAt, time));
    zivav::combine(seed, hash<std::int64_t>{}(a.subagents));
    return seed;
}
