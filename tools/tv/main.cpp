// zivav-tv: the TV side of the link for people without the TV application:
// a board for a screen, or a terminal.
//   zivav-tv pair  [--host H] [--port P] [--name NAME]
//   zivav-tv watch [--host H] [--port P] [--json] [--count N]
//   zivav-tv watch --all [--count N]
//   zivav-tv show  [--window] [--no-pairing] [--host H [--port P]]... [--status FILE]
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "board.hpp"
#include "discover.hpp"
#include "feed.hpp"
#include "model/command_line.hpp"
#include "model/graphemes.hpp"
#include "show/show.hpp"
#include "state.hpp"
#include "tv_link.hpp"
#include "watch_table.hpp"

namespace {

using namespace zivav;
using namespace zivav::tv;
using namespace std::chrono_literals;

// Exit statuses, one for each way a run can end (documented in --help and the manual).
constexpr int kRefused = 2;
// Each failure has its own exit status, so scripts can tell them apart; see fail() for which
// LinkError kind maps to which.
constexpr int kBadCommitment = 3;
constexpr int kLost = 4;
constexpr int kNotFound = 5;
constexpr int kUsage = 64;
constexpr int kOther = 1;

// Filled by parse; only the fields for the chosen command are set, since flags for other commands
// are rejected.
struct Options {
    std::string command;
    std::string host;
    std::uint16_t port = 0;
    std::string name;
    bool json = false;
    bool all = false;
    bool replace = false;
    // Counts snapshots across reconnects, as showSnapshots adds to one shared total.
    long count = -1;       // snapshots to show before exiting; -1: until the connection ends
    std::string computer;  // forget: a name or an id
    ShowOptions show;
};

// Printed for --help and -h, wherever they appear.
const char* const kUsageText =
    "usage: zivav-tv pair  [--host H] [--port P] [--name NAME] [--replace]   pair this terminal with a computer;\n"
    "                      --replace: even when another computer was paired under its id\n"
    "       zivav-tv watch [--host H] [--port P] [--json] [--count N]   show its agents\n"
    "       zivav-tv watch --all [--count N]   show the agents of every paired computer\n"
    "       zivav-tv list   the computers this TV is paired with\n"
    "       zivav-tv forget NAME-OR-ID   forget one of them\n"
    "       zivav-tv show  [--window] [--no-pairing] [--host H [--port P]]... [--status FILE]\n"
    "                      a full-screen board of every computer on the network; with --host,\n"
    "                      of those computers only; --no-pairing offers no pairing (a wall screen);\n"
    "                      keys: Enter pairs a computer offered at the foot, arrows, Escape, Q to quit\n"
    "       zivav-tv --help | --version\n"
    "exit status: 0 done, 2 refused by the computer, 3 the computer's key does not match its commitment,\n"
    "             4 connection lost, 5 computer not found or unreachable, 64 usage, 1 anything else\n";

// The options, or what is wrong with them (one line).
std::variant<Options, std::string> parse(int argc, char** argv) {
    // Commands are checked first, then flags: list and forget take fixed arguments, while pair,
    // watch and show share one flag loop.
    if (argc < 2) return std::string("a command is needed: pair, watch, show, list or forget (see --help)");
    Options o;
    o.command = argv[1];
    // Help and version keep their spelling in `command`, and main prints from it.
    if (o.command == "--help" || o.command == "-h" || o.command == "--version") return o;
    if (o.command == "list") {
        if (argc > 2) return "list takes no arguments, not \"" + std::string(argv[2]) + "\"";
        return o;
    }
    if (o.command == "forget") {
        if (argc != 3 || argv[2][0] == '\0') return std::string("forget needs the name or id of a paired computer");
        o.computer = argv[2];
        return o;
    }
    if (o.command != "pair" && o.command != "watch" && o.command != "show") {
        return "unknown command \"" + o.command + "\" (see --help)";
    }
    // Each branch either consumes its flag, plus one value through `value`, or returns an error
    // string.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances `i` past the value it takes; nullopt when the flag is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Out-of-range or unparsable text becomes nullopt, and the caller reports it with the
        // allowed range.
        auto number = [&](long low, long high) -> std::optional<long> {
            auto text = value();
            return text ? numberIn(*text, low, high) : std::nullopt;
        };
        // A help or version flag after a command wins over the rest, which is not read.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            o.command = arg;
            return o;
        } else if (arg == "--host") {
            auto v = value();
            if (!v || v->empty()) return std::string("--host needs a host name or address");
            o.host = *v;
            // Every --host is also queued for show with the default port; a later --port replaces
            // that port.
            o.show.hosts.push_back({*v, kDefaultPort});
        } else if (arg == "--port") {
            auto n = number(1, 65535);
            if (!n) return std::string("--port needs a number from 1 to 65535");
            // For pair and watch only the last --port counts; show pairs it with the latest host
            // instead.
            o.port = static_cast<std::uint16_t>(*n);
            if (o.command == "show") {
                // Each --port belongs to the --host before it.
                if (o.show.hosts.empty()) return std::string("--port needs a --host before it");
                o.show.hosts.back().second = o.port;
            }
        } else if (arg == "--name" && o.command == "pair") {
            auto v = value();
            if (!v || v->empty()) return std::string("--name needs a name");
            o.name = *v;
        } else if (arg == "--replace" && o.command == "pair") {
            o.replace = true;
        } else if (arg == "--json" && o.command == "watch") {
            o.json = true;
        } else if (arg == "--all" && o.command == "watch") {
            o.all = true;
        } else if (arg == "--window" && o.command == "show") {
            o.show.window = true;
        } else if (arg == "--no-pairing" && o.command == "show") {
            o.show.noPairing = true;
        } else if (arg == "--status" && o.command == "show") {
            auto v = value();
            if (!v || v->empty()) return std::string("--status needs a file");
            o.show.statusPath = *v;
        } else if (arg == "--count" && o.command == "watch") {
            auto n = number(1, 1000000000);
            if (!n) return std::string("--count needs a number from 1 to 1000000000");
            o.count = *n;
        } else {
            return "unknown argument \"" + arg + "\" for " + o.command + " (see --help)";
        }
    }
    // --all picks its computers from the saved state, so an address or JSON output cannot apply.
    if (o.all && (o.json || !o.host.empty() || o.port != 0)) {
        return std::string("--all watches every paired computer: it takes neither --json, --host nor --port");
    }
    return o;
}

