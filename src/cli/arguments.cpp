#include "cli/arguments.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zivav {

const char* const kAreriUsage =
    "usage: zivav-areri            the tray application: agents at a glance, streamed to paired TVs\n"
    "       zivav-areri --once     print the agents once, as a table, and exit\n"
    "       zivav-areri --serve    the same without a desktop: pairing requests are asked on this terminal\n"
    "       zivav-areri --tvs      list the paired TVs (and which are connected, when a server runs)\n"
    "       zivav-areri --forget NAME-OR-ID   forget a paired TV\n"
    "       zivav-areri --approve  answer the pairing requests of the running server on this terminal\n"
    "       zivav-areri focus PROJECT-OR-ID   bring the agent's terminal (tmux pane, window) to the front\n"
    "       zivav-areri hook TOOL [EVENT]   record an event of Gemini CLI, Codex or Copilot CLI (run by the tool)\n"
    "       zivav-areri hook --print TOOL   print what to add to that tool's settings to run it\n"
    "options: --port N (47474), --on-needs-you COMMAND (tray and --serve: run with /bin/sh -c each time an\n"
    "         agent starts needing you, with ZIVAV_PROJECT, ZIVAV_SOURCE, ZIVAV_BRANCH, ZIVAV_TOOL, ZIVAV_REASON\n"
    "         and ZIVAV_AGENT_ID set), --help, --version\n";

namespace {
Arguments only(RunMode mode) {
    Arguments arguments;
    arguments.mode = mode;
    return arguments;
}
}  // namespace

std::variant<Arguments, std::string> parseArguments(int argc, const char* const* argv) {
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    auto has = [&](std::string_view wanted) { return std::find(args.begin(), args.end(), wanted) != args.end(); };
    Arguments parsed;
    // A hook runs inside another tool, which passes what it likes after the
    // tool's name: nothing there selects another mode.
    if (!args.empty() && args[0] == "hook") {
        Arguments hook = only(RunMode::hook);
        hook.hookArguments.assign(args.begin() + 1, args.end());
        return hook;
    }
    if (!args.empty() && args[0] == "focus") {
        if (args.size() != 2 || args[1].empty()) return std::string("focus needs one project name or agent id");
        Arguments focus = only(RunMode::focus);
        focus.agent = args[1];
        return focus;
    }
    // "--once" anywhere is the one-shot report, whatever else is given:
    // scripts rely on it printing the table and nothing else.
    if (has("--once")) return only(RunMode::once);
    if (has("--help") || has("-h")) return only(RunMode::help);
    if (has("--version")) return only(RunMode::version);
    if (has("--tvs")) return only(RunMode::tvs);
    if (has("--approve")) return only(RunMode::approve);
    if (auto it = std::find(args.begin(), args.end(), "--forget"); it != args.end()) {
        if (it + 1 == args.end() || it[1].empty()) return std::string("--forget needs the name or id of a paired TV");
        Arguments forget = only(RunMode::forget);
        forget.tv = it[1];
        return forget;
    }
    parsed.mode = has("--serve") ? RunMode::serve : RunMode::tray;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port") {
            if (i + 1 == args.size()) return std::string("--port needs a number from 1 to 65535");
            const std::string_view text = args[++i];
            const auto port = numberIn(text, 1, 65535);
            if (!port) return "--port needs a number from 1 to 65535, not \"" + std::string(text) + "\"";
            parsed.port = static_cast<std::uint16_t>(*port);
        } else if (args[i] == "--on-needs-you") {
            if (i + 1 == args.size() || args[i + 1].empty()) return std::string("--on-needs-you needs a command");
            parsed.onNeedsYou = std::string(args[++i]);
        } else if (parsed.mode == RunMode::serve && args[i] != "--serve") {
            return "unknown argument \"" + std::string(args[i]) + "\" (see --help)";
        }
    }
    return parsed;
}

}  // namespace zivav
