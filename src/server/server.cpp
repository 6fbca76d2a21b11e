/*
 * Runs the TV-facing TCP server on its own asio thread. TavroServer's public calls post work onto
 * that queue, where Core owns the listener, the live sessions, the latest snapshot with its cached
 * encodings, the permission desk and the control channel. publish encodes the common snapshot
 * variants on the caller's thread and hands them to broadcast, which lets the desk follow agent
 * states and then sends each session the bytes for its sources and for whether it receives
 * requests. Permission asks, departing hooks and answers from the menu or from TVs all pass
 * through the desk. Each change drops the request-bearing encodings and tells TVs, the control
 * channel and the main-thread handler. start opens the listener before any connection is accepted,
 * and the destructor shuts the core down on the queue before joining the thread.
 */
#include "server/server.hpp"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <map>
#include <unordered_map>

#include "link/crypto.hpp"
#include "link/frames.hpp"
#include "model/graphemes.hpp"
#include "platform/host_name.hpp"
#include "platform/process.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/thread_name.hpp"
#include "server/control.hpp"

namespace zivav {
namespace {

// When every slot is taken, a new connection takes the place of the oldest
// that has proven nothing (as sshd's MaxStartups and nginx do), so peers that
// never finish cannot keep a paired TV out.
constexpr std::size_t kMaxSessions = 32;
// Connections from one address that are not streaming yet.
constexpr std::size_t kMaxUnprovenPerAddress = 4;

// Errors of one incoming connection, or of a passing shortage: keep accepting.
bool isTransientAcceptError(const asio::error_code& error) {
    // True sends acceptFailed into a retry after a short delay rather than a listener failure.
    // EPROTO, EPERM and ENFILE are compared by their raw errno value.
    return error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory ||
           error == asio::error::connection_reset || error.value() == EPROTO || error.value() == EPERM ||
           error.value() == ENFILE;
}

// An IPv4 peer reached over the dual-stack listener is the IPv4 address it is.
std::string addressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

}  // namespace

// Only IPv4, plain or mapped, can be judged public here; any other IPv6 address returns false and
// is let through by admit. 10/8, 127/8, 169.254/16, 172.16/12 and 192.168/16 count as private, and
// every other IPv4 address as public.
bool isPublicAddress(const asio::ip::address& address) {
    asio::ip::address_v4 v4;
    if (address.is_v4()) {
        v4 = address.to_v4();
    } else if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    } else {
        return false;
    }
    const auto b = v4.to_bytes();
    // The 172 test keeps only the high nibble of the second byte. 172.31.x.x gives 31 & 0xF0 = 16
    // and is private; 172.32.x.x gives 32 and is public.
    const bool privateRange = b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
                              (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
    return !privateRange;
}

using Encodings = std::map<SourceSet, std::shared_ptr<const Bytes>>;
// In an encoding's key: with the open permission requests (no source has this bit).
constexpr SourceSet kWithRequests = 1U << 31;
// What a snapshot carries of the requests: a TV shows a few, and the frame stays small.
constexpr std::size_t kMostRequestsForTVs = 8;
// requestsForTVs cuts a command to this many bytes and a description to a quarter of it, 512.
constexpr std::size_t kMostRequestBytesForTVs = 2048;

// A snapshot's JSON, sealed, fits the largest frame a TV accepts.
constexpr std::size_t kMaxSnapshotBytes = kMaxFramePayload - kSealNonceBytes - kTagBytes;

// Core must be owned by a shared_ptr, as the constructor below makes it, because its handlers
// capture weak_from_this. A timer or accept that completes after the core is released then does
// nothing.
class TavroServer::Core final : public SessionHost, public ControlHost, public std::enable_shared_from_this<Core> {
  public:
    // store_ and serverName_ read options_ after it has been moved in, which holds because
    // options_ is declared before them. An empty server name falls back to computerName().
    Core(asio::io_context& io, ServerOptions options)
        : io_(io),
          options_(std::move(options)),
          store_(options_.storePath, options_.log),
          serverName_(options_.serverName.empty() ? computerName() : options_.serverName),
          acceptor_(io) {}

