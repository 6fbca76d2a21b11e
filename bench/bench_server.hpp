// The server the benchmarks measure: paired TVs in a pairing file, a quiet
// server on a free loopback port, and realistic snapshots to publish.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "server/server.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

namespace zivav::bench {

// TV i of the benchmarks' pairing files.
inline std::string benchTVID(int i) {
    return "tv-" + std::to_string(i);
}
inline Bytes benchSecret(int i) {
    return Bytes(32, static_cast<std::uint8_t>(i));
}

// Writes a pairing file at `path` with TVs 0 … tvs-1 paired.
inline void writePairings(const std::string& path, int tvs, const std::string& serverID = "BENCH") {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < tvs; ++i) {
        list.push_back({{"id", benchTVID(i)},
                        {"name", "TV " + std::to_string(i)},
                        {"secret", base64Encode(benchSecret(i))},
                        {"pairedAt", 1.0}});
    }
    std::ofstream(path) << nlohmann::json{{"serverID", serverID}, {"tvs", list}}.dump();
}

// Loopback, a free port, no Bonjour, no log; exits when the server cannot start.
inline ServerOptions quietServer(const std::string& storePath) {
    ServerOptions options;
    options.port = testing::freePort();
    options.storePath = storePath;
    options.advertise = false;
    options.runOnMain = [](std::function<void()>) {};
    options.log = [](std::string_view) {};
    return options;
}

inline void startOrExit(TavroServer& server) {
    if (auto error = server.start()) {
        std::fprintf(stderr, "cannot start: %s\n", error->c_str());
        std::exit(1);
    }
}

// `transcripts` session files older than 30 minutes (40 KiB each, sparse: they
// are listed, never read) under `home`'s Claude Code projects, spread over
// `folders` project folders.
inline void writeHistory(const std::string& home, int transcripts, TimePoint now, int folders = 100) {
    const std::string projects = home + "/.claude/projects/-home-ana-src-p";
    for (int p = 0; p < folders; ++p) std::filesystem::create_directories(projects + std::to_string(p));
    for (int i = 0; i < transcripts; ++i) {
        const std::string path = projects + std::to_string(i % folders) + "/" + std::to_string(100000 + i) +
                                 "-7f3c-4c2b-9d7e-5a1b2c3d4e5f.jsonl";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, 40 * 1024) != 0) std::abort();
        ::close(fd);
        testing::setModified(path, now - Seconds(3600 + i));
    }
}

// `count` agents of every kind, as a busy computer shows them; `round` moves the clock.
inline TavroSnapshot benchSnapshot(int round, int count) {
    TavroSnapshot s{fromUnixSeconds(1765540800.0 + round), {}};
    for (int i = 0; i < count; ++i) {
        AgentSnapshot a;
        a.id = "claude:7f3c0e52-1111-4c2b-9d7e-" + std::to_string(100000000000 + i);
        a.source = i % 5 ? AgentSource::claude : AgentSource::codex;
        a.state = static_cast<AgentState>(i % 4);
        a.project = "project-" + std::to_string(i % 12);
        a.branch = "feature/checkout-" + std::to_string(i);
        if (i % 3) a.currentTool = "Bash";
        a.startedAt = fromUnixSeconds(1765540000.125 + i);
        a.lastActivity = fromUnixSeconds(1765540790.5 + round);
        a.recentToolCalls = i % 7;
        a.totalToolCalls = 40 + i;
        a.lastToolCallAt = a.lastActivity;
        a.subagents = i % 2;
        s.agents.push_back(a);
    }
    return s;
}

}  // namespace zivav::bench
