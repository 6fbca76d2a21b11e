// The server and its TV sessions over real sockets on loopback, driven by the
// TV side of the link.
#include "server/server.hpp"
#include "platform/service_advertiser.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <asio/ip/address.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "discover.hpp"
#include "link/crypto.hpp"
#include "link/frames.hpp"
#include "support/log_recorder.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"
#include "tv_link.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using testing::freePort;
using testing::LogRecorder;
using testing::TempHome;
using tv::Connection;
using tv::LinkError;

TavroSnapshot snapshotOf(std::size_t agents, std::size_t projectBytes = 5) {
    TavroSnapshot s{fromUnixSeconds(1765540800.25), {}};
    for (std::size_t i = 0; i < agents; ++i) {
        AgentSnapshot a;
        a.id = "claude:" + std::to_string(i);
        a.project = std::string(projectBytes, 'p');
        a.startedAt = a.lastActivity = fromUnixSeconds(1765540000);
        s.agents.push_back(a);
    }
    return s;
}

class Server : public ::testing::Test {
  protected:
    struct Change {
        std::vector<PairingRequest> requests;
        std::vector<LiveTV> live;
    };

    void startServer(std::chrono::steady_clock::duration startupLimit = 20s) {
        ServerOptions options;
        options.port = freePort();
        options.startupLimit = startupLimit;
        options.helloLimit = helloLimit_;
        options.peerLogWindow = peerLogWindow_;
        options.listenAddress = listenAddress_;
        options.serverName = "Test Computer";
        options.advertise = false;
        options.runOnMain = [this](std::function<void()> f) { f(); };  // recorded under the lock below
        options.log = [this](std::string_view line) {
            std::lock_guard guard(mutex_);
            lines_.emplace_back(line);
            cv_.notify_all();
        };
        options.onListenerFailure = [] { ADD_FAILURE() << "listener failed"; };
        options.storePath = home_.path() + "/pairings.json";
        options.controlPath = controlPath();
        server_ = std::make_unique<TavroServer>(std::move(options));
        server_->setOnChange([this](std::vector<PairingRequest> requests, std::vector<LiveTV> live) {
            std::lock_guard guard(mutex_);
            changes_.push_back({std::move(requests), std::move(live)});
            cv_.notify_all();
        });
        ASSERT_EQ(server_->start(), std::nullopt);
    }

