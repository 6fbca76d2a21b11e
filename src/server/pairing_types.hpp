// The plain records of pairing the front ends show: a request waiting for the
// user, a TV that receives snapshots, a TV paired for good. No network code
// here: widgets include it. Values; any thread.
#pragma once

#include <string>

#include "link/bytes.hpp"
#include "model/time.hpp"

namespace zivav {

// A pairing that waits for the user's decision.
struct PairingRequest {
    std::string id;  // random UUID: the handle of the user's answer
    std::string tvName;
    std::string code;  // the comparison code the TV shows too
    bool operator==(const PairingRequest&) const = default;
};

// A connected TV that receives snapshots.
struct LiveTV {
    std::string id;
    std::string name;
    bool operator==(const LiveTV&) const = default;
};

struct PairedTV {
    std::string id;
    std::string name;
    Bytes secret;
    TimePoint pairedAt;
    // Whether the person lets this TV answer the agents' permission requests.
    bool answers = false;
    bool operator==(const PairedTV&) const = default;
};

}  // namespace zivav