    // --- SessionHost, on the queue ---
    PairingStore& store() override { return store_; }
    const std::string& serverName() const override { return serverName_; }
    // Returns nullptr before the first snapshot. The cache key masks the asked sources by those
    // present and adds the request bit. With present = 0b011, a TV asking for 0b111 without
    // requests gets key 0b011, which is the publisher's full encoding. encoded_ is mutable so this
    // const method can fill it.
    std::shared_ptr<const Bytes> latest(SourceSet sources, bool withRequests) const override {
        if (!latest_) return nullptr;
        // TVs whose sources meet the snapshot's alike receive the same bytes:
        // encoded once each (the two usual ones already by the publisher).
        auto& encoded = encoded_[(sources & present_) | (withRequests ? kWithRequests : 0)];
        // Built only on a miss, filtered to the asked sources, and bounded by kMaxSnapshotBytes so
        // the sealed frame fits.
        if (!encoded) {
            TavroSnapshot shown = onlySources(*latest_, sources);
            if (withRequests) shown.requests = requestsForTVs();
            encoded = std::make_shared<const Bytes>(bytesOf(encodeSnapshot(shown, kMaxSnapshotBytes)));
        }
        return encoded;
    }
    // Both must hold: the session says it can answer, and the store marks its TV as one that
    // answers.
    bool receivesRequests(const Session& session) const override {
        return session.canAnswer() && store_.answers(session.tvID());
    }
    // The decision names the TV as "on <name>" and carries no message. A TV not allowed to answer
    // is refused with notAllowed, and its address routes the log line through the per-peer limit.
    void answerFromTV(const Session& session, const TVAnswer& answer) override {
        const PermissionDecision decision{answer.allow, {}, "on " + session.tvName()};
        // A TV can send many: what it gets refused is logged as a peer's lines are.
        if (!receivesRequests(session)) {
            return refusedAnswer(decision, answer.id, PermissionDesk::Outcome::notAllowed, session.peer());
        }
        answerPermission(answer.id, answer.digest, decision, session.peer());
    }
    // Counts the sessions that wait on a pairing approval.
    std::size_t pendingCount() const override {
        return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& entry) {
            return entry.second->pendingRequest().has_value();
        }));
    }
    void log(std::string_view message) override { options_.log(message); }
    // Rate-limits log lines per address; a zero window turns the limit off. The first line from an
    // address creates its window and starts its timer, and within one window only `allowed` lines
    // pass while the rest are counted. With allowed 4 and six lines, four are logged, leftOut
    // becomes 2, and the window's end logs "2 more lines".
    void logFromPeer(const std::string& address, std::string_view message, std::size_t allowed) override {
        if (options_.peerLogWindow == std::chrono::steady_clock::duration::zero()) return log(message);
        auto [window, first] = peerLogWindows_.try_emplace(address);
        if (window->second.said >= allowed) {
            ++window->second.leftOut;
            return;
        }
        ++window->second.said;
        log(message);
        if (!first) return;
        window->second.timer = std::make_unique<asio::steady_timer>(io_);
        closePeerLogWindowLater(address, *window->second.timer);
    }
    // Only a session still in the table triggers a change notice. The memory return is scheduled
    // either way.
    void sessionEnded(Session* session) override {
        if (sessions_.erase(session) > 0) notifyChange();
        scheduleMemoryReturn();
    }

    // The request list is computed once on the queue for both the control channel and the
    // main-thread handler. The handler and liveTVs() are captured now, so a later setOnChange
    // leaves an already queued call unchanged.
    void notifyChange() override {
        auto requests = pendingRequests();
        control_.requestsChanged(requests);
        if (!onChange_ || !options_.runOnMain) return;
        options_.runOnMain([handler = onChange_, requests = std::move(requests), live = liveTVs()]() mutable {
            handler(std::move(requests), std::move(live));
        });
    }

    // --- ControlHost, on the queue ---
    std::vector<PairingRequest> pendingRequests() const override {
        // Collects every pending pairing request and sorts it by TV name.
        std::vector<PairingRequest> requests;
        for (const auto& [key, session] : sessions_) {
            if (session->pendingRequest()) requests.push_back(*session->pendingRequest());
        }
        // Code-point order of the UTF-8 bytes, not a locale's.
        std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.tvName < b.tvName; });
        return requests;
    }
    // Only sessions in the streaming phase count as live; they are sorted by name.
    std::vector<LiveTV> liveTVs() const override {
        std::vector<LiveTV> live;
        for (const auto& [key, session] : sessions_) {
            if (session->phase() == PhaseKind::streaming) live.push_back({session->tvID(), session->tvName()});
        }
        std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return live;
    }
    // Removes the pairing from the store, then closes every open session of that TV.
    void forgetTV(const std::string& tvID) override {
        store_.forget(tvID);
        closeSessions(tvID);
    }
    bool approverAttached() const { return control_.approverAttached(); }

    // Includes requests that ended within kShowEnded.
    std::vector<PermissionRequest> permissionRequests() const override { return desk_.current(currentTime()); }
    // Looks up the agent in the latest snapshot by agentKey; the loop keeps the last match. With
    // no snapshot or no match the pointer stays null and the desk keeps the ask's own project.
    // Only a created request triggers a notice; nullopt leaves the prompt to the terminal.
    std::optional<PermissionRequest> askPermission(const PermissionAsk& ask, PermissionDesk::Deliver deliver) override {
        const AgentSnapshot* agent = nullptr;
        if (latest_) {
            const std::string id = agentKey(ask.source, ask.session);
            for (const AgentSnapshot& a : latest_->agents) {
                if (a.id == id) agent = &a;
            }
        }
        auto request = desk_.ask(ask, agent, currentTime(), std::move(deliver));
        if (request) permissionsChanged();
        return request;
    }
    // An unknown or already ended id is ignored, so a hook leaving after its answer causes no
    // second notice.
    void permissionHookGone(const std::string& id, bool timeUp) override {
        const PermissionRequest* request = desk_.find(id);
        if (request == nullptr || request->end != PermissionRequest::End::open) return;
        desk_.hookGone(id, timeUp, currentTime());
        permissionsChanged();
    }
    // Menu and control answers carry no peer, so their refusals go to the log without a rate
    // limit.
    PermissionDesk::Outcome answerPermission(const std::string& id, const std::string& digest,
                                             const PermissionDecision& decision) override {
        return answerPermission(id, digest, decision, {});
    }
    // `peer`: the TV's address when a TV answers.
    PermissionDesk::Outcome answerPermission(const std::string& id, const std::string& digest,
                                             const PermissionDecision& decision, const std::string& peer) {
        // A refused answer is logged and returned with its outcome. A taken one is logged with its
        // command's control characters made visible and cut to 200 graphemes, and its project cut
        // to 64.
        const auto outcome = desk_.answer(id, digest, decision, currentTime());
        if (outcome != PermissionDesk::Outcome::taken) {
            refusedAnswer(decision, id, outcome, peer);
            return outcome;
        }
        const PermissionRequest* request = desk_.find(id);
        log(std::string(decision.allow ? "allowed " : "denied ") + decision.from + ": `" +
            firstGraphemesForTerminal(visibleControls(request->command), 200) + "` in " +
            firstGraphemesForTerminal(request->project, 64));
        permissionsChanged();
        return outcome;
    }
    // The id is cut to 16 graphemes for the log line. A refusal from a peer passes the per-address
    // limit at four lines per window.
    void refusedAnswer(const PermissionDecision& decision, const std::string& id, PermissionDesk::Outcome outcome,
                       const std::string& peer) {
        const std::string line = "refused an answer " + decision.from + " to " + firstGraphemesForTerminal(id, 16) +
                                 ": " + std::string(outcomeText(outcome));
        if (peer.empty()) return log(line);
        logFromPeer(peer, line, 4);
    }

    // --- the server's operations, on the queue ---
    std::optional<std::string> openListener() {
        // Returns an error text, or nullopt once listening. An explicit address binds only there
        // and ties the advertiser to that address's interface. Otherwise onInterface stays 0.
        asio::error_code error;
        std::uint32_t onInterface = 0;
        if (!options_.listenAddress.empty()) {
            const auto address = asio::ip::make_address(options_.listenAddress, error);
            if (error) return "\"" + options_.listenAddress + "\" is not an IP address";
            if (!openOn(asio::ip::tcp::endpoint(address, options_.port), false, error)) {
                return error.message() + " (" + options_.listenAddress + ")";
            }
            onInterface = ServiceAdvertiser::interfaceOf(address.to_string());
        } else {
            // The IPv6 wildcard is tried first in dual stack; if it fails, the IPv4 wildcard is
            // tried.
            const asio::ip::tcp::endpoint any6(asio::ip::address_v6::any(), options_.port);
            // Dual stack where IPv6 is on, IPv4 alone where it is not.
            if (!openOn(any6, true, error)) {
                asio::error_code v4error;
                if (!openOn(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), options_.port), false, v4error)) {
                    // When both fail, the IPv6 error is the one reported.
                    return error.message();
                }
            }
        }
        // Before "listening" is said: a hook run from then on reaches this server,
        // however long Bonjour takes to answer.
        if (!options_.controlPath.empty()) {
            // A control socket that cannot open is only logged; the server still starts.
            if (auto failure = control_.open(options_.controlPath)) {
                log("control socket: couldn't listen at " + options_.controlPath + ": " + *failure);
            }
        }
        // An IPv6 literal is bracketed, so "::1" with port 7000 logs "[::1]:7000". An empty
        // address logs ":7000".
        const std::string where = options_.listenAddress.find(':') != std::string::npos
                                      ? "[" + options_.listenAddress + "]"
                                      : options_.listenAddress;
        log("listening on " + where + ":" + std::to_string(options_.port) + ", advertising " + kServiceType);
        if (options_.advertise) {
            std::string failure;
            // The advertisement carries the store's server ID under "id". If it cannot be made,
            // that is logged and TCP serving goes on.
            advertiser_ = ServiceAdvertiser::advertise(
                io_, serverName_, kServiceType, options_.port, {{"id", store_.serverID()}},
                [this](std::string_view m) { log(m); }, failure, onInterface);
            if (!advertiser_) log("Bonjour unavailable: " + failure + "; serving TCP only");
        }
        // The accept loop starts only after the listener is open and the control socket has been
        // tried.
        accept();
        return std::nullopt;
    }

    // Replaces the snapshot and the publisher's encodings wholesale, dropping every cached entry
    // of the previous snapshot. Requests that follow ends are announced with toTVs false, since
    // the loop below sends every session a fresh snapshot anyway.
    void broadcast(std::shared_ptr<const TavroSnapshot> snapshot, SourceSet present, Encodings encoded) {
        latest_ = std::move(snapshot);
        present_ = present;
        encoded_ = std::move(encoded);
        if (desk_.follow(latest_->agents, currentTime())) permissionsChanged(false);
        // A send may close its session; it leaves the table only in a later handler.
        for (const auto& [key, session] : sessions_) {
            // Sessions with the same masked key share one byte buffer.
            session->sendSnapshot(latest(session->sources(), receivesRequests(*session)));
        }
    }

    // Answers a pairing request: the first session whose pending request has this id gets it. No
    // match does nothing.
    void answer(const std::string& requestID, bool allow, bool unanswered) override {
        for (const auto& [key, session] : sessions_) {
            if (session->pendingRequest() && session->pendingRequest()->id == requestID) {
                session->answer(allow, unanswered);
                notifyChange();
                return;
            }
        }
    }

    // Whether the TV may answer; its connections receive the requests, or no longer, at once.
    bool setTVAnswers(const std::string& tvID, bool answers) override {
        // When the store refuses the change, nothing is resent and false is returned.
        if (!store_.setAnswers(tvID, answers)) return false;
        resendTo(tvID);
        return true;
    }
    // Each session of the TV gets a snapshot with or without requests, as its current permission
    // says.
    void resendTo(const std::string& tvID) {
        for (const auto& [key, session] : sessions_) {
            if (session->tvID() == tvID) session->sendSnapshot(latest(session->sources(), receivesRequests(*session)));
        }
    }

    // The matching sessions are copied before any is closed, so the loop over the table never runs
    // during a close. The shared_ptrs keep each one alive until its close returns.
    void closeSessions(const std::string& tvID) {
        std::vector<std::shared_ptr<Session>> matching;
        for (const auto& [key, session] : sessions_) {
            if (session->tvID() == tvID) matching.push_back(session);
        }
        for (const auto& session : matching) session->close();
    }

    // Stops accepting first, then closes the control channel, cancels the permission timer, drops
    // the advertiser and closes every session. Clearing the tables releases what would keep the
    // queue's run from ending.
    void shutdown() {
        asio::error_code ignored;
        acceptor_.close(ignored);
        control_.close();
        permissionTimer_.cancel();
        advertiser_.reset();
        std::vector<std::shared_ptr<Session>> all;
        for (const auto& [key, session] : sessions_) all.push_back(session);
        for (const auto& session : all) session->close();
        sessions_.clear();
        peerLogWindows_.clear();  // their timers would hold the queue's run open
    }

    void setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }
    void setOnPermissions(PermissionsHandler handler) { onPermissions_ = std::move(handler); }
    std::uint16_t port() const { return options_.port; }

  private:
    // Keeps only open requests, at most kMostRequestsForTVs, in the oldest-first order of
    // current(). Each command is cut to 2048 bytes and each description to 512.
    std::vector<PermissionRequest> requestsForTVs() const {
        std::vector<PermissionRequest> open;
        for (PermissionRequest& r : desk_.current(currentTime())) {
            if (r.end != PermissionRequest::End::open || open.size() == kMostRequestsForTVs) continue;
            r.command = boundedText(r.command, kMostRequestBytesForTVs);
            r.description = boundedText(r.description, kMostRequestBytesForTVs / 4);
            open.push_back(std::move(r));
        }
        return open;
    }

    // Everyone who shows the requests is told (the TVs that receive them at
    // once, unless a snapshot follows anyway); an ended one is shown for a
    // while, then told gone.
    void permissionsChanged(bool toTVs = true) {
        // Only the encodings with requests go stale, because the source filtering does not change.
        // The next latest() call rebuilds them with the current list.
        std::erase_if(encoded_, [](const auto& entry) { return (entry.first & kWithRequests) != 0; });
        // toTVs is false when a snapshot is about to go to everyone, or when only the lapse of
        // time changed things. TVs receive open requests only, so an ended one expiring changes
        // nothing for them.
        if (toTVs) {
            for (const auto& [key, session] : sessions_) {
                if (receivesRequests(*session)) session->sendSnapshot(latest(session->sources(), true));
            }
        }
        // The control channel and the main-thread handler get the full list, ended requests
        // included.
        auto requests = desk_.current(currentTime());
        control_.permissionsChanged(requests);
        if (onPermissions_ && options_.runOnMain) {
            options_.runOnMain([handler = onPermissions_, requests]() mutable { handler(std::move(requests)); });
        }
        // While any ended request is shown, a wait of kShowEnded plus 100 ms re-runs this so that
        // it drops from the lists. expires_after cancels a pending wait, so only the latest
        // change's timer fires; the cancelled wait gets an error and does nothing.
        const bool anyEnded = std::any_of(requests.begin(), requests.end(), [](const PermissionRequest& r) {
            return r.end != PermissionRequest::End::open;
        });
        if (!anyEnded) return;
        permissionTimer_.expires_after(PermissionDesk::kShowEnded + std::chrono::milliseconds(100));
        permissionTimer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
            if (auto self = weak.lock(); self && !error) self->permissionsChanged(false);
        });
    }

    // Any earlier acceptor is closed first, so a failed dual-stack attempt can be retried on IPv4.
    // v6_only(false) lets mapped IPv4 peers in. Option errors are ignored, and a failed bind or
    // listen closes the acceptor again.
    bool openOn(const asio::ip::tcp::endpoint& endpoint, bool dualStack, asio::error_code& error) {
        asio::error_code ignored;
        acceptor_.close(ignored);
        acceptor_.open(endpoint.protocol(), error);
        if (error) return false;
        if (dualStack) acceptor_.set_option(asio::ip::v6_only(false), ignored);
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ignored);
        acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (error) acceptor_.close(ignored);
        return !error;
    }

    // Each completion admits the socket and then re-arms. operation_aborted, which comes when the
    // acceptor is closed, ends the loop. Other errors go to acceptFailed, which re-arms only after
    // a transient one.
    void accept() {
        acceptor_.async_accept([weak = weak_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) return;
            if (error) return self->acceptFailed(error);
            self->admit(std::move(socket));
            self->accept();
        });
    }

    // A non-transient error is logged and onListenerFailure is called; the loop then stops.
    void acceptFailed(const asio::error_code& error) {
        if (!isTransientAcceptError(error)) {
            log("listener failed: " + error.message());
            return options_.onListenerFailure();
        }
        // Out of descriptors or a connection that died in the backlog: try again shortly.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
        // The timer captures its own shared_ptr so it lives until it fires. accept() is retried
        // whatever the wait's error, as long as the core is alive.
        timer->async_wait([timer, weak = weak_from_this()](const asio::error_code&) {
            if (auto self = weak.lock()) self->accept();
        });
    }

    // At the end of an address's window: the count of the lines left out, and
    // another window while they go on.
    void closePeerLogWindowLater(const std::string& address, asio::steady_timer& timer) {
        // The timer belongs to the window entry, so erasing the entry, here or in shutdown,
        // destroys the timer and cancels its wait. A quiet window is erased, and the next line
        // from that address opens a fresh one. Otherwise the count is logged, both counters reset,
        // and the same timer is re-armed.
        timer.expires_after(options_.peerLogWindow);
        timer.async_wait([weak = weak_from_this(), address](const asio::error_code& error) {
            auto self = weak.lock();
            if (!self || error) return;
            auto it = self->peerLogWindows_.find(address);
            if (it == self->peerLogWindows_.end()) return;
            if (it->second.leftOut == 0) return void(self->peerLogWindows_.erase(it));
            self->log(std::to_string(it->second.leftOut) + " more lines from " + address + " left out of the log");
            it->second.leftOut = 0;
            it->second.said = 0;
            self->closePeerLogWindowLater(address, *it->second.timer);
        });
    }

    // What ended sessions held goes back to the system a second after the last
    // of a burst of them ends, not after each one.
    void scheduleMemoryReturn() {
        // The flag makes a burst share one timer, and it is cleared when the timer fires. Sessions
        // ending at 0, 0.3 and 0.8 s give one return at 1.0 s; an ending at 1.2 s schedules
        // another for 2.2 s.
        if (memoryReturnScheduled_) return;
        memoryReturnScheduled_ = true;
        memoryReturnTimer_.expires_after(std::chrono::seconds(1));
        memoryReturnTimer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
            auto self = weak.lock();
            if (!self || error) return;
            self->memoryReturnScheduled_ = false;
            returnFreeMemory();
        });
    }

    // The checks run in this order: a peer already gone is dropped, and a public address is
    // rejected with a log line. A fifth not-yet-streaming connection from one address is closed.
    // At 32 sessions not closed, the unproven one with the lowest serial is closed to make room.
    // If none is unproven, the new socket is closed.
    void admit(asio::ip::tcp::socket socket) {
        asio::error_code error;
        const auto remote = socket.remote_endpoint(error);
        if (error) return;  // already gone
        if (isPublicAddress(remote.address())) {
            log("rejected connection from a public address");
            return socket.close(error);
        }
        const std::string peer = addressText(remote.address());
        const auto unproven = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
            return entry.second->phase() != PhaseKind::streaming && entry.second->peer() == peer;
        });
        if (static_cast<std::size_t>(unproven) >= kMaxUnprovenPerAddress) return socket.close(error);
        const auto open = std::count_if(sessions_.begin(), sessions_.end(),
                                        [](const auto& entry) { return entry.second->phase() != PhaseKind::closed; });
        if (static_cast<std::size_t>(open) >= kMaxSessions) {
            Session* oldest = nullptr;
            for (const auto& [raw, session] : sessions_) {
                if (session->unproven() && (oldest == nullptr || session->serial() < oldest->serial())) oldest = raw;
            }
            if (oldest == nullptr) return socket.close(error);
            oldest->close();
        }
        // The session holds a weak pointer to the core. The table is keyed by its raw pointer so
        // sessionEnded can erase it. The serial records its age for eviction.
        auto session = std::make_shared<Session>(std::move(socket), weak_from_this(), peer, nextSerial_++);
        sessions_.emplace(session.get(), session);
        session->start(options_.helloLimit, options_.startupLimit);
    }

    asio::io_context& io_;
    ServerOptions options_;
    // Grows by one per admitted connection; the lower the serial, the older the connection.
    std::uint64_t nextSerial_ = 0;
    PairingStore store_;
    std::string serverName_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer memoryReturnTimer_{io_};
    bool memoryReturnScheduled_ = false;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    // Built after io_ and given this core as its host; its log calls go through log().
    ControlChannel control_{io_, *this, [this](std::string_view m) { log(m); }};
    // Owns every session until sessionEnded or shutdown removes it.
    std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
    std::shared_ptr<const TavroSnapshot> latest_;
    SourceSet present_ = 0;      // the sources of latest_'s agents
    mutable Encodings encoded_;  // of latest_, by the sources shown of those present
    ChangeHandler onChange_;
    PermissionsHandler onPermissions_;
    PermissionDesk desk_;
    asio::steady_timer permissionTimer_{io_};
    // said and leftOut count the lines of the current window for one address.
    struct PeerLogWindow {
        std::size_t said = 0;
        std::size_t leftOut = 0;
        std::unique_ptr<asio::steady_timer> timer;
    };
    std::unordered_map<std::string, PeerLogWindow> peerLogWindows_;
};

