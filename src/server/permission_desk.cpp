/*
 * Holds the permission requests that agents' hooks raise and settles each one once. ask records an
 * open entry with a short random id and a digest of what was asked. The request then ends in one
 * of three ways: answer (the id and digest must match), hookGone when the hook's connection
 * closes, or follow when the agent has left the needs-you state. Every ending goes through end,
 * which hands out the entry's deliver callback only once. Ended entries stay listed for kShowEnded
 * and stay in memory up to kMaxEnded, so a late answer is recognised as late.
 */
#include "server/permission_desk.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "link/crypto.hpp"

namespace zivav {
namespace {

// Answered or gone requests kept so that a late answer is told it is late.
constexpr std::size_t kMaxEnded = 256;
// An id is typed at a terminal: letters and digits that are not mistaken for one another.
constexpr std::string_view kIdAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr std::size_t kIdLength = 8;  // 31^8: about 2^40

// Maps each of 8 random bytes to a letter by remainder: byte 40 gives 40 % 31 = 9, the letter k.
// Returns nullopt if random bytes cannot be had.
std::optional<std::string> randomID() {
    auto random = randomBytes(kIdLength);
    if (!random) return std::nullopt;
    std::string id;
    for (std::uint8_t byte : *random) id += kIdAlphabet[byte % kIdAlphabet.size()];
    return id;
}

// Writes an 8-byte big-endian length before each field, so fields cannot run together: (ab, c) and
// (a, bc) hash differently. A size of 3 is written as seven zero bytes followed by 3.
void appendField(Bytes& out, std::string_view field) {
    const std::uint64_t size = field.size();
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

// Hashes source, session, folder, tool name and input with SHA-256 and writes the result as 64
// lowercase hex digits.
std::string permissionDigest(AgentSource source, std::string_view session, std::string_view folder,
                             std::string_view toolName, std::string_view input) {
    Bytes fields;
    for (std::string_view field : {rawValue(source), session, folder, toolName, input}) appendField(fields, field);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : sha256(fields)) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

std::optional<PermissionRequest> PermissionDesk::ask(const PermissionAsk& ask, const AgentSnapshot* agent,
                                                     TimePoint now, Deliver deliver) {
    const auto open = std::count_if(entries_.begin(), entries_.end(),
                                    [](const Entry& e) { return e.request.end == PermissionRequest::End::open; });
    // When the desk is full, no request is made, and the caller gets nullopt.
    if (static_cast<std::size_t>(open) >= kMaxOpen) return std::nullopt;
    auto id = randomID();
    // An id already in use, whether open or ended, also gives nullopt instead of a second try.
    if (!id || find(*id) != nullptr) return std::nullopt;
    PermissionRequest request;
    request.id = std::move(*id);
    request.digest = permissionDigest(ask.source, ask.session, ask.folder, ask.toolName, ask.input);
    request.source = ask.source;
    request.session = ask.session;
    request.folder = ask.folder;
    // When the agent's snapshot is given, it supplies project and branch. Otherwise the ask's own
    // project is used and the branch is left at its default.
    request.project = agent ? agent->project : ask.project;
    if (agent) request.branch = agent->branch;
    request.agentID = agentKey(ask.source, ask.session);
    request.toolName = ask.toolName;
    request.command = ask.command;
    request.description = ask.description;
    request.askedAt = now;
    // Only requests that wait get a deadline, and follow watches only those without one.
    if (ask.wait) request.deadline = now + *ask.wait;
    entries_.push_back({request, std::move(deliver), {}, false});
    return request;
}

// exchange leaves a null deliver behind, so a later end of the same entry returns nothing to call.
PermissionDesk::Deliver PermissionDesk::end(Entry& entry, PermissionRequest::End how, TimePoint now) {
    entry.request.end = how;
    entry.endedAt = now;
    return std::exchange(entry.deliver, nullptr);
}

// The hook is gone, so its callback is dropped without being called.
void PermissionDesk::hookGone(const std::string& id, bool timeUp, TimePoint now) {
    for (Entry& entry : entries_) {
        if (entry.request.id != id || entry.request.end != PermissionRequest::End::open) continue;
        end(entry, timeUp ? PermissionRequest::End::timeUp : PermissionRequest::End::atTerminal, now);
    }
    forgetOldEnded();
}

PermissionDesk::Outcome PermissionDesk::answer(const std::string& id, const std::string& digest,
                                               const PermissionDecision& decision, TimePoint now) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.request.id == id; });
    if (it == entries_.end()) return Outcome::unknown;
    // The digest is checked before the state, so a wrong answer reports mismatched even for a
    // request that has already ended.
    if (it->request.digest != digest) return Outcome::mismatched;
    if (it->request.end != PermissionRequest::End::open) return Outcome::late;
    // Ended first: the hook's reply may end its connection, which calls hookGone.
    if (const Deliver deliver = end(*it, PermissionRequest::End::answered, now)) deliver(decision);
    forgetOldEnded();
    return Outcome::taken;
}

