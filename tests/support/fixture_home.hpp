// Test support: a home with three agents in the shapes the real tools write,
// for the tests that run the real programs: "shop" (Claude Code, asking a
// question: needsYou), "api" (Claude Code, turn over: waiting) and "worker"
// (Codex, running a shell call: working).
#pragma once

#include <string>

#include "model/time.hpp"
#include "support/temp_home.hpp"

namespace zivav::testing {

// `prefix` goes before each project's name, for homes that must differ.
void writeThreeAgents(const TempHome& home, TimePoint now, const std::string& prefix = "");

}  // namespace zivav::testing
