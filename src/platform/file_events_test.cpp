// File events under a limit on watches: the folders changed most recently are
// watched, the rest are handed out to be polled.
#include "platform/file_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

namespace fs = std::filesystem;
using namespace zivav::testing;

TEST(FileEvents, BeyondTheLimitTheMostRecentlyChangedFoldersAreWatchedAndTheRestPolled) {
    TempHome home;
    const std::string root = home.path() + "/projects";
    for (const char* folder : {"old1/deep", "old2", "new1", "new2", "new2-x"})
        fs::create_directories(root + "/" + folder);
    const TimePoint now = currentTime();
    for (const char* folder : {"old1/deep", "old1", "old2"}) setModified(root + "/" + folder, now - Seconds(86400));
    setModified(root + "/new2-x", now - Seconds(3600));

    auto events = watchFolders({root}, 3);  // the root and the two folders changed last
    if (!events) GTEST_SKIP() << "no file events on this system";
    EXPECT_EQ(events->unwatchedFolders(), 4u);
    EXPECT_EQ(events->problem(),
              "the per-user limit of 3 file watches is reached (fs.inotify.max_user_watches); raise it with sysctl "
              "fs.inotify.max_user_watches=524288");
    // Only the top of an unwatched tree is handed out: a walk of it covers the rest.
    EXPECT_EQ(events->pollUnwatched(), (std::set<std::string>{root + "/new2-x", root + "/old1", root + "/old2"}));

    home.write("projects/new1/a.jsonl", "{}\n");
    home.write("projects/old2/b.jsonl", "{}\n");
    auto changed = events->changes();
    ASSERT_TRUE(changed);  // the limit is no failure
    EXPECT_TRUE(changed->contains(root + "/new1/a.jsonl"));
    EXPECT_FALSE(changed->contains(root + "/old2/b.jsonl"));  // unwatched: found by polling

    // A new folder finds no room either; one that goes is polled no more.
    fs::create_directories(root + "/new1/fresh");
    fs::remove_all(root + "/old2");
    changed = events->changes();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->contains(root + "/new1/fresh"));
    EXPECT_EQ(events->pollUnwatched(), (std::set<std::string>{root + "/new1/fresh", root + "/new2-x", root + "/old1"}));
}

// A root that found no room is polled; when it goes, no event says so, and
// none says when it comes back: the folder above it is polled meanwhile.
TEST(FileEvents, APolledRootThatGoesIsLookedForUntilItComesBack) {
    TempHome home;
    const std::string first = home.path() + "/a/projects", second = home.path() + "/b/sessions";
    fs::create_directories(first);
    fs::create_directories(second);
    auto events = watchFolders({first, second}, 1);
    if (!events) GTEST_SKIP() << "no file events on this system";
    EXPECT_EQ(events->pollUnwatched(), std::set<std::string>{second});

    fs::remove_all(second);
    ASSERT_TRUE(events->changes());
    EXPECT_EQ(events->pollUnwatched(), std::set<std::string>{second});              // looked at once more
    EXPECT_EQ(events->pollUnwatched(), std::set<std::string>{home.path() + "/b"});  // where it will come back

    home.write("b/sessions/1.json", "{}");
    ASSERT_TRUE(events->changes());
    auto polled = events->pollUnwatched();
    EXPECT_TRUE(polled.contains(second));
    // Back: the folder above is polled once more, then only the root.
    EXPECT_EQ(events->pollUnwatched(), std::set<std::string>{second});
}

}  // namespace
}  // namespace zivav
