// The event-driven scanner against a fresh walking scanner, after every step
// of a seeded random sequence of what the tools (and people) do to the files.
// ZIVAV_DIFF_STEPS sets the length (1,000 by default), ZIVAV_DIFF_SEED the seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "scan/scanner.hpp"
#include "support/differential_home.hpp"

namespace zivav {
namespace {

using zivav::testing::Differential;

// With `maxWatches`, the folders beyond it are polled instead of watched.
void runDifferential(std::size_t maxWatches) {
    const char* configured = std::getenv("ZIVAV_DIFF_STEPS");
    const int steps = configured ? std::atoi(configured) : 1000;
    const unsigned seed = configured && std::getenv("ZIVAV_DIFF_SEED")
                              ? static_cast<unsigned>(std::atoi(std::getenv("ZIVAV_DIFF_SEED")))
                              : 20261212u;
    Differential home(seed, maxWatches == SIZE_MAX);
    TavroScanner events(home.folders(), Discovery::events, Seconds(1e12),
                        maxWatches);  // events alone, never the safety walk
    events.scan(home.now());
    for (int i = 0; i < steps; ++i) {
        const double clock = home.step();
        // Many unwatched folders are walked every 10 s only: let that pass
        // (and a little more: ten seconds added to a time of day in seconds
        // can come out a hair under ten).
        home.advance(maxWatches == SIZE_MAX ? clock : std::max(clock, 10.5));
        const TavroSnapshot expected = TavroScanner(home.folders(), Discovery::walk).scan(home.now());
        const TavroSnapshot got = events.scan(home.now());
        ASSERT_EQ(got, expected) << "step " << i << ": " << encodeSnapshot(got) << "\n" << encodeSnapshot(expected);
        if ((i + 1) % 10000 == 0) std::fprintf(stderr, "%d steps equal\n", i + 1);
    }
    // A desktop app folder that came or went at the last step has the watch
    // made again at the next scan.
    events.scan(home.now());
    EXPECT_TRUE(events.watchingFiles());
}

TEST(EventDrivenScanner, GivesWhatAFreshWalkGivesAfterEveryStep) {
    runDifferential(SIZE_MAX);
}

// Out of watches, the folders left over are walked at every scan while they
// are few, so the scans still agree.
TEST(EventDrivenScanner, WithTooFewWatchesGivesWhatAFreshWalkGives) {
    runDifferential(6);
}

}  // namespace
}  // namespace zivav
