// The program's entry: the one-shot report with --once, the headless server
// with --serve, otherwise the tray application.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <string_view>

#include "app/application.hpp"
#include "cli/serve.hpp"
#include "cli/table.hpp"
#include "scan/scanner.hpp"

namespace {

bool hasArgument(int argc, char** argv, std::string_view wanted) {
    return std::any_of(argv + std::min(argc, 1), argv + argc,
                       [&](const char* arg) { return std::string_view(arg) == wanted; });
}

// The value after "--port", or 47474 when there is none; nullopt when it is not a port.
std::optional<std::uint16_t> portArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) != "--port") continue;
        std::string_view text = argv[i + 1];
        std::uint16_t port = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
        return port;
    }
    return std::uint16_t{47474};
}

}  // namespace

int main(int argc, char** argv) {
    if (hasArgument(argc, argv, "--once")) {
        // One scan: watching the folders would cost more than the walk it saves.
        zivav::TavroSnapshot snapshot = zivav::TavroScanner(zivav::Discovery::walk).scan(zivav::currentTime());
        zivav::printTable(std::cout, snapshot, zivav::currentTime);
        std::cout.flush();
        return 0;
    }
    auto port = portArgument(argc, argv);
    if (!port) {
        std::cerr << "zivav-areri: --port needs a number from 1 to 65535\n";
        return 2;
    }
    if (hasArgument(argc, argv, "--serve")) return zivav::runServe(*port);
    return zivav::runApplication(argc, argv, *port);
}
