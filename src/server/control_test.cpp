// The control socket against clients that misbehave: malformed requests, an
// approver that stops reading, too many clients, idle ones, and a process out
// of descriptors. The channel runs on an io_context of the test's own.
#include "server/control.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A ControlHost with no live TVs and no pairing requests whose pairing and permission calls go to
// a real PairingStore and PermissionDesk, so the channel's own handling of those commands is what
// is tested.
class FakeHost : public ControlHost {
  public:
    // The store's callback ignores whatever text it is given.
    explicit FakeHost(const std::string& storePath) : store_(storePath, [](std::string_view) {}) {}
    PairingStore& store() override { return store_; }
    std::vector<LiveTV> liveTVs() const override { return {}; }
    std::vector<PairingRequest> pendingRequests() const override { return {}; }
    void answer(const std::string&, bool, bool) override {}
    void forgetTV(const std::string& tvID) override { store_.forget(tvID); }
    bool setTVAnswers(const std::string& tvID, bool answers) override { return store_.setAnswers(tvID, answers); }
    std::vector<PermissionRequest> permissionRequests() const override { return desk_.current(currentTime()); }
    std::optional<PermissionRequest> askPermission(const PermissionAsk& ask, PermissionDesk::Deliver deliver) override {
        return desk_.ask(ask, nullptr, currentTime(), std::move(deliver));
    }
    void permissionHookGone(const std::string& id, bool timeUp) override { desk_.hookGone(id, timeUp, currentTime()); }
    PermissionDesk::Outcome answerPermission(const std::string& id, const std::string& digest,
                                             const PermissionDecision& decision) override {
        return desk_.answer(id, digest, decision, currentTime());
    }

  private:
    PairingStore store_;
    PermissionDesk desk_;
};

