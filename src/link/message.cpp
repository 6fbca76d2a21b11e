/*
 * Turns link messages into JSON text and back. Each message is an object with one key, the
 * alternative's wire name, whose value holds its fields; binary fields travel as base64 and enums
 * as the strings in fixed tables. encodeMessage dispatches on the variant to an encodeCase
 * overload. decodeMessage rejects deep nesting and bad JSON, requires exactly one known key, then
 * builds the alternative in decodeCase, turning a missing or mistyped field into error text rather
 * than an exception. TV answers use a separate object shape of their own.
 */
#include "link/message.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

#include "model/json_int.hpp"

namespace zivav {
namespace {

using nlohmann::json;

// Wire names, found by position: each table is in the order of its variant or
// enum in message.hpp, and decodeCase's switch follows kCaseNames.
constexpr std::array<std::string_view, 8> kCaseNames = {"hello",  "welcome", "commit", "tvKey",
                                                        "macKey", "paired",  "proof",  "refused"};
// Indexed by the enums' numeric values in both directions, so reordering an enum without its table
// changes the text on the wire.
constexpr std::array<std::string_view, 2> kModeRaw = {"pair", "resume"};
constexpr std::array<std::string_view, 4> kRefusalRaw = {"unpaired", "denied", "version", "badProof"};
// These fail the build when a variant alternative is added, removed or moved without kCaseNames
// following.
static_assert(kCaseNames.size() == std::variant_size_v<LinkMessage>);
static_assert(std::is_same_v<std::variant_alternative_t<0, LinkMessage>, Hello> &&
              std::is_same_v<std::variant_alternative_t<1, LinkMessage>, Welcome> &&
              std::is_same_v<std::variant_alternative_t<2, LinkMessage>, Commit> &&
              std::is_same_v<std::variant_alternative_t<3, LinkMessage>, TvKey> &&
              std::is_same_v<std::variant_alternative_t<4, LinkMessage>, MacKey> &&
              std::is_same_v<std::variant_alternative_t<5, LinkMessage>, Paired> &&
              std::is_same_v<std::variant_alternative_t<6, LinkMessage>, Proof> &&
              std::is_same_v<std::variant_alternative_t<7, LinkMessage>, Refused>);
// Only sizes are checked: an enumerator added after the last one fails these until its raw string
// is added.
static_assert(kModeRaw.size() == static_cast<std::size_t>(Mode::resume) + 1);
static_assert(kRefusalRaw.size() == static_cast<std::size_t>(Refusal::badProof) + 1);
// Messages are two levels deep; anything far deeper is not one, and is refused
// before a parser spends memory on it.
constexpr int kMaxDepth = 16;

// Thrown by the helpers below and caught only in decodeMessage, which returns its text as the
// error.
struct DecodeError {
    std::string text;
};

// Position i in the table becomes enumerator i, so "resume" at index 1 gives Mode::resume; a
// non-string or unknown string throws.
template <typename Enum, std::size_t N>
Enum enumFrom(const std::array<std::string_view, N>& table, const json& value, const char* key) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; ++i) {
            if (table[i] == text) return static_cast<Enum>(i);
        }
    }
    throw DecodeError{std::string("Cannot initialize from invalid raw value for ") + key};
}

// A missing key throws; a present key is returned whatever its type, for the typed helpers to
// check.
const json& field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodeError{std::string("No value associated with key ") + key};
    return *it;
}

std::string stringField(const json& object, const char* key) {
    const json& v = field(object, key);
    if (!v.is_string()) throw DecodeError{std::string("Expected a string for ") + key};
    return v.get<std::string>();
}

// Whatever exactInt64 does not return as a value, such as a string, throws here.
std::int64_t intField(const json& object, const char* key) {
    const json& v = field(object, key);
    if (auto value = exactInt64(v)) return *value;
    throw DecodeError{std::string("Expected an integer for ") + key};
}

