// Keeps one paired computer's snapshots coming: connects, resumes, streams,
// and after a loss tries again after growing waits, for ever. A refusal is
// final: the computer forgot this TV, and asking again will not change that.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "board.hpp"
#include "discover.hpp"
#include "state.hpp"
#include "tv_link.hpp"

namespace zivav::tv {

// Stops a blocking link operation from another thread: shuts down the
// connection it waits on and wakes its sleeps.
class Cancel {
  public:
    Cancel() = default;
    ~Cancel() { detach(); }
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    bool attach(int descriptor);  // false when already cancelled
    void detach();
    void cancel();
    bool cancelled() const;
    // Sleeps for `wait`; false when cancelled meanwhile.
    bool sleepFor(std::chrono::milliseconds wait);

  private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    int descriptor_ = -1;
    bool cancelled_ = false;
};

struct FeedEvent {
    enum class Kind { live, snapshot, lost, refused };
    Kind kind = Kind::live;
    std::string serverID{};
    std::optional<TavroSnapshot> snapshot{};  // for `snapshot`
    std::string detail{};                     // for `lost` and `refused`: why, in words
    std::chrono::seconds retryIn{0};          // for `lost`
    std::string host{};                       // for `live`: where the computer was reached
    std::uint16_t port = 0;
    std::optional<Refusal> reason{};  // for `refused`
};

// The computer's current address when its last one fails (discovery by its
// serverID), or nullopt.
using Relocate = std::function<std::optional<Found>(const std::string& serverID)>;
// Looks for the computer over mDNS for a few seconds.
std::optional<Found> relocateByDiscovery(const std::string& serverID);

// What the event means for the computer's place on the board.
void applyEvent(ComputerView& view, const FeedEvent& event, TimePoint now);
// One line for a person: "connected", "connection lost: …; reconnecting in 2 s", …
std::string describeEvent(const FeedEvent& event);

class Feed {
  public:
    // Starts at once; `onEvent` is called on the feed's own thread.
    // `canAnswer`: its hello says it can answer the agents' permission requests.
    Feed(Computer computer, std::string tvID, std::string tvName, std::function<void(const FeedEvent&)> onEvent,
         Relocate relocate = {}, bool canAnswer = false);
    ~Feed();  // stops the thread and waits for it
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // A computer that publishes every second and says nothing for this long is gone.
    static constexpr std::chrono::seconds kSilence{15};

    // Sends the answer over the connection now streaming; false when none is.
    bool answer(const TVAnswer& answer);

  private:
    void run();
    // One connection, from opening to its end: why it ended.
    LinkError connectOnce(Backoff& backoff);

    Computer computer_;
    const std::string tvID_, tvName_;
    const std::function<void(const FeedEvent&)> onEvent_;
    const Relocate relocate_;
    Cancel cancel_;
    const bool canAnswer_;
    std::mutex streaming_;
    Stream* stream_ = nullptr;  // the connection now streaming, under streaming_
    std::thread thread_;
};

}  // namespace zivav::tv