    // From `source`, one of the loopback addresses (all of 127/8 is this machine).
    Connection connect(const std::string& host = "127.0.0.1", const std::string& source = {}) {
        auto c = Connection::open(host, server_->port(), 2s, source);
        if (auto* error = std::get_if<LinkError>(&c)) throw std::runtime_error(tv::describe(*error));
        return std::move(std::get<Connection>(c));
    }

    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, ready);
    }
    bool logged(const std::string& line) {
        return waitFor([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    Change lastChange() {
        std::lock_guard guard(mutex_);
        return changes_.empty() ? Change{} : changes_.back();
    }
    std::size_t changeCount() {
        std::lock_guard guard(mutex_);
        return changes_.size();
    }
    // Waits for the newest change to satisfy `test`.
    bool changed(const std::function<bool(const Change&)>& test) {
        return waitFor([&] { return !changes_.empty() && test(changes_.back()); });
    }

    // Pairs in a thread of its own so the test can answer as the user.
    struct PairAttempt {
        std::thread thread;
        std::variant<tv::Pairing, LinkError> result = LinkError{};
        std::string code;
    };
    std::unique_ptr<PairAttempt> startPairing(Connection& c, const std::string& id, const std::string& name) {
        auto attempt = std::make_unique<PairAttempt>();
        attempt->thread = std::thread([&c, id, name, a = attempt.get()] {
            a->result = tv::pair(
                c, id, name, [a](const std::string& code, const std::string&) { a->code = code; }, 10s);
        });
        return attempt;
    }
    // Pairs and answers "allow"; returns the TV's view of the secret.
    Bytes pairAllowed(const std::string& id, const std::string& name) {
        Connection c = connect();
        auto attempt = startPairing(c, id, name);
        auto mine = [&](const PairingRequest& r) { return name.starts_with(r.tvName); };  // names may be cut
        EXPECT_TRUE(
            changed([&](const Change& ch) { return std::any_of(ch.requests.begin(), ch.requests.end(), mine); }));
        for (const auto& r : lastChange().requests) {
            if (mine(r)) server_->answer(r.id, true);
        }
        attempt->thread.join();
        auto* pairing = std::get_if<tv::Pairing>(&attempt->result);
        if (pairing == nullptr) {
            ADD_FAILURE() << tv::describe(std::get<LinkError>(attempt->result));
            return {};
        }
        return pairing->secret;
    }
    tv::Stream resumed(const std::string& id, const std::string& name, const Bytes& secret) {
        auto s = tv::resume(connect(), id, name, secret, 5s);
        if (auto* error = std::get_if<LinkError>(&s)) throw std::runtime_error(tv::describe(*error));
        return std::move(std::get<tv::Stream>(s));
    }
    Refusal refusalOf(std::variant<LinkMessage, LinkError> got) {
        auto* message = std::get_if<LinkMessage>(&got);
        EXPECT_TRUE(message && std::holds_alternative<Refused>(*message)) << "no refusal";
        if (!message || !std::holds_alternative<Refused>(*message)) return Refusal::denied;
        EXPECT_EQ(std::get<Refused>(*message).version, 2);
        return std::get<Refused>(*message).reason;
    }

    std::string controlPath() const { return home_.path() + "/control"; }

    // A hook's permission request over the control socket: its connection
    // (the request lasts as long) and the request's id and digest.
    struct Hook {
        int fd = -1;
        std::string id, digest;
        ~Hook() { ::close(fd); }
        // The next line the server sends it, within `limit`.
        std::string line(std::chrono::milliseconds limit = 5s) {
            std::string text;
            char c = 0;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::recv(fd, &c, 1, 0) == 1 && c != '\n') {
                text += c;
            }
            return text;
        }
    };
    std::unique_ptr<Hook> ask(const std::string& command) {
        auto hook = std::make_unique<Hook>();
        hook->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, controlPath().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(hook->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const std::string line = nlohmann::json{{"command", "ask"},
                                                {"request",
                                                 {{"source", "codex"},
                                                  {"session", "s1"},
                                                  {"folder", "/w/shop"},
                                                  {"project", "shop"},
                                                  {"toolName", "Bash"},
                                                  {"input", "{\"command\":\"" + command + "\"}"},
                                                  {"command", command},
                                                  {"wait", 45}}}}
                                     .dump() +
                                 "\n";
        EXPECT_EQ(::send(hook->fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        const auto asked = nlohmann::json::parse(hook->line(), nullptr, false);
        EXPECT_TRUE(asked.contains("asked")) << asked.dump();
        if (asked.contains("asked")) {
            hook->id = asked["asked"]["id"];
            hook->digest = asked["asked"]["digest"];
        }
        return hook;
    }

    // The server reports to the members below until it is gone: end it first.
    void TearDown() override { server_.reset(); }

    std::chrono::steady_clock::duration peerLogWindow_ = {};  // every line, unless a test counts them
    std::chrono::steady_clock::duration helloLimit_ = 5s;
    std::string listenAddress_;  // every address
    TempHome home_;
    std::unique_ptr<TavroServer> server_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::vector<Change> changes_;
};

TEST(PublicAddress, OnlyPublicIPv4IsTurnedAway) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.20", false},
        {"10.1.2.3", false},
        {"172.31.0.1", false},
        {"172.16.0.1", false},
        {"169.254.7.7", false},
        {"127.0.0.1", false},
        {"172.32.0.1", true},
        {"172.15.255.255", true},
        {"169.253.1.1", true},
        {"100.64.0.1", true},
        {"8.8.8.8", true},
        {"0.0.0.0", true},
        {"::1", false},
        {"2001:4860::8888", false},
        {"fe80::1", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:192.168.1.20", false},
        {"::ffff:127.0.0.1", false},
    };
    for (auto [text, isPublic] : cases) EXPECT_EQ(isPublicAddress(asio::ip::make_address(text)), isPublic) << text;
}

TEST_F(Server, ListensAndSaysSo) {
    startServer();
    EXPECT_TRUE(logged("listening on :" + std::to_string(server_->port()) + ", advertising _zivavareri._tcp"));
    // Both address families reach the dual-stack listener.
    Connection v4 = connect("127.0.0.1");
    Connection v6 = connect("::1");
    EXPECT_TRUE(v4.send(Hello{1, Mode::pair, "id", "Old TV", {}}));
    EXPECT_EQ(refusalOf(v4.readMessage(2s)), Refusal::version);
    EXPECT_TRUE(v6.send(Hello{3, Mode::resume, "id", "New TV", {}}));
    EXPECT_EQ(refusalOf(v6.readMessage(2s)), Refusal::version);
    EXPECT_TRUE(logged("refused Old TV: version"));
    EXPECT_TRUE(logged("refused New TV: version"));
    EXPECT_TRUE(v4.closedByPeer(2s));
}

TEST_F(Server, SecondListenerOnTheSamePortFailsToStart) {
    startServer();
    ServerOptions options;
    options.port = server_->port();
    options.storePath = home_.path() + "/other.json";
    options.advertise = false;
    options.runOnMain = [](std::function<void()> f) { f(); };
    options.log = [](std::string_view) {};
    TavroServer second(std::move(options));
    auto error = second.start();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("in use"), std::string::npos) << *error;
}

TEST_F(Server, PairingAllowedStoresTheTVAndHandsItTheSecret) {
    startServer();
    Connection c = connect();
    auto attempt = startPairing(c, "tv-1", "Living Room");
    ASSERT_TRUE(changed([](const Change& ch) { return ch.requests.size() == 1; }));
    const PairingRequest request = lastChange().requests[0];
    EXPECT_EQ(request.tvName, "Living Room");
    EXPECT_TRUE(logged("pairing request from Living Room"));
    server_->answer(request.id, true);
    attempt->thread.join();
    ASSERT_TRUE(std::holds_alternative<tv::Pairing>(attempt->result))
        << tv::describe(std::get<LinkError>(attempt->result));
    const tv::Pairing& pairing = std::get<tv::Pairing>(attempt->result);
    EXPECT_EQ(attempt->code, request.code);  // both screens show the same code
    EXPECT_EQ(pairing.serverID, server_->store().serverID());
    EXPECT_EQ(pairing.serverName, "Test Computer");
    ASSERT_EQ(server_->store().tvs().size(), 1u);
    const PairedTV stored = server_->store().tvs()[0];
    EXPECT_EQ(stored.id, "tv-1");
    EXPECT_EQ(stored.secret, pairing.secret);
    EXPECT_LT(std::abs(secondsBetween(stored.pairedAt, currentTime())), 5.0);
    EXPECT_TRUE(logged("paired with Living Room"));
    EXPECT_TRUE(c.closedByPeer(2s));
    EXPECT_TRUE(changed([](const Change& ch) { return ch.requests.empty(); }));
}

TEST_F(Server, PairingDeniedIsRefused) {
    startServer();
    Connection c = connect();
    auto attempt = startPairing(c, "tv-2", "Den");
    ASSERT_TRUE(changed([](const Change& ch) { return ch.requests.size() == 1; }));
    server_->answer(lastChange().requests[0].id, false);
    attempt->thread.join();
    auto* error = std::get_if<LinkError>(&attempt->result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, Refusal::denied);
    EXPECT_TRUE(logged("refused Den: denied"));
    EXPECT_TRUE(server_->store().tvs().empty());
    EXPECT_TRUE(changed([](const Change& ch) { return ch.requests.empty(); }));
}

TEST_F(Server, ResumeStreamsTheLatestSnapshotFirstThenCountsUp) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    server_->publish(snapshotOf(1));  // before the TV streams
    tv::Stream stream = resumed("tv-1", "Kitchen", secret);
    auto first = stream.next(5s);  // counter 0 is checked by the stream
    ASSERT_TRUE(std::holds_alternative<TavroSnapshot>(first)) << tv::describe(std::get<LinkError>(first));
    EXPECT_EQ(std::get<TavroSnapshot>(first), snapshotOf(1));
    EXPECT_TRUE(logged("TV connected: Kitchen"));
    EXPECT_TRUE(changed([](const Change& ch) { return ch.live == std::vector<LiveTV>{{"tv-1", "Kitchen"}}; }));
    server_->publish(snapshotOf(2));
    auto second = stream.next(5s);  // counter 1
    ASSERT_TRUE(std::holds_alternative<TavroSnapshot>(second)) << tv::describe(std::get<LinkError>(second));
    EXPECT_EQ(std::get<TavroSnapshot>(second).agents.size(), 2u);
}

// A snapshot larger than a TV's largest frame reaches it all the same, with
// the agents that fit and the count of the others.
TEST_F(Server, ASnapshotTooLargeForAFrameSendsWhatFits) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    tv::Stream stream = resumed("tv-1", "Kitchen", secret);
    server_->publish(snapshotOf(30, 150000));  // about 4.5 MB of JSON
    auto got = stream.next(5s);
    ASSERT_TRUE(std::holds_alternative<TavroSnapshot>(got)) << tv::describe(std::get<LinkError>(got));
    const auto& snapshot = std::get<TavroSnapshot>(got);
    EXPECT_GT(snapshot.agents.size(), 20u);
    EXPECT_EQ(snapshot.agents.size() + static_cast<std::size_t>(snapshot.leftOut), 30u);
    server_->publish(snapshotOf(2));
    got = stream.next(5s);
    ASSERT_TRUE(std::holds_alternative<TavroSnapshot>(got));
    EXPECT_EQ(std::get<TavroSnapshot>(got), snapshotOf(2));
}

