// zivav-tv: the TV side of the link for people without the TV application.
//   zivav-tv pair  [--host H] [--port P] [--name NAME]
//   zivav-tv watch [--host H] [--port P] [--json] [--count N]
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/table.hpp"
#include "discover.hpp"
#include "model/graphemes.hpp"
#include "platform/host_name.hpp"
#include "server/uuid.hpp"
#include "state.hpp"
#include "tv_link.hpp"

namespace {

using namespace zivav;
using namespace zivav::tv;
using namespace std::chrono_literals;

// Exit statuses, one for each way a run can end (documented in --help and the manual).
constexpr int kRefused = 2;
constexpr int kBadCommitment = 3;
constexpr int kLost = 4;
constexpr int kNotFound = 5;
constexpr int kUsage = 64;
constexpr int kOther = 1;

struct Options {
    std::string command;
    std::string host;
    std::uint16_t port = 0;
    std::string name;
    bool json = false;
    long count = -1;  // snapshots to show before exiting; -1: until the connection ends
};

const char* const kUsageText =
    "usage: zivav-tv pair  [--host H] [--port P] [--name NAME]   pair this terminal with a computer\n"
    "       zivav-tv watch [--host H] [--port P] [--json] [--count N]   show its agents\n"
    "       zivav-tv --help | --version\n"
    "exit status: 0 done, 2 refused by the computer, 3 the computer's key does not match its commitment,\n"
    "             4 connection lost, 5 computer not found or unreachable, 64 usage, 1 anything else\n";

// The options, or what is wrong with them (one line).
std::variant<Options, std::string> parse(int argc, char** argv) {
    if (argc < 2) return std::string("a command is needed: pair or watch (see --help)");
    Options o;
    o.command = argv[1];
    if (o.command == "--help" || o.command == "-h" || o.command == "--version") return o;
    if (o.command != "pair" && o.command != "watch") return "unknown command \"" + o.command + "\" (see --help)";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        auto number = [&](long low, long high) -> std::optional<long> {
            auto text = value();
            long n = 0;
            if (!text) return std::nullopt;
            auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
            if (error != std::errc() || end != text->data() + text->size() || n < low || n > high) return std::nullopt;
            return n;
        };
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            o.command = arg;
            return o;
        } else if (arg == "--host") {
            auto v = value();
            if (!v || v->empty()) return std::string("--host needs a host name or address");
            o.host = *v;
        } else if (arg == "--port") {
            auto n = number(1, 65535);
            if (!n) return std::string("--port needs a number from 1 to 65535");
            o.port = static_cast<std::uint16_t>(*n);
        } else if (arg == "--name" && o.command == "pair") {
            auto v = value();
            if (!v || v->empty()) return std::string("--name needs a name");
            o.name = *v;
        } else if (arg == "--json" && o.command == "watch") {
            o.json = true;
        } else if (arg == "--count" && o.command == "watch") {
            auto n = number(1, 1000000000);
            if (!n) return std::string("--count needs a number from 1 to 1000000000");
            o.count = *n;
        } else {
            return "unknown argument \"" + arg + "\" for " + o.command + " (see --help)";
        }
    }
    return o;
}

int fail(const LinkError& error) {
    static const std::map<Refusal, const char*> kWhy = {
        {Refusal::unpaired, "this TV is not paired with that computer; run zivav-tv pair"},
        {Refusal::denied, "pairing was not allowed on the computer"},
        {Refusal::version, "the computer speaks another protocol version"},
        {Refusal::badProof, "the computer does not accept this TV's secret; run zivav-tv pair again"},
    };
    if (error.kind == LinkError::Kind::refused && error.reason) {
        std::cerr << "zivav-tv: refused: " << rawValue(*error.reason) << " (" << kWhy.at(*error.reason) << ")\n";
        return kRefused;
    }
    std::cerr << "zivav-tv: " << describe(error) << "\n";
    switch (error.kind) {
        case LinkError::Kind::badCommitment: return kBadCommitment;
        case LinkError::Kind::unreachable: return kNotFound;
        default: return kLost;
    }
}

// The computer to talk to: --host/--port, else where it was last found, else
// the first one found over mDNS (its address resolved there too).
std::optional<std::pair<std::string, std::uint16_t>> locate(const Options& o, const std::optional<State>& state) {
    std::uint16_t port = o.port != 0 ? o.port : state && state->port != 0 ? state->port : 47474;
    if (!o.host.empty()) return std::pair{o.host, port};
    if (state && !state->host.empty() && o.command == "watch") return std::pair{state->host, port};
    std::string error;
    std::cerr << "zivav-tv: looking for a computer on the network..." << std::endl;
    auto found = discover(5s, error);
    if (!found) {
        std::cerr << "zivav-tv: " << error << "\n";
        return std::nullopt;
    }
    return std::pair{found->host, o.port != 0 ? o.port : found->port};
}

