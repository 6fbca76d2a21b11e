// Why an agent needs the user, by one rule for the scanner that sets the
// state, the notifications that put it in words and the board that shows it:
// the tools that ask the user, and how long a call may wait before it is
// taken for a prompt on the agent's screen. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "model/agent.hpp"

namespace zivav {

// A call pending this long after the agent's latest call, and reporting no
// progress, waits on the user.
inline constexpr double kStuckToolCall = 300;

enum class NeedsYouWhy {
    question,    // a tool that asks the user something
    plan,        // a plan to approve
    stuckCall,   // a call that has waited kStuckToolCall
    permission,  // anything else: a prompt on the agent's screen
};

// What a call of `tool` asks of the user at once (question or plan); nothing
// for a tool that asks nothing by itself.
std::optional<NeedsYouWhy> toolAsksUser(std::string_view tool);

// Whether a call whose agent made its latest call `waitedSeconds` ago is stuck.
constexpr bool callIsStuck(double waitedSeconds) {
    return waitedSeconds > kStuckToolCall;
}

// How long an agent record's current call has waited: since its latest call,
// else since its last activity.
double toolWaited(const AgentSnapshot& agent, TimePoint now);

// Why an agent in needsYou waits, from its record alone (a TV has no more).
NeedsYouWhy needsYouWhy(const AgentSnapshot& agent, TimePoint now);

// What it waits for in words ("asks a question", "wants a plan approved",
// "asks for permission"), the same on the desk and on the board; a stuck
// call each says its own way, so "" for it.
std::string_view needsYouWords(NeedsYouWhy why);

}  // namespace zivav
