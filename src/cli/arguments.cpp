/*
 * Turns the command line into one Arguments value or a one-line error. A first argument of hook or
 * focus picks that mode outright. Otherwise one-shot flags are looked for anywhere, in a fixed
 * order, and each returns an Arguments holding only its mode and its own values. Only when none is
 * present does the mode become serve or tray, and the arguments are then walked for options: serve
 * refuses what it does not know, while the tray keeps a line for each unknown argument, naming the
 * nearest known flag by edit distance.
 */
#include "cli/arguments.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zivav {

const char* const kAreriUsage =
    "usage: zivav-areri            the tray application: agents at a glance, streamed to paired TVs\n"
    "       zivav-areri --once     print the agents once, as a table, and exit\n"
    "       zivav-areri --serve    the same without a desktop: pairing and permission requests are asked on this "
    "terminal\n"
    "       zivav-areri --tvs      list the paired TVs (which answer, and which are connected when a server runs)\n"
    "       zivav-areri --forget NAME-OR-ID   forget a paired TV\n"
    "       zivav-areri --approve  answer the pairing and permission requests of the running server on this terminal\n"
    "       zivav-areri --requests list the agents' permission requests that wait (one line each, its id first)\n"
    "       zivav-areri --allow ID | --deny ID [MESSAGE]   answer one of them\n"
    "       zivav-areri --tv-answers NAME-OR-ID on|off   let a paired TV answer them, or not (off at first)\n"
    "       zivav-areri focus PROJECT-OR-ID   bring the agent's terminal (tmux pane, window) to the front\n"
    "       zivav-areri hook TOOL [EVENT]   record an event of an agent tool, or ask for its permission prompt (run by "
    "the tool)\n"
    "       zivav-areri hook --print TOOL   print what to add to that tool's settings to run it\n"
    "options: --port N (47474), --listen ADDRESS (every address; '' again for every one), --on-needs-you COMMAND (tray "
    "and --serve: run with /bin/sh -c each time an\n"
    "         agent starts needing you, with ZIVAV_PROJECT, ZIVAV_SOURCE, ZIVAV_BRANCH, ZIVAV_TOOL, ZIVAV_REASON\n"
    "         and ZIVAV_AGENT_ID set), --help, --version\n";

namespace {

// The flags a suggestion may name; an argument is also compared with each name stripped of its
// leading dashes.
constexpr std::string_view kKnown[] = {"--listen",  "--once", "--serve",        "--tvs",   "--forget",
                                       "--approve", "--port", "--on-needs-you", "--help",  "--version",
                                       "focus",     "hook",   "--requests",     "--allow", "--deny"};

// Edits (insert, delete, replace) from one to the other.
std::size_t distance(std::string_view a, std::string_view b) {
    // Only one row of the edit table is kept. Before the inner loop, row holds the previous row,
    // and diagonal carries that row's value one column to the left, which the update has already
    // overwritten. For example "--onse" against "--once" ends at 1, one replacement.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string ignoring(std::string_view argument) {
    // Arguments of any size come from anywhere: only a short one is worth a suggestion.
    std::string line = "ignoring '" + std::string(argument.substr(0, 64)) + (argument.size() > 64 ? "…'" : "'");
    std::string_view nearest;
    std::size_t best = 4;  // further than this is no typo
    for (std::string_view known : kKnown) {
        const std::string_view bare = known.substr(known.find_first_not_of('-'));
        // Both forms count, so "serve" is 0 from the bare "serve" though 2 from "--serve", and the
        // suggestion still names the flag with its dashes.
        const std::size_t d = std::min(distance(argument.substr(0, 64), known), distance(argument.substr(0, 64), bare));
        // The comparison is strict, so on a tie the flag earlier in kKnown is kept; since best
        // starts at 4, only distances of 3 or less produce a suggestion.
        if (d < best) best = d, nearest = known;
    }
    if (!nearest.empty()) line += "; did you mean " + std::string(nearest) + "?";
    return line;
}

// Every other field keeps its default, so values given alongside a one-shot mode, such as --port,
// are dropped.
Arguments only(RunMode mode) {
    Arguments arguments;
    arguments.mode = mode;
    return arguments;
}
}  // namespace

