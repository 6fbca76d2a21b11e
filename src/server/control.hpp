// The running server's door for the same user's terminal tools: a Unix socket
// (0600, in a 0700 folder, every peer's uid checked with SO_PEERCRED) that
// speaks one JSON object a line.
//   {"command":"tvs"}               -> {"tvs":[{"id","name","pairedAt","live"}]}
//   {"command":"forget","tv":X}     -> {"forgot":{"id","name"}} or {"error":...}
//   {"command":"approve"}           -> {"requests":[{"id","tvName","code"}]} and
//                                      {"permissions":[...]} now and on every change;
//   {"answer":ID,"allow":true|false}   answers one pairing request ("unanswered":true:
//                                      refused because nobody could answer it)
//   {"command":"ask","request":{...}}  (a tool's hook) -> {"asked":{"id","digest"}}, later
//                                      {"decision":{"allow","message"}} or {"ended":"atTerminal"};
//                                      the request goes with the connection ({"command":"timeUp"} first: its wait ran
//                                      out)
//   {"command":"tvAnswers","tv":X,"on":B} -> {"tvAnswers":{"id","name","on"}} or {"error":...}
//   {"command":"permissions"}       -> {"permissions":[{"id","digest","command",...}]}
//   {"command":"decide","id","digest","allow","message"} -> {"decided":ID} or {"error":...}
// At most 80 clients at once (one more is told so and closed); a client that
// is not approving is closed after 10 s without a request. An approver that
// does not read is sent only the newest list. Runs on the server's queue.
#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "server/pairing_store.hpp"
#include "server/permission_desk.hpp"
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
    // Lets the paired TV answer permission requests, or not.
    virtual bool setTVAnswers(const std::string& tvID, bool answers) = 0;
    virtual std::vector<PermissionRequest> permissionRequests() const = 0;
    // Nullopt: the desk takes no more, and the terminal's prompt stays the way.
    virtual std::optional<PermissionRequest> askPermission(const PermissionAsk& ask,
                                                           PermissionDesk::Deliver deliver) = 0;
    virtual void permissionHookGone(const std::string& id, bool timeUp) = 0;
    virtual PermissionDesk::Outcome answerPermission(const std::string& id, const std::string& digest,
                                                     const PermissionDecision& decision) = 0;
};

// The ask a hook sends; nullopt when it is not one.
std::optional<PermissionAsk> permissionAskOf(const nlohmann::json& message);
nlohmann::json permissionAskJSON(const PermissionAsk& ask);

class ControlConnection;

class ControlChannel {
  public:
    // Room for a hook on every permission request the desk takes, and the
    // terminal tools that answer them besides.
    static constexpr std::size_t kMaxControlConnections = PermissionDesk::kMaxOpen + 16;

    ControlChannel(asio::io_context& io, ControlHost& host, Logger log,
                   std::chrono::steady_clock::duration idleLimit = std::chrono::seconds(10));
    ~ControlChannel();

    // Listens at `path`; the error's description when it cannot. A socket
    // left there by a server that died is replaced (the caller holds the
    // pairings' lock, so no live server owns it).
    std::optional<std::string> open(const std::string& path);
    void requestsChanged(const std::vector<PairingRequest>& requests);
    void permissionsChanged(const std::vector<PermissionRequest>& requests);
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