// A channel at <home>/control, served on a thread of its own.
class Channel {
  public:
    // Members are built in declaration order: the temporary home, then the io_context and its work
    // guard, then the host, then the channel that uses them.
    explicit Channel(std::chrono::steady_clock::duration idleLimit = 10s)
        : host_(home_.path() + "/pairings.json"),
          channel_(
              io_, host_, [](std::string_view) {}, idleLimit) {
        path_ = home_.path() + "/control";
        // open must report nothing here for the test to have a listening socket.
        EXPECT_EQ(channel_.open(path_), std::nullopt);
        // The work guard keeps run() from returning while the io_context has nothing to do.
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Channel() {
        // The channel is closed on its own thread, then the guard is dropped so run() can return
        // and the thread be joined.
        onQueue([this] { channel_.close(); });
        work_.reset();
        thread_.join();
    }
    // Runs `f` on the channel's thread and waits for it.
    void onQueue(std::function<void()> f) {
        std::promise<void> done;
        // Capturing by reference holds because this call does not return until the posted job has
        // set the promise.
        asio::post(io_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    ControlChannel& channel() { return channel_; }
    const std::string& path() const { return path_; }

  private:
    testing::TempHome home_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    FakeHost host_;
    ControlChannel channel_;
    std::string path_;
    std::thread thread_;
};

// A raw client: one line out, lines back.
class Client {
  public:
    // A small receive buffer fills after a few messages, so a client that stops reading makes the
    // server's sends back up quickly.
    explicit Client(const std::string& path, int receiveBuffer = 0) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte short of the field, so the zeroed address keeps a terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const std::string& line) {
        const std::string text = line + "\n";
        // MSG_NOSIGNAL makes a send to a closed peer return a failure instead of raising SIGPIPE
        // in the test process.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next line; nullopt at the end of the stream or after `limit` of silence.
    std::optional<std::string> line(std::chrono::milliseconds limit = 2s) {
        for (;;) {
            if (auto lf = pending_.find('\n'); lf != std::string::npos) {
                std::string text = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return text;
            }
            pollfd p{fd_, POLLIN, 0};
            // Silence for `limit` milliseconds, or a poll error, ends the wait with nullopt.
            if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero means the server closed its end; negative is an error; either ends the stream.
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // True when the server closed the connection within `limit`.
    bool closed(std::chrono::milliseconds limit = 2s) {
        // Drains whatever lines arrive until `limit` of silence or the end of the stream.
        while (auto l = line(limit)) {
        }
        pollfd p{fd_, POLLIN, 0};
        char byte = 0;
        // A readable socket whose nonblocking recv returns 0 is at its end; an open but silent
        // socket fails the poll check instead.
        return ::poll(&p, 1, 0) == 1 && ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// Lookup order is exact id, then the name exactly as written, then the name in any case, so "Den"
// finds C3 and "den" finds B2 although each matches both in any case.
TEST(ControlForget, ATVIsFoundByIdThenByItsNameAsWrittenThenInAnyCase) {
    const auto tv = [](std::string id, std::string name) { return PairedTV{std::move(id), std::move(name), {}, {}}; };
    const std::vector<PairedTV> tvs = {tv("A1", "Living Room"), tv("B2", "den"), tv("C3", "Den"),
                                       tv("D4", "Kitchen\x1b[2J")};
    const std::pair<std::string, std::string> found[] = {
        {"A1", "A1"}, {"living room", "A1"}, {"LIVING ROOM", "A1"}, {"Den", "C3"}, {"den", "B2"}};
    for (const auto& [wanted, id] : found) {
        const ForgetTarget target = findTV(tvs, wanted);
        ASSERT_TRUE(target.tv) << wanted << ": " << target.error;
        EXPECT_EQ(target.tv->id, id) << wanted;
    }
    // "DEN" matches neither name exactly and both in any case, so it is refused as ambiguous.
    EXPECT_EQ(findTV(tvs, "DEN").error, "more than one paired TV is called \"DEN\"; give its id (zivav-areri --tvs)");
    // The list of paired names shows the Kitchen TV's control byte replaced, as the expected text
    // spells out, so a name cannot drive the terminal.
    EXPECT_EQ(findTV(tvs, "attic").error,
              "no paired TV has the name or id \"attic\"; the paired ones: \"Living Room\", \"den\", \"Den\", "
              "\"Kitchen\xEF\xBF\xBD[2J\"");
    EXPECT_EQ(findTV({}, "attic").error, "no paired TV has the name or id \"attic\"; none is paired");
}

// Each malformed line gets an error object on the same connection, and a valid command afterwards
// is still answered normally.
TEST(ControlChannel, MalformedRequestsAreAnsweredWithAnErrorAndTheServerGoesOn) {
    Channel server;
    Client client(server.path());
    ASSERT_TRUE(client.connected());
    const char* malformed[] = {
        R"({"command":5})",
        R"({})",
        R"([])",
        R"({"command":null})",
        R"({"command":{"a":1}})",
        R"({"command":"forget","tv":5})",
        R"({"answer":"x","allow":true})",
        R"({"command":["tvs"]})",
        "not json",
        R"("tvs")",
        R"({"command":"tvs\u0000"})",
    };
    // One request, one reply, in order, so a reply missing here means the server dropped or
    // stalled on that request.
    for (const char* request : malformed) {
        ASSERT_TRUE(client.send(request)) << request;
        auto reply = client.line();
        ASSERT_TRUE(reply) << "no reply to " << request;
        EXPECT_TRUE(json::parse(*reply).contains("error")) << request << " -> " << *reply;
    }
    ASSERT_TRUE(client.send(R"({"command":"tvs"})"));
    auto reply = client.line();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply), json::parse(R"({"tvs":[]})"));
}

TEST(ControlChannel, AnApproverThatStopsReadingIsSentOnlyTheNewestList) {
    Channel server;
    // The approver's 4096-byte receive buffer fills after a few lists while it reads nothing.
    Client approver(server.path(), 4096);
    ASSERT_TRUE(approver.send(R"({"command":"approve"})"));
    ASSERT_TRUE(approver.line());  // the list as it is now
    // Many changes while the approver reads nothing: each list is about 600 bytes.
    constexpr int kChanges = 20000;
    // Twenty jobs of 1000 changes each, each job run on the channel's thread and waited for.
    for (int batch = 0; batch < kChanges; batch += 1000) {
        server.onQueue([&] {
            for (int i = batch; i < batch + 1000; ++i) {
                std::vector<PairingRequest> requests;
                for (int r = 0; r < 3; ++r) {
                    // Three requests per change with names of about 150 bytes, so each list is
                    // large; ids are "<change>-<request>".
                    requests.push_back({std::to_string(i) + "-" + std::to_string(r),
                                        std::string(150, 'n') + std::to_string(i), "123456"});
                }
                server.channel().requestsChanged(requests);
            }
        });
    }
    int received = 0;
    std::string last;
    // Reads until half a second passes without a line, i.e. until the server has nothing more
    // queued.
    while (auto line = approver.line(500ms)) {
        ++received;
        last = *line;
    }
    // Fewer than 2000 of the 20000 lists arrive: the socket's backlog, then only the newest.
    EXPECT_LT(received, kChanges / 10);  // what the socket held, then the newest
    // The newest list is from change 19999, so its first request id is "19999-0".
    EXPECT_EQ(json::parse(last)["requests"][0]["id"], std::to_string(kChanges - 1) + "-0");
}

TEST(ControlChannel, SixteenClientsAtMostAndIdleOnesAreClosed) {
    // A 400 ms idle limit lets the test see idle clients closed quickly.
    Channel server(400ms);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < ControlChannel::kMaxControlConnections; ++i) {
        clients.push_back(std::make_unique<Client>(server.path()));
    }
    // Client 0 becomes an approver and client 1 makes one request; the other clients send nothing.
    ASSERT_TRUE(clients[0]->send(R"({"command":"approve"})"));
    ASSERT_TRUE(clients[0]->line());
    ASSERT_TRUE(clients[1]->send(R"({"command":"tvs"})"));
    ASSERT_TRUE(clients[1]->line());
    // Gives the channel time to accept every connection before the extra one arrives.
    std::this_thread::sleep_for(100ms);  // all sixteen accepted

    Client extra(server.path());
    auto busy = extra.line();
    ASSERT_TRUE(busy);
    // A connection past the limit is told why before being closed.
    EXPECT_EQ(json::parse(*busy)["error"], "too many control connections; try again");
    EXPECT_TRUE(extra.closed());

    // Past the idle limit every client is closed but the approver, which waits for requests.
    for (std::size_t i = 1; i < clients.size(); ++i) EXPECT_TRUE(clients[i]->closed()) << i;
    ASSERT_TRUE(clients[0]->send(R"({"command":"tvs"})"));
    EXPECT_TRUE(clients[0]->line());
    // With idle clients closed, a new connection is accepted and served again.
    Client next(server.path());
    ASSERT_TRUE(next.send(R"({"command":"tvs"})"));
    EXPECT_TRUE(next.line());
}

// With no descriptor left, connections wait in the backlog; the channel must
// wait for one too instead of retrying at once.
TEST(ControlChannel, OutOfDescriptorsTheChannelWaitsInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Skipped under sanitizers, which need descriptors of their own.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own; the optimised build runs this";
#endif
    testing::TempHome home;
    const std::string path = home.path() + "/control";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The channel runs in a child process so its descriptors can be used up without touching the
    // test process.
    const pid_t child = ::fork();
    if (child == 0) {
        asio::io_context io;
        FakeHost host(home.path() + "/pairings.json");
        ControlChannel channel(io, host, [](std::string_view) {});
        // A value from open means the channel could not listen; the child then exits with 3.
        if (channel.open(path)) ::_exit(3);
        std::vector<int> filler;
        // Duplicates standard input until dup fails, leaving no free descriptor for accepting
        // connections.
        for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
        (void)!::write(ready[1], "r", 1);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        // Runs the channel for one second of wall time while connections wait that it cannot
        // accept.
        io.run_for(1s);
        ::getrusage(RUSAGE_SELF, &after);
        // User plus system CPU time over that second, in seconds; under 0.3 s passes, while
        // retrying accept at once would use about the whole second.
        const double cpu =
            (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
            ((after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) /
                1e6;
        ::_exit(cpu < 0.3 ? 0 : 1);  // a spinning loop uses the whole second
    }
    char byte = 0;
    // Blocks until the child reports descriptors are full.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    std::vector<std::unique_ptr<Client>> waiting;
    // These connections sit in the listening backlog, keeping the socket readable while the child
    // has no descriptor to accept them.
    for (int i = 0; i < 5; ++i) waiting.push_back(std::make_unique<Client>(path));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Exit status 3 means the channel failed to open and 1 means it kept the processor busy.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the channel kept the processor busy while out of descriptors";
}

}  // namespace
}  // namespace zivav

namespace zivav {
namespace {

// A hook asks once; a terminal lists the request, is refused with a wrong digest, decides it with
// the right one, and is told too late when it decides again; a second hook that reports timeUp and
// closes leaves its request ended as "timeUp".
TEST(ControlPermissions, AHooksRequestIsAnsweredOnceAndEndsWithItsConnection) {
    Channel server;
    Client hook(server.path());
    const json ask = {{"command", "ask"},
                      {"request",
                       {{"source", "claude"},
                        {"session", "s1"},
                        {"folder", "/home/me/shop"},
                        {"toolName", "Bash"},
                        {"input", R"({"command":"npm test"})"},
                        {"command", "npm test"}}}};
    ASSERT_TRUE(hook.send(ask.dump()));
    auto asked = hook.line();
    ASSERT_TRUE(asked);
    // The reply gives the request's id and the digest a decision must name.
    const json ids = json::parse(*asked)["asked"];
    const std::string id = ids["id"], digest = ids["digest"];

    Client terminal(server.path());
    ASSERT_TRUE(terminal.send(R"({"command":"permissions"})"));
    auto listed = json::parse(terminal.line().value())["permissions"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["command"], "npm test");
    EXPECT_EQ(listed[0]["end"], "open");

    const auto decide = [&](const std::string& digestNamed) {
        json message = {
            {"command", "decide"}, {"id", id}, {"digest", digestNamed}, {"allow", false}, {"message", "no"}};
        EXPECT_TRUE(terminal.send(message.dump()));
        return json::parse(terminal.line().value());
    };
    // A digest of 64 zeros does not match, so the decision is refused and the request stays open.
    EXPECT_TRUE(decide(std::string(64, '0')).contains("error"));
    EXPECT_EQ(decide(digest), json({{"decided", id}}));
    // The decision goes to the hook that asked, not only to the terminal.
    EXPECT_EQ(json::parse(hook.line().value()), json::parse(R"({"decision":{"allow":false,"message":"no"}})"));
    EXPECT_EQ(decide(digest)["error"], "too late: it was already answered, or the terminal took it");

    // A hook that goes unanswered (the terminal took it) leaves its request ended.
    Client second(server.path());
    ASSERT_TRUE(second.send(ask.dump()));
    const std::string secondID = json::parse(second.line().value())["asked"]["id"];
    // timeUp is sent just before the connection is shut down, so the request ends as timed up
    // rather than simply gone.
    ASSERT_TRUE(second.send(R"({"command":"timeUp"})"));
    ::shutdown(second.fd(), SHUT_RDWR);
    // Polls the list up to 100 times, 20 ms apart, until the second request shows ended with
    // "timeUp", since the server handles the closed connection on its own thread.
    for (int tries = 0; tries < 100; ++tries) {
        ASSERT_TRUE(terminal.send(R"({"command":"permissions"})"));
        const auto list = json::parse(terminal.line().value())["permissions"];
        if (list.size() == 2 && list[1]["end"] == "timeUp") break;
        ASSERT_LT(tries, 99) << list.dump();
        std::this_thread::sleep_for(20ms);
    }
    // Each ask gets a new id.
    EXPECT_NE(secondID, id);
}

TEST(ControlPermissions, AnAskWithoutWhatItAsksIsRefused) {
    Channel server;
    Client hook(server.path());
    // An ask with no request, with only a source, or with only source and session is refused with
    // the same error.
    for (const char* request : {R"({"command":"ask"})", R"({"command":"ask","request":{"source":"nobody"}})",
                                R"({"command":"ask","request":{"source":"codex","session":"s"}})"}) {
        ASSERT_TRUE(hook.send(request));
        EXPECT_EQ(json::parse(hook.line().value()), json({{"error", "not a permission request"}})) << request;
    }
}

}  // namespace
}  // namespace zivav