TEST_F(Server, EachTVReceivesOnlyTheSourcesItNamed) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    TavroSnapshot snapshot = snapshotOf(0);
    for (AgentSource source : kAllSources) {
        AgentSnapshot agent = snapshotOf(1).agents.at(0);
        agent.id = std::string(rawValue(source)) + ":1";
        agent.source = source;
        snapshot.agents.push_back(agent);
    }
    server_->publish(snapshot);
    auto sourcesOf = [](const std::variant<TavroSnapshot, LinkError>& got) {
        std::vector<AgentSource> sources;
        if (const auto* s = std::get_if<TavroSnapshot>(&got)) {
            for (const auto& a : s->agents) sources.push_back(a.source);
        }
        return sources;
    };
    // A TV of the first kind decodes only these two; one that names none, or
    // names only sources it does not know, is treated alike.
    const std::vector<AgentSource> firstTwo = {AgentSource::claude, AgentSource::codex};
    for (const auto& named : {std::optional<std::vector<std::string>>(),
                              std::optional<std::vector<std::string>>(std::vector<std::string>{}),
                              std::optional<std::vector<std::string>>(std::vector<std::string>{"cursor"})}) {
        tv::Stream old = std::get<tv::Stream>(tv::resume(connect(), "tv-1", "Kitchen", secret, 5s, named));
        EXPECT_EQ(sourcesOf(old.next(5s)), firstTwo);
    }
    tv::Stream some = std::get<tv::Stream>(
        tv::resume(connect(), "tv-1", "Kitchen", secret, 5s, std::vector<std::string>{"opencode", "claude"}));
    EXPECT_EQ(sourcesOf(some.next(5s)), (std::vector<AgentSource>{AgentSource::claude, AgentSource::opencode}));
    tv::Stream newer = std::get<tv::Stream>(
        tv::resume(connect(), "tv-1", "Kitchen", secret, 5s, std::vector<std::string>{"kilo", "pi", "codex"}));
    EXPECT_EQ(sourcesOf(newer.next(5s)),
              (std::vector<AgentSource>{AgentSource::codex, AgentSource::pi, AgentSource::kilo}));
    tv::Stream all = resumed("tv-1", "Kitchen", secret);
    EXPECT_EQ(sourcesOf(all.next(5s)).size(), std::size(kAllSources));
    // The next snapshot too.
    server_->publish(snapshot);
    EXPECT_EQ(sourcesOf(all.next(5s)).size(), std::size(kAllSources));
    EXPECT_EQ(sourcesOf(some.next(5s)).size(), 2U);
}