// The work guard keeps io_.run() from returning while the queue is idle. The thread runs the queue
// until the destructor drops the guard.
TavroServer::TavroServer(ServerOptions options) : work_(asio::make_work_guard(io_)) {
    ServiceAdvertiser::prepareProcess();
    core_ = std::make_shared<Core>(io_, std::move(options));
    thread_ = std::thread([this] {
        setCurrentThreadName("zareri.server");
        io_.run();
    });
}

// The posted lambda holds its own core pointer through shutdown. Resetting the guard lets run()
// return once the remaining handlers finish, and the core is released only after the join.
TavroServer::~TavroServer() {
    // Close everything on the queue and let every pending handler finish, so no
    // socket outlives the queue's run (destroying one inside the io_context's
    // own teardown is not safe).
    asio::post(io_, [core = core_] { core->shutdown(); });
    work_.reset();
    thread_.join();
    core_.reset();
}

void TavroServer::setOnChange(ChangeHandler handler) {
    asio::post(io_, [core = core_, handler = std::move(handler)]() mutable { core->setOnChange(std::move(handler)); });
}

// A refusal from the store stops the start before the queue is used. The caller then blocks on the
// promise until openListener has run on the queue, which is why capturing by reference holds.
std::optional<std::string> TavroServer::start() {
    if (const auto& refusal = core_->store().refusal()) return "Couldn't start: " + *refusal;
    std::promise<std::optional<std::string>> result;
    asio::post(io_, [&] { result.set_value(core_->openListener()); });
    auto failure = result.get_future().get();
    if (!failure) return std::nullopt;
    return "Couldn't start on port " + std::to_string(core_->port()) + ": " + *failure;
}

