// The headless program's main thread: runs functions posted from any thread,
// in order, and a repeating one-second tick, until asked to stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zivav {

class MainLoop {
public:
    // Any thread.
    void post(std::function<void()> work);
    void stop();

    // Runs on the calling thread (the main thread) until stop(): posted work as
    // it arrives, and `tick` at once and then every `interval`.
    void run(std::chrono::steady_clock::duration interval, const std::function<void()>& tick);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopped_ = false;
};

}  // namespace zivav