// Reports the error on standard error and returns its exit status: refusals with a reason give 2,
// a mismatched key 3, an unreachable computer 5, and every other kind 4.
int fail(const LinkError& error) {
    static const std::map<Refusal, const char*> kWhy = {
        {Refusal::unpaired, "this TV is not paired with that computer; run zivav-tv pair"},
        {Refusal::denied, "pairing was not allowed on the computer"},
        {Refusal::version, "the computer speaks another protocol version"},
        {Refusal::badProof, "the computer does not accept this TV's secret; run zivav-tv pair again"},
    };
    // A refusal without a reason is not counted as refused; it falls to the generic message and to
    // kLost.
    if (error.kind == LinkError::Kind::refused && error.reason) {
        std::cerr << "zivav-tv: refused: " << rawValue(*error.reason) << " ("
                  << (error.unanswered ? "nobody answered on the computer" : kWhy.at(*error.reason)) << ")\n";
        return kRefused;
    }
    std::cerr << "zivav-tv: " << describe(error) << "\n";
    switch (error.kind) {
        case LinkError::Kind::badCommitment:
            return kBadCommitment;
        case LinkError::Kind::unreachable:
            return kNotFound;
        default:
            return kLost;
    }
}

// The computer to talk to: --host/--port, else where it was last found, else
// the first one found over mDNS (its address resolved there too).
std::optional<std::pair<std::string, std::uint16_t>> locate(const Options& o, const Computer* known) {
    // Port precedence: --port, then the saved port when it is not 0, then kDefaultPort; e.g. no
    // --port and a saved 7001 gives 7001.
    std::uint16_t port = o.port != 0 ? o.port : known && known->port != 0 ? known->port : kDefaultPort;
    if (!o.host.empty()) return std::pair{o.host, port};
    if (known && !known->host.empty()) return std::pair{known->host, port};
    std::string error;
    std::cerr << "zivav-tv: looking for a computer on the network..." << std::endl;
    auto found = discover(5s, error);
    if (!found) {
        std::cerr << "zivav-tv: " << error << "\n";
        return std::nullopt;
    }
    // A discovered computer brings its own port unless --port overrides it.
    return std::pair{found->host, o.port != 0 ? o.port : found->port};
}

