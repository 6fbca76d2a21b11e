/*
 * Runs one TV connection on the server as a state machine held in phase_. A hello leads either to
 * pairing (commit, TV key, user approval, sealed secret) or to a resume proof, and then to
 * streaming, with sealed snapshots going out and sealed answers coming in. Reads are chained one
 * at a time through readMore and received, which splits bytes into frames and hands each to the
 * handler for the current phase; a message that does not fit the phase closes the session. Writes
 * leave through one outbox, one async_write at a time. Async callbacks hold only weak pointers,
 * and the host learns of the end through a posted sessionEnded.
 */
#include "server/session.hpp"

#include <asio/write.hpp>

#include "link/crypto.hpp"
#include "link/uuid.hpp"
#include "model/graphemes.hpp"

namespace zivav {
namespace {

// The TV ID is cut to this many graphemes in handleHello before any lookup or storage.
constexpr std::size_t kMaxTVIDCharacters = 64;
// A fourth TV asking to pair while three requests wait is turned away.
constexpr std::size_t kMaxPendingRequests = 3;

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::weak_ptr<SessionHost> host, std::string peer, std::uint64_t serial)
    : socket_(std::move(socket)),
      host_(std::move(host)),
      peer_(std::move(peer)),
      serial_(serial),
      helloTimer_(socket_.get_executor()),
      startupTimer_(socket_.get_executor()) {}

// The hello timer acts only if the session is still in the hello phase. The startup timer defers
// to startupCheck, which spares streaming sessions and ones with a pending request.
// cancelConnection cancels both, and the error that cancel delivers makes both handlers do
// nothing.
void Session::start(std::chrono::steady_clock::duration helloLimit, std::chrono::steady_clock::duration startupLimit) {
    helloTimer_.expires_after(helloLimit);
    helloTimer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        if (auto self = weak.lock(); self && !error && self->phase() == PhaseKind::hello) self->close();
    });
    startupTimer_.expires_after(startupLimit);
    startupTimer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        if (auto self = weak.lock(); self && !error) self->startupCheck();
    });
    readMore();
}

void Session::readMore() {
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [weak = weak_from_this()](const asio::error_code& error, std::size_t count) {
                                if (auto self = weak.lock()) self->received(error, count);
                            });
}

// Frames are handled before the error is looked at, so a last chunk that arrives together with end
// of stream is still processed. The loop stops as soon as a frame closes the session.
void Session::received(const asio::error_code& error, std::size_t count) {
    if (count > 0) {
        for (const Bytes& payload : reader_.feed(std::span(readBuffer_.data(), count))) {
            if (phase() == PhaseKind::closed) break;
            auto host = host_.lock();
            if (!host) {
                close();
                break;
            }
            handleFrame(payload, *host);
        }
        // No TV message comes near the limit: a TV that announces more is not one.
        if (reader_.sawOversized()) return close();
    }
    if (error) {
        // The TV went away (end of stream or a failure), not closed by us.
        if (phase() == PhaseKind::streaming) {
            if (auto host = host_.lock()) host->log("TV disconnected: " + tvName_);
        }
        close();
    } else if (phase() != PhaseKind::closed) {
        readMore();
    }
}

void Session::handleFrame(const Bytes& payload, SessionHost& host) {
    // Streaming frames are sealed binary rather than text messages, so they bypass decodeMessage.
    if (phase() == PhaseKind::streaming) return handleAnswer(payload, host);
    DecodedMessage decoded = decodeMessage(textOf(payload));
    if (!decoded.message) return close();
    const LinkMessage& message = *decoded.message;
    if (phase() == PhaseKind::hello && std::holds_alternative<Hello>(message)) {
        handleHello(std::get<Hello>(message), host);
    } else if (phase() == PhaseKind::awaitingTVKey && std::holds_alternative<TvKey>(message)) {
        handleTVKey(std::get<TvKey>(message), host);
    } else if (phase() == PhaseKind::awaitingProof && std::holds_alternative<Proof>(message)) {
        handleProof(std::get<Proof>(message), host);
    } else {
        close();
    }
}

