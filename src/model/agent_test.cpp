/*
 * Tests the agent model end to end: the raw names of sources and states, compact JSON encoding
 * with strict decoding, permission requests carried in a snapshot, the wording of a request's time
 * left, the trimming of agent texts, the fitting of an oversized snapshot into a byte limit, and
 * memberwise equality and hashing. Most tests start from fullAgent and check that encoding and
 * then decoding gives back an equal snapshot. The decoding tests parse the encoder's own output
 * with nlohmann::json, change one agent or request, and dump it again, so each case differs from a
 * valid document by one edit.
 */
#include "model/agent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "model/permission_request.hpp"

namespace zivav {
namespace {

// Every optional is set and the dates carry fractions, so a round trip checks both presence and
// precision; folder stays empty, which the header says is never encoded.
AgentSnapshot fullAgent() {
    AgentSnapshot a;
    a.id = "claude:7f3c";
    a.source = AgentSource::claude;
    a.state = AgentState::needsYou;
    a.project = "shop";
    a.branch = "main";
    a.currentTool = "AskUserQuestion";
    a.startedAt = fromUnixSeconds(1765540000.125);
    a.lastActivity = fromUnixSeconds(1765540799.987654);
    a.recentToolCalls = 3;
    a.totalToolCalls = 41;
    a.lastToolCallAt = fromUnixSeconds(1765540790.5);
    a.subagents = 2;
    return a;
}

TEST(AgentModel, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(rawValue(AgentState::needsYou), "needsYou");
    EXPECT_EQ(rawValue(AgentSource::codex), "codex");
    EXPECT_EQ(agentStateFromRaw("idle"), AgentState::idle);
    // Differs from "needsYou" only in case, so this proves the lookup is exact rather than
    // case-folded.
    EXPECT_EQ(agentStateFromRaw("needsyou"), std::nullopt);
    EXPECT_EQ(agentStateFromRaw("Working"), std::nullopt);
    EXPECT_EQ(agentSourceFromRaw("claude"), AgentSource::claude);
    // Each of the eight sources maps to its raw value and back to itself, so no two sources share
    // a name.
    for (AgentSource source : kAllSources) EXPECT_EQ(agentSourceFromRaw(rawValue(source)), source);
    EXPECT_EQ(agentSourceFromRaw("Gemini"), std::nullopt);
    // The empty string names no source.
    EXPECT_EQ(agentSourceFromRaw(""), std::nullopt);
    // Every wire name against what it stands for, and the agent key they make.
    const std::pair<AgentSource, const char*> sources[] = {
        {AgentSource::claude, "claude"},   {AgentSource::codex, "codex"},       {AgentSource::gemini, "gemini"},
        {AgentSource::copilot, "copilot"}, {AgentSource::opencode, "opencode"}, {AgentSource::pi, "pi"},
        {AgentSource::qwen, "qwen"},       {AgentSource::kilo, "kilo"}};
    // Pins each wire name to its enumerator, so renaming a raw value fails here instead of
    // silently breaking TVs.
    for (const auto& [source, name] : sources) EXPECT_EQ(rawValue(source), name);
    const std::pair<AgentState, const char*> states[] = {{AgentState::working, "working"},
                                                         {AgentState::needsYou, "needsYou"},
                                                         {AgentState::waiting, "waiting"},
                                                         {AgentState::idle, "idle"}};
    for (const auto& [state, name] : states) EXPECT_EQ(rawValue(state), name);
    // The key is the source's raw value, a colon, then the session id unchanged.
    EXPECT_EQ(agentKey(AgentSource::gemini, "5e0c41d2"), "gemini:5e0c41d2");
}

TEST(AgentModel, EmptySnapshotKeepsBothKeys) {
    TavroSnapshot s{fromUnixSeconds(1765540800.25), {}};
    // Keys come out in alphabetical order and leftOut and requests are absent at zero and empty;
    // the date .25 is written as a plain fraction.
    EXPECT_EQ(encodeSnapshot(s), R"({"agents":[],"generatedAt":1765540800.25})");
    EXPECT_EQ(decodeSnapshot(encodeSnapshot(s)), s);
}

TEST(AgentModel, FullAgentRoundTripsWithFractionalDates) {
    // A date with six decimals is not exact in binary, so this equality only holds if no digits
    // are lost.
    TavroSnapshot s{fromUnixSeconds(1765540800.333333), {fullAgent()}};
    auto decoded = decodeSnapshot(encodeSnapshot(s));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, s);  // doubles are written with round-trip precision
}

// The requests a TV that may answer receives: written only when some wait,
// read back whole; one that does not read is left out, not the snapshot.
TEST(AgentModel, PermissionRequestsRoundTripAndAreOptional) {
    TavroSnapshot s{fromUnixSeconds(1765540800), {fullAgent()}};
    // With no requests the key is not written at all.
    EXPECT_EQ(encodeSnapshot(s).find("requests"), std::string::npos);
    PermissionRequest r;
    r.id = "k3m9xq2a";
    // Sixty-four characters, the length of a hex SHA-256.
    r.digest = std::string(64, 'a');
    r.source = AgentSource::copilot;
    r.session = "s1";
    r.agentID = "copilot:s1";
    r.folder = "/w/shop";
    r.project = "shop";
    r.branch = "main";
    r.toolName = "bash";
    r.command = "npm test";
    r.description = "Run the tests";
    r.askedAt = fromUnixSeconds(1765540790);
    // The deadline is 45 s after askedAt.
    r.deadline = fromUnixSeconds(1765540835);
    s.requests = {r};
    auto decoded = decodeSnapshot(encodeSnapshot(s));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, s);
    auto j = nlohmann::json::parse(encodeSnapshot(s));
    // The document now holds two requests; only the original decodes, so one remains and the
    // snapshot still decodes.
    j["requests"].push_back({{"id", "x"}});  // no digest
    decoded = decodeSnapshot(j.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->requests.size(), 1u);
}

