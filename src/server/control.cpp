/*
 * Serves the local control socket with asio. ControlChannel accepts connections, checks the peer's
 * uid and a connection cap, and keeps each ControlConnection alive in its set. A connection reads
 * one JSON line at a time, dispatches it to ControlHost, and queues replies that are written one
 * at a time in order. Approvers also get pushed lists whenever pairing or permission requests
 * change. A connection leaves through end(), which removes it from the set, lowers the approver
 * count and reports a hook's pending request as gone; the idle timer ends clients that neither
 * approve nor wait on a request.
 */
#include "server/control.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <deque>
#include <istream>
#include <nlohmann/json.hpp>

#include "model/graphemes.hpp"

namespace zivav {

using asio::local::stream_protocol;
using nlohmann::json;

namespace {

// A request line is small (a hook's ask, its input bounded, the largest); a
// peer that sends more is not one of our tools.
constexpr std::size_t kMaxLine = 512 * 1024;
// Replies that may wait for a client that does not read them; past this it is closed.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

// SO_PEERCRED where the platform has it, getpeereid otherwise; either call failing counts as
// another user.
bool sameUser(stream_protocol::socket& socket) {
#ifdef SO_PEERCRED
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(socket.native_handle(), &uid, &gid) == 0 && uid == ::getuid();
#endif
}

json requestsMessage(const std::vector<PairingRequest>& requests) {
    json list = json::array();
    for (const auto& r : requests) list.push_back({{"id", r.id}, {"tvName", r.tvName}, {"code", r.code}});
    return {{"requests", std::move(list)}};
}

json permissionsMessage(const std::vector<PermissionRequest>& requests) {
    json list = json::array();
    for (const auto& r : requests) list.push_back(permissionJSON(r));
    return {{"permissions", std::move(list)}};
}

// A compact dump holds no newline, so the appended one frames exactly one message; invalid UTF-8
// in strings is replaced instead of throwing.
std::string lineOf(const json& message) {
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The request's string field `key`, or "" when it is missing or not a string.
std::string stringField(const json& request, const char* key) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Tried in order: exact id, exact name, then name ignoring case. An ambiguity at one stage returns
// an error without trying the next; with TVs "Den" and "den", "den" picks one by exact name, while
// "DEN" matches both and fails.
ForgetTarget findTV(const std::vector<PairedTV>& tvs, const std::string& nameOrID) {
    for (const auto& tv : tvs) {
        if (tv.id == nameOrID) return {tv, {}};
    }
    // Names in error texts are cut to 64 graphemes with an ellipsis, so one long name cannot swamp
    // the line.
    const auto quoted = [](std::string_view text) {
        return "\"" + firstGraphemesForTerminal(text, 64) + (graphemeCount(text) > 64 ? "…\"" : "\"");
    };
    // The name as written, else in any case (zivav-tv's forget ignores case too).
    for (const bool exact : {true, false}) {
        std::optional<PairedTV> named;
        for (const auto& tv : tvs) {
            if (exact ? tv.name != nameOrID : !sameIgnoringCase(tv.name, nameOrID)) continue;
            if (named) {
                return {std::nullopt,
                        "more than one paired TV is called " + quoted(nameOrID) + "; give its id (zivav-areri --tvs)"};
            }
            named = tv;
        }
        if (named) return {named, {}};
    }
    std::string error = "no paired TV has the name or id " + quoted(nameOrID);
    if (tvs.empty()) return {std::nullopt, error + "; none is paired"};
    error += "; the paired ones: ";
    // Every paired name is listed, comma-separated, to show what could have been meant.
    for (std::size_t i = 0; i < tvs.size(); ++i) error += (i == 0 ? "" : ", ") + quoted(tvs[i].name);
    return {std::nullopt, error};
}

json permissionAskJSON(const PermissionAsk& ask) {
    json out = {{"source", rawValue(ask.source)}, {"session", ask.session},        {"folder", ask.folder},
                {"project", ask.project},         {"toolName", ask.toolName},      {"input", ask.input},
                {"command", ask.command},         {"description", ask.description}};
    // wait is written only when set, as its count of seconds.
    if (ask.wait) out["wait"] = ask.wait->count();
    return out;
}

// Missing or non-string fields become empty; an unknown source rejects the ask. wait must be a
// positive number and is capped at a day: 100000 becomes 86400, while 0, -5 or "10" leave no wait.
// The emptiness test runs after command is bounded.
std::optional<PermissionAsk> permissionAskOf(const json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto source = agentSourceFromRaw(stringField(message, "source"));
    if (!source) return std::nullopt;
    PermissionAsk ask;
    ask.source = *source;
    ask.session = stringField(message, "session");
    ask.folder = stringField(message, "folder");
    ask.project = stringField(message, "project");
    ask.toolName = stringField(message, "toolName");
    ask.input = stringField(message, "input");
    ask.command = boundedText(stringField(message, "command"), kMaxPermissionTextBytes);
    ask.description = boundedText(stringField(message, "description"), kMaxPermissionTextBytes);
    if (auto wait = message.find("wait"); wait != message.end() && wait->is_number() && wait->get<double>() > 0) {
        ask.wait = Seconds(std::min(wait->get<double>(), 86400.0));
    }
    if (ask.session.empty() || ask.command.empty()) return std::nullopt;
    return ask;
}

// Owned by the channel's set; each pending read or write holds a shared_ptr to it, while the idle
// timer and the ask callback hold only weak ones, so they never keep it alive.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
  public:
    // The streambuf's limit makes a line longer than kMaxLine fail the read, which ends the
    // connection.
    ControlConnection(stream_protocol::socket socket, ControlChannel& channel)
        : socket_(std::move(socket)), channel_(channel), input_(kMaxLine), idleTimer_(channel.io_) {}

    // Needs a shared_ptr owner already, as readLine calls shared_from_this.
    void start() {
        readLine();
        armIdleTimer();
    }
    bool approving() const { return approving_; }

    void send(const json& message) { queue(lineOf(message), Outgoing::reply); }

    // Only the newest list of a kind matters to an approver: one not yet being written is replaced.
    void sendRequests(const std::vector<PairingRequest>& requests) {
        queueList(lineOf(requestsMessage(requests)), Outgoing::pairings);
    }
    void sendPermissions(const std::vector<PermissionRequest>& requests) {
        queueList(lineOf(permissionsMessage(requests)), Outgoing::permissions);
    }

    void close() {
        asio::error_code ignored;
        idleTimer_.cancel();
        socket_.close(ignored);
    }

  private:
    struct Outgoing {
        enum Kind { reply, pairings, permissions };
        std::string text;
        Kind kind;  // a list, which a newer one of its kind replaces
    };

    // The front is being written and must not change, so replacing needs more than one entry and a
    // back of the same kind. With [reply being written, permissions A], permissions B replaces A
    // and the byte count moves by the size difference; with pairings at the back, B is appended.
    void queueList(std::string line, Outgoing::Kind kind) {
        if (outgoing_.size() > 1 && outgoing_.back().kind == kind) {
            queuedBytes_ = queuedBytes_ - outgoing_.back().text.size() + line.size();
            outgoing_.back().text = std::move(line);
            return;
        }
        queue(std::move(line), kind);
    }

    // Only one read is outstanding at a time, so requests are handled strictly in order. Bytes
    // after the newline stay in input_ and are seen first by the next read.
    void readLine() {
        asio::async_read_until(socket_, input_, '\n',
                               [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                                   if (error) return self->end();
                                   std::istream in(&self->input_);
                                   std::string line;
                                   std::getline(in, line);
                                   // Re-arming cancels the pending wait, whose handler then gets
                                   // an error and does nothing.
                                   self->armIdleTimer();
                                   try {
                                       self->handle(line);
                                   } catch (const std::exception& e) {
                                       // Nothing a client sends may end the server.
                                       self->send({{"error", std::string("request failed: ") + e.what()}});
                                   }
                                   // A handler that ended or closed the connection stops the
                                   // reading loop here.
                                   if (self->socket_.is_open()) self->readLine();
                               });
    }

    // A tool asks and goes; an approver and a hook that asked wait as long as they like.
    void armIdleTimer() {
        if (approving_ || !asked_.empty()) return;
        idleTimer_.expires_after(channel_.idleLimit_);
        idleTimer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
            auto self = weak.lock();
            // The state is checked again because an approve or ask may have come after the timer
            // was armed.
            if (self && !error && !self->approving_ && self->asked_.empty()) self->end();
        });
    }

