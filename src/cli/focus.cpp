/*
 * Brings to the front the terminal where a named agent runs. focusCommand scans the agents, and
 * agentsNamed resolves the argument to exactly one: by exact id first, otherwise by project name
 * ignoring case. goToAgent then finds that agent's process through agentProcess, which tries
 * live-status records, then a session's inuse lock file, then any process of the tool working in
 * the agent's folder. When the process sits in a tmux pane, the pane is selected and switched into
 * a client, and the window raised belongs to that client's terminal; otherwise it belongs to the
 * process's own ancestors.
 */
#include "cli/focus.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

#include "model/graphemes.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/window_focus.hpp"
#include "scan/live_status.hpp"
#include "scan/scanner.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;

// tmux answers at once; one that does not is stuck, and the user is waiting.
constexpr auto kTmuxLimit = 3s;

// The process a record in `folder` names for `agentId`, if it still runs.
long long recordedProcess(const std::string& folder, const std::string& agentId) {
    // Throughout this file a result of 0 means nothing was found, and the caller then tries its
    // next way.
    if (folder.empty()) return 0;
    std::error_code error;
    // Stepped without exceptions: a folder that changes meanwhile ends the look.
    for (auto entry = std::filesystem::directory_iterator(folder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (entry->path().extension() != ".json") continue;
        const auto text = readSmallRegularFile(entry->path().string(), kMaxLiveRecordBytes);
        const auto record = text ? parseLiveStatusRecord(*text) : std::nullopt;
        if (!record) continue;
        // A record without a tool is taken as AgentSource::claude; a tool that agentSourceFromRaw
        // does not recognise gives no source, and the record is passed over.
        const auto source =
            record->tool.empty() ? std::optional(AgentSource::claude) : agentSourceFromRaw(record->tool);
        // The id is rebuilt from source and session with agentKey, and the pid counts only when
        // processIsRunning accepts it together with the start time the record holds.
        if (source && agentKey(*source, record->sessionId) == agentId &&
            processIsRunning(record->pid, record->procStart)) {
            return record->pid;
        }
    }
    return 0;
}

// The process a lock file of Copilot CLI's session folder names
// (inuse.<pid>.lock), if it still runs as this user.
long long lockedBy(const std::string& sessionFolder) {
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(sessionFolder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with("inuse.") || !name.ends_with(".lock")) continue;
        // Cuts off "inuse." (6 characters) and ".lock" (5): "inuse.4321.lock" has 15 characters
        // and gives substr(6, 4), which is "4321".
        const std::string digits = name.substr(6, name.size() - 11);
        // At most 9 decimal digits are allowed, so the value always fits and std::stoll cannot
        // throw.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long long pid = std::stoll(digits);
        if (processIsRunning(pid, processStartTime(pid))) return pid;
    }
    return 0;
}

// The process and those that started it, nearest first.
std::vector<long long> withAncestors(long long pid) {
    std::vector<long long> chain;
    // The walk stops at pid 1 or below, or after 64 entries, so a loop in the parent chain still
    // ends.
    for (; pid > 1 && chain.size() < 64; pid = parentProcess(pid)) chain.push_back(pid);
    return chain;
}

// Empty parts are kept: "a\t\tb" gives three parts, and an empty text gives one empty part. rows
// drops empty lines, so a trailing newline adds no row.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        parts.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

std::vector<std::vector<std::string>> rows(const std::string& output) {
    std::vector<std::vector<std::string>> table;
    for (const std::string& line : split(output, '\n')) {
        if (!line.empty()) table.push_back(split(line, '\t'));
    }
    return table;
}

// A tmux server (its socket; "" for the default one) and a pane of it.
struct TmuxPane {
    std::string socket;
    std::string pane;  // "%3"
};

std::optional<std::string> tmux(const TmuxPane& where, std::vector<std::string> arguments) {
    std::vector<std::string> argv{"tmux"};
    // -S is added only for a named socket; an empty socket leaves tmux on its default server.
    if (!where.socket.empty()) argv.insert(argv.end(), {"-S", where.socket});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, kTmuxLimit);
}

