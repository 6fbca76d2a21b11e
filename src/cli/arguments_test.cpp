/*
 * Checks parseArguments through table-driven cases: which mode wins when flags are mixed, the
 * exact error line for each malformed option, the values carried by --allow, --deny and
 * --tv-answers, that an --on-needs-you command stays one argument, and which unknown tray
 * arguments are noted with which suggestion. The parse helper supplies the program name, so each
 * case lists only what follows it.
 */
#include "cli/arguments.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zivav {
namespace {

std::variant<Arguments, std::string> parse(std::vector<const char*> args) {
    // parseArguments skips argv[0], so without this name the first argument of each case would be
    // lost.
    args.insert(args.begin(), "zivav-areri");
    return parseArguments(static_cast<int>(args.size()), args.data());
}

TEST(Arguments, ModesAndPorts) {
    struct Case {
        std::vector<const char*> args;
        RunMode mode;
        std::uint16_t port;
    };
    // Mixed flags show the precedence: --once beats --help and --version even after a bad "--port
    // x", and in "--serve --port --once" the missing port number is never checked because --once
    // returns first.
    const Case cases[] = {
        {{}, RunMode::tray, 47474},
        {{"-psn_0_12345", "--port", "5000"}, RunMode::tray, 5000},  // what a desktop may add is ignored
        {{"--serve"}, RunMode::serve, 47474},
        {{"--port", "65535", "--serve"}, RunMode::serve, 65535},
        {{"--once", "--whatever"}, RunMode::once, 47474},
        {{"--help", "--once"}, RunMode::once, 47474},
        {{"--once", "--version", "--port", "x"}, RunMode::once, 47474},
        {{"--serve", "--port", "--once"}, RunMode::once, 47474},
        {{"--serve", "--help"}, RunMode::help, 47474},
        {{"-h"}, RunMode::help, 47474},
        {{"--version", "--port", "x"}, RunMode::version, 47474},
    };
    // port stays 47474 whenever a one-shot mode returns, since those modes keep only their mode.
    for (const auto& c : cases) {
        auto got = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Arguments>(got)) << std::get<std::string>(got);
        EXPECT_EQ(std::get<Arguments>(got).mode, c.mode);
        EXPECT_EQ(std::get<Arguments>(got).port, c.port);
    }
}

TEST(Arguments, MalformedOnesAreNamed) {
    // Each expected error is the whole line, so any change of wording must be made here too;
    // "--port 70000" fails in tray mode as well, because a bad value is an error in either mode.
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{"--serve", "--port"}, "--port needs a number from 1 to 65535"},
        {{"--serve", "--port", "0"}, "--port needs a number from 1 to 65535, not \"0\""},
        {{"--port", "70000"}, "--port needs a number from 1 to 65535, not \"70000\""},
        {{"--serve", "--port", "12x"}, "--port needs a number from 1 to 65535, not \"12x\""},
        {{"--serve", "--verbose"}, "unknown argument \"--verbose\" (see --help)"},
        {{"--serve", "--on-needs-you"}, "--on-needs-you needs a command ('' for none)"},
        {{"focus"}, "focus needs one project name or agent id"},
        {{"focus", "shop", "api"}, "focus needs one project name or agent id"},
        {{"--allow"}, "--allow needs the id of a permission request"},
        {{"--deny", ""}, "--deny needs the id of a permission request"},
        {{"--tv-answers", "Den"}, "--tv-answers needs the name or id of a paired TV, then on or off"},
        {{"--tv-answers", "Den", "yes"}, "--tv-answers needs the name or id of a paired TV, then on or off"},
    };
    for (const auto& [args, error] : cases) {
        auto got = parse(args);
        // The streamed text is the expected error, which identifies the case that parsed when it
        // should not have.
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << error;
        EXPECT_EQ(std::get<std::string>(got), error);
    }
}