void Session::handleHello(const Hello& hello, SessionHost& host) {
    // Cut before the version check, so a refusal is logged under the TV's own name.
    tvID_ = firstGraphemes(hello.tvID, kMaxTVIDCharacters);
    // The name is cut twice: by grapheme count here, then again under the byte limit. The first
    // cut is kept to detect names whose bytes overflow even at few graphemes.
    const std::string name = firstGraphemes(hello.tvName, kMaxTVNameCharacters);
    tvName_ = firstGraphemes(name, kMaxTVNameCharacters, kMaxTVNameBytes);
    sources_ = sourcesNamed(hello.sources);
    canAnswer_ = hello.answers;
    if (hello.version != kProtocolVersion) return refuse(Refusal::version, host);

    // For resume, the stored secret and both nonces give the session key, which the TV must prove
    // in Proof. A missing secret is refused, but a failure of randomness or key derivation closes
    // without a reply.
    if (hello.mode == Mode::resume) {
        auto secret = host.store().secretFor(tvID_);
        if (!secret) return refuse(Refusal::unpaired, host);
        auto nonce = randomBytes(kNonceBytes);
        auto key = nonce ? sessionKey(*secret, hello.nonce, *nonce) : std::nullopt;
        if (!key) return close();
        phase_ = AwaitingProof{std::move(*key)};
        send(Welcome{kProtocolVersion, host.store().serverID(), host.serverName(), std::move(*nonce)});
        return;
    }
    // No TV's name is that long: a name made of combining marks is not stored.
    if (name.size() > kMaxTVNameBytes) return refuse(Refusal::denied, host);
    // At the pending limit the TV is dropped without a refusal message.
    if (host.pendingCount() >= kMaxPendingRequests) return close();
    auto pair = generateKeyPair();
    auto nonce = randomBytes(kNonceBytes);
    if (!pair || !nonce) return close();
    // The server commits to its ephemeral public key with this hash before it sees the TV's key.
    // The key itself is sent only in MacKey, after TvKey arrives.
    Bytes hash = commitment(pair->publicKey, *nonce);
    phase_ = AwaitingTVKey{std::move(pair->privateKey), std::move(*nonce)};
    send(Commit{kProtocolVersion, host.store().serverID(), host.serverName(), std::move(hash)});
}

void Session::handleTVKey(const TvKey& tvKey, SessionHost& host) {
    auto& waiting = std::get<AwaitingTVKey>(phase_);
    auto shared = sharedSecret(waiting.ephemeral, tvKey.publicKey);
    auto ownPublic = publicKeyOf(waiting.ephemeral);
    if (!shared || !ownPublic) return close();
    // waiting refers into phase_, which is replaced on the next line, so the nonce is moved out
    // first and copied into the new phase.
    Bytes macNonce = std::move(waiting.macNonce);
    const std::string code = comparisonCode(*ownPublic, macNonce, tvKey.publicKey, tvKey.nonce);
    phase_ = AwaitingApproval{std::move(*shared), macNonce, tvKey.nonce};
    // pendingRequest_ keeps the session alive past the startup timer and lets the host show the
    // code until answer is called.
    pendingRequest_ = PairingRequest{randomUUID(), tvName_, code};
    send(MacKey{std::move(*ownPublic), std::move(macNonce)});
    // Each request that can wait for an answer is worth its line (two TVs on
    // one computer ask side by side); a flood still writes only a few.
    host.logFromPeer(peer_, "pairing request from " + tvName_, kMaxPendingRequests);
    host.notifyChange();
}

// Called with the user's decision. It does nothing unless the session still awaits approval and
// the host exists, so a second answer, or one after close, is ignored.
void Session::answer(bool allow, bool unanswered) {
    auto host = host_.lock();
    auto* waiting = std::get_if<AwaitingApproval>(&phase_);
    if (waiting == nullptr || !host) return;
    pendingRequest_.reset();
    // byUser makes refuse log through host.log rather than the per-peer logger.
    if (!allow) return refuse(Refusal::denied, *host, true, unanswered);

    auto secret = randomBytes(kKeyBytes);
    auto key = pairingKey(waiting->shared, waiting->macNonce, waiting->tvNonce);
    // The fresh secret is sealed under a key derived from the shared secret and both nonces. The
    // store is touched only after sealing succeeds.
    auto sealed = secret && key ? seal(*secret, *key) : std::nullopt;
    if (!sealed) return close();  // nothing is stored
    host->store().add(PairedTV{tvID_, tvName_, std::move(*secret), currentTime()});
    host->log("paired with " + tvName_);
    send(Paired{std::move(*sealed)});
    // The phase closes at once, so no further frames are handled, while closeAfterWrites lets the
    // Paired frame drain first.
    phase_ = Closed{};
    closeAfterWrites();
}