// A TV answers only where the person turned that on: it receives the open
// requests, and its sealed answer, bound to the request's id and digest,
// reaches the hook once. A TV not turned on gets none and is refused; a
// frame that does not open under the next answer nonce ends its connection.
TEST_F(Server, ATVTurnedOnReceivesTheRequestsAndItsAnswerReachesTheHook) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Den");
    server_->publish(snapshotOf(1));
    auto hook = ask("npm test");
    const auto requestsOf = [](tv::Stream& stream) {
        auto got = stream.next(5s);
        auto* snapshot = std::get_if<TavroSnapshot>(&got);
        EXPECT_TRUE(snapshot) << tv::describe(std::get<LinkError>(got));
        return snapshot ? snapshot->requests : std::vector<PermissionRequest>{};
    };
    const auto answering = [&] {
        auto s = tv::resume(connect(), "tv-1", "Den", secret, 5s, allSourceNames(), true);
        return std::move(std::get<tv::Stream>(s));
    };

    // Off at first: nothing shown, and an answer is refused.
    tv::Stream off = answering();
    EXPECT_TRUE(requestsOf(off).empty());
    ASSERT_TRUE(off.sendAnswer({hook->id, hook->digest, true}));
    EXPECT_TRUE(logged("refused an answer on Den to " + hook->id + ": answers from this TV are turned off"));

    server_->setTVAnswers("tv-1", true);
    EXPECT_TRUE(server_->store().tvs().at(0).answers);
    // A TV that never said it can answer still gets none.
    tv::Stream old = resumed("tv-1", "Den", secret);
    EXPECT_TRUE(requestsOf(old).empty());
    tv::Stream on = answering();
    auto shown = requestsOf(on);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].command, "npm test");
    EXPECT_EQ(shown[0].digest, hook->digest);

    // A mismatched answer is refused and changes nothing; the right one reaches the hook.
    ASSERT_TRUE(on.sendAnswer({hook->id, std::string(64, 'f'), true}));
    EXPECT_TRUE(logged("refused an answer on Den to " + hook->id + ": the answer does not match what was asked"));
    ASSERT_TRUE(on.sendAnswer({hook->id, hook->digest, true}));
    EXPECT_EQ(nlohmann::json::parse(hook->line()),
              nlohmann::json::parse(R"({"decision":{"allow":true,"message":""}})"));
    EXPECT_TRUE(logged("allowed on Den: `npm test` in shop"));
    // The next snapshot carries it no more.
    server_->publish(snapshotOf(1));
    for (int i = 0; i < 5 && !requestsOf(on).empty(); ++i) server_->publish(snapshotOf(1));

    tv::Stream replaying = answering();
    (void)requestsOf(replaying);
    const Bytes sealed = *sealAnswer(bytesOf(encodeTVAnswer({hook->id, hook->digest, false})), Bytes(32, 7), 0);
    ASSERT_TRUE(replaying.connection().sendRaw(frame(sealed)));  // not under its session key
    EXPECT_TRUE(replaying.connection().closedByPeer(5s));
}

TEST_F(Server, ResumeRefusals) {
    startServer();
    Connection unknown = connect();
    unknown.send(Hello{2, Mode::resume, "nobody", "Attic", Bytes(16, 1)});
    EXPECT_EQ(refusalOf(unknown.readMessage(2s)), Refusal::unpaired);
    EXPECT_TRUE(logged("refused Attic: unpaired"));
    EXPECT_TRUE(unknown.closedByPeer(2s));

    pairAllowed("tv-1", "Kitchen");
    auto wrong = tv::resume(connect(), "tv-1", "Kitchen", Bytes(32, 0), 5s);  // not its secret
    ASSERT_TRUE(std::holds_alternative<tv::Stream>(wrong));
    auto got = std::get<tv::Stream>(wrong).next(5s);
    auto* error = std::get_if<LinkError>(&got);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, Refusal::badProof);
    EXPECT_TRUE(logged("refused Kitchen: badProof"));
}

TEST_F(Server, UnexpectedMessagesCloseWithoutAReply) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    const Bytes garbage = frame(bytesOf("{\"hello\":"));
    const Bytes twoCases = frame(bytesOf(R"({"proof":{"_0":""},"tvKey":{"publicKey":"","nonce":""}})"));
    struct Case {
        const char* name;
        std::vector<LinkMessage> before;
        std::optional<LinkMessage> message;
        Bytes raw;
    };
    const Case cases[] = {
        {"undecodable", {}, std::nullopt, garbage},
        {"two case keys", {}, std::nullopt, twoCases},
        {"zero-length frame", {}, std::nullopt, frame({})},
        {"proof first", {}, Proof{Bytes(32, 1)}, {}},
        {"tvKey first", {}, TvKey{Bytes(32, 1), {}}, {}},
        {"server-only message", {}, Welcome{2, "x", "y", {}}, {}},
        {"second hello", {Hello{2, Mode::pair, "a", "b", {}}}, Hello{2, Mode::pair, "a", "b", {}}, {}},
        {"bad public key", {Hello{2, Mode::pair, "a", "b", {}}}, TvKey{Bytes(31, 1), {}}, {}},
        {"low-order key", {Hello{2, Mode::pair, "a", "b", {}}}, TvKey{Bytes(32, 0), {}}, {}},
        {"proof while pairing", {Hello{2, Mode::pair, "a", "b", {}}}, Proof{Bytes(32, 1)}, {}},
    };
    for (const auto& c : cases) {
        Connection conn = connect();
        for (const auto& m : c.before) {
            conn.send(m);
            ASSERT_TRUE(std::holds_alternative<LinkMessage>(conn.readMessage(2s))) << c.name;
        }
        if (c.message) {
            conn.send(*c.message);
        } else {
            conn.sendRaw(c.raw);
        }
        auto got = conn.readFrame(2s);
        auto* error = std::get_if<LinkError>(&got);
        ASSERT_TRUE(error) << c.name << ": got a reply";
        EXPECT_EQ(error->message, "the computer closed the connection") << c.name;
    }
    // Any message from a streaming TV ends its session.
    tv::Stream stream = resumed("tv-1", "Kitchen", secret);
    ASSERT_TRUE(changed([](const Change& ch) { return ch.live.size() == 1; }));
    stream.connection().send(Proof{Bytes(32, 1)});
    EXPECT_TRUE(stream.connection().closedByPeer(2s));
    EXPECT_TRUE(changed([](const Change& ch) { return ch.live.empty(); }));
}

// A TV's messages are small: one that announces more than 64 KiB is closed
// before the computer holds any of it.
TEST_F(Server, TVThatAnnouncesMoreThan64KiBIsClosed) {
    startServer();
    Connection largest = connect();
    Bytes bytes = {0x00, 0x01, 0x00, 0x00};  // 65,536: the most a TV may send
    bytes.resize(4 + 60000, 'z');
    largest.sendRaw(bytes);
    Connection larger = connect();
    larger.sendRaw(Bytes{0x00, 0x01, 0x00, 0x01});  // 65,537
    EXPECT_TRUE(larger.closedByPeer(2s));
    EXPECT_FALSE(largest.closedByPeer(300ms));  // still waiting for the rest of its frame
}