// Every screen words the wait alike: seconds up to two minutes, minutes after,
// and what stands in place of a time when there is none.
TEST(AgentModel, PermissionTimeLeftIsWordedOnce) {
    // A fixed now; each case sets the deadline relative to it.
    const TimePoint now = fromUnixSeconds(1765540800);
    PermissionRequest r;
    struct Case {
        std::optional<double> left;
        PermissionRequest::End end;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {44.2, PermissionRequest::End::open, "45 s before its terminal asks"},
             {119, PermissionRequest::End::open, "119 s before its terminal asks"},
             {120, PermissionRequest::End::open, "2 min before its terminal asks"},
             {597, PermissionRequest::End::open, "9 min 57 s before its terminal asks"},
             {-3, PermissionRequest::End::open, "0 s before its terminal asks"},
             {std::nullopt, PermissionRequest::End::open, "Its prompt is on screen too"},
             {30, PermissionRequest::End::timeUp, "Left to the terminal: time is up"},
         }) {
        // No time left in the case means no deadline at all.
        r.deadline = c.left ? std::optional(now + Seconds(*c.left)) : std::nullopt;
        r.end = c.end;
        EXPECT_EQ(timeLeftText(r, now), c.text);
    }
}

// Whatever a folder or file names, an agent's texts stay small, cut between
// user-perceived characters and marked as cut.
TEST(AgentModel, TextsAreBoundedAtAGraphemeAndMarkedCut) {
    AgentSnapshot a = fullAgent();
    // 150000 bytes become 253 'p' plus the three-byte "…", 256 bytes in all.
    a.project = std::string(150000, 'p');
    // 308 ASCII bytes, so the cut lands exactly at 253 bytes plus the ellipsis: 256.
    a.branch = "feature/" + std::string(300, 'b');
    a.currentTool = std::string(200, 'x') + std::string(100, 'e') + "\xCC\x81";  // "e" and a combining accent
    tidyTexts(a);
    EXPECT_EQ(a.project, std::string(kMaxAgentTextBytes - 3, 'p') + "…");
    EXPECT_EQ(a.branch->size(), kMaxAgentTextBytes);
    EXPECT_TRUE(a.branch->ends_with("b…"));
    // Each cluster whole: no accent is left without its letter, nor a letter cut in two.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // one cluster, 11 bytes
    // 246 bytes plus an 11-byte cluster is 257; only 253 fit before the ellipsis, so the whole
    // cluster goes and the result is 249 bytes.
    a.currentTool = std::string(kMaxAgentTextBytes - 10, 'x') + family;
    tidyTexts(a);
    EXPECT_EQ(*a.currentTool, std::string(kMaxAgentTextBytes - 10, 'x') + "…");
    // A record already within the limits comes back equal to the original.
    AgentSnapshot small = fullAgent();
    tidyTexts(small);
    EXPECT_EQ(small, fullAgent());
    // Nor can a name turn around the sentence it is shown in: no bidirectional controls.
    a.project = "shop\u202Eevil\u2066x\u2069\u200F\u061C done \u05E9\u05DC\u05D5\u05DD";
    // U+202D and U+202C, an override and its pop, are removed too.
    a.branch = "\u202Dmain\u202C";
    tidyTexts(a);
    EXPECT_EQ(a.project, "shopevilx done \u05E9\u05DC\u05D5\u05DD");  // Hebrew letters stay
    EXPECT_EQ(a.branch, "main");
}

