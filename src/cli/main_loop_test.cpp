// The headless loop: a file event brings a refresh without waiting for the
// tick, and a burst of events brings at most one refresh every 100 ms.
#include "cli/main_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tick/refresh.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;

// A pipe stands for the file-event descriptor: a byte is an event, and the
// refresh reads what is there, as the scan reads the events.
class Events {
  public:
    Events() {
        EXPECT_EQ(::pipe(fds_), 0);
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Events() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void happen() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
    void drain() {
        char buffer[256];
        while (::read(fds_[0], buffer, sizeof buffer) > 0) {
        }
    }
    int fd() const { return fds_[0]; }

  private:
    int fds_[2] = {-1, -1};
};

bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    return ready();
}

// Runs `loop` with an hour's tick, each refresh reading the events and counted.
void runCounting(MainLoop& loop, Events& events, std::atomic<int>& refreshes) {
    loop.run(
        1h,
        [&](bool) {
            events.drain();
            ++refreshes;
            return true;
        },
        [&] { return events.fd(); });
}

TEST(MainLoop, AFileEventRefreshesWithoutWaitingForTheTick) {
    MainLoop loop;
    Events events;
    std::atomic<int> refreshes{0};
    std::atomic<int> posted{0};
    std::thread main([&] { runCounting(loop, events, refreshes); });
    ASSERT_TRUE(waitFor([&] { return refreshes == 1; }));  // at once, at the start
    for (int expected = 2; expected <= 4; ++expected) {
        events.happen();
        ASSERT_TRUE(waitFor([&] { return refreshes == expected; })) << expected;
    }
    loop.post([&] { ++posted; });
    EXPECT_TRUE(waitFor([&] { return posted == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(refreshes, 4);  // nothing happened: nothing refreshed
    loop.stop();
    main.join();
}

TEST(MainLoop, ABurstOfEventsIsPaced) {
    MainLoop loop;
    Events events;
    std::atomic<int> refreshes{0};
    std::thread main([&] { runCounting(loop, events, refreshes); });
    ASSERT_TRUE(waitFor([&] { return refreshes == 1; }));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 600ms) {
        events.happen();
        std::this_thread::sleep_for(1ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A slow machine refreshes less often, never more: at most a burst in
    // each window the events went on for.
    EXPECT_LE(static_cast<std::size_t>(refreshes - 1),
              static_cast<std::size_t>(elapsed / RefreshPace::kWindow + 1) * RefreshPace::kSent);
    EXPECT_GE(refreshes - 1, 1);  // the burst is not held back to its end
    loop.stop();
    main.join();
}

}  // namespace
}  // namespace zivav
