// A feed against the real server on loopback: it streams, waits and comes
// back when the computer restarts, and stops for good when it is refused.
#include "feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "server/server.hpp"
#include "support/ports.hpp"
#include "support/temp_home.hpp"

namespace zivav::tv {
namespace {

using namespace std::chrono_literals;

// Runs the feed against a real server on a free loopback port: SetUp writes the pairing store,
// startServer can run again to model a restart on the same port and store, and every event the
// feed reports is kept in `events_` under `mutex_` so the test thread can wait for it.
class FeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pairs "tv-1" ("Den") under server id "FEED" with the same 32-byte secret the feed's
        // Computer carries, so each resume is accepted until the test calls forget.
        std::ofstream(storePath_) << nlohmann::json{
            {"serverID", "FEED"},
            {"tvs",
             {{{"id", "tv-1"},
               {"name", "Den"},
               {"secret", base64Encode(secret_)},
               {"pairedAt", 1.0}}}}}.dump();
    }

    void startServer() {
        ServerOptions options;
        options.port = port_;
        options.storePath = storePath_;
        options.serverName = "Studio";
        options.advertise = false;
        // Runs each callback at once on the calling thread.
        options.runOnMain = [](std::function<void()> f) { f(); };
        options.log = [](std::string_view) {};
        server_ = std::make_unique<TavroServer>(std::move(options));
        // An ASSERT here only returns from this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE
        // so the test stops too.
        ASSERT_EQ(server_->start(), std::nullopt);
        publishing_ = true;
        // Publishes every 50 ms, well inside Feed::kSilence; each snapshot's project names its
        // round, so a test checks only the "round " prefix.
        publisher_ = std::thread([this] {
            for (int round = 0; publishing_; ++round) {
                TavroSnapshot s{currentTime(), {}};
                AgentSnapshot a;
                a.id = "claude:1";
                a.project = "round " + std::to_string(round);
                s.agents.push_back(a);
                server_->publish(s);
                std::this_thread::sleep_for(50ms);
            }
        });
    }

    // The publisher is joined before the server is destroyed, since it calls server_->publish.
    void stopServer() {
        publishing_ = false;
        publisher_.join();
        server_.reset();
    }

    // The feed goes first so its thread stops pushing events; stopServer runs only while the
    // publisher is still joinable.
    void TearDown() override {
        feed_.reset();
        if (publisher_.joinable()) stopServer();
    }

    void startFeed() {
        feed_ = std::make_unique<Feed>(Computer{"FEED", "Studio", secret_, "127.0.0.1", port_}, "tv-1", "Den",
                                       [this](const FeedEvent& event) {
                                           // Runs on the feed's thread, so the vector is guarded
                                           // against the test thread's reads.
                                           const std::lock_guard lock(mutex_);
                                           events_.push_back(event);
                                           arrived_.notify_all();
                                       });
    }

    // Waits for an event of `kind` after the first `from` events; its index.
    std::optional<std::size_t> waitFor(FeedEvent::Kind kind, std::size_t from, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        // The predicate rescans from `from` on each wake; when `limit` passes unmet, `found` stays
        // nullopt, and a 0 s limit only checks the events already there.
        arrived_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < events_.size() && !found; ++i) {
                if (events_[i].kind == kind) found = i;
            }
            return found.has_value();
        });
        return found;
    }

    FeedEvent event(std::size_t i) {
        const std::lock_guard lock(mutex_);
        // Copied out under the lock because a push_back on the feed thread may reallocate the
        // vector.
        return events_.at(i);
    }

    zivav::testing::TempHome home_;
    const std::string storePath_ = home_.path() + "/pairings.json";
    const Bytes secret_ = Bytes(32, 5);
    const std::uint16_t port_ = zivav::testing::freePort();
    std::unique_ptr<TavroServer> server_;
    std::atomic<bool> publishing_{false};
    std::thread publisher_;
    std::unique_ptr<Feed> feed_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<FeedEvent> events_;
};

