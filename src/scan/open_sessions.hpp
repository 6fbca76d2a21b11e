// Finds the Claude Code sessions that the Claude desktop app keeps open, as the
// set of their transcript files, so the scanner can keep them on screen however
// quiet they are. Reads the app's session records; writes nothing.
// Scanning thread only; failures narrow the set, nothing is reported.
#pragma once

#include <set>
#include <string>

#include "model/time.hpp"

namespace zivav {

class OpenClaudeSessions {
public:
    // `home` forms the transcript paths, exactly as the scanner forms its own.
    explicit OpenClaudeSessions(std::string home);

    // Rebuilds the set from the desktop app's records as of `now`.
    void refresh(TimePoint now);

    const std::set<std::string>& transcripts() const { return transcripts_; }
    TimePoint refreshedAt() const { return refreshedAt_; }

private:
    std::string home_;
    std::set<std::string> transcripts_;
    TimePoint refreshedAt_ = kDistantPast;
};

}  // namespace zivav