    // Branch order matters: a second ask on a connection that already asked fails the
    // asked_.empty() test and, unless it also looks like an approver's answer, falls through to
    // "unknown request".
    void handle(const std::string& line) {
        ControlHost& host = channel_.host_;
        const json request = json::parse(line, nullptr, false);
        if (!request.is_object()) return send({{"error", "not a request"}});
        const std::string command = stringField(request, "command");
        if (command == "tvs") {
            // A TV is live when its id appears among the host's live TVs.
            const auto live = host.liveTVs();
            json list = json::array();
            for (const auto& tv : host.store().tvs()) {
                const bool isLive =
                    std::any_of(live.begin(), live.end(), [&](const LiveTV& l) { return l.id == tv.id; });
                list.push_back({{"id", tv.id},
                                {"name", tv.name},
                                {"pairedAt", unixSeconds(tv.pairedAt)},
                                {"answers", tv.answers},
                                {"live", isLive}});
            }
            send({{"tvs", std::move(list)}});
        } else if (command == "forget" && request.contains("tv") && request["tv"].is_string()) {
            // findTV's error text, such as the list of paired names, is sent back as it is.
            const ForgetTarget target = findTV(host.store().tvs(), request["tv"].get<std::string>());
            if (!target.tv) return send({{"error", target.error}});
            host.forgetTV(target.tv->id);
            channel_.log_("forgot " + target.tv->name + " (from the terminal)");
            send({{"forgot", {{"id", target.tv->id}, {"name", target.tv->name}}}});
        } else if (command == "tvAnswers" && request.contains("tv") && request["tv"].is_string() &&
                   request.contains("on") && request["on"].is_boolean()) {
            const ForgetTarget target = findTV(host.store().tvs(), request["tv"].get<std::string>());
            if (!target.tv) return send({{"error", target.error}});
            const bool on = request["on"].get<bool>();
            host.setTVAnswers(target.tv->id, on);
            channel_.log_("answers from " + target.tv->name + (on ? " turned on" : " turned off") +
                          " (from the terminal)");
            send({{"tvAnswers", {{"id", target.tv->id}, {"name", target.tv->name}, {"on", on}}}});
        } else if (command == "approve") {
            // Repeated approve commands count a connection only once; the current lists go out at
            // once and later ones on every change.
            if (!approving_) ++channel_.approvers_;
            approving_ = true;
            idleTimer_.cancel();
            sendRequests(host.pendingRequests());
            sendPermissions(host.permissionRequests());
        } else if (command == "ask" && asked_.empty()) {
            ask(request);
        } else if (command == "timeUp") {
            // The hook gives up: its request ends now, not when its connection does,
            // so no answer is taken that the hook would not give.
            if (!asked_.empty()) host.permissionHookGone(std::exchange(asked_, {}), true);
            send({{"ended", "timeUp"}});
        } else if (command == "permissions") {
            send(permissionsMessage(host.permissionRequests()));
        } else if (command == "decide") {
            decide(request);
        } else if (approving_ && request.contains("answer") && request["answer"].is_string() &&
                   request.contains("allow") && request["allow"].is_boolean()) {
            // unanswered is false unless it is the boolean true.
            const bool unanswered = request.contains("unanswered") && request["unanswered"].is_boolean() &&
                                    request["unanswered"].get<bool>();
            host.answer(request["answer"].get<std::string>(), request["allow"].get<bool>(), unanswered);
        } else {
            send({{"error", "unknown request"}});
        }
    }

