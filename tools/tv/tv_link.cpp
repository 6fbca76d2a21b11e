#include "tv_link.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/crypto.hpp"
#include "link/frames.hpp"
#include "model/graphemes.hpp"

namespace zivav::tv {
namespace {

LinkError lost(std::string message) {
    return {LinkError::Kind::connectionLost, std::nullopt, std::move(message)};
}
LinkError unreachable(std::string message) {
    return {LinkError::Kind::unreachable, std::nullopt, std::move(message)};
}
LinkError protocol(std::string message) {
    return {LinkError::Kind::protocol, std::nullopt, std::move(message)};
}

using Clock = std::chrono::steady_clock;

int remainingMillis(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

template <typename T>
std::variant<T, LinkError> expect(std::variant<LinkMessage, LinkError> got, const char* what) {
    if (auto* error = std::get_if<LinkError>(&got)) return *error;
    auto& message = std::get<LinkMessage>(got);
    if (auto* refused = std::get_if<Refused>(&message)) {
        return LinkError{LinkError::Kind::refused, refused->reason, std::string(rawValue(refused->reason)),
                         refused->unanswered};
    }
    if (auto* wanted = std::get_if<T>(&message)) return std::move(*wanted);
    return protocol(std::string("expected ") + what);
}

constexpr std::string_view kTimedOut = "timed out";

// The computer's answer to hello. A computer that closes (or resets) the
// connection before answering turned the TV away: too many connections from
// here, or too many requests.
std::variant<LinkMessage, LinkError> firstReply(Connection& connection, Timeout timeout) {
    auto got = connection.readMessage(timeout);
    if (auto* error = std::get_if<LinkError>(&got);
        error && error->kind == LinkError::Kind::connectionLost && error->message != kTimedOut) {
        error->message = "the computer is busy (" + error->message + " before answering); try again in a moment";
    }
    return got;
}

bool bindTo(int fd, int family, const std::string& source) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &v4->sin_addr) != 1) return errno = EINVAL, false;
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, source.c_str(), &v6->sin6_addr) != 1) return errno = EINVAL, false;
        length = sizeof *v6;
    }
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

}  // namespace

std::variant<Connection, LinkError> Connection::open(const std::string& host, std::uint16_t port, Timeout timeout,
                                                     const std::string& source) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        return unreachable("cannot resolve " + host + ": " + ::gai_strerror(rc));
    }
    std::string failure = "no address for " + host;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (!source.empty() && !bindTo(fd, a->ai_family, source)) {
            failure = "cannot connect from " + source + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        if (rc == 0) {
            ::freeaddrinfo(found);
            return Connection(fd);
        }
        failure = "cannot connect to " + host + " port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return unreachable(failure);
}

Connection::Connection(Connection&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(buffer_, other.buffer_);
    return *this;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

bool Connection::sendRaw(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) != 1) return false;
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Connection::send(const LinkMessage& message) {
    return sendRaw(frame(bytesOf(encodeMessage(message))));
}

