/*
 * Tests the link messages' JSON through encodeMessage/decodeMessage and
 * encodeTVAnswer/decodeTVAnswer. Every case must survive a round trip, and the exact wire shapes
 * and case names are pinned by parsing both sides with nlohmann::json, so key order and spacing do
 * not matter. A table of malformed, mistyped, deeply nested and oversized inputs checks that
 * decoding accepts only what it should and always reports an error when it refuses. The name tests
 * matter because the wire names are found by position in the enums and the variant.
 */
#include "link/message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zivav {
namespace {

// One value per variant alternative, plus Hello with sources and answers and Refused with
// unanswered, so keys written only when set still decode back to equal values.
TEST(LinkMessage, EveryCaseRoundTrips) {
    const std::vector<LinkMessage> messages = {
        Hello{2, Mode::resume, "tv-1", "Living Room", bytesOf("nonce")},
        Hello{2, Mode::resume, "tv-1", "Den", bytesOf("nonce"), std::vector<std::string>{"claude"}, true},
        Welcome{2, "srv", "Ana's Mac", Bytes(16, 1)},
        Commit{2, "srv", "Ana's Mac", Bytes(32, 2)},
        TvKey{Bytes(32, 3), {}},
        MacKey{Bytes(32, 4), Bytes(16, 5)},
        Paired{Bytes(60, 6)},
        Proof{Bytes(32, 7)},
        Refused{Refusal::badProof, 2},
        Refused{Refusal::denied, 2, true},
    };
    for (const auto& m : messages) {
        const std::string json = encodeMessage(m);
        auto decoded = decodeMessage(json);
        // ASSERT, not EXPECT: the next line dereferences the message, and the decoder's error text
        // is printed to show why it failed.
        ASSERT_TRUE(decoded.message) << json << ": " << decoded.error;
        EXPECT_EQ(*decoded.message, m) << json;
    }
}

// Parsed JSON is compared rather than text, fixing names, base64 and the unnamed "_0" keys while
// leaving order free; bytesOf("abc") must appear as "YWJj".
TEST(LinkMessage, WireShapes) {
    EXPECT_EQ(nlohmann::json::parse(encodeMessage(Proof{bytesOf("abc")})),
              nlohmann::json::parse(R"({"proof":{"_0":"YWJj"}})"));
    EXPECT_EQ(nlohmann::json::parse(encodeMessage(Refused{Refusal::badProof, 2})),
              nlohmann::json::parse(R"({"refused":{"_0":"badProof","version":2}})"));
    // Nobody answered: one key more, which a TV that does not know it ignores.
    EXPECT_EQ(nlohmann::json::parse(encodeMessage(Refused{Refusal::denied, 2, true})),
              nlohmann::json::parse(R"({"refused":{"_0":"denied","version":2,"unanswered":true}})"));
    // An empty nonce is written as an empty string, and a Hello without sources and with answers
    // false writes neither key.
    EXPECT_EQ(nlohmann::json::parse(encodeMessage(Hello{2, Mode::pair, "id", "TV", {}})),
              nlohmann::json::parse(R"({"hello":{"version":2,"mode":"pair","tvID":"id","tvName":"TV","nonce":""}})"));
}

// A TV's answer: exactly its three fields, or nothing.
TEST(LinkMessage, ATVAnswerIsStrict) {
    const TVAnswer answer{"k3m9xq2a", std::string(64, 'a'), true};
    // Round trip first, then the exact shape, where allow is written even when false.
    EXPECT_EQ(decodeTVAnswer(encodeTVAnswer(answer)), answer);
    EXPECT_EQ(nlohmann::json::parse(encodeTVAnswer({"i", "d", false})),
              nlohmann::json::parse(R"({"answer":{"id":"i","digest":"d","allow":false}})"));
    // Each must give nullopt: a non-boolean allow, a missing digest, a numeric id, an extra
    // top-level key, a non-object, unparsable text and another case name. Unlike decodeMessage, an
    // extra outer key is refused here.
    for (const char* wrong :
         {R"({"answer":{"id":"i","digest":"d","allow":"yes"}})", R"({"answer":{"id":"i","allow":true}})",
          R"({"answer":{"id":1,"digest":"d","allow":true}})",
          R"({"answer":{"id":"i","digest":"d","allow":true},"more":1})", R"([])", "not json", R"({"hello":{}})"}) {
        EXPECT_EQ(decodeTVAnswer(wrong), std::nullopt) << wrong;
    }
}

// Every name the wire knows, each against the value it stands for: the tables
// that hold them are found by position.
TEST(LinkMessage, EveryWireName) {
    // A reorder of the variant or of its name table shows up here as a mismatched key.
    const std::pair<LinkMessage, const char*> cases[] = {
        {Hello{2, Mode::pair, "id", "TV", {}}, "hello"},
        {Welcome{2, "s", "n", {}}, "welcome"},
        {Commit{2, "s", "n", {}}, "commit"},
        {TvKey{{}, {}}, "tvKey"},
        {MacKey{{}, {}}, "macKey"},
        {Paired{{}}, "paired"},
        {Proof{{}}, "proof"},
        {Refused{Refusal::denied, 2}, "refused"},
    };
    for (const auto& [message, name] : cases) {
        const auto json = nlohmann::json::parse(encodeMessage(message));
        // ASSERT keeps begin() from being read when the object does not hold exactly one key.
        ASSERT_EQ(json.size(), 1U);
        EXPECT_EQ(json.begin().key(), name);
    }
    // Mode and Refusal names are also found by position, so each value is checked through the
    // field that carries it.
    for (const auto& [mode, name] : {std::pair{Mode::pair, "pair"}, std::pair{Mode::resume, "resume"}}) {
        EXPECT_EQ(nlohmann::json::parse(encodeMessage(Hello{2, mode, "id", "TV", {}}))["hello"]["mode"], name);
    }
    const std::pair<Refusal, const char*> refusals[] = {{Refusal::unpaired, "unpaired"},
                                                        {Refusal::denied, "denied"},
                                                        {Refusal::version, "version"},
                                                        {Refusal::badProof, "badProof"}};
    for (const auto& [refusal, name] : refusals) {
        EXPECT_EQ(nlohmann::json::parse(encodeMessage(Refused{refusal, 2}))["refused"]["_0"], name);
    }
}

// Each case states whether decodeMessage must succeed. Unknown keys inside or outside the case and
// a repeated key are accepted; a second case key, wrong types, null, non-integer or out-of-range
// versions, bad base64, unknown names, invalid UTF-8 and deep nesting are refused.
TEST(LinkMessage, DecodingIsStrict) {
    // A valid Hello body without braces, so cases can wrap it with extra, repeated or second keys.
    const std::string hello = R"("hello":{"version":2,"mode":"pair","tvID":"id","tvName":"TV","nonce":"AAAA"})";
    struct Case {
        const char* name;
        std::string json;
        bool ok;
    };
    // The nesting limit counts inside a case too: fifty levels of arrays are refused, brackets
    // inside a string are not counted, and a 3,000,000-character string, a multiple of four and so
    // valid base64, is accepted by size alone.
    const Case cases[] = {
        {"plain", "{" + hello + "}", true},
        {"extra outer key ignored", "{" + hello + R"(,"other":1})", true},
        {"extra inner key ignored", R"({"tvKey":{"publicKey":"AAAA","nonce":"","x":[1]}})", true},
        {"duplicate key", "{" + hello + "," + hello + "}", true},
        {"two cases", "{" + hello + R"(,"welcome":{}})", false},
        {"no case", R"({"hi":{}})", false},
        {"empty object", "{}", false},
        {"mode in capitals", R"({"hello":{"version":2,"mode":"Pair","tvID":"id","tvName":"TV","nonce":""}})", false},
        {"missing field", R"({"hello":{"version":2,"mode":"pair","tvID":"id","nonce":""}})", false},
        {"null field", R"({"hello":{"version":2,"mode":"pair","tvID":null,"tvName":"TV","nonce":""}})", false},
        {"version as string", R"({"hello":{"version":"2","mode":"pair","tvID":"id","tvName":"TV","nonce":""}})", false},
        {"version as float", R"({"hello":{"version":2.5,"mode":"pair","tvID":"id","tvName":"TV","nonce":""}})", false},
        {"version too large",
         R"({"hello":{"version":18446744073709551615,"mode":"pair","tvID":"id","tvName":"TV","nonce":""}})", false},
        {"bad base64", R"({"proof":{"_0":"abc"}})", false},
        {"base64 bad char", R"({"proof":{"_0":"ab!="}})", false},
        {"base64 inner padding", R"({"proof":{"_0":"a=bc"}})", false},
        {"base64 line break", R"({"proof":{"_0":"YWJj\nYWJj"}})", false},
        {"reason unknown", R"({"refused":{"_0":"nope","version":2}})", false},
        {"case not object", R"({"proof":"YWJj"})", false},
        {"not an object", "[1]", false},
        {"empty", "", false},
        {"truncated", R"({"proof":{"_0":"YWJj")", false},
        {"invalid utf-8",
         "{\"hello\":{\"version\":2,\"mode\":\"pair\",\"tvID\":\"\xff\",\"tvName\":\"TV\",\"nonce\":\"\"}}", false},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false},
        {"deep in a case", R"({"proof":{"_0":"YWJj","x":)" + std::string(50, '[') + std::string(50, ']') + "}}", false},
        {"brackets in strings do not count", R"({"proof":{"_0":"YWJj","x":")" + std::string(100, '[') + "\"}}", true},
        {"huge string", R"({"proof":{"_0":")" + std::string(3000000, 'A') + "\"}}", true},
    };
    for (const auto& c : cases) {
        auto decoded = decodeMessage(c.json);
        // Success and an empty error must agree, so a refusal always says why.
        EXPECT_EQ(decoded.message.has_value(), c.ok) << c.name << ": " << decoded.error;
        EXPECT_EQ(decoded.error.empty(), c.ok) << c.name;
    }
    // Two case keys and none at all give the same error text.
    EXPECT_EQ(decodeMessage("{" + hello + R"(,"welcome":{}})").error, "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeMessage("{}").error, "Invalid number of keys found, expected one.");
}

}  // namespace
}  // namespace zivav
