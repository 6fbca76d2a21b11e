// The messages of the TV link and their JSON form: an object with exactly one
// key, the case name, whose value holds the case's fields. Byte fields are
// standard base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/bytes.hpp"

namespace zivav {

inline constexpr std::int64_t kProtocolVersion = 2;

// DO NOT REORDER these enums or the variant below: message.cpp finds their
// wire names by position.
enum class Mode { pair, resume };
enum class Refusal { unpaired, denied, version, badProof };

std::string_view rawValue(Mode mode);
std::string_view rawValue(Refusal refusal);

struct Hello {
    std::int64_t version = kProtocolVersion;
    Mode mode = Mode::pair;
    std::string tvID;
    std::string tvName;
    Bytes nonce;
    // The agent sources the TV can show; absent for a TV that knows only
    // claude and codex. Names it does not know are kept: the server skips them.
    std::optional<std::vector<std::string>> sources{};
    // The TV can answer the agents' permission requests ("answers": true,
    // written only then): only such a TV, and only where the person turned
    // it on, receives them.
    bool answers = false;
    bool operator==(const Hello&) const = default;
};
struct Welcome {
    std::int64_t version = kProtocolVersion;
    std::string serverID;
    std::string serverName;
    Bytes nonce;
    bool operator==(const Welcome&) const = default;
};
struct Commit {
    std::int64_t version = kProtocolVersion;
    std::string serverID;
    std::string serverName;
    Bytes hash;
    bool operator==(const Commit&) const = default;
};
struct TvKey {
    Bytes publicKey;
    Bytes nonce;
    bool operator==(const TvKey&) const = default;
};
struct MacKey {
    Bytes publicKey;
    Bytes nonce;
    bool operator==(const MacKey&) const = default;
};
struct Paired {
    Bytes sealedSecret;
    bool operator==(const Paired&) const = default;
};
struct Proof {
    Bytes mac;  // unnamed on the wire: "_0"
    bool operator==(const Proof&) const = default;
};
struct Refused {
    Refusal reason = Refusal::denied;  // unnamed on the wire: "_0"
    std::int64_t version = kProtocolVersion;
    // A denial nobody gave: no one could answer on the computer. An extra key
    // ("unanswered": true, written only then), which other TVs ignore.
    bool unanswered = false;
    bool operator==(const Refused&) const = default;
};

using LinkMessage = std::variant<Hello, Welcome, Commit, TvKey, MacKey, Paired, Proof, Refused>;

// A TV's answer to an agent's permission request, bound to the request's id
// and digest; sent sealed (crypto.hpp's sealAnswer) once streaming.
struct TVAnswer {
    std::string id;
    std::string digest;
    bool allow = false;
    bool operator==(const TVAnswer&) const = default;
};
std::string encodeTVAnswer(const TVAnswer& answer);
// Nullopt unless it is exactly an answer: {"answer":{"id","digest","allow"}}.
std::optional<TVAnswer> decodeTVAnswer(std::string_view json);

// Compact JSON text of the message.
std::string encodeMessage(const LinkMessage& message);

struct DecodedMessage {
    std::optional<LinkMessage> message;
    std::string error;  // why it did not decode, when it did not
};

// Strict decoding of bytes from the network: never throws, never crashes.
DecodedMessage decodeMessage(std::string_view json);

}  // namespace zivav