bool PermissionDesk::follow(const std::vector<AgentSnapshot>& agents, TimePoint now) {
    bool ended = false;
    for (Entry& entry : entries_) {
        if (entry.request.end != PermissionRequest::End::open || entry.request.deadline) continue;
        auto agent = std::find_if(agents.begin(), agents.end(),
                                  [&](const AgentSnapshot& a) { return a.id == entry.request.agentID; });
        const bool needsYou = agent != agents.end() && agent->state == AgentState::needsYou;
        if (needsYou) entry.sawNeedsYou = true;
        if (needsYou || !entry.sawNeedsYou) continue;
        // Ends the request once the agent was seen needing you and now is not, or has vanished.
        // With the states needsYou, needsYou, working, it ends on the third call. The hook is
        // given nullopt.
        if (const Deliver deliver = end(entry, PermissionRequest::End::atTerminal, now)) deliver(std::nullopt);
        ended = true;
    }
    if (ended) forgetOldEnded();
    return ended;
}

// Erases ended entries from the front, earliest asked first, until kMaxEnded remain, skipping open
// ones. With 258 ended entries, the first two go.
void PermissionDesk::forgetOldEnded() {
    auto ended = std::count_if(entries_.begin(), entries_.end(),
                               [](const Entry& e) { return e.request.end != PermissionRequest::End::open; });
    for (auto it = entries_.begin(); static_cast<std::size_t>(ended) > kMaxEnded && it != entries_.end();) {
        if (it->request.end == PermissionRequest::End::open) {
            ++it;
        } else {
            it = entries_.erase(it);
            --ended;
        }
    }
}

// Shows open requests plus those that ended less than kShowEnded ago.
std::vector<PermissionRequest> PermissionDesk::current(TimePoint now) const {
    std::vector<PermissionRequest> shown;
    for (const Entry& entry : entries_) {
        if (entry.request.end == PermissionRequest::End::open || now - entry.endedAt < kShowEnded) {
            shown.push_back(entry.request);
        }
    }
    return shown;
}

const PermissionRequest* PermissionDesk::find(const std::string& id) const {
    for (const Entry& entry : entries_) {
        if (entry.request.id == id) return &entry.request;
    }
    return nullptr;
}

std::string_view outcomeText(PermissionDesk::Outcome outcome) {
    switch (outcome) {
        case PermissionDesk::Outcome::taken:
            return "answered";
        case PermissionDesk::Outcome::unknown:
            return "no such request";
        case PermissionDesk::Outcome::mismatched:
            return "the answer does not match what was asked";
        case PermissionDesk::Outcome::late:
            return "too late: it was already answered, or the terminal took it";
        case PermissionDesk::Outcome::notAllowed:
            return "answers from this TV are turned off";
    }
    // Reached only for a value outside the enum.
    return "";
}

}  // namespace zivav
