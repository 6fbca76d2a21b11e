/*
 * Runs one computer's link on its own thread: it connects, resumes with the stored secret, and
 * turns each snapshot into a FeedEvent for `onEvent`; on loss it reports the backoff wait, sleeps
 * and tries again, asking `relocate` for a new address when opening fails, and stops for good on
 * refusal. Cancel is shared between the destructor and that thread: cancelling shuts the live
 * socket to unblock a read and ends the sleep. `answer` reaches the current stream from other
 * threads under `streaming_`. `applyEvent` folds events into a ComputerView.
 */
#include "feed.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zivav::tv {

// A duplicate of the descriptor is held, so the number shut down is never
// one the owner closed and the system handed out again.
bool Cancel::attach(int descriptor) {
    const std::lock_guard lock(mutex_);
    // Once cancelled, no new socket is taken on, so the caller drops the connection.
    if (cancelled_) return false;
    descriptor_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    return true;
}

void Cancel::detach() {
    const std::lock_guard lock(mutex_);
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void Cancel::cancel() {
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        // Shutting the duplicate down affects the shared socket, so a read blocked on the original
        // returns; done under the lock so `detach` cannot close it meanwhile.
        if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
    }
    woken_.notify_all();
}

bool Cancel::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Cancel::sleepFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // True when the whole wait passed, false on cancellation, at once if it was already cancelled,
    // since the predicate is checked first.
    return !woken_.wait_for(lock, wait, [&] { return cancelled_; });
}

// Gives discovery 3 s; its error text is dropped, nullopt alone tells failure.
std::optional<Found> relocateByDiscovery(const std::string& serverID) {
    std::string error;
    return discover(std::chrono::seconds(3), error, serverID);
}

void applyEvent(ComputerView& view, const FeedEvent& event, TimePoint now) {
    switch (event.kind) {
        case FeedEvent::Kind::live:
            view.link = LinkState::live;
            break;
        case FeedEvent::Kind::snapshot:
            view.link = LinkState::live;
            view.snapshot = event.snapshot;
            view.receivedAt = now;
            break;
        case FeedEvent::Kind::lost:
            // The tiles' time on the board counts from the first loss, not from each failed attempt.
            if (view.link != LinkState::reconnecting) view.lostAt = now;
            view.link = LinkState::reconnecting;
            break;
        case FeedEvent::Kind::refused:
            view.link = LinkState::refused;
            // A refused computer keeps no snapshot to show.
            view.snapshot.reset();
            break;
    }
}

std::string describeEvent(const FeedEvent& event) {
    switch (event.kind) {
        case FeedEvent::Kind::live:
            return "connected";
        case FeedEvent::Kind::snapshot:
            return "snapshot";
        case FeedEvent::Kind::lost:
            return event.detail + "; reconnecting in " + std::to_string(event.retryIn.count()) + " s";
        case FeedEvent::Kind::refused:
            return event.detail + " (pair again to show it)";
    }
    // Reached only for a kind outside the enumerators.
    return event.detail;
}

Feed::Feed(Computer computer, std::string tvID, std::string tvName, std::function<void(const FeedEvent&)> onEvent,
           Relocate relocate, bool canAnswer)
    : computer_(std::move(computer)),
      tvID_(std::move(tvID)),
      tvName_(std::move(tvName)),
      onEvent_(std::move(onEvent)),
      relocate_(std::move(relocate)),
      canAnswer_(canAnswer),
      thread_([this] { run(); }) {}

Feed::~Feed() {
    // Cancelling first makes a blocked read or backoff sleep return, so the join does not wait
    // them out.
    cancel_.cancel();
    thread_.join();
}

void Feed::run() {
    Backoff backoff;
    for (;;) {
        const LinkError ended = connectOnce(backoff);
        // Checked before any event, so nothing is reported once the destructor has cancelled.
        if (cancel_.cancelled()) return;
        if (ended.kind == LinkError::Kind::refused) {
            onEvent_({.kind = FeedEvent::Kind::refused,
                      .serverID = computer_.serverID,
                      .detail = describe(ended),
                      .reason = ended.reason});
            return;
        }
        const auto wait = backoff.next();
        onEvent_({.kind = FeedEvent::Kind::lost,
                  .serverID = computer_.serverID,
                  .detail = describe(ended),
                  .retryIn = wait});
        if (!cancel_.sleepFor(wait)) return;
    }
}

LinkError Feed::connectOnce(Backoff& backoff) {
    auto opened = Connection::open(computer_.host, computer_.port, std::chrono::seconds(5));
    // Relocation is tried only when opening fails; the second attempt's error is the one returned.
    if (std::holds_alternative<LinkError>(opened) && relocate_) {
        // It may have moved (a new address, another port after a restart).
        if (auto found = relocate_(computer_.serverID)) {
            computer_.host = found->host;
            computer_.port = found->port;
            opened = Connection::open(computer_.host, computer_.port, std::chrono::seconds(5));
        }
    }
    if (auto* error = std::get_if<LinkError>(&opened)) return *error;
    Connection& connection = std::get<Connection>(opened);
    // Cancelled between open and attach: returns "stopped", and `run` then leaves without an
    // event.
    if (!cancel_.attach(connection.descriptor())) return {LinkError::Kind::connectionLost, std::nullopt, "stopped"};
    // Closes the duplicate on every return below, errors from `resume` included.
    struct Detach {
        Cancel& cancel;
        ~Detach() { cancel.detach(); }
    } detach{cancel_};

    auto resumed = resume(std::move(connection), tvID_, tvName_, computer_.secret, std::chrono::seconds(10),
                          allSourceNames(), canAnswer_);
    if (auto* error = std::get_if<LinkError>(&resumed)) return *error;
    Stream& stream = std::get<Stream>(resumed);
    {
        std::lock_guard guard(streaming_);
        stream_ = &stream;
    }
    // Declared after `stream`, so it clears `stream_` before the Stream is destroyed; `answer`
    // never sees a dead stream.
    struct Unpublish {
        Feed& feed;
        ~Unpublish() {
            std::lock_guard guard(feed.streaming_);
            feed.stream_ = nullptr;
        }
    } unpublish{*this};
    for (bool first = true;; first = false) {
        auto snapshot = stream.next(kSilence);
        if (auto* error = std::get_if<LinkError>(&snapshot)) return *error;
        // Live and the backoff reset wait for the first snapshot, not the connect, so a computer
        // that accepts and then drops keeps the backoff growing.
        if (first) {
            backoff.reset();
            onEvent_({.kind = FeedEvent::Kind::live,
                      .serverID = computer_.serverID,
                      .host = computer_.host,
                      .port = computer_.port});
        }
        onEvent_({.kind = FeedEvent::Kind::snapshot,
                  .serverID = computer_.serverID,
                  .snapshot = std::move(std::get<TavroSnapshot>(snapshot))});
    }
}

bool Feed::answer(const TVAnswer& answer) {
    std::lock_guard guard(streaming_);
    // False when no stream is up.
    return stream_ != nullptr && stream_->sendAnswer(answer);
}

}  // namespace zivav::tv