// A snapshot larger than a frame keeps the agents that fit, those needing the
// user first, and says how many it left out; a TV reads the count.
TEST(AgentModel, ASnapshotTooLargeKeepsTheMostUrgentAgentsThatFit) {
    TavroSnapshot s{fromUnixSeconds(1765540800), {}};
    const AgentState states[] = {AgentState::idle, AgentState::working, AgentState::needsYou, AgentState::waiting};
    // States cycle idle, working, needsYou, waiting, so ten agents are in each; needsYou are those
    // with i = 2, 6, 10 and so on.
    for (int i = 0; i < 40; ++i) {
        AgentSnapshot a = fullAgent();
        a.id = "claude:" + std::to_string(i);
        a.state = states[i % 4];
        // Each project is 1000 bytes, so every agent's JSON is over 1000 bytes.
        a.project = std::string(1000, 'a' + i % 26);
        s.agents.push_back(a);
    }
    const std::string whole = encodeSnapshot(s);
    // A limit equal to the full size changes nothing and adds no leftOut.
    EXPECT_EQ(encodeSnapshot(s, whole.size()), whole);
    for (std::size_t limit :
         {whole.size() - 1, whole.size() / 2, std::size_t{12000}, std::size_t{1300}, std::size_t{60}}) {
        const std::string fitted = encodeSnapshot(s, limit);
        EXPECT_LE(fitted.size(), limit);
        auto decoded = decodeSnapshot(fitted);
        ASSERT_TRUE(decoded) << limit;
        // Kept plus left out must account for all 40 agents.
        EXPECT_EQ(decoded->agents.size() + static_cast<std::size_t>(decoded->leftOut), s.agents.size()) << limit;
        EXPECT_GT(decoded->leftOut, 0) << limit;
        // No agent is left out while a less urgent one is kept, and the kept keep their order.
        bool lessUrgentKept = false;
        // Any agent kept that is not needsYou is a less urgent one.
        for (const auto& agent : decoded->agents) lessUrgentKept |= agent.state != AgentState::needsYou;
        const auto needing = std::count_if(decoded->agents.begin(), decoded->agents.end(),
                                           [](const auto& a) { return a.state == AgentState::needsYou; });
        // Then all ten needsYou agents must have been kept.
        if (lessUrgentKept) {
            EXPECT_EQ(needing, 10) << limit;
        }
        EXPECT_TRUE(std::is_sorted(decoded->agents.begin(), decoded->agents.end(), [](const auto& a, const auto& b) {
            // The number after "claude:" (seven characters) is the original index, so kept agents
            // must stay in snapshot order rather than rank order.
            return std::stoi(a.id.substr(7)) < std::stoi(b.id.substr(7));
        })) << limit;
    }
    // At 60 bytes no agent fits, yet the document still decodes.
    EXPECT_EQ(decodeSnapshot(encodeSnapshot(s, 60))->agents.size(), 0u);
}

TEST(AgentModel, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    AgentSnapshot a = fullAgent();
    a.branch.reset();
    a.currentTool.reset();
    a.lastToolCallAt.reset();
    std::string json = encodeSnapshot({fromUnixSeconds(0), {a}});
    auto parsed = nlohmann::json::parse(json);
    const auto& agent = parsed["agents"][0];
    for (const char* key : {"branch", "currentTool", "lastToolCallAt"}) {
        EXPECT_FALSE(agent.contains(key)) << key;
    }
    // Nine keys remain, the non-optional fields other than folder.
    EXPECT_EQ(agent.size(), 9u);
    auto decoded = decodeSnapshot(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->agents.at(0), a);
}