// Goes through stringField, so a non-string fails with the string error before any base64 check.
Bytes bytesField(const json& object, const char* key) {
    auto bytes = base64Decode(stringField(object, key));
    if (!bytes) throw DecodeError{std::string("Invalid base64 for ") + key};
    return std::move(*bytes);
}

// Optional, added later: a TV that sends something else than a list of
// strings there is read as naming none.
std::optional<std::vector<std::string>> sourcesField(const json& object) {
    auto it = object.find("sources");
    // Absence and a non-array both mean no list, rather than an error.
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> sources;
    for (const json& name : *it) {
        // One non-string element discards the whole list, not just that element.
        if (!name.is_string()) return std::nullopt;
        sources.push_back(name.get<std::string>());
    }
    return sources;
}

LinkMessage decodeCase(std::size_t index, const json& v) {
    // Every alternative's value must be an object; index comes from decodeMessage and is always
    // below the size of kCaseNames.
    if (!v.is_object()) throw DecodeError{"Expected an object for " + std::string(kCaseNames[index])};
    switch (index) {
        case 0:
            // Fields of a braced list are read left to right, so the first failing field gives the
            // error; answers is true only for a literal true, false when absent or of another
            // type.
            return Hello{intField(v, "version"),
                         enumFrom<Mode>(kModeRaw, field(v, "mode"), "mode"),
                         stringField(v, "tvID"),
                         stringField(v, "tvName"),
                         bytesField(v, "nonce"),
                         sourcesField(v),
                         v.contains("answers") && v["answers"].is_boolean() && v["answers"].get<bool>()};
        case 1:
            return Welcome{intField(v, "version"), stringField(v, "serverID"), stringField(v, "serverName"),
                           bytesField(v, "nonce")};
        case 2:
            return Commit{intField(v, "version"), stringField(v, "serverID"), stringField(v, "serverName"),
                          bytesField(v, "hash")};
        case 3:
            return TvKey{bytesField(v, "publicKey"), bytesField(v, "nonce")};
        case 4:
            return MacKey{bytesField(v, "publicKey"), bytesField(v, "nonce")};
        case 5:
            return Paired{bytesField(v, "sealedSecret")};
        case 6:
            // "_0" holds the single unnamed value of Proof, and of Refused below.
            return Proof{bytesField(v, "_0")};
        default:
            // Index 7, "refused"; unanswered is true only for a literal true.
            return Refused{enumFrom<Refusal>(kRefusalRaw, field(v, "_0"), "_0"), intField(v, "version"),
                           v.contains("unanswered") && v["unanswered"].is_boolean() && v["unanswered"].get<bool>()};
    }
}

// Depth of brackets outside strings, stopping early once past the limit.
bool nestsTooDeep(std::string_view text) {
    // Counts opening brackets outside strings, skipping escaped quotes, and stops at the 17th
    // level; balance is left to the parser.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

json encodeCase(const Hello& m) {
    json hello = {{"version", m.version},
                  {"mode", rawValue(m.mode)},
                  {"tvID", m.tvID},
                  {"tvName", m.tvName},
                  {"nonce", base64Encode(m.nonce)}};
    // Optional fields appear only when set, so absent sources and a false answers leave no key,
    // matching the decoder's defaults.
    if (m.sources) hello["sources"] = *m.sources;
    if (m.answers) hello["answers"] = true;
    return hello;
}
json encodeCase(const Welcome& m) {
    return {{"version", m.version},
            {"serverID", m.serverID},
            {"serverName", m.serverName},
            {"nonce", base64Encode(m.nonce)}};
}
json encodeCase(const Commit& m) {
    return {
        {"version", m.version}, {"serverID", m.serverID}, {"serverName", m.serverName}, {"hash", base64Encode(m.hash)}};
}
json encodeCase(const TvKey& m) {
    return {{"publicKey", base64Encode(m.publicKey)}, {"nonce", base64Encode(m.nonce)}};
}
json encodeCase(const MacKey& m) {
    return {{"publicKey", base64Encode(m.publicKey)}, {"nonce", base64Encode(m.nonce)}};
}
json encodeCase(const Paired& m) {
    return {{"sealedSecret", base64Encode(m.sealedSecret)}};
}
json encodeCase(const Proof& m) {
    return {{"_0", base64Encode(m.mac)}};
}
json encodeCase(const Refused& m) {
    json j = {{"_0", rawValue(m.reason)}, {"version", m.version}};
    // Written only when true, matching the decoder's default of false.
    if (m.unanswered) j["unanswered"] = true;
    return j;
}

}  // namespace

