// Test support: a home with three agents in the shapes the real tools write,
// for the tests that run the real programs: "shop" (Claude Code, asking a
// question: needsYou), "api" (Claude Code, turn over: waiting) and "worker"
// (Codex, running a shell call: working).
#pragma once

#include "model/time.hpp"
#include "support/temp_home.hpp"

namespace zivav::testing {

void writeThreeAgents(const TempHome& home, TimePoint now);

}  // namespace zivav::testing