TEST_F(Server, MessageWhileAwaitingApprovalWithdrawsTheRequest) {
    startServer();
    Connection c = connect();
    auto keys = generateKeyPair();
    c.send(Hello{2, Mode::pair, "tv-9", "Garage", {}});
    ASSERT_TRUE(std::holds_alternative<LinkMessage>(c.readMessage(2s)));
    c.send(TvKey{keys->publicKey, Bytes(4, 1)});
    ASSERT_TRUE(std::holds_alternative<LinkMessage>(c.readMessage(2s)));
    ASSERT_TRUE(changed([](const Change& ch) { return ch.requests.size() == 1; }));
    const std::string id = lastChange().requests[0].id;
    c.send(TvKey{keys->publicKey, Bytes(4, 1)});
    EXPECT_TRUE(c.closedByPeer(2s));
    EXPECT_TRUE(changed([](const Change& ch) { return ch.requests.empty(); }));
    // An answer for the withdrawn request finds nothing and reports nothing.
    std::this_thread::sleep_for(100ms);
    const std::size_t before = changeCount();
    server_->answer(id, true);
    server_->answer("no-such-request", true);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(changeCount(), before);
    EXPECT_TRUE(server_->store().tvs().empty());
}

TEST_F(Server, AtMostThreePairingRequestsWait) {
    startServer();
    std::vector<Connection> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(connect());
        auto keys = generateKeyPair();
        waiting.back().send(Hello{2, Mode::pair, "tv" + std::to_string(i), "TV " + std::to_string(i), {}});
        ASSERT_TRUE(std::holds_alternative<LinkMessage>(waiting.back().readMessage(2s)));
        waiting.back().send(TvKey{keys->publicKey, {}});
        ASSERT_TRUE(std::holds_alternative<LinkMessage>(waiting.back().readMessage(2s)));
    }
    ASSERT_TRUE(changed([](const Change& ch) { return ch.requests.size() == 3; }));
    std::vector<std::string> names;
    for (const auto& r : lastChange().requests) names.push_back(r.tvName);
    EXPECT_EQ(names, (std::vector<std::string>{"TV 0", "TV 1", "TV 2"}));  // sorted by name
    Connection fourth = connect();
    fourth.send(Hello{2, Mode::pair, "tv3", "TV 3", {}});
    EXPECT_TRUE(fourth.closedByPeer(2s));  // no message at all
    // Resuming is not limited by it.
    Connection resume = connect("127.0.0.1", "127.0.0.2");
    resume.send(Hello{2, Mode::resume, "nobody", "Attic", {}});
    EXPECT_EQ(refusalOf(resume.readMessage(2s)), Refusal::unpaired);
}

TEST_F(Server, NamesAndIDsAreCutByCharacters) {
    startServer();
    std::string longName;
    for (int i = 0; i < 50; ++i) longName += "\xC3\xA9";  // 50 two-byte characters
    const std::string longID(100, 'i');
    pairAllowed(longID, longName);
    const std::string cut = longName.substr(0, 80);
    EXPECT_TRUE(logged("pairing request from " + cut));
    EXPECT_TRUE(logged("paired with " + cut));
    ASSERT_EQ(server_->store().tvs().size(), 1u);
    EXPECT_EQ(server_->store().tvs()[0].name, cut);
    EXPECT_EQ(server_->store().tvs()[0].id, std::string(64, 'i'));
}

TEST_F(Server, LiveTVsSortedByNameAndNotMerged) {
    startServer();
    const Bytes kitchen = pairAllowed("k", "Kitchen");
    const Bytes den = pairAllowed("d", "Den");
    tv::Stream a = resumed("k", "Kitchen", kitchen);
    tv::Stream b = resumed("d", "Den", den);
    tv::Stream c = resumed("d", "Den", den);
    EXPECT_TRUE(changed([](const Change& ch) {
        return ch.live == std::vector<LiveTV>{{"d", "Den"}, {"d", "Den"}, {"k", "Kitchen"}};
    }));
    // A TV that goes away while streaming is logged and leaves the list.
    { tv::Stream gone = std::move(a); }
    EXPECT_TRUE(logged("TV disconnected: Kitchen"));
    EXPECT_TRUE(changed([](const Change& ch) { return ch.live.size() == 2; }));
}

TEST_F(Server, ForgetRewritesTheFileBeforeClosingTheTV) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    tv::Stream stream = resumed("tv-1", "Kitchen", secret);
    ASSERT_TRUE(changed([](const Change& ch) { return ch.live.size() == 1; }));
    server_->forget("tv-1");
    EXPECT_TRUE(stream.connection().closedByPeer(2s));
    EXPECT_EQ(testing::readFile(server_->store().path()).find("tv-1"), std::string::npos);
    EXPECT_TRUE(changed([](const Change& ch) { return ch.live.empty(); }));
    // The forgotten TV is now unknown.
    auto again = tv::resume(connect(), "tv-1", "Kitchen", secret, 2s);
    ASSERT_TRUE(std::holds_alternative<LinkError>(again));
    EXPECT_EQ(std::get<LinkError>(again).reason, Refusal::unpaired);
}

