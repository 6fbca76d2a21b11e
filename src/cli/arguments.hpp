// What the command line of zivav-areri asks for. The tray application ignores
// arguments it does not know (desktops pass their own); --serve, a program
// for terminals and services, refuses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/service.hpp"
#include "model/command_line.hpp"

namespace zivav {

enum class RunMode {
    tray,
    once,
    serve,
    help,
    version,
    tvs,
    forget,
    approve,
    hook,
    focus,
    requests,
    allow,
    deny,
    tvAnswers
};

struct Arguments {
    RunMode mode = RunMode::tray;
    std::uint16_t port = kDefaultPort;
    std::string tv;     // for --forget and --tv-answers: a name or an id
    bool on = false;    // for --tv-answers
    std::string agent;  // for focus: a project or an agent's id
    // For --allow and --deny: the permission request's id (or its start), and a denial's message.
    std::string request;
    std::string message;
    // --listen ADDRESS (tray and --serve): the one address for the TV port; ""
    // every address (the tray keeps it as a preference).
    std::optional<std::string> listen;
    // --on-needs-you COMMAND (tray and --serve): run once per needs-you
    // episode; "" clears the tray's saved one.
    std::optional<std::string> onNeedsYou;
    // hook: what follows "hook" (the tool, the event, what the tool appends).
    std::vector<std::string> hookArguments;
    // The tray's: what it does not know, each with the nearest it knows
    // ("ignoring 'serve'; did you mean --serve?"), for standard error.
    std::vector<std::string> ignored;
};

// The arguments, or what is wrong with them (one line, for standard error).
std::variant<Arguments, std::string> parseArguments(int argc, const char* const* argv);

extern const char* const kAreriUsage;

}  // namespace zivav
