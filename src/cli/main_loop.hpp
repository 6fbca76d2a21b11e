// The headless program's main thread: runs functions posted from any thread,
// in order, and a refresh once a second and soon after a file event, until
// asked to stop.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace zivav {

class MainLoop {
  public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Any thread.
    void post(std::function<void()> work);
    void stop();

    // Runs on the calling thread (the main thread) until stop(): posted work
    // as it arrives, and `refresh(forEvent)` at once, then every `interval`
    // and, paced, soon after `events()` (a descriptor, -1 for none, asked
    // again after each refresh) becomes readable. The refresh is what reads
    // the events; it returns whether it sent anything, which the pace counts
    // apart.
    void run(
        std::chrono::steady_clock::duration interval, const std::function<bool(bool forEvent)>& refresh,
        const std::function<int()>& events = [] { return -1; });

  private:
    void wake();
    void drainWake();

    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    bool stopped_ = false;
    int wake_[2] = {-1, -1};  // a pipe: a post makes the loop's poll return
};

}  // namespace zivav
