// The program's entry: the one-shot report with --once, the headless server
// with --serve, otherwise the tray application.
#include <unistd.h>

#include <iostream>

#include "app/application.hpp"
#include "cli/arguments.hpp"
#include "cli/focus.hpp"
#include "cli/hook.hpp"
#include "cli/permission_commands.hpp"
#include "cli/serve.hpp"
#include "cli/table.hpp"
#include "cli/tv_commands.hpp"
#include "scan/scanner.hpp"

// Parses the arguments once and dispatches on the mode. Each command mode returns its own exit
// status straight away, and only the tray mode leaves the switch to start the application.
int main(int argc, char** argv) {
    using namespace zivav;
    const auto parsed = parseArguments(argc, argv);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "zivav-areri: " << *error << "\n";
        // Status 2 marks malformed arguments, set apart from a command that ran and failed, which
        // returns 1.
        return 2;
    }
    const Arguments& arguments = std::get<Arguments>(parsed);
    switch (arguments.mode) {
        case RunMode::help:
            std::cout << kAreriUsage;
            return 0;
        case RunMode::version:
            std::cout << versionLine("zivav-areri") << "\n";
            return 0;
        case RunMode::once: {
            // One scan: watching the folders would cost more than the walk it saves.
            TavroSnapshot snapshot = TavroScanner(AgentFolders::fromEnvironment(), Discovery::walk).scan(currentTime());
            // printTable gets the clock function itself, not a time value.
            printTable(std::cout, snapshot, currentTime);
            std::cout.flush();
            return 0;
        }
        case RunMode::serve:
            // Without --listen the server gets an empty string.
            return runServe(arguments.port, arguments.onNeedsYou, arguments.listen.value_or(""));
        case RunMode::tvs:
            return listTVs();
        case RunMode::forget:
            return forgetTV(arguments.tv);
        case RunMode::approve:
            return approveRequests();
        case RunMode::tvAnswers:
            return setTVAnswers(arguments.tv, arguments.on);
        case RunMode::requests:
            return listPermissionRequests();
        case RunMode::allow:
        case RunMode::deny:
            // Allow and deny share one call, and the mode comparison becomes its allow flag.
            return answerPermissionRequest(arguments.request, arguments.mode == RunMode::allow, arguments.message);
        case RunMode::hook:
            return runHook(arguments.hookArguments, STDIN_FILENO, std::cout, std::cerr);
        case RunMode::focus:
            return focusCommand(arguments.agent, AgentFolders::fromEnvironment(), std::cout, std::cerr);
        case RunMode::tray:
            break;
    }
    // Notes on ignored arguments are printed only here. Every other mode has already returned, so
    // the one-shot report leaves standard error empty.
    for (const std::string& line : arguments.ignored) std::cerr << "zivav-areri: " << line << "\n";
    return runApplication(argc, argv, arguments.port, arguments.onNeedsYou, arguments.listen);
}
