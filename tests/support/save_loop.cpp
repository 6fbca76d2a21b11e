// Test helper: pairs TVs with the pairing store at argv[1] one after another,
// as fast as saves go, and prints each TV's id once its save has returned, so
// a test can kill it at any moment and know what must be on disk.
// usage: zivav_save_loop PAIRINGS-FILE ID-PREFIX COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/pairing_store.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zivav_save_loop PAIRINGS-FILE ID-PREFIX COUNT\n");
        return 2;
    }
    zivav::PairingStore store(argv[1], [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    if (store.refusal() || !store.problem().empty()) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const std::string id = std::string(argv[2]) + std::to_string(i);
        store.add({id, "TV " + id, zivav::Bytes(32, static_cast<std::uint8_t>(i)), zivav::currentTime()});
        std::printf("%s\n", id.c_str());
        std::fflush(stdout);
    }
    return 0;
}