// With agents of the first source and of a third one, present has both bits, and a second entry is
// made holding only the first's bit. When every present source is among the first two, that entry
// would be the same bytes, so it is skipped. Neither entry carries the request bit.
void TavroServer::publish(const TavroSnapshot& snapshot) {
    // The two encodings nearly every TV wants are made here, off the network's
    // thread: every source, and the first two alone (the same bytes unless
    // other sources are present).
    SourceSet present = 0;
    for (const AgentSnapshot& agent : snapshot.agents) present |= sourceBit(agent.source);
    Encodings encoded;
    encoded[present] = std::make_shared<const Bytes>(bytesOf(encodeSnapshot(snapshot, kMaxSnapshotBytes)));
    if ((present & kFirstSources) != present) {
        encoded[present & kFirstSources] = std::make_shared<const Bytes>(
            bytesOf(encodeSnapshot(onlySources(snapshot, kFirstSources), kMaxSnapshotBytes)));
    }
    // The copy is shared as const, so the queue and the cached encodings refer to one snapshot.
    auto shared = std::make_shared<const TavroSnapshot>(snapshot);
    asio::post(io_, [core = core_, shared = std::move(shared), present, encoded = std::move(encoded)]() mutable {
        core->broadcast(std::move(shared), present, std::move(encoded));
    });
}