// Each row edits the JSON of one valid agent; `ok` says whether it still decodes.
struct DecodeCase {
    const char* name;
    void (*edit)(nlohmann::json& agent);
    bool ok;
};

TEST(AgentModel, DecodingIsStrictAboutRequiredKeysTypesAndRawValues) {
    // Integer dates and a known source outside the first two are accepted; a wrong case, unknown
    // names, missing or null required keys, strings for dates or counts, fractional counts, and
    // UINT64_MAX, which no int64 holds, are each rejected.
    const DecodeCase cases[] = {
        {"unchanged", [](nlohmann::json&) {}, true},
        {"null optionals",
         [](nlohmann::json& a) {
             a["branch"] = nullptr;
             a["currentTool"] = nullptr;
             a["lastToolCallAt"] = nullptr;
         },
         true},
        {"unknown key ignored",
         [](nlohmann::json& a) {
             a["extra"] = {1, 2};
         },
         true},
        {"integer date", [](nlohmann::json& a) { a["startedAt"] = 1765540000; }, true},
        {"state in other case", [](nlohmann::json& a) { a["state"] = "NeedsYou"; }, false},
        {"state unknown", [](nlohmann::json& a) { a["state"] = "busy"; }, false},
        {"source unknown", [](nlohmann::json& a) { a["source"] = "cursor"; }, false},
        {"source of a newer tool", [](nlohmann::json& a) { a["source"] = "opencode"; }, true},
        {"missing id", [](nlohmann::json& a) { a.erase("id"); }, false},
        {"missing subagents", [](nlohmann::json& a) { a.erase("subagents"); }, false},
        {"date as string", [](nlohmann::json& a) { a["lastActivity"] = "2026-01-01T00:00:00Z"; }, false},
        {"count as float", [](nlohmann::json& a) { a["totalToolCalls"] = 1.5; }, false},
        {"count too large", [](nlohmann::json& a) { a["subagents"] = UINT64_MAX; }, false},
        {"count as string", [](nlohmann::json& a) { a["recentToolCalls"] = "3"; }, false},
        {"branch as number", [](nlohmann::json& a) { a["branch"] = 7; }, false},
        {"null required", [](nlohmann::json& a) { a["project"] = nullptr; }, false},
        {"agent not object", [](nlohmann::json& a) { a = nlohmann::json::array(); }, false},
    };
    for (const auto& c : cases) {
        // Two agents are encoded and only the second is edited, so a single bad agent rejects the
        // whole document; the document is parsed afresh because each edit changes it.
        auto doc = nlohmann::json::parse(encodeSnapshot({fromUnixSeconds(5), {fullAgent(), fullAgent()}}));
        c.edit(doc["agents"][1]);
        EXPECT_EQ(decodeSnapshot(doc.dump()).has_value(), c.ok) << c.name;
    }
    // Empty text, an array, an empty object, a missing generatedAt, a missing agents, agents as an
    // object and truncated JSON are each rejected.
    for (const char* bad : {"", "[]", "{}", R"({"agents":[]})", R"({"generatedAt":1})",
                            R"({"generatedAt":1,"agents":{}})", "{\"generatedAt\":1,\"agents\":[]"}) {
        EXPECT_FALSE(decodeSnapshot(bad)) << bad;
    }
}

TEST(AgentModel, EqualityAndHashingAreMemberwise) {
    AgentSnapshot a = fullAgent(), b = fullAgent();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<AgentSnapshot>{}(a), std::hash<AgentSnapshot>{}(b));
    // Agents that differ by one second of activity are unequal.
    b.lastActivity = b.lastActivity + Seconds(1);
    EXPECT_NE(a, b);
    b = fullAgent();
    b.branch.reset();
    EXPECT_NE(a, b);
    // Two equal agents built separately hash alike, so the set keeps one.
    std::unordered_set<AgentSnapshot> set{a, fullAgent()};
    EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace zivav