// Every slot held by connections that never say hello, from 8 addresses: a
// new connection takes the place of the oldest of them, silently, so a paired
// TV always gets in; a connection that proved its secret is never the one.
TEST_F(Server, WhenEverySlotIsTakenTheOldestUnprovenConnectionMakesRoom) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    tv::Stream streaming = resumed("tv-1", "Kitchen", secret);
    ASSERT_TRUE(changed([](const Change& ch) { return ch.live.size() == 1; }));
    std::vector<Connection> open;
    for (int i = 0; i < 31; ++i) open.push_back(connect("127.0.0.1", "127.0.1." + std::to_string(1 + i / 4)));
    std::this_thread::sleep_for(200ms);  // all accepted: the table is full
    const std::size_t linesBefore = [&] {
        std::lock_guard g(mutex_);
        return lines_.size();
    }();
    Connection extra = connect("127.0.0.1", "127.0.2.1");
    EXPECT_TRUE(open[0].closedByPeer(2s));
    EXPECT_FALSE(open[1].closedByPeer(200ms));
    extra.send(Hello{2, Mode::resume, "nobody", "Attic", {}});
    EXPECT_TRUE(std::holds_alternative<LinkMessage>(extra.readMessage(2s)));  // heard, and refused
    {
        std::lock_guard g(mutex_);
        EXPECT_EQ(lines_.size(), linesBefore + 1) << lines_.back();  // only the refusal of "Attic"
    }
    server_->publish(snapshotOf(1));
    EXPECT_TRUE(std::holds_alternative<TavroSnapshot>(streaming.next(2s)));
    for (int i = 0; i < 5; ++i) {
        // The hostile peers fill the table again each time.
        for (int j = 0; j < 4; ++j) open.push_back(connect("127.0.0.1", "127.0.3." + std::to_string(1 + i)));
        tv::Stream stream = resumed("tv-1", "Kitchen", secret);
        EXPECT_TRUE(std::holds_alternative<TavroSnapshot>(stream.next(2s))) << "resume " << i;
    }
    EXPECT_FALSE(streaming.connection().closedByPeer(200ms));
}

// A connection without a complete hello is closed after a few seconds, one
// that said hello but proved nothing at the start-up check; one whose pairing
// request waits for the user stays.
TEST_F(Server, ConnectionsThatProveNothingAreClosedSoonButNotWaitingRequests) {
    helloLimit_ = 300ms;
    startServer(1s);
    Connection silent = connect();
    Connection half = connect();
    const Bytes hello = frame(bytesOf(encodeMessage(Hello{2, Mode::pair, "tv-9", "Den", {}})));
    half.sendRaw(Bytes(hello.begin(), hello.end() - 1));
    Connection stalled = connect();
    stalled.send(Hello{2, Mode::pair, "tv-3", "Attic", {}});
    ASSERT_TRUE(std::holds_alternative<LinkMessage>(stalled.readMessage(2s)));  // and sends no key
    Connection asking = connect();
    auto keys = generateKeyPair();
    asking.send(Hello{2, Mode::pair, "tv-2", "Den", {}});
    ASSERT_TRUE(std::holds_alternative<LinkMessage>(asking.readMessage(2s)));
    asking.send(TvKey{keys->publicKey, {}});
    ASSERT_TRUE(std::holds_alternative<LinkMessage>(asking.readMessage(2s)));
    EXPECT_TRUE(silent.closedByPeer(2s));
    EXPECT_TRUE(half.closedByPeer(2s));
    EXPECT_TRUE(stalled.closedByPeer(3s));
    EXPECT_FALSE(asking.closedByPeer(1s));  // still waiting for the user
    EXPECT_EQ(lastChange().requests.size(), 1u);
}

// One peer holding every connection it can open, and reopening each one as it
// is closed, must not keep a paired TV out; a TV that pairs from that address
// is told why it is turned away.
TEST_F(Server, ConnectionsThatProveNothingAreLimitedPerAddress) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    std::vector<Connection> hostile;
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
        hostile.push_back(connect("127.0.0.1", "127.0.0.9"));
        hostile.back().send(Hello{2, Mode::pair, "h" + std::to_string(i), "H", {}});
        accepted += std::holds_alternative<LinkMessage>(hostile.back().readMessage(1s));
    }
    EXPECT_EQ(accepted, 4);
    server_->publish(snapshotOf(1));
    for (int i = 0; i < 5; ++i) {
        tv::Stream stream = resumed("tv-1", "Kitchen", secret);
        EXPECT_TRUE(std::holds_alternative<TavroSnapshot>(stream.next(2s))) << "resume " << i;
    }
    Connection turnedAway = connect("127.0.0.1", "127.0.0.9");
    auto result = tv::pair(
        turnedAway, "tv-2", "Den", [](const std::string&, const std::string&) {}, 2s);
    ASSERT_TRUE(std::holds_alternative<LinkError>(result));
    EXPECT_NE(std::get<LinkError>(result).message.find("the computer is busy"), std::string::npos)
        << std::get<LinkError>(result).message;
}

// Listening on one address keeps the TV port off the others.
TEST_F(Server, ListensOnTheOneAddressItIsGiven) {
    listenAddress_ = "127.0.0.2";
    startServer();
    EXPECT_TRUE(logged("listening on 127.0.0.2:" + std::to_string(server_->port()) + ", advertising " + kServiceType));
    EXPECT_NO_THROW(connect("127.0.0.2"));
    EXPECT_THROW(connect("127.0.0.1"), std::runtime_error);
    EXPECT_THROW(connect("::1"), std::runtime_error);
    EXPECT_NE(ServiceAdvertiser::interfaceOf("127.0.0.1"), 0u);   // lo: advertised there alone
    EXPECT_EQ(ServiceAdvertiser::interfaceOf("192.0.2.77"), 0u);  // no interface of this machine

    ServerOptions options;
    options.port = freePort();
    options.listenAddress = "living-room";
    options.advertise = false;
    options.storePath = home_.path() + "/named.json";
    options.runOnMain = [](std::function<void()> f) { f(); };
    options.log = [](std::string_view) {};
    TavroServer named(std::move(options));
    EXPECT_EQ(named.start(),
              "Couldn't start on port " + std::to_string(named.port()) + ": \"living-room\" is not an IP address");
}