// Whether a pairing may replace `known`, which the new computer's id names too:
// --replace, or the user's yes on a terminal.
bool mayReplace(const Options& o, const Computer& known, const Computer& claimant) {
    // --replace skips both the check for a terminal and the prompt.
    if (o.replace) return true;
    const std::string was = "\"" + firstGraphemesForTerminal(known.serverName, 64) + "\" at " +
                            firstGraphemesForTerminal(known.host, 64) + " port " + std::to_string(known.port);
    // Without a terminal to ask, the pairing is not saved.
    if (!::isatty(STDIN_FILENO)) {
        std::cerr << "zivav-tv: not saved: this computer has the id of " << was
                  << ", which is paired already; pair again with --replace to replace that pairing\n";
        return false;
    }
    std::cout << "This computer (\"" << firstGraphemesForTerminal(claimant.serverName, 64) << "\" at "
              << firstGraphemesForTerminal(claimant.host, 64) << ") has the id of " << was
              << ", which is paired already. Replace that pairing? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only y, Y or yes accept; an empty line or end of input refuses.
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Loads or creates the state, finds and pairs the computer, then saves; nothing is written unless
// the pairing succeeded and no refused replacement stands in the way.
int pairCommand(const Options& o) {
    const std::string path = statePath();
    std::string notice;
    auto loaded = loadOrCreateState(path, notice);
    if (!notice.empty()) std::cerr << "zivav-tv: " << notice << "\n";
    if (!loaded) return kOther;
    State& state = *loaded;
    // The new name is only saved together with a successful pairing.
    if (!o.name.empty()) state.tvName = o.name;
    // No known computer is passed, so a new pairing never reuses a saved address.
    auto where = locate(o, nullptr);
    if (!where) return kNotFound;
    auto opened = Connection::open(where->first, where->second, 5s);
    if (auto* error = std::get_if<LinkError>(&opened)) return fail(*error);
    std::cout << "Pairing \"" << state.tvName << "\" with " << where->first << " port " << where->second << "...\n";
    auto result = pair(
        std::get<Connection>(opened), state.tvID, state.tvName,
        [](const std::string& code, const std::string&) {
            std::cout << "Code " << code << ": check that the computer shows the same code, then allow it there."
                      << std::endl;
        },
        10min);
    if (auto* error = std::get_if<LinkError>(&result)) return fail(*error);
    const Pairing& pairing = std::get<Pairing>(result);
    Computer computer{pairing.serverID, pairing.serverName, pairing.secret, where->first, where->second};
    // When the new computer's id already names a saved pairing, it may only replace that pairing
    // with the user's consent.
    if (const Computer* known = state.claimedBy(computer); known && !mayReplace(o, *known, computer)) return kOther;
    state.remember(std::move(computer));
    if (!saveState(path, state)) {
        std::cerr << "zivav-tv: paired, but cannot save " << path << "\n";
        return kOther;
    }
    // SIZE_MAX keeps the whole name, made fit for a terminal.
    std::cout << "Paired with \"" << firstGraphemesForTerminal(pairing.serverName, SIZE_MAX) << "\".\n";
    return 0;
}

// The terminal's width in columns; 0 when the output is no terminal.
std::size_t terminalWidth() {
    winsize size{};
    // A failed ioctl or a width of 0 both mean there is no terminal to fit.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 0;
    return size.ws_col;
}

std::string listLine(const Computer& c) {
    // The name is fitted to 24 columns so the ID and ADDRESS columns line up with the header.
    return fitToColumns(c.serverName, 24) + " " + c.serverID + "  " + c.host + ":" + std::to_string(c.port);
}

// The paired computers, for a message that names them.
std::string pairedNames(const State& state) {
    std::string names;
    for (const Computer& c : state.computers) {
        names += (names.empty() ? "" : ", ") + firstGraphemesForTerminal(c.serverName, 40) + " (" +
                 firstGraphemesForTerminal(c.host, 64) + ")";
    }
    // "none" keeps messages readable when no computer is paired.
    return names.empty() ? "none" : names;
}

// What this TV saved: empty when nothing was; nullopt, said on standard
// error, when a file is there that cannot be read (pair moves it aside).
std::optional<State> savedState() {
    // Unlike pair, this never creates or moves a file; a read problem stops the command.
    std::string problem;
    auto state = loadState(statePath(), &problem);
    if (!problem.empty()) {
        std::cerr << "zivav-tv: " << problem << "; zivav-tv pair moves it aside and starts afresh\n";
        return std::nullopt;
    }
    // No file and no problem means the TV was never paired: an empty State.
    return state ? state : State{};
}

int listCommand() {
    auto state = savedState();
    if (!state) return kOther;
    if (state->computers.empty()) {
        std::cout << "This TV is not paired with any computer yet: run zivav-tv pair.\n";
        return 0;
    }
    // The 36 spaces pad the ID heading to the width of the id column.
    std::cout << fitToColumns("NAME", 24) << " ID" << std::string(36, ' ') << "ADDRESS\n";
    for (const Computer& c : state->computers) std::cout << listLine(c) << "\n";
    return 0;
}

// Removes one saved pairing, found by id or else by name, and rewrites the state file.
int forgetCommand(const Options& o) {
    const std::string path = statePath();
    auto state = savedState();
    if (!state) return kOther;
    if (state->computers.empty()) {
        std::cerr << "zivav-tv: this TV is not paired with any computer\n";
        return kUsage;
    }
    // By id, else by name, whatever its case.
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < state->computers.size(); ++i) {
        // An exact id match stands alone; names are only compared when no id matches.
        if (state->computers[i].serverID == o.computer) matches = {i};
    }
    if (matches.empty()) {
        for (std::size_t i = 0; i < state->computers.size(); ++i) {
            // Names are compared lowercased, so several pairings may match one name.
            if (lowered(state->computers[i].serverName) == lowered(o.computer)) matches.push_back(i);
        }
    }
    if (matches.empty()) {
        std::cerr << "zivav-tv: no paired computer is named \"" << firstGraphemesForTerminal(o.computer, 64)
                  << "\"; paired: " << pairedNames(*state) << "\n";
        return kUsage;
    }
    // Two pairings named "Den" cannot be told apart by name, so the id is asked for.
    if (matches.size() > 1) {
        std::cerr << "zivav-tv: " << matches.size() << " paired computers are named \""
                  << firstGraphemesForTerminal(o.computer, 64) << "\"; give the id (see zivav-tv list)\n";
        return kUsage;
    }
    // Copied before the erase, which would invalidate a reference into the vector.
    const Computer gone = state->computers[matches.front()];
    state->computers.erase(state->computers.begin() + static_cast<std::ptrdiff_t>(matches.front()));
    if (!saveState(path, *state)) {
        std::cerr << "zivav-tv: could not write " << path << "\n";
        return kOther;
    }
    std::cout << "Forgot \"" << firstGraphemesForTerminal(gone.serverName, 64) << "\" (" << gone.serverID << ").\n";
    return 0;
}

