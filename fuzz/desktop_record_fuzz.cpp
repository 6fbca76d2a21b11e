// Reads arbitrary bytes as a Claude desktop-app session record, in a home
// that holds the transcript the seed records name.
#include <cstdlib>
#include <filesystem>

#include "scan/open_sessions.hpp"
#include "scratch.hpp"

namespace {
std::string recordPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string home = zivav::fuzz::scratchFolder();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    std::filesystem::create_directories(home + "/.claude/projects/-src-shop");
    const std::uint8_t nothing = 0;
    zivav::fuzz::writeFile(home + "/.claude/projects/-src-shop/7f3c-fuzz.jsonl", &nothing, 0);
    std::filesystem::create_directories(home + "/.config/Claude/claude-code-sessions/account/workspace");
    recordPath = home + "/.config/Claude/claude-code-sessions/account/workspace/local_1.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zivav::fuzz::writeFile(recordPath, data, size);
    zivav::OpenClaudeSessions open(zivav::fuzz::scratchFolder(), zivav::fuzz::scratchFolder() + "/.config");
    open.refresh(zivav::fromUnixSeconds(1753442645.514));
    if (open.transcripts().size() > 1) std::abort();  // one record names one session at most
    return 0;
}