// A flood of pairing requests from one address writes three lines (as many as
// may wait at once) and a count per window, and a name made of one letter and thousands of combining marks is
// neither logged whole nor stored.
TEST_F(Server, PeersCannotFloodTheLog) {
    peerLogWindow_ = 1s;
    startServer();
    int requests = 0;
    for (int i = 0; i < 50; ++i) {
        Connection c = connect();
        auto keys = generateKeyPair();
        c.send(Hello{2, Mode::pair, "tv-" + std::to_string(i), "Flood", {}});
        if (!std::holds_alternative<LinkMessage>(c.readMessage(2s))) continue;
        c.send(TvKey{keys->publicKey, {}});
        requests += std::holds_alternative<LinkMessage>(c.readMessage(2s));
    }
    ASSERT_GT(requests, 40);
    EXPECT_TRUE(logged(std::to_string(requests - 3) + " more lines from 127.0.0.1 left out of the log"));
    {
        std::lock_guard g(mutex_);
        EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "pairing request from Flood"), 3);
    }

    std::string marks;  // 40 characters, 48 KB: within a frame
    for (int i = 0; i < 40; ++i)
        marks += "a" + [] {
            std::string m;
            for (int k = 0; k < 600; ++k) m += "\xCC\x81";
            return m;
        }();
    Connection heavy = connect("127.0.0.1", "127.0.0.3");
    heavy.send(Hello{2, Mode::pair, "tv-heavy", marks, {}});
    EXPECT_EQ(refusalOf(heavy.readMessage(2s)), Refusal::denied);
    Connection resuming = connect("127.0.0.1", "127.0.0.4");
    resuming.send(Hello{2, Mode::resume, "nobody", marks, {}});
    EXPECT_EQ(refusalOf(resuming.readMessage(2s)), Refusal::unpaired);
    std::lock_guard g(mutex_);
    for (const auto& line : lines_) EXPECT_LE(line.size(), 512u) << line.substr(0, 80);
    EXPECT_TRUE(server_->store().tvs().empty());
}

TEST_F(Server, TVThatStopsReadingIsDroppedInsteadOfBuffered) {
    startServer();
    const Bytes secret = pairAllowed("tv-1", "Kitchen");
    tv::Stream stream = resumed("tv-1", "Kitchen", secret);
    ASSERT_TRUE(changed([](const Change& ch) { return ch.live.size() == 1; }));
    const TavroSnapshot big = snapshotOf(1000, 1000);  // about 1.2 MB of JSON
    for (int i = 0; i < 64; ++i) server_->publish(big);
    EXPECT_TRUE(changed([](const Change& ch) { return ch.live.empty(); }));
    int received = 0;
    while (std::holds_alternative<TavroSnapshot>(stream.next(2s))) ++received;
    EXPECT_LT(received, 64);
}

}  // namespace
}  // namespace zivav