std::variant<Arguments, std::string> parseArguments(int argc, const char* const* argv) {
    // Skips the program's name in argv[0]; with argc 0 the range is empty.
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
        // Exactly one non-empty name is accepted: "focus shop api" is refused rather than joined.
        if (args.size() != 2 || args[1].empty()) return std::string("focus needs one project name or agent id");
        Arguments focus = only(RunMode::focus);
        focus.agent = args[1];
        return focus;
    }
    // "--once" anywhere is the one-shot report, whatever else is given:
    // scripts rely on it printing the table and nothing else.
    if (has("--once")) return only(RunMode::once);
    // From here each flag wins over those checked after it, so "--serve --help" gives help and
    // "--help --once" gives once.
    if (has("--help") || has("-h")) return only(RunMode::help);
    if (has("--version")) return only(RunMode::version);
    if (has("--tvs")) return only(RunMode::tvs);
    if (has("--approve")) return only(RunMode::approve);
    if (has("--requests")) return only(RunMode::requests);
    if (auto it = std::find(args.begin(), args.end(), "--tv-answers"); it != args.end()) {
        // Two arguments must follow the flag, the TV and then exactly on or off; anything else,
        // such as yes, is refused.
        if (args.end() - it < 3 || it[1].empty() || (it[2] != "on" && it[2] != "off")) {
            return std::string("--tv-answers needs the name or id of a paired TV, then on or off");
        }
        Arguments answers = only(RunMode::tvAnswers);
        answers.tv = it[1];
        answers.on = it[2] == "on";
        return answers;
    }
    // --allow is looked for first, so when both flags appear allow wins; the loop returns on the
    // first flag it finds.
    for (const auto& [flag, mode] : {std::pair{"--allow", RunMode::allow}, std::pair{"--deny", RunMode::deny}}) {
        auto it = std::find(args.begin(), args.end(), flag);
        if (it == args.end()) continue;
        if (it + 1 == args.end() || it[1].empty()) return std::string(flag) + " needs the id of a permission request";
        Arguments answer = only(mode);
        answer.request = it[1];
        // Only a denial takes a message, the argument after the id; for --allow that argument is
        // ignored, as is anything after a denial's message.
        if (mode == RunMode::deny && it + 2 != args.end()) answer.message = it[2];
        return answer;
    }
    if (auto it = std::find(args.begin(), args.end(), "--forget"); it != args.end()) {
        if (it + 1 == args.end() || it[1].empty()) return std::string("--forget needs the name or id of a paired TV");
        Arguments forget = only(RunMode::forget);
        forget.tv = it[1];
        return forget;
    }
    parsed.mode = has("--serve") ? RunMode::serve : RunMode::tray;
    // Each option consumes the argument after it through ++i, so a value is never read as an
    // option itself: an --on-needs-you command that contains --serve stays one argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port") {
            if (i + 1 == args.size()) return std::string("--port needs a number from 1 to 65535");
            const std::string_view text = args[++i];
            // Anything outside 1 to 65535, such as "0", "70000" or "12x" in the tests, yields the
            // message that quotes the text.
            const auto port = numberIn(text, 1, 65535);
            if (!port) return "--port needs a number from 1 to 65535, not \"" + std::string(text) + "\"";
            parsed.port = static_cast<std::uint16_t>(*port);
        } else if (args[i] == "--listen") {
            if (i + 1 == args.size()) return std::string("--listen needs an IP address of this computer ('' for all)");
            // An empty value is stored as "" rather than nullopt, which the header gives as every
            // address.
            parsed.listen = std::string(args[++i]);
        } else if (args[i] == "--on-needs-you") {
            if (i + 1 == args.size()) return std::string("--on-needs-you needs a command ('' for none)");
            parsed.onNeedsYou = std::string(args[++i]);
        } else if (args[i] != "--serve" && parsed.mode == RunMode::serve) {
            return "unknown argument \"" + std::string(args[i]) + "\" (see --help)";
        } else if (args[i] != "--serve") {
            parsed.ignored.push_back(ignoring(args[i]));
        }
    }
    return parsed;
}

}  // namespace zivav
