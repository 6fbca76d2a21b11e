// TavroServer: the computer's side of the TV link. Listens on a TCP port,
// advertises itself over Bonjour, turns away public addresses, runs one
// Session per connection and streams every published snapshot to paired TVs.
//
// Threads: construction, start, publish, answer and forget are called on the
// main thread; everything else runs on the server's own thread
// ("zareri.server"), which is its serial queue. onChange is delivered through
// the owner's run-on-main function. The core includes no GUI header.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/service.hpp"
#include "log/log.hpp"
#include "model/agent.hpp"
#include "server/pairing_store.hpp"
#include "server/permission_desk.hpp"
#include "server/session.hpp"

namespace asio::ip {
class address;
}

namespace zivav {

struct ServerOptions {
    std::uint16_t port = kDefaultPort;
    // The one address to listen on (and whose network interface alone
    // advertises it); empty: every address.
    std::string listenAddress;
    // A connection is closed without a complete hello after helloLimit, and
    // unless streaming or waiting for the user's answer after startupLimit.
    std::chrono::steady_clock::duration helloLimit = std::chrono::seconds(5);
    std::chrono::steady_clock::duration startupLimit = std::chrono::seconds(20);
    // Lines any peer can cause (pairing requests, refusals) are logged at most
    // once per address in this time; the count of those left out follows.
    // Zero: every line.
    std::chrono::steady_clock::duration peerLogWindow = std::chrono::seconds(5);
    // Runs a function on the owner's main thread (its event loop). Required.
    std::function<void(std::function<void()>)> runOnMain;
    Logger log = zivav::log;
    std::string storePath = PairingStore::defaultPath();
    std::string serverName;  // empty: the computer's name
    bool advertise = true;
    // Where `zivav-areri --tvs`, `--forget` and `--approve` reach this server
    // (a Unix socket); empty: nowhere.
    std::string controlPath;
    // What to do when the listener fails after starting: the program ends.
    std::function<void()> onListenerFailure = [] { std::exit(1); };
};

class TavroServer {
  public:
    using ChangeHandler = std::function<void(std::vector<PairingRequest>, std::vector<LiveTV>)>;
    // The agents' permission requests (open, and lately ended) on every change.
    using PermissionsHandler = std::function<void(std::vector<PermissionRequest>)>;

    explicit TavroServer(ServerOptions options);
    ~TavroServer();  // the program keeps its server for life; tests end theirs
    TavroServer(const TavroServer&) = delete;
    TavroServer& operator=(const TavroServer&) = delete;

    // Set once, before start.
    void setOnChange(ChangeHandler handler);
    void setOnPermissions(PermissionsHandler handler);
    // Opens the listener and advertises it. When it cannot, what to tell the
    // user: "Couldn't start on port 47474: Address already in use", or
    // "Couldn't start: " and why these pairings are not ours.
    std::optional<std::string> start();
    // Encodes here, then streams to every TV on the server's thread.
    void publish(const TavroSnapshot& snapshot);
    // `unanswered`: refused because nobody could answer it.
    void answer(const std::string& requestID, bool allow, bool unanswered = false);
    // The person's answer to an agent's permission request (`from` says where:
    // "in the menu"); logged, or refused (and logged) when late or not matching.
    void answerPermission(const std::string& id, const std::string& digest, PermissionDecision decision);
    // Lets the paired TV answer permission requests (it receives them), or
    // not: in the store at once, then on its connections.
    void setTVAnswers(const std::string& tvID, bool answers);
    // Removes the TV from the store at once, then closes its connections.
    void forget(const std::string& tvID);

    PairingStore& store();
    // Whether `zivav-areri --approve` is attached to answer pairing requests. Any thread.
    bool approverAttached() const;
    const std::string& serverName() const;
    // The port the listener is bound to (the configured one).
    std::uint16_t port() const;

    class Core;

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// Public IPv4 addresses are turned away; private, loopback and link-local
// ranges, and every IPv6 address, are accepted. IPv4-mapped IPv6 addresses
// are judged as the IPv4 address they carry.
bool isPublicAddress(const asio::ip::address& address);

}  // namespace zivav