namespace zivav {
namespace {

// A real mDNS responder on this machine (scripts/start-services.sh starts one,
// confined to loopback). CI requires it; elsewhere the test is skipped without one.
bool avahiRunning() {
    if (std::system("avahi-daemon --check 2>/dev/null") == 0) return true;
    return false;
}

std::string browse() {
    std::string out;
    // avahi-browse -r can wait for ever on a resolve of a service that went
    // meanwhile (another test's server): callers try again instead.
    if (std::FILE* pipe = ::popen("timeout 5 avahi-browse -rpt _zivavareri._tcp 2>/dev/null", "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

ServerOptions quietOptions(const std::string& storePath) {
    ServerOptions options;
    options.port = freePort();
    options.storePath = storePath;
    options.serverName = "ZivavTest" + std::to_string(::getpid());  // avahi-browse escapes spaces
    options.runOnMain = [](std::function<void()> f) { f(); };
    options.log = [](std::string_view) {};
    return options;
}

// Skips a test that needs avahi-daemon where none runs, unless the run requires one.
#define SKIP_WITHOUT_AVAHI()                                                                        \
    if (!avahiRunning()) {                                                                          \
        if (std::getenv("ZIVAV_REQUIRE_AVAHI") != nullptr) FAIL() << "avahi-daemon is not running"; \
        GTEST_SKIP() << "no avahi-daemon here (scripts/start-services.sh starts one)";              \
    }

// The control socket answers the same user only: even with the file opened to
// everyone, another user's connection is closed unanswered.
TEST(ControlSocket, AnotherUserIsTurnedAway) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to be another user for a moment";
    TempHome home;
    ServerOptions options = quietOptions(home.path() + "/pairings.json");
    options.advertise = false;
    options.controlPath = home.path() + "/control";
    LogRecorder log;
    options.log = log.logger();
    TavroServer server(std::move(options));
    ASSERT_EQ(server.start(), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat((home.path() + "/control").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::chmod((home.path() + "/control").c_str(), 0666);
    ::chmod(home.path().c_str(), 0755);

    // Asks for the TVs as `uid`; the child's status: 0 answered, 1 closed unanswered, 2 failed.
    auto ask = [&](uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s/control", home.path().c_str());
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
            const char request[] = "{\"command\":\"tvs\"}\n";
            // The server may have closed already: then the request cannot even be sent.
            if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) ::_exit(1);
            char reply[256];
            ::_exit(::read(fd, reply, sizeof reply) > 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(ask(0), 0);
    EXPECT_EQ(ask(65534), 1);  // nobody
    EXPECT_TRUE(log.has("control: refused a connection from another user"));
}

TEST(Bonjour, ServiceIsAdvertisedWithPortAndID) {
    SKIP_WITHOUT_AVAHI();
    TempHome home;
    TavroServer server(quietOptions(home.path() + "/pairings.json"));
    ASSERT_EQ(server.start(), std::nullopt);
    // Resolved lines: =;interface;protocol;name;type;domain;host;address;port;txt
    const std::string port = ";" + std::to_string(server.port()) + ";";
    const std::string txt = "\"id=" + server.store().serverID() + "\"";
    std::string found;
    for (int attempt = 0; attempt < 50 && found.empty(); ++attempt) {
        std::istringstream lines(browse());
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("=") && line.find(server.serverName()) != std::string::npos) found = line;
        }
        if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(found.empty()) << "not advertised";
    EXPECT_NE(found.find(";_zivavareri._tcp;"), std::string::npos) << found;
    EXPECT_NE(found.find(port), std::string::npos) << found;
    EXPECT_NE(found.find(txt), std::string::npos) << found;
}

// The TV resolves the computer's address over mDNS itself: no system resolver
// that knows .local names is needed.
TEST(Bonjour, TheTVFindsTheComputersAddressItself) {
    SKIP_WITHOUT_AVAHI();
    TempHome home;
    ServerOptions options = quietOptions(home.path() + "/pairings.json");
    // A name of its own: Avahi may still answer for another test's service of the same name a moment ago.
    options.serverName += "-found";
    TavroServer server(std::move(options));
    ASSERT_EQ(server.start(), std::nullopt);
    std::string error;
    auto found = tv::discover(std::chrono::seconds(10), error, server.store().serverID());
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->port, server.port());
    asio::error_code notAnAddress;
    asio::ip::make_address(found->host.substr(0, found->host.find('%')), notAnAddress);
    EXPECT_FALSE(notAnAddress) << found->host;  // an address, not a name to look up again
    auto connection = tv::Connection::open(found->host, found->port, std::chrono::seconds(5));
    EXPECT_TRUE(std::holds_alternative<tv::Connection>(connection));
    // Another computer's id is not this one.
    EXPECT_FALSE(tv::discover(std::chrono::milliseconds(1500), error, "NOT-" + server.store().serverID()));
    EXPECT_EQ(error, "the paired computer was not found on the network; give it with --host");
}

// The board's browse stays open: computers show as they come and leave as they
// go, each once, with no round to miss.
TEST(Bonjour, ABrowserFollowsComputersAsTheyComeAndGo) {
    SKIP_WITHOUT_AVAHI();
    std::mutex m;
    std::condition_variable changed;
    std::vector<tv::Found> found;
    std::string error;
    tv::Browser browser([&](std::vector<tv::Found> f, std::string e) {
        std::lock_guard g(m);
        found = std::move(f);
        error = std::move(e);
        changed.notify_all();
    });
    // Waits until the last report names these servers of this test, once each.
    auto waitFor = [&](const std::multiset<std::string>& ids) {
        std::unique_lock g(m);
        auto ours = [&] {
            std::multiset<std::string> seen;  // a computer found twice counts twice
            for (const tv::Found& f : found) {
                if (f.name.find("-come-go-") != std::string::npos) seen.insert(f.serverID);
            }
            return seen;
        };
        // Avahi probes a new name for a moment; a removal waits for the goodbye.
        changed.wait_for(g, std::chrono::seconds(20), [&] { return ours() == ids; });
        return ours() == ids ? std::string() : "found " + std::to_string(ours().size()) + "; " + error;
    };
    TempHome first, second;
    ServerOptions a = quietOptions(first.path() + "/pairings.json"), b = quietOptions(second.path() + "/pairings.json");
    a.serverName += "-come-go-a";
    b.serverName += "-come-go-b";
    auto studio = std::make_unique<TavroServer>(std::move(a));
    ASSERT_EQ(studio->start(), std::nullopt);
    const std::string studioID = studio->store().serverID();
    EXPECT_EQ(waitFor({studioID}), "");
    auto laptop = std::make_unique<TavroServer>(std::move(b));
    ASSERT_EQ(laptop->start(), std::nullopt);
    const std::string laptopID = laptop->store().serverID();
    EXPECT_EQ(waitFor({studioID, laptopID}), "");
    {
        std::lock_guard g(m);
        for (const tv::Found& f : found) {
            if (f.serverID == laptopID) {
                EXPECT_EQ(f.name, laptop->serverName());
                EXPECT_EQ(f.port, laptop->port());
            }
        }
    }
    laptop.reset();
    EXPECT_EQ(waitFor({studioID}), "");
    studio.reset();
    EXPECT_EQ(waitFor({}), "");
}

// A second server of the same name takes the next free one, as DNS-SD names them.
TEST(Bonjour, NameConflictTakesTheNextFreeName) {
    SKIP_WITHOUT_AVAHI();
    TempHome first, second;
    TavroServer a(quietOptions(first.path() + "/pairings.json"));
    ASSERT_EQ(a.start(), std::nullopt);
    LogRecorder log;
    ServerOptions options = quietOptions(second.path() + "/pairings.json");
    options.log = log.logger();
    TavroServer b(std::move(options));
    ASSERT_EQ(b.start(), std::nullopt);
    const std::string renamed =
        "Bonjour: \"" + a.serverName() + "\" is taken on the network; advertising as \"" + a.serverName() + " (2)\"";
    bool said = false;
    for (int i = 0; i < 100 && !(said = log.has(renamed)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(said) << "no line: " << renamed;
    // Both are on the network: avahi-browse writes " (2)" as \032\0402\041.
    bool both = false;
    for (int attempt = 0; attempt < 50 && !both; ++attempt) {
        const std::string listing = browse();
        both = listing.find(";" + a.serverName() + ";") != std::string::npos &&
               listing.find(";" + a.serverName() + "\\032\\0402\\041;") != std::string::npos;
        if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(both) << browse();
}

// In a process of its own, where the system bus cannot be found: one log line,
// and TCP is served all the same.
TEST(BonjourDeathTest, WithoutTheDaemonTheServerStillServesTCP) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zivav-bus", 1);
            TempHome home;
            LogRecorder log;
            ServerOptions options = quietOptions(home.path() + "/pairings.json");
            options.log = log.logger();
            TavroServer server(std::move(options));
            bool ok = !server.start().has_value();
            auto c = tv::Connection::open("127.0.0.1", server.port(), std::chrono::seconds(2));
            ok = ok && std::holds_alternative<tv::Connection>(c);
            if (ok) {
                auto& conn = std::get<tv::Connection>(c);
                conn.send(Hello{2, Mode::resume, "x", "y", {}});
                ok = std::holds_alternative<LinkMessage>(conn.readMessage(std::chrono::seconds(2)));
            }
            std::lock_guard g(log.m);
            const auto bonjourLines =
                std::count(log.lines.begin(), log.lines.end(),
                           "Bonjour unavailable: no mDNS responder running (start avahi-daemon); serving TCP only");
            std::exit(ok && bonjourLines == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zivav