    // The callback holds only a weak pointer, so a decision for a connection that has already
    // ended is dropped. A nullopt decision means the request ended at the terminal. A nullopt from
    // askPermission means the desk is full. Once asked, the idle timer is cancelled, so the hook
    // may wait without limit.
    void ask(const json& request) {
        auto ask = permissionAskOf(request.value("request", json::object()));
        if (!ask) return send({{"error", "not a permission request"}});
        std::weak_ptr<ControlConnection> weak = weak_from_this();
        auto asked = channel_.host_.askPermission(*ask, [weak](const std::optional<PermissionDecision>& decision) {
            auto self = weak.lock();
            if (!self) return;
            if (!decision) return self->send({{"ended", "atTerminal"}});
            self->send({{"decision", {{"allow", decision->allow}, {"message", decision->message}}}});
        });
        if (!asked) return send({{"error", "too many permission requests wait"}});
        asked_ = asked->id;
        idleTimer_.cancel();
        send({{"asked", {{"id", asked->id}, {"digest", asked->digest}}}});
    }

    void decide(const json& request) {
        const auto allow = request.find("allow");
        if (allow == request.end() || !allow->is_boolean()) {
            return send({{"error", "an answer needs allow: true or false"}});
        }
        const std::string id = stringField(request, "id");
        // A missing id, digest or message becomes an empty string; the host's outcome text is sent
        // for anything but taken.
        const PermissionDecision decision{allow->get<bool>(), stringField(request, "message"), "at the terminal"};
        const auto outcome = channel_.host_.answerPermission(id, stringField(request, "digest"), decision);
        if (outcome != PermissionDesk::Outcome::taken) return send({{"error", std::string(outcomeText(outcome))}});
        send({{"decided", id}});
    }

    // Bytes are counted before the line is pushed, so the line that crosses kMaxQueuedBytes ends
    // the connection and is not queued. A write starts only when the queue was empty; otherwise
    // the completion of the current write chains to the next.
    void queue(std::string line, Outgoing::Kind kind) {
        if (!socket_.is_open()) return;
        queuedBytes_ += line.size();
        // A client that asks and never reads the answers is not one of our tools.
        if (queuedBytes_ > kMaxQueuedBytes) return end();
        outgoing_.push_back({std::move(line), kind});
        if (outgoing_.size() == 1) writeNext();
    }