// The pane the process runs in: as its environment says (TMUX, TMUX_PANE), else
// the default server's pane whose terminal it uses.
std::optional<TmuxPane> paneOf(long long pid) {
    const auto server = environmentValue(pid, "TMUX");
    const auto pane = environmentValue(pid, "TMUX_PANE");
    // Both variables must be set and non-empty. TMUX holds the socket path followed by
    // comma-separated fields, so the part before the first comma names the server.
    if (server && pane && !server->empty() && !pane->empty())
        return TmuxPane{server->substr(0, server->find(',')), *pane};
    const std::string terminal = terminalOf(pid);
    if (terminal.empty()) return std::nullopt;
    // The fallback searches only the default server, for the pane whose tty is the process's
    // terminal.
    const auto panes = tmux({}, {"list-panes", "-a", "-F", "#{pane_tty}\t#{pane_id}"});
    for (const auto& row : rows(panes.value_or(""))) {
        if (row.size() == 2 && row[0] == terminal) return TmuxPane{"", row[1]};
    }
    return std::nullopt;
}

struct TmuxResult {
    bool selected = false;
    long long client = 0;  // the process of the client now showing the pane
    std::string said;
};

// Selects the pane's window and the pane, and shows it in the client that
// last showed its session (else the one used last).
TmuxResult selectPane(const TmuxPane& where) {
    const auto about = tmux(where, {"display-message", "-p", "-t", where.pane, "#{session_name}\t#{window_index}"});
    const auto fields = rows(about.value_or(""));
    // The format asks for two tab-separated fields; no answer, or any other shape, is taken to
    // mean the pane is gone.
    if (fields.empty() || fields[0].size() != 2) return {false, 0, "tmux pane " + where.pane + " is gone"};
    const std::string& session = fields[0][0];
    const std::string place = "tmux pane " + where.pane + " (session " + session + ", window " + fields[0][1] + ")";
    // The window is selected before the pane, and if either step fails the function stops here
    // with selected false.
    if (!tmux(where, {"select-window", "-t", where.pane}) || !tmux(where, {"select-pane", "-t", where.pane})) {
        return {false, 0, "tmux would not select " + place};
    }
    const auto clients =
        rows(tmux(where, {"list-clients", "-F", "#{client_tty}\t#{client_pid}\t#{client_session}\t#{client_activity}"})
                 .value_or(""));
    const std::vector<std::string>* chosen = nullptr;
    // Clients compare as pairs: one on the pane's own session comes first, then the larger
    // activity value. For example, a client of another session with activity 900 loses to a client
    // of this session with activity 100.
    auto rank = [&](const std::vector<std::string>& c) {
        return std::pair(c[2] == session, std::strtoll(c[3].c_str(), nullptr, 10));
    };
    for (const auto& client : clients) {
        if (client.size() == 4 && (chosen == nullptr || rank(*chosen) < rank(client))) chosen = &client;
    }
    if (chosen == nullptr) return {true, 0, place + " selected, but no terminal has tmux open to show it"};
    if (!tmux(where, {"switch-client", "-c", (*chosen)[0], "-t", where.pane})) {
        return {true, 0, place + " selected, but tmux would not show it on " + (*chosen)[0]};
    }
    // The client's pid lets goToAgent raise the window of the terminal that runs that client.
    return {true, std::strtoll((*chosen)[1].c_str(), nullptr, 10), place + " shown"};
}

// Text from files, folders and the command line, harmless on a terminal.
std::string shown(std::string_view text) {
    return firstGraphemesForTerminal(text, SIZE_MAX);
}

void listAgents(std::ostream& out, const std::vector<AgentSnapshot>& agents) {
    for (const AgentSnapshot& agent : agents) {
        out << "  " << shown(agent.id) << "  " << shown(agent.project) << "  " << rawValue(agent.state) << "\n";
    }
}

}  // namespace

