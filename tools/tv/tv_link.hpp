// The TV side of the link: connect, pair, resume and receive sealed snapshots.
// Blocking calls with time limits, for the zivav-tv tool and the tests. One
// thread per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/bytes.hpp"
#include "link/message.hpp"
#include "model/agent.hpp"

namespace zivav::tv {

using Timeout = std::chrono::milliseconds;

// Why a TV-side operation stopped.
struct LinkError {
    enum class Kind { refused, badCommitment, connectionLost, protocol, unreachable };
    Kind kind;
    std::optional<Refusal> reason;  // for `refused`
    std::string message;
    bool unanswered = false;  // refused because nobody could answer on the computer
};

class Connection {
  public:
    // Connects over TCP to `host` (a name or an address) and `port`, from the
    // address `source` when one is given (one of several on this machine).
    static std::variant<Connection, LinkError> open(const std::string& host, std::uint16_t port, Timeout timeout,
                                                    const std::string& source = {});
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    bool send(const LinkMessage& message);
    bool sendRaw(const Bytes& bytes);  // anything at all, for tests of the server
    // The next frame's payload; a LinkError when the connection ends or time runs out.
    std::variant<Bytes, LinkError> readFrame(Timeout timeout);
    std::variant<LinkMessage, LinkError> readMessage(Timeout timeout);
    // True when the server closed the connection within `timeout` (nothing else arrived).
    bool closedByPeer(Timeout timeout);
    // For a Cancel on another thread, which may shut the socket down.
    int descriptor() const { return fd_; }

  private:
    explicit Connection(int fd) : fd_(fd) {}
    int fd_ = -1;
    Bytes buffer_;
};

struct Pairing {
    std::string serverID;
    std::string serverName;
    Bytes secret;
};

// A computer's id is a UUID; its name is cut to this many characters, and to
// whole characters in this many bytes.
constexpr std::size_t kMaxServerIDBytes = 64;
constexpr std::size_t kMaxServerNameCharacters = 64;
constexpr std::size_t kMaxServerNameBytes = 256;

// Pairs as `tvID`/`tvName`: checks the commitment, shows the comparison code
// (and the computer's name) through `showCode` and waits (up to `approval`)
// for the user's answer on the computer; opens the sealed secret.
using ShowCode = std::function<void(const std::string& code, const std::string& serverName)>;
std::variant<Pairing, LinkError> pair(Connection& connection, const std::string& tvID, const std::string& tvName,
                                      const ShowCode& showCode, Timeout approval);

// A resumed connection that receives snapshots.
class Stream {
  public:
    Stream(Connection connection, Bytes key) : connection_(std::move(connection)), key_(std::move(key)) {}
    // The next snapshot; checks that frames count up from 0 under the session key.
    std::variant<TavroSnapshot, LinkError> next(Timeout timeout);
    // The JSON text of the next snapshot, as sent.
    std::variant<std::string, LinkError> nextJSON(Timeout timeout);
    // Sends the answer to a permission request, sealed under the next answer
    // nonce. Safe from another thread than the one that reads; false when
    // the connection failed.
    bool sendAnswer(const TVAnswer& answer);
    Connection& connection() { return connection_; }

  private:
    Connection connection_;
    Bytes key_;
    std::uint64_t counter_ = 0;
    std::unique_ptr<std::mutex> answering_ = std::make_unique<std::mutex>();  // a Stream moves
    std::uint64_t answers_ = 0;
};

// Resumes with a stored secret: hello, welcome, proof. A refusal arrives
// either as the answer to hello or (bad proof) in place of the first snapshot.
// `sources`: the agent sources this TV shows (every one it knows; none, as
// the first TVs, for the first two alone); `answers`: it can answer the
// agents' permission requests (only then may it receive them).
std::variant<Stream, LinkError> resume(Connection connection, const std::string& tvID, const std::string& tvName,
                                       const Bytes& secret, Timeout timeout,
                                       std::optional<std::vector<std::string>> sources = allSourceNames(),
                                       bool answers = false);

std::string describe(const LinkError& error);

}  // namespace zivav::tv