ComputerView liveView(const TavroSnapshot& snapshot, TimePoint now) {
    // Id and name are left empty: the table shows a single computer's snapshot.
    return {{}, {}, LinkState::live, snapshot, now, {}};
}

bool allRefused(const std::vector<ComputerView>& views) {
    // True for an empty list; callers only pass views built from a non-empty list of computers.
    return std::all_of(views.begin(), views.end(), [](const ComputerView& v) { return v.link == LinkState::refused; });
}

// Streams snapshots until `count` were shown or the link ends; the error that ended it.
std::optional<LinkError> showSnapshots(Stream& stream, const Options& o, long& shown) {
    // The table is redrawn only for a terminal without --json; otherwise each snapshot's JSON text
    // goes out as one line.
    const bool table = !o.json && ::isatty(STDOUT_FILENO);
    // A count of -1 means no limit, so only a link error ends the loop.
    while (o.count < 0 || shown < o.count) {
        // The computer publishes every second; a long silence means it is gone.
        auto json = stream.nextJSON(60s);
        if (auto* error = std::get_if<LinkError>(&json)) return *error;
        const std::string& text = std::get<std::string>(json);
        auto snapshot = decodeSnapshot(text);
        // Undecodable text ends the stream as a protocol error.
        if (!snapshot) return LinkError{LinkError::Kind::protocol, std::nullopt, "a snapshot does not decode"};
        if (table) {
            const TimePoint now = currentTime();
            // Moves the cursor home and clears the screen before each redraw.
            std::cout << "\x1b[H\x1b[2J" << watchTable(mergeBoard({liveView(*snapshot, now)}, now), terminalWidth())
                      << std::flush;
        } else {
            std::cout << text << std::endl;
        }
        // `shown` belongs to the caller and keeps counting across reconnects.
        ++shown;
    }
    return std::nullopt;
}

