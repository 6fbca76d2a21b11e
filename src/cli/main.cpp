// The program's entry: the one-shot report with --once, otherwise the tray application.
#include <algorithm>
#include <iostream>
#include <string_view>

#include "cli/table.hpp"
#include "scan/scanner.hpp"

int main(int argc, char** argv) {
    const bool once = std::any_of(argv + std::min(argc, 1), argv + argc,
                                  [](const char* arg) { return std::string_view(arg) == "--once"; });
    if (once) {
        zivav::TavroSnapshot snapshot = zivav::TavroScanner().scan(zivav::currentTime());
        zivav::printTable(std::cout, snapshot, zivav::currentTime);
        std::cout.flush();
        return 0;
    }
    std::cout << "The tray application is not built yet; run zivav-areri --once for the table.\n";
    return 0;
}