void TavroServer::answer(const std::string& requestID, bool allow, bool unanswered) {
    asio::post(io_, [core = core_, requestID, allow, unanswered] { core->answer(requestID, allow, unanswered); });
}

void TavroServer::setOnPermissions(PermissionsHandler handler) {
    asio::post(io_,
               [core = core_, handler = std::move(handler)]() mutable { core->setOnPermissions(std::move(handler)); });
}

void TavroServer::answerPermission(const std::string& id, const std::string& digest, PermissionDecision decision) {
    asio::post(io_, [core = core_, id, digest, decision = std::move(decision)] {
        core->answerPermission(id, digest, decision);
    });
}

// The store is changed on the calling thread, and the resend is posted whatever setAnswers
// returns.
void TavroServer::setTVAnswers(const std::string& tvID, bool answers) {
    core_->store().setAnswers(tvID, answers);
    asio::post(io_, [core = core_, tvID] { core->resendTo(tvID); });
}

// The store forgets the TV at once; its sessions are closed later on the queue.
void TavroServer::forget(const std::string& tvID) {
    core_->store().forget(tvID);
    asio::post(io_, [core = core_, tvID] { core->closeSessions(tvID); });
}

// These accessors read the core directly from the calling thread, without posting.
PairingStore& TavroServer::store() {
    return core_->store();
}
bool TavroServer::approverAttached() const {
    return core_->approverAttached();
}
const std::string& TavroServer::serverName() const {
    return core_->serverName();
}
std::uint16_t TavroServer::port() const {
    return core_->port();
}

}  // namespace zivav