// Answering a permission request, and letting a TV answer them.
TEST(Arguments, RequestsAndTheirAnswers) {
    // std::get throws when the parse failed, and that fails the test.
    auto deny = std::get<Arguments>(parse({"--deny", "k3m9", "use make clean"}));
    EXPECT_EQ(deny.mode, RunMode::deny);
    EXPECT_EQ(deny.request, "k3m9");
    EXPECT_EQ(deny.message, "use make clean");
    // An extra argument after an --allow id is dropped, so message stays empty.
    auto allow = std::get<Arguments>(parse({"--allow", "k3m9", "ignored"}));
    EXPECT_EQ(allow.mode, RunMode::allow);
    EXPECT_EQ(allow.message, "");
    EXPECT_EQ(std::get<Arguments>(parse({"--requests"})).mode, RunMode::requests);
    auto on = std::get<Arguments>(parse({"--tv-answers", "Living Room", "on"}));
    EXPECT_EQ(on.mode, RunMode::tvAnswers);
    EXPECT_EQ(on.tv, "Living Room");
    EXPECT_TRUE(on.on);
    EXPECT_FALSE(std::get<Arguments>(parse({"--tv-answers", "Den", "off"})).on);
}

// The command is one argument, whatever it holds, in both modes that run it.
TEST(Arguments, OnNeedsYouTakesTheNextArgumentWhole) {
    // The strings only choose the branch: "--serve" appends that flag for serve mode, while
    // "--port" appends --port 5000 and leaves tray mode.
    for (const char* mode : {"--serve", "--port"}) {
        // The command contains --serve, but it is one whole argument, so has does not match it and
        // the option loop consumes it as a value.
        std::vector<const char*> args = {"--on-needs-you", "curl -d \"$ZIVAV_PROJECT\" --serve https://push.example/x"};
        if (std::string(mode) == "--serve") {
            args.push_back("--serve");
        } else {
            args.insert(args.end(), {"--port", "5000"});
        }
        auto got = parse(args);
        ASSERT_TRUE(std::holds_alternative<Arguments>(got)) << std::get<std::string>(got);
        EXPECT_EQ(std::get<Arguments>(got).onNeedsYou, "curl -d \"$ZIVAV_PROJECT\" --serve https://push.example/x");
    }
}

TEST(Arguments, TheTraySaysWhatItIgnoresAndTheNearestItKnows) {
    // These cases cover nearest-flag suggestions: "serve" matches --serve once the dashes are
    // stripped, and "--onse" is one edit from --once, while --frobnicate and -psn_0_12345 are too
    // far for any suggestion. The last case shows that an empty --on-needs-you value is consumed
    // rather than ignored.
    const std::pair<std::vector<const char*>, std::vector<std::string>> cases[] = {
        {{"serve"}, {"ignoring 'serve'; did you mean --serve?"}},
        {{"--frobnicate", "--port", "5000"}, {"ignoring '--frobnicate'"}},
        {{"--onse", "-psn_0_12345"}, {"ignoring '--onse'; did you mean --once?", "ignoring '-psn_0_12345'"}},
        {{"--port", "5000", "--on-needs-you", ""}, {}},
    };
    for (const auto& [args, ignored] : cases) {
        auto got = parse(args);
        ASSERT_TRUE(std::holds_alternative<Arguments>(got)) << std::get<std::string>(got);
        EXPECT_EQ(std::get<Arguments>(got).mode, RunMode::tray);
        EXPECT_EQ(std::get<Arguments>(got).ignored, ignored);
    }
    // --listen is read in serve mode too, and given with no value it is an error.
    const auto listening = parse({"--serve", "--listen", "192.168.1.5"});
    EXPECT_EQ(std::get<Arguments>(listening).listen, "192.168.1.5");
    EXPECT_EQ(std::get<std::string>(parse({"--listen"})), "--listen needs an IP address of this computer ('' for all)");
    // '' clears the saved command.
    EXPECT_EQ(std::get<Arguments>(parse({"--on-needs-you", ""})).onNeedsYou, "");
    const auto focus = parse({"focus", "Shop"});
    EXPECT_EQ(std::get<Arguments>(focus).mode, RunMode::focus);
    EXPECT_EQ(std::get<Arguments>(focus).agent, "Shop");
}

}  // namespace
}  // namespace zivav