TEST_F(FeedTest, StreamsReconnectsAfterARestartAndStopsWhenRefused) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    startFeed();
    auto live = waitFor(FeedEvent::Kind::live, 0);
    ASSERT_TRUE(live);
    EXPECT_EQ(event(*live).host, "127.0.0.1");
    // Searching from `*live` includes the live event itself, which cannot match because its kind
    // differs.
    auto snapshot = waitFor(FeedEvent::Kind::snapshot, *live);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(event(*snapshot).serverID, "FEED");
    EXPECT_TRUE(event(*snapshot).snapshot->agents.at(0).project.starts_with("round "));

    // The computer goes away: the first wait is a second, then it comes back.
    stopServer();
    auto lost = waitFor(FeedEvent::Kind::lost, *snapshot);
    ASSERT_TRUE(lost);
    // The first wait after a working stream is one second.
    EXPECT_EQ(event(*lost).retryIn, 1s);
    EXPECT_NE(event(*lost).detail.find("connection lost"), std::string::npos) << event(*lost).detail;
    // Nobody listens now: waits grow.
    auto second = waitFor(FeedEvent::Kind::lost, *lost + 1);
    ASSERT_TRUE(second);
    // With nobody listening the next wait doubles, and its detail now says the computer cannot be
    // reached.
    EXPECT_EQ(event(*second).retryIn, 2s);
    EXPECT_NE(event(*second).detail.find("cannot reach"), std::string::npos) << event(*second).detail;
    // Same port and store, so the feed's next attempt finds it again.
    ASSERT_NO_FATAL_FAILURE(startServer());
    auto back = waitFor(FeedEvent::Kind::live, *second);
    ASSERT_TRUE(back);
    ASSERT_TRUE(waitFor(FeedEvent::Kind::snapshot, *back));

    // Forgotten on the computer: refused, and no further attempt.
    server_->forget("tv-1");
    auto refused = waitFor(FeedEvent::Kind::refused, *back);
    ASSERT_TRUE(refused);
    EXPECT_EQ(event(*refused).reason, Refusal::unpaired);
    EXPECT_NE(event(*refused).detail.find("unpaired"), std::string::npos) << event(*refused).detail;
    // Sleeps longer than the one-second first wait, so a retry would have shown up as a live
    // event; the 0 s wait then only inspects what arrived.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(waitFor(FeedEvent::Kind::live, *refused, 0s));
}

// Stopping does not sit out the wait between attempts, nor the silence that
// would mean a lost computer.
TEST_F(FeedTest, StopsWithoutWaitingOutItsWaits) {
    // No server runs, so each attempt fails and the waits keep growing.
    startFeed();  // nobody listens
    std::optional<std::size_t> lost;
    // Skips each loss whose wait is under 4 s; the loop ends on the first wait of 4 s or more, or
    // fails the assert when none arrives in time.
    for (std::size_t from = 0; (lost = waitFor(FeedEvent::Kind::lost, from)) && event(*lost).retryIn < 4s;)
        from = *lost + 1;
    ASSERT_TRUE(lost);
    auto started = std::chrono::steady_clock::now();
    feed_.reset();
    // Destruction must end sooner than the wait it interrupted, so the Cancel must wake the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, event(*lost).retryIn);

    ASSERT_NO_FATAL_FAILURE(startServer());
    startFeed();
    ASSERT_TRUE(waitFor(FeedEvent::Kind::snapshot, 0));
    // The server stays up but publishes nothing, so the feed sits waiting on silence.
    publishing_ = false;  // the stream falls silent
    publisher_.join();
    started = std::chrono::steady_clock::now();
    feed_.reset();
    // Stopping must not wait out the 15 s silence limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, Feed::kSilence);
    // The publisher is already joined, so TearDown would skip stopServer; the server is destroyed
    // here instead.
    server_.reset();
}

}  // namespace
}  // namespace zivav::tv