std::variant<Bytes, LinkError> Connection::readFrame(Timeout timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (buffer_.size() >= 4) {
            const std::size_t length = (std::size_t{buffer_[0]} << 24) | (std::size_t{buffer_[1]} << 16) |
                                       (std::size_t{buffer_[2]} << 8) | buffer_[3];
            if (length > kMaxFramePayload) return protocol("frame too large");
            if (buffer_.size() >= length + 4) {
                Bytes payload(buffer_.begin() + 4, buffer_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
                buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
                return payload;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, remainingMillis(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return lost(std::string(kTimedOut));
        std::uint8_t chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) return lost("the computer closed the connection");
        if (n < 0) return lost(std::string("connection failed: ") + std::strerror(errno));
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
}

std::variant<LinkMessage, LinkError> Connection::readMessage(Timeout timeout) {
    auto payload = readFrame(timeout);
    if (auto* error = std::get_if<LinkError>(&payload)) return *error;
    auto decoded = decodeMessage(textOf(std::get<Bytes>(payload)));
    if (!decoded.message) return protocol("undecodable message: " + decoded.error);
    return std::move(*decoded.message);
}

bool Connection::closedByPeer(Timeout timeout) {
    auto got = readFrame(timeout);
    auto* error = std::get_if<LinkError>(&got);
    return error != nullptr && error->message != kTimedOut;
}

std::variant<Pairing, LinkError> pair(Connection& connection, const std::string& tvID, const std::string& tvName,
                                      const ShowCode& showCode, Timeout approval) {
    const Timeout step(10000);
    auto nonce = randomBytes(kNonceBytes);
    auto keys = generateKeyPair();
    if (!nonce || !keys) return protocol("no secure random numbers");
    if (!connection.send(Hello{kProtocolVersion, Mode::pair, tvID, tvName, *nonce, allSourceNames()}))
        return lost("send failed");
    auto commit = expect<Commit>(firstReply(connection, step), "commit");
    if (auto* error = std::get_if<LinkError>(&commit)) return *error;
    Commit c = std::get<Commit>(commit);
    // Kept in the state file and shown on screen: a computer gets no more room than a TV does.
    if (c.serverID.empty() || c.serverID.size() > kMaxServerIDBytes) return protocol("the computer's id is not one");
    c.serverName = firstGraphemes(c.serverName, kMaxServerNameCharacters, kMaxServerNameBytes);

    if (!connection.send(TvKey{keys->publicKey, *nonce})) return lost("send failed");
    auto macKey = expect<MacKey>(connection.readMessage(step), "macKey");
    if (auto* error = std::get_if<LinkError>(&macKey)) return *error;
    const MacKey m = std::get<MacKey>(macKey);
    if (commitment(m.publicKey, m.nonce) != c.hash) {
        return LinkError{LinkError::Kind::badCommitment, std::nullopt,
                         "the computer's key does not match its commitment"};
    }
    showCode(comparisonCode(m.publicKey, m.nonce, keys->publicKey, *nonce), c.serverName);

    auto paired = expect<Paired>(connection.readMessage(approval), "paired");
    if (auto* error = std::get_if<LinkError>(&paired)) return *error;
    auto shared = sharedSecret(keys->privateKey, m.publicKey);
    auto key = shared ? pairingKey(*shared, m.nonce, *nonce) : std::nullopt;
    auto secret = key ? open(std::get<Paired>(paired).sealedSecret, *key) : std::nullopt;
    if (!secret || secret->size() != kKeyBytes) return protocol("the sealed secret does not open");
    return Pairing{c.serverID, c.serverName, std::move(*secret)};
}

std::variant<Stream, LinkError> resume(Connection connection, const std::string& tvID, const std::string& tvName,
                                       const Bytes& secret, Timeout timeout,
                                       std::optional<std::vector<std::string>> sources, bool answers) {
    auto nonce = randomBytes(kNonceBytes);
    if (!nonce) return protocol("no secure random numbers");
    if (!connection.send(Hello{kProtocolVersion, Mode::resume, tvID, tvName, *nonce, std::move(sources), answers}))
        return lost("send failed");
    auto welcome = expect<Welcome>(firstReply(connection, timeout), "welcome");
    if (auto* error = std::get_if<LinkError>(&welcome)) return *error;
    auto key = sessionKey(secret, *nonce, std::get<Welcome>(welcome).nonce);
    auto proof = key ? proofFor(*key) : std::nullopt;
    if (!proof) return protocol("cannot derive the session key");
    if (!connection.send(Proof{*proof})) return lost("send failed");
    return Stream(std::move(connection), std::move(*key));
}

std::variant<std::string, LinkError> Stream::nextJSON(Timeout timeout) {
    auto payload = connection_.readFrame(timeout);
    if (auto* error = std::get_if<LinkError>(&payload)) return *error;
    const Bytes& sealed = std::get<Bytes>(payload);
    auto json = open(sealed, key_);
    if (!json) {
        // Not a sealed snapshot: a refusal (bad proof) comes as a message.
        auto decoded = decodeMessage(textOf(sealed));
        if (decoded.message && std::holds_alternative<Refused>(*decoded.message)) {
            const Refusal reason = std::get<Refused>(*decoded.message).reason;
            return LinkError{LinkError::Kind::refused, reason, std::string(rawValue(reason))};
        }
        return protocol("a snapshot frame does not open");
    }
    const Bytes expectedNonce = snapshotNonce(counter_);
    if (!std::equal(expectedNonce.begin(), expectedNonce.end(), sealed.begin()))
        return protocol("snapshot out of order");
    ++counter_;
    return std::string(textOf(*json));
}

bool Stream::sendAnswer(const TVAnswer& answer) {
    std::lock_guard guard(*answering_);
    const std::string text = encodeTVAnswer(answer);
    auto sealed = sealAnswer(bytesOf(text), key_, answers_);
    if (!sealed) return false;
    ++answers_;
    return connection_.sendRaw(frame(*sealed));
}

std::variant<TavroSnapshot, LinkError> Stream::next(Timeout timeout) {
    auto json = nextJSON(timeout);
    if (auto* error = std::get_if<LinkError>(&json)) return *error;
    auto snapshot = decodeSnapshot(std::get<std::string>(json));
    if (!snapshot) return protocol("a snapshot does not decode");
    return std::move(*snapshot);
}

std::string describe(const LinkError& error) {
    switch (error.kind) {
        case LinkError::Kind::refused:
            return "refused: " + error.message;
        case LinkError::Kind::badCommitment:
            return error.message;
        case LinkError::Kind::connectionLost:
            return "connection lost: " + error.message;
        case LinkError::Kind::protocol:
            return "protocol error: " + error.message;
        case LinkError::Kind::unreachable:
            return "cannot reach the computer: " + error.message;
    }
    return error.message;
}

}  // namespace zivav::tv