int pairCommand(const Options& o) {
    const std::string path = statePath();
    std::optional<State> old = loadState(path);
    State state;
    state.tvID = old ? old->tvID : randomUUID();  // one identity for this TV, kept across pairings
    state.tvName = !o.name.empty() ? o.name : old && !old->tvName.empty() ? old->tvName : computerName() + " TV";
    auto where = locate(o, std::nullopt);
    if (!where) return kNotFound;
    auto opened = Connection::open(where->first, where->second, 5s);
    if (auto* error = std::get_if<LinkError>(&opened)) return fail(*error);
    std::cout << "Pairing \"" << state.tvName << "\" with " << where->first << " port " << where->second << "...\n";
    auto result = pair(std::get<Connection>(opened), state.tvID, state.tvName,
                       [](const std::string& code) {
                           std::cout << "Code " << code << ": check that the computer shows the same code, then allow it there."
                                     << std::endl;
                       },
                       10min);
    if (auto* error = std::get_if<LinkError>(&result)) return fail(*error);
    const Pairing& pairing = std::get<Pairing>(result);
    state.serverID = pairing.serverID;
    state.serverName = pairing.serverName;
    state.secret = pairing.secret;
    state.host = where->first;
    state.port = where->second;
    if (!saveState(path, state)) {
        std::cerr << "zivav-tv: paired, but cannot save " << path << "\n";
        return kOther;
    }
    std::cout << "Paired with \"" << firstGraphemesForTerminal(pairing.serverName, SIZE_MAX) << "\".\n";
    return 0;
}

// The --once table with the branch too: a TV has the room.
std::string tvTable(const TavroSnapshot& s, TimePoint now) {
    std::string out = fitCell("SOURCE", 7) + " " + fitCell("STATE", 9) + " " + fitCell("PROJECT", 24) + " " +
                      fitCell("BRANCH", 16) + " " + fitCell("TOOL", 20) + " " + fitCell("CALLS/60s", 10) + " " +
                      fitCell("SUB", 3) + " AGE\n";
    for (const auto& a : s.agents) {
        const auto age = static_cast<long long>(secondsBetween(a.lastActivity, now));
        out += fitCell(rawValue(a.source), 7) + " " + fitCell(rawValue(a.state), 9) + " " + fitCell(a.project, 24) +
               " " + fitCell(a.branch.value_or("-"), 16) + " " + fitCell(a.currentTool.value_or("-"), 20) + " " +
               fitCell(std::to_string(a.recentToolCalls), 10) + " " + fitCell(std::to_string(a.subagents), 3) + " " +
               std::to_string(age) + "s\n";
    }
    out += std::to_string(s.agents.size()) + " agents\n";
    return out;
}

// Streams snapshots until `count` were shown or the link ends; the error that ended it.
std::optional<LinkError> showSnapshots(Stream& stream, const Options& o, long& shown) {
    const bool table = !o.json && ::isatty(STDOUT_FILENO);
    while (o.count < 0 || shown < o.count) {
        // The computer publishes every second; a long silence means it is gone.
        auto json = stream.nextJSON(60s);
        if (auto* error = std::get_if<LinkError>(&json)) return *error;
        const std::string& text = std::get<std::string>(json);
        auto snapshot = decodeSnapshot(text);
        if (!snapshot) return LinkError{LinkError::Kind::protocol, std::nullopt, "a snapshot does not decode"};
        if (table) {
            std::cout << "\x1b[H\x1b[2J" << tvTable(*snapshot, currentTime()) << std::flush;
        } else {
            std::cout << text << std::endl;
        }
        ++shown;
    }
    return std::nullopt;
}

int watchCommand(const Options& o) {
    auto state = loadState(statePath());
    if (!state || state->secret.empty()) {
        std::cerr << "zivav-tv: not paired yet; run zivav-tv pair first\n";
        return kUsage;
    }
    auto where = locate(o, state);
    if (!where) return kNotFound;
    long shown = 0;
    bool streamed = false;  // a computer that never answered is not waited for
    auto wait = 1s;
    for (;;) {
        std::optional<LinkError> ended;
        auto opened = Connection::open(where->first, where->second, 5s);
        if (auto* error = std::get_if<LinkError>(&opened)) {
            ended = *error;
        } else {
            auto resumed = resume(std::move(std::get<Connection>(opened)), state->tvID, state->tvName, state->secret, 10s);
            if (auto* refused = std::get_if<LinkError>(&resumed)) {
                ended = *refused;
            } else {
                streamed = true;
                wait = 1s;
                ended = showSnapshots(std::get<Stream>(resumed), o, shown);
                if (!ended) return 0;
            }
        }
        // A refusal or a key that does not match will not change by trying again.
        if (!streamed || ended->kind == LinkError::Kind::refused || ended->kind == LinkError::Kind::badCommitment) {
            return fail(*ended);
        }
        std::cerr << "zivav-tv: " << describe(*ended) << "; reconnecting in " << wait.count() << " s" << std::endl;
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, std::chrono::seconds(30));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse(argc, argv);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "zivav-tv: " << *error << "\n";
        return kUsage;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.command == "--help" || options.command == "-h") {
        std::cout << kUsageText;
        return 0;
    }
    if (options.command == "--version") {
        std::cout << versionLine("zivav-tv") << "\n";
        return 0;
    }
    return options.command == "pair" ? pairCommand(options) : watchCommand(options);
}