// The computer `watch` means: the one --host names (its address or its name,
// whatever the case) with --port if given, else the last paired; nullptr when
// --host names none of them. A pairing from a version that kept no address
// may be the one named: it is tried, and the computer says if it is not.
const Computer* chosenComputer(const Options& o, const State& state) {
    // Without --host the most recently paired computer is used.
    if (o.host.empty()) return &state.computers.back();
    const Computer* addressless = nullptr;
    for (const Computer& c : state.computers) {
        const bool named = c.host == o.host || lowered(c.serverName) == lowered(o.host);
        // A --port given narrows the match to that port; e.g. --host den --port 7001 skips a "Den"
        // saved with port 7002.
        if (named && (o.port == 0 || c.port == o.port)) return &c;
        // The last pairing without an address is kept, and is only returned when no pairing
        // matches by name or address.
        if (c.host.empty()) addressless = &c;
    }
    return addressless;
}

// Streams one computer and reconnects after losses with growing waits; the address is located once
// and reused for every attempt.
int watchCommand(const Options& o) {
    auto loaded = savedState();
    if (!loaded) return kOther;
    if (loaded->computers.empty()) {
        std::cerr << "zivav-tv: not paired yet; run zivav-tv pair first\n";
        return kUsage;
    }
    const State& state = *loaded;
    const Computer* computer = chosenComputer(o, state);
    if (computer == nullptr) {
        std::cerr << "zivav-tv: this TV is not paired with " << firstGraphemesForTerminal(o.host, 64)
                  << (o.port != 0 ? " port " + std::to_string(o.port) : "") << "; it is paired with "
                  << pairedNames(state) << " (zivav-tv pair --host " << firstGraphemesForTerminal(o.host, 64)
                  << " pairs it)\n";
        return kUsage;
    }
    auto where = locate(o, computer);
    if (!where) return kNotFound;
    long shown = 0;
    // Set on the first successful resume; before it any failure ends the command at once.
    bool streamed = false;  // a computer that never answered is not waited for
    Backoff backoff;
    for (;;) {
        std::optional<LinkError> ended;
        auto opened = Connection::open(where->first, where->second, 5s);
        if (auto* error = std::get_if<LinkError>(&opened)) {
            ended = *error;
        } else {
            // resume consumes the connection and, on success, yields the stream.
            auto resumed =
                resume(std::move(std::get<Connection>(opened)), state.tvID, state.tvName, computer->secret, 10s);
            if (auto* refused = std::get_if<LinkError>(&resumed)) {
                ended = *refused;
            } else {
                streamed = true;
                const long before = shown;
                ended = showSnapshots(std::get<Stream>(resumed), o, shown);
                // nullopt means --count was reached, a clean end.
                if (!ended) return 0;
                // Only a stream that carried a snapshot worked: one that fails
                // right after the welcome is a failed attempt, and waits longer.
                if (shown > before) backoff.reset();
            }
        }
        // A refusal or a key that does not match will not change by trying again.
        if (!streamed || ended->kind == LinkError::Kind::refused || ended->kind == LinkError::Kind::badCommitment) {
            return fail(*ended);
        }
        // The Backoff grows each wait until a stream that carried a snapshot resets it.
        const auto wait = backoff.next();
        std::cerr << "zivav-tv: " << describe(*ended) << "; reconnecting in " << wait.count() << " s" << std::endl;
        std::this_thread::sleep_for(wait);
    }
}

