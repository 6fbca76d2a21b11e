// One TV connection: cuts the TV's bytes into frames and messages and runs
// the protocol (pairing, resuming, streaming sealed snapshots).
// Every operation runs on the server's queue; a session needs no lock.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "link/bytes.hpp"
#include "link/frames.hpp"
#include "link/message.hpp"
#include "model/agent.hpp"
#include "server/pairing_store.hpp"
#include "server/pairing_types.hpp"

namespace zivav {

class Session;

// What a session needs of its server; called on the queue only.
class SessionHost {
  public:
    virtual PairingStore& store() = 0;
    virtual const std::string& serverName() const = 0;
    // The latest snapshot as a TV that shows `sources` receives it (with the
    // open permission requests when `withRequests`); null before the first.
    virtual std::shared_ptr<const Bytes> latest(SourceSet sources, bool withRequests) const = 0;
    // Whether the session's TV receives permission requests: it can answer,
    // and the person turned that on for it.
    virtual bool receivesRequests(const Session& session) const = 0;
    // A streaming TV's answer to a permission request.
    virtual void answerFromTV(const Session& session, const TVAnswer& answer) = 0;
    virtual std::size_t pendingCount() const = 0;
    virtual void notifyChange() = 0;
    virtual void log(std::string_view message) = 0;
    // A line that a peer can cause without proving anything (a pairing
    // request, a refusal): kept to a few a minute for each address.
    // At most `allowed` lines per address and window reach the log; the others are counted.
    virtual void logFromPeer(const std::string& address, std::string_view message, std::size_t allowed = 1) = 0;
    // The connection is gone (closed by either side): drop the session.
    virtual void sessionEnded(Session* session) = 0;

  protected:
    ~SessionHost() = default;
};

enum class PhaseKind { hello, awaitingTVKey, awaitingApproval, awaitingProof, streaming, closed };

class Session : public std::enable_shared_from_this<Session> {
  public:
    // `peer`: the TV's address, as the host counts and logs it; `serial`: the
    // order in which the host took the connection.
    Session(asio::ip::tcp::socket socket, std::weak_ptr<SessionHost> host, std::string peer, std::uint64_t serial);

    // Starts reading and arms the checks: closed without a complete hello by
    // `helloLimit`, and unless streaming or waiting for the user by `startupLimit`.
    void start(std::chrono::steady_clock::duration helloLimit, std::chrono::steady_clock::duration startupLimit);
    // Seals and sends one snapshot, only while streaming.
    void sendSnapshot(const std::shared_ptr<const Bytes>& json);
    // The user's decision on this session's pairing request; `unanswered`: a
    // refusal because nobody could answer (the TV is told so).
    void answer(bool allow, bool unanswered = false);
    // Ends the session at once, withdrawing a pending request.
    void close();

    const std::string& tvID() const { return tvID_; }
    const std::string& tvName() const { return tvName_; }
    // The agent sources this TV can show, from its hello.
    SourceSet sources() const { return sources_; }
    // Whether its hello said it can answer permission requests.
    bool canAnswer() const { return canAnswer_; }
    const std::string& peer() const { return peer_; }
    PhaseKind phase() const { return static_cast<PhaseKind>(phase_.index()); }
    const std::optional<PairingRequest>& pendingRequest() const { return pendingRequest_; }
    std::uint64_t serial() const { return serial_; }
    // Open, and neither streaming (a secret proven) nor waiting for the user's answer.
    bool unproven() const {
        return phase() != PhaseKind::streaming && phase() != PhaseKind::closed && !pendingRequest_;
    }

    // A TV's name is cut to this many characters, and to whole characters in
    // this many bytes; a pairing TV whose cut name is longer than the bytes is refused.
    static constexpr std::size_t kMaxTVNameCharacters = 40;
    static constexpr std::size_t kMaxTVNameBytes = 256;

    // Snapshot frames that may wait to be sent before a TV that does not read is dropped.
    static constexpr std::size_t kMaxQueuedSnapshots = 4;

  private:
    struct AwaitingHello {};
    struct AwaitingTVKey {
        Bytes ephemeral;
        Bytes macNonce;
    };
    struct AwaitingApproval {
        Bytes shared;
        Bytes macNonce;
        Bytes tvNonce;
    };
    struct AwaitingProof {
        Bytes key;
    };
    struct Streaming {
        Bytes key;
        std::uint64_t counter = 0;
        std::uint64_t answers = 0;  // the TV's answer frames so far: the next one's counter
    };
    struct Closed {};
    using Phase = std::variant<AwaitingHello, AwaitingTVKey, AwaitingApproval, AwaitingProof, Streaming, Closed>;

    struct Outgoing {
        Bytes frame;
        bool snapshot;
    };

    void readMore();
    void received(const asio::error_code& error, std::size_t count);
    void handleFrame(const Bytes& payload, SessionHost& host);
    void handleHello(const Hello& hello, SessionHost& host);
    void handleTVKey(const TvKey& key, SessionHost& host);
    void handleProof(const Proof& proof, SessionHost& host);
    void handleAnswer(const Bytes& payload, SessionHost& host);
    void startupCheck();
    // `byUser`: the user's answer, always logged; else the peer's doing.
    void refuse(Refusal reason, SessionHost& host, bool byUser = false, bool unanswered = false);
    void send(const LinkMessage& message);
    void enqueue(Bytes frame, bool snapshot);
    void writeNext();
    void closeAfterWrites();
    void cancelConnection();

    asio::ip::tcp::socket socket_;
    std::weak_ptr<SessionHost> host_;
    std::string peer_;
    std::uint64_t serial_;
    asio::steady_timer helloTimer_;
    asio::steady_timer startupTimer_;
    std::array<std::uint8_t, 16384> readBuffer_{};  // a TV sends little; its largest frame takes a few reads
    FrameReader reader_{kMaxTVFramePayload};
    Phase phase_ = AwaitingHello{};
    std::string tvID_;
    std::string tvName_ = "TV";
    SourceSet sources_ = kFirstSources;
    bool canAnswer_ = false;
    std::optional<PairingRequest> pendingRequest_;
    std::deque<Outgoing> outbox_;  // the front one is being written
    std::size_t queuedSnapshots_ = 0;
    bool writing_ = false;
    bool closing_ = false;  // cancel once the outbox is empty
    bool ended_ = false;    // the host has been told
};

}  // namespace zivav
