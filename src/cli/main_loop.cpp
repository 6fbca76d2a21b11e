#include "cli/main_loop.hpp"

namespace zivav {

void MainLoop::post(std::function<void()> work) {
    {
        std::lock_guard guard(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void MainLoop::stop() {
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
    }
    wake_.notify_one();
}

void MainLoop::run(std::chrono::steady_clock::duration interval, const std::function<void()>& tick) {
    auto nextTick = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextTick) {
            lock.unlock();
            tick();
            lock.lock();
            // A slow tick does not make the next ones run back to back.
            nextTick = std::max(nextTick + interval, std::chrono::steady_clock::now());
            continue;
        }
        wake_.wait_until(lock, nextTick, [&] { return stopped_ || !work_.empty(); });
    }
}

}  // namespace zivav