    void writeNext() {
        // The buffer points into the front string, so that string must stay unchanged until the
        // write completes.
        asio::async_write(socket_, asio::buffer(outgoing_.front().text),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              if (error) return self->end();
                              // queuedBytes_ counts the front too, so its size is subtracted only
                              // once it is written.
                              self->queuedBytes_ -= self->outgoing_.front().text.size();
                              self->outgoing_.pop_front();
                              if (!self->outgoing_.empty()) self->writeNext();
                          });
    }

    // What is queued stays until the connection goes: a write may still hold its text.
    void end() {
        close();
        // erase returns 0 when the connection has already ended, as when a read and a write both
        // fail, which stops a second decrement or a second report. The calling handler's self
        // pointer keeps the object alive past the erase.
        if (channel_.connections_.erase(shared_from_this()) == 0) return;
        if (approving_) --channel_.approvers_;
        // A hook's request ends with its connection, whatever ends it.
        if (!asked_.empty()) channel_.host_.permissionHookGone(std::exchange(asked_, {}), false);
    }

    stream_protocol::socket socket_;
    ControlChannel& channel_;
    asio::streambuf input_;
    asio::steady_timer idleTimer_;
    std::deque<Outgoing> outgoing_;  // the front one is being written
    std::size_t queuedBytes_ = 0;
    bool approving_ = false;
    std::string asked_;  // the id of the request a hook asked on this connection, while open
};

ControlChannel::ControlChannel(asio::io_context& io, ControlHost& host, Logger log,
                               std::chrono::steady_clock::duration idleLimit)
    : io_(io), host_(host), log_(std::move(log)), idleLimit_(idleLimit), acceptor_(io), retryTimer_(io) {}

ControlChannel::~ControlChannel() {
    close();
}

std::optional<std::string> ControlChannel::open(const std::string& path) {
    asio::error_code error;
    ::unlink(path.c_str());  // a socket left by a server that died
    acceptor_.open(stream_protocol(), error);
    if (!error) acceptor_.bind(stream_protocol::endpoint(path), error);
    // Each step runs only if the ones before it succeeded; on any failure the acceptor is closed
    // and path_ stays empty, so close() never unlinks a path this channel did not bind.
    if (!error && ::chmod(path.c_str(), 0600) != 0) error = asio::error_code(errno, asio::system_category());
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        asio::error_code ignored;
        acceptor_.close(ignored);
        return error.message();
    }
    path_ = path;
    accept();
    return std::nullopt;
}

void ControlChannel::accept() {
    acceptor_.async_accept([this](const asio::error_code& error, stream_protocol::socket socket) {
        // Aborted means close() ran; the accept loop then stops instead of accepting again.
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (error) {
            // Out of descriptors, say: the connection waits in the backlog; retrying at once would spin.
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([this](const asio::error_code& e) {
                if (!e && acceptor_.is_open()) accept();
            });
            return;
        }
        // A refused or turned-away socket closes when it goes out of scope at the end of this
        // handler.
        if (!sameUser(socket)) {
            log_("control: refused a connection from another user");
        } else if (connections_.size() >= kMaxControlConnections) {
            const std::string busy = lineOf({{"error", "too many control connections; try again"}});
            asio::error_code ignored;
            // Non-blocking, so a full socket drops the line instead of stalling the queue; errors
            // are ignored because the socket closes anyway.
            socket.non_blocking(true, ignored);
            asio::write(socket, asio::buffer(busy), ignored);  // a fresh socket has room for one line
        } else {
            auto connection = std::make_shared<ControlConnection>(std::move(socket), *this);
            connections_.insert(connection);
            connection->start();
        }
        // Accepting again keeps exactly one accept pending.
        accept();
    });
}

void ControlChannel::requestsChanged(const std::vector<PairingRequest>& requests) {
    // A client that fell too far behind leaves the set while it is told.
    const std::vector<std::shared_ptr<ControlConnection>> clients(connections_.begin(), connections_.end());
    for (const auto& connection : clients) {
        if (connection->approving()) connection->sendRequests(requests);
    }
}

void ControlChannel::permissionsChanged(const std::vector<PermissionRequest>& requests) {
    const std::vector<std::shared_ptr<ControlConnection>> clients(connections_.begin(), connections_.end());
    for (const auto& connection : clients) {
        if (connection->approving()) connection->sendPermissions(requests);
    }
}

// Connections are closed directly, not through end(), so no hook request is reported as gone here.
// Their pending handlers then fail, and end() finds them already erased.
void ControlChannel::close() {
    asio::error_code ignored;
    retryTimer_.cancel();
    if (acceptor_.is_open()) {
        acceptor_.close(ignored);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    for (const auto& connection : connections_) connection->close();
    connections_.clear();
    approvers_ = 0;
}

}  // namespace zivav
