// The running server's door for the same user's terminal tools: a Unix socket
// (0600, in a 0700 folder, every peer's uid checked with SO_PEERCRED) that
// speaks one JSON object a line.
//   {"command":"tvs"}               -> {"tvs":[{"id","name","pairedAt","live"}]}
//   {"command":"forget","tv":X}     -> {"forgot":{"id","name"}} or {"error":...}
//   {"command":"approve"}           -> {"requests":[{"id","tvName","code"}]} now and on every change;
//   {"answer":ID,"allow":true|false}   answers one of them ("unanswered":true: refused
//                                      because nobody could answer it)
// At most 16 clients at once (one more is told so and closed); a client that
// is not approving is closed after 10 s without a request. An approver that
// does not read is sent only the newest list. Runs on the server's queue.
#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "server/pairing_store.hpp"
#include "server/session.hpp"

namespace zivav {

// What the channel needs of its server; called on the queue only.
class ControlHost {
  public:
    virtual ~ControlHost() = default;
    virtual PairingStore& store() = 0;
    virtual std::vector<LiveTV> liveTVs() const = 0;
    virtual std::vector<PairingRequest> pendingRequests() const = 0;
    virtual void answer(const std::string& requestID, bool allow, bool unanswered = false) = 0;
    // Forgets the TV and closes its connections.
    virtual void forgetTV(const std::string& tvID) = 0;
};

class ControlConnection;

class ControlChannel {
  public:
    static constexpr std::size_t kMaxControlConnections = 16;

    ControlChannel(asio::io_context& io, ControlHost& host, Logger log,
                   std::chrono::steady_clock::duration idleLimit = std::chrono::seconds(10));
    ~ControlChannel();

    // Listens at `path`; the error's description when it cannot. A socket
    // left there by a server that died is replaced (the caller holds the
    // pairings' lock, so no live server owns it).
    std::optional<std::string> open(const std::string& path);
    void requestsChanged(const std::vector<PairingRequest>& requests);
    // Whether a terminal is attached to answer pairing requests. Any thread.
    bool approverAttached() const { return approvers_ > 0; }
    void close();

  private:
    friend class ControlConnection;
    void accept();

    asio::io_context& io_;
    ControlHost& host_;
    Logger log_;
    std::chrono::steady_clock::duration idleLimit_;
    std::string path_;
    asio::local::stream_protocol::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    std::set<std::shared_ptr<ControlConnection>> connections_;
    std::atomic<int> approvers_{0};
};

// What a --forget NAME-OR-ID names: the TV with that id, else the one TV with
// that name; an error text when none or several do.
struct ForgetTarget {
    std::optional<PairedTV> tv;
    std::string error;
};
ForgetTarget findTV(const std::vector<PairedTV>& tvs, const std::string& nameOrID);

}  // namespace zivav