void Session::handleProof(const Proof& proof, SessionHost& host) {
    Bytes key = std::get<AwaitingProof>(phase_).key;
    if (!checkProof(proof.mac, key)) return refuse(Refusal::badProof, host);
    phase_ = Streaming{std::move(key), 0, 0};
    host.log("TV connected: " + tvName_);
    // A TV that has just connected gets the latest snapshot at once, if the host has one.
    if (auto latest = host.latest(sources_, host.receivesRequests(*this))) sendSnapshot(latest);
    host.notifyChange();
}

// Once streaming, a TV sends only sealed answers, each under the next answer
// nonce: anything else, or a frame replayed or out of order, ends the session.
void Session::handleAnswer(const Bytes& payload, SessionHost& host) {
    auto& streaming = std::get<Streaming>(phase_);
    auto text = openAnswer(payload, streaming.key, streaming.answers);
    auto answer = text ? decodeTVAnswer(textOf(*text)) : std::nullopt;
    if (!answer) return close();
    ++streaming.answers;
    host.answerFromTV(*this, *answer);
}

void Session::sendSnapshot(const std::shared_ptr<const Bytes>& json) {
    auto* streaming = std::get_if<Streaming>(&phase_);
    if (streaming == nullptr) return;
    // The counter goes up only after a successful seal. A failed seal reuses the same counter for
    // the next snapshot, and each sealed snapshot gets its own value.
    auto sealed = sealSnapshot(*json, streaming->key, streaming->counter);
    if (!sealed) return;  // skipped; the counter stays
    ++streaming->counter;
    // queuedSnapshots_ counts snapshots queued or being written, so a reader that falls this far
    // behind is cut off.
    if (queuedSnapshots_ >= kMaxQueuedSnapshots) return close();  // the TV stopped reading
    enqueue(frame(*sealed), true);
}

void Session::startupCheck() {
    if (phase() == PhaseKind::streaming || pendingRequest_) return;
    close();
}

// Refusals not made by the user are logged per peer address. The Refused frame is queued before
// the close, so it still reaches the TV.
void Session::refuse(Refusal reason, SessionHost& host, bool byUser, bool unanswered) {
    const std::string line =
        "refused " + tvName_ + ": " + std::string(rawValue(reason)) + (unanswered ? " (nobody answered)" : "");
    if (byUser) {
        host.log(line);
    } else {
        host.logFromPeer(peer_, line);
    }
    send(Refused{reason, kProtocolVersion, unanswered});
    phase_ = Closed{};
    pendingRequest_.reset();  // the caller notifies
    closeAfterWrites();
}

// Unlike closeAfterWrites, this drops any queued frames. Clearing a pending request tells the
// host, so its list of requests stays current.
void Session::close() {
    phase_ = Closed{};
    if (pendingRequest_) {
        pendingRequest_.reset();
        if (auto host = host_.lock()) host->notifyChange();
    }
    cancelConnection();
}

void Session::send(const LinkMessage& message) {
    enqueue(frame(bytesOf(encodeMessage(message))), false);
}

// After closing starts, nothing more is queued. A write chain starts only when none is running,
// which keeps a single async_write in flight.
void Session::enqueue(Bytes bytes, bool snapshot) {
    if (closing_ || ended_) return;
    outbox_.push_back({std::move(bytes), snapshot});
    if (snapshot) ++queuedSnapshots_;
    if (!writing_) writeNext();
}

void Session::writeNext() {
    // Once the outbox is empty, a waiting closeAfterWrites finishes the connection here.
    if (outbox_.empty()) {
        writing_ = false;
        if (closing_) cancelConnection();
        return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(outbox_.front().frame),
                      [weak = weak_from_this()](const asio::error_code& error, std::size_t) {
                          auto self = weak.lock();
                          // After cancelConnection the outbox is left untouched and the chain
                          // stops.
                          if (!self || self->ended_) return;
                          const bool snapshot = self->outbox_.front().snapshot;
                          if (snapshot) --self->queuedSnapshots_;
                          self->outbox_.pop_front();
                          // Only a failed snapshot ends the session; other sends' outcomes are ignored.
                          if (error && snapshot) return self->close();
                          self->writeNext();
                      });
}

// If a write is in flight, writeNext ends the connection once the outbox drains.
void Session::closeAfterWrites() {
    closing_ = true;
    if (!writing_) cancelConnection();
}

void Session::cancelConnection() {
    helloTimer_.cancel();
    startupTimer_.cancel();
    // Timers are cancelled on every call, but the socket is shut down and sessionEnded posted only
    // once.
    if (ended_) return;
    ended_ = true;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Leave the table after this call returns: the table holds the last reference.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (auto host = self->host_.lock()) host->sessionEnded(self.get());
    });
}

}  // namespace zivav