// Every paired computer at once, merged into one table redrawn at each update.
// Runs until --count updates were shown, or every computer refused this TV.
int watchAllCommand(const Options& o) {
    // Starts one Feed per pairing, all reporting into `views` under one mutex, while this thread
    // redraws the merged table whenever events arrived.
    auto state = savedState();
    if (!state) return kOther;
    if (state->computers.empty()) {
        std::cerr << "zivav-tv: not paired yet; run zivav-tv pair first\n";
        return kUsage;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Kept for the whole run so each computer's label stays the same from one draw to the next.
    ComputerLabels labels;  // kept while it runs
    std::vector<ComputerView> views;
    // Every event causes a redraw; only snapshot events count toward --count.
    long events = 0, snapshots = 0;  // a loss redraws the table too; --count counts snapshots
    for (const Computer& c : state->computers)
        views.push_back({c.serverID, c.serverName, LinkState::connecting, {}, {}, {}});
    // Called on each feed's own thread; the lock keeps the views and the counters consistent for
    // the drawing thread.
    auto onEvent = [&](const FeedEvent& event) {
        const std::lock_guard lock(mutex);
        for (ComputerView& view : views) {
            if (view.serverID != event.serverID) continue;
            // No break: every view whose id matches the event takes it.
            applyEvent(view, event, currentTime());
            if (event.kind != FeedEvent::Kind::snapshot) {
                std::cerr << "zivav-tv: " << firstGraphemesForTerminal(view.name, 64) << ": " << describeEvent(event)
                          << std::endl;
            }
        }
        ++events;
        snapshots += event.kind == FeedEvent::Kind::snapshot;
        changed.notify_all();
    };
    std::vector<std::unique_ptr<Feed>> feeds;
    for (const Computer& c : state->computers) {
        // Each feed looks the computer up over mDNS when its saved address fails.
        feeds.push_back(std::make_unique<Feed>(c, state->tvID, state->tvName, onEvent, relocateByDiscovery));
    }
    const bool table = ::isatty(STDOUT_FILENO);
    long drawn = 0;
    // The lock is held except while waiting, so feeds update views only between draws.
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return events > drawn || allRefused(views); });
        if (allRefused(views)) {
            std::cerr << "zivav-tv: refused by every paired computer; run zivav-tv pair again\n";
            lock.unlock();  // the feeds report under the lock while they stop
            feeds.clear();
            return kRefused;
        }
        // Catching up to `events` folds several events that arrived during one wait into a single
        // draw.
        drawn = events;
        // With no terminal the width is 0 and no clear sequence is written.
        const std::string text = watchTable(mergeBoard(views, currentTime(), &labels), table ? terminalWidth() : 0);
        std::cout << (table ? "\x1b[H\x1b[2J" : "") << text << std::flush;
        // Checked after drawing, so the update that reaches the count is still shown.
        if (o.count > 0 && snapshots >= o.count) {
            lock.unlock();
            feeds.clear();
            return 0;
        }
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
    if (options.command == "pair") return pairCommand(options);
    if (options.command == "list") return listCommand();
    if (options.command == "forget") return forgetCommand(options);
    // show reads the raw arguments again, as well as the parsed show options.
    if (options.command == "show") return runShow(argc, argv, options.show);
    // watch without --all follows one computer; with --all it follows every paired one.
    return options.all ? watchAllCommand(options) : watchCommand(options);
}