std::vector<AgentSnapshot> agentsNamed(const std::vector<AgentSnapshot>& agents, std::string_view wanted) {
    for (const AgentSnapshot& agent : agents) {
        // An exact id wins over any project match and yields just that agent.
        if (agent.id == wanted) return {agent};
    }
    std::vector<AgentSnapshot> named;
    for (const AgentSnapshot& agent : agents) {
        // Every agent of a matching project is kept, so the result may hold several agents, which
        // focusCommand refuses.
        if (sameIgnoringCase(agent.project, wanted)) named.push_back(agent);
    }
    return named;
}

long long agentProcess(const AgentSnapshot& agent, const AgentFolders& folders) {
    const std::string& records =
        agent.source == AgentSource::claude ? folders.home + "/.claude/sessions" : folders.hookRecords;
    if (const long long pid = recordedProcess(records, agent.id)) return pid;
    // This is the text after the first ':'. With no ':', find gives npos and npos + 1 is 0, so the
    // session is the whole id.
    const std::string session = agent.id.substr(agent.id.find(':') + 1);
    // A session that contains '/' or is "." or ".." would name a folder outside session-state, so
    // such ids skip the lock-file search.
    if (agent.source == AgentSource::copilot && !session.empty() && session.find('/') == std::string::npos &&
        session != "." && session != "..") {
        if (const long long pid = lockedBy(folders.copilot + "/session-state/" + session)) return pid;
    }
    if (agent.folder.empty()) return 0;
    // As a last resort, the first running process of the tool whose folder equals the agent's is
    // used; an empty folder returned 0 above, before this loop.
    for (const RunningProcess& process : processesOf(rawValue(agent.source))) {
        if (process.folder == agent.folder) return process.pid;
    }
    return 0;
}

FocusOutcome goToAgent(const AgentSnapshot& agent, const AgentFolders& folders) {
    const std::string name = shown(agent.project);
    const long long pid = agentProcess(agent, folders);
    if (pid == 0) {
        const std::string where = agent.folder.empty() ? "" : " in " + shown(agent.folder);
        return {false, name + ": no " + std::string(rawValue(agent.source)) + " process of this user runs" + where +
                           " (a desktop app's session, or one on another computer, has no terminal here)"};
    }
    // Window raising starts from the process and walks up its parents to find the terminal.
    std::vector<long long> owners = withAncestors(pid);
    std::string said = name + ": process " + std::to_string(pid);
    bool reached = false;
    if (const auto pane = paneOf(pid)) {
        const TmuxResult tmuxed = selectPane(*pane);
        said += ", " + tmuxed.said;
        reached = tmuxed.selected && tmuxed.client != 0;
        // The pane's own processes descend from the tmux server, not from a terminal.
        owners = tmuxed.client != 0 ? withAncestors(tmuxed.client) : std::vector<long long>{};
        // When no client shows the pane there is nothing to raise, so the window step is skipped.
        if (owners.empty()) return {reached, said};
    }
    const WindowFocus window = raiseWindowOf(owners);
    said += window.raised ? ", " + window.said : "; its terminal's window stays where it is: " + window.said;
    return {reached || window.raised, said};
}

int focusCommand(std::string_view wanted, const AgentFolders& folders, std::ostream& out, std::ostream& err) {
    const TavroSnapshot snapshot = TavroScanner(folders, Discovery::walk).scan(currentTime());
    const std::vector<AgentSnapshot> named = agentsNamed(snapshot.agents, wanted);
    if (named.empty()) {
        err << "zivav-areri: no agent is named \"" << shown(wanted) << "\"";
        if (snapshot.agents.empty()) {
            err << " (no agent was active in the last 30 minutes)\n";
        } else {
            err << "; the agents now:\n";
            listAgents(err, snapshot.agents);
        }
        return 1;
    }
    // When several agents share one project, their ids are listed so the user can repeat the
    // command with one id, which agentsNamed matches exactly.
    if (named.size() > 1) {
        err << "zivav-areri: " << named.size() << " agents work on \"" << shown(wanted) << "\"; name one by its id:\n";
        listAgents(err, named);
        return 1;
    }
    const FocusOutcome outcome = goToAgent(named.front(), folders);
    (outcome.reached ? out : err) << shown(outcome.line) << "\n";
    return outcome.reached ? 0 : 1;
}

}  // namespace zivav