// Inverse of enumFrom: the enumerator's value is its position in the table.
std::string_view rawValue(Mode mode) {
    return kModeRaw[static_cast<std::size_t>(mode)];
}
std::string_view rawValue(Refusal refusal) {
    return kRefusalRaw[static_cast<std::size_t>(refusal)];
}

std::string encodeMessage(const LinkMessage& message) {
    json body = std::visit([](const auto& m) { return encodeCase(m); }, message);
    json outer = json::object();
    // message.index() picks the wire name from the same table that decodeMessage searches.
    outer[std::string(kCaseNames[message.index()])] = std::move(body);
    // Names from the network may hold any bytes; never throw while writing them.
    return outer.dump(-1, ' ', false, json::error_handler_t::replace);
}

DecodedMessage decodeMessage(std::string_view text) {
    // Runs on the raw text, so deeply nested input is refused before the parser allocates
    // anything.
    if (nestsTooDeep(text)) return {std::nullopt, "The data is nested too deeply."};
    // With exceptions off, invalid JSON gives a discarded value instead of throwing.
    json outer = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (outer.is_discarded()) return {std::nullopt, "The data is not valid JSON."};
    if (!outer.is_object()) return {std::nullopt, "Expected to decode a dictionary."};
    std::optional<std::size_t> found;
    std::size_t count = 0;
    // Unknown keys are ignored, but zero or two known keys are refused: {"hello":{…},"x":1}
    // decodes, {"hello":{…},"paired":{…}} does not.
    for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
        if (outer.contains(kCaseNames[i])) {
            found = i;
            ++count;
        }
    }
    if (count != 1) return {std::nullopt, "Invalid number of keys found, expected one."};
    try {
        return {decodeCase(*found, outer.at(std::string(kCaseNames[*found]))), {}};
    } catch (const DecodeError& e) {
        return {std::nullopt, e.text};
    } catch (const json::exception& e) {
        // Catches any library error the typed checks let through, so decoding never throws to the
        // caller.
        return {std::nullopt, e.what()};
    }
}

std::string encodeTVAnswer(const TVAnswer& answer) {
    // Invalid UTF-8 in id or digest is replaced rather than thrown on while writing.
    return json{{"answer", {{"id", answer.id}, {"digest", answer.digest}, {"allow", answer.allow}}}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

std::optional<TVAnswer> decodeTVAnswer(std::string_view text) {
    // With exceptions off, invalid text becomes a discarded value, which then fails is_object.
    const json j = json::parse(text, nullptr, false);
    // Exactly one top-level key, "answer", holding an object; keys inside it besides the three
    // below are ignored.
    if (!j.is_object() || j.size() != 1 || !j.contains("answer") || !j["answer"].is_object()) return std::nullopt;
    const json& a = j["answer"];
    const auto id = a.find("id"), digest = a.find("digest"), allow = a.find("allow");
    if (id == a.end() || digest == a.end() || allow == a.end() || !id->is_string() || !digest->is_string() ||
        !allow->is_boolean()) {
        return std::nullopt;
    }
    return TVAnswer{id->get<std::string>(), digest->get<std::string>(), allow->get<bool>()};
}

}  // namespace zivav
