// Kills a process in the middle of pairing saves, again and again, and checks
// what each kill leaves behind. ZIVAV_KILLS sets how many (40 by default).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "server/pairing_store.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::TempHome;

// Lists the files whose names contain ".tmp-". The error code stops a folder that does not exist
// yet from throwing and yields an empty list.
std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

TEST(PairingStoreCrash, EverySaveThatReturnedSurvivesAKill) {
    const char* configured = std::getenv("ZIVAV_KILLS");
    // atoi gives 0 for text that is not a number, so such a value runs no rounds.
    const int kills = configured ? std::atoi(configured) : 40;
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(20261212);
    TempHome home;
    const std::string folder = home.path() + "/data";
    const std::string path = folder + "/pairings.json";
    std::set<std::string> saved;
    int leftTemporaries = 0;
    for (int round = 0; round < kills; ++round) {
        // The recorded ids are dropped along with the folder, since the next store starts with no
        // TVs.
        if (saved.size() > 300) {  // keep saves quick: start a new file now and then
            std::filesystem::remove_all(folder);
            saved.clear();
        }
        Child child({ZIVAV_SAVE_LOOP_PATH, path, "r" + std::to_string(round) + "-", "1000000"}, home.path());
        ASSERT_TRUE(child.waitForOutput("ready\n", 10s)) << child.err();
        // The kill lands anywhere from 0 to 30 ms after the helper is ready, so different rounds
        // hit different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
        child.signal(SIGKILL);
        ASSERT_TRUE(child.wait(10s));
        std::istringstream lines(child.out());
        // Only reading a final line that has no newline sets eof, so a complete last line still
        // counts.
        for (std::string line; std::getline(lines, line);) {
            // A line cut by the kill is not a save the helper saw return.
            if (line != "ready" && !lines.eof()) saved.insert(line);
        }
        leftTemporaries += temporariesIn(folder).empty() ? 0 : 1;

        std::vector<std::string> logged;
        // Opening a store after the kill checks everything the dead process left. Its flock died
        // with it. The file decodes without being moved aside or chmodded, so the log stays empty.
        // Every id the helper reported is present, and lock() has removed any temporary file.
        PairingStore store(path, [&](std::string_view line) { logged.emplace_back(line); });
        ASSERT_FALSE(store.refusal()) << "round " << round;
        ASSERT_TRUE(store.problem().empty()) << "round " << round << ": " << store.problem();
        ASSERT_TRUE(logged.empty()) << "round " << round << ": " << logged[0];  // nothing moved aside
        std::set<std::string> onDisk;
        for (const auto& tv : store.tvs()) onDisk.insert(tv.id);
        for (const auto& id : saved) ASSERT_TRUE(onDisk.contains(id)) << "round " << round << ": lost " << id;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "round " << round;
        EXPECT_TRUE(temporariesIn(folder).empty()) << "round " << round;
    }
    std::fprintf(stderr, "%d kills; %d left a temporary file, each removed at the next start\n", kills,
                 leftTemporaries);
}

}  // namespace
}  // namespace zivav
