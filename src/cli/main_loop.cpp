#include "cli/main_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "tick/refresh.hpp"

namespace zivav {

MainLoop::MainLoop() {
    if (::pipe(wake_) != 0) throw std::runtime_error("the main loop's wake-up pipe could not be made");
    for (int fd : wake_) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

MainLoop::~MainLoop() {
    for (int fd : wake_) ::close(fd);
}

void MainLoop::post(std::function<void()> work) {
    {
        std::lock_guard guard(mutex_);
        work_.push_back(std::move(work));
    }
    wake();
}

void MainLoop::stop() {
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    wake();
}

void MainLoop::wake() {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);  // a full pipe already wakes the loop
}

void MainLoop::drainWake() {
    char buffer[256];
    while (::read(wake_[0], buffer, sizeof buffer) > 0) {
    }
}

void MainLoop::run(std::chrono::steady_clock::duration interval, const std::function<bool(bool forEvent)>& refresh,
                   const std::function<int()>& events) {
    using Clock = std::chrono::steady_clock;
    RefreshPace pace;
    auto nextTick = Clock::now();
    constexpr auto kNone = Clock::time_point::max();
    auto eventDue = kNone;  // when a file event waits, the refresh it asked for
    for (;;) {
        std::unique_lock lock(mutex_);
        if (stopped_) return;
        if (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            continue;
        }
        lock.unlock();

        const auto now = Clock::now();
        const auto tickDue = pace.planned(nextTick);
        if (now >= tickDue || now >= eventDue) {
            const bool sent = refresh(now >= eventDue);
            const auto done = Clock::now();
            pace.ran(done, sent);
            eventDue = kNone;  // the refresh took in every event so far
            // A slow refresh does not make the next ticks run back to back.
            if (now >= tickDue) nextTick = std::max(nextTick + interval, done);
            continue;
        }

        // Sleep until a post, a file event (while none waits already), or the next refresh.
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {eventDue != kNone ? -1 : events(), POLLIN, 0}};
        const auto until = std::min(tickDue, eventDue);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(wait, 60000))) < 0 && errno != EINTR) {
            throw std::runtime_error("the main loop could not wait");
        }
        if (fds[0].revents != 0) drainWake();
        if (fds[1].fd >= 0 && fds[1].revents != 0) eventDue = pace.afterEvent(Clock::now());
    }
}

}  // namespace zivav
