/*
 * Checks the log line's shape and escaping and the log file's behaviour: a private parent folder,
 * appending across openings, the size limit at its boundary, whole lines under concurrent writers,
 * and an unusable path that fails quietly.
 */
#include "server/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::readFile;
using testing::TempHome;

TEST(Log, LineShapeAndEscapedControlCharacters) {
    const std::string line = logLine("paired with Living Room", currentTime());
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{2}:\d{2}:\d{2}\] paired with Living Room\n)"))) << line;
    // A name from the network cannot start a second line or hide in escapes.
    const std::string forged = logLine("pairing request from TV\n[12:00:00] paired with Evil\x1b[2J\r", currentTime());
    // Only the terminating newline remains; the embedded one was escaped.
    EXPECT_EQ(std::count(forged.begin(), forged.end(), '\n'), 1);
    // The escape byte and carriage return appear spelt out as \x1b and \r, so nothing reaches a
    // terminal raw.
    EXPECT_NE(forged.find("TV\\n[12:00:00] paired with Evil\\x1b[2J\\r\n"), std::string::npos) << forged;
    // Bytes of 0x80 and above are not escaped, so UTF-8 text survives intact.
    EXPECT_NE(logLine("Caf\xC3\xA9 TV", currentTime()).find("Caf\xC3\xA9 TV"), std::string::npos);
}

TEST(LogFile, CreatesItsFolderPrivateAndAppends) {
    TempHome home;
    const std::string path = home.path() + "/state/zivav-areri/zivav-areri.log";
    {
        LogFile file(path);
        file.append("[1] a\n");
    }
    struct stat st {};
    ASSERT_EQ(::stat((home.path() + "/state/zivav-areri").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second opening appends after the first line rather than truncating.
    LogFile(path).append("[2] b\n");
    EXPECT_EQ(readFile(path), "[1] a\n[2] b\n");
}

TEST(LogFile, StartsAnewOnlyAboveFiveMillionBytes) {
    TempHome home;
    const std::string path = home.path() + "/zivav-areri.log";
    // Exactly 5000000 bytes is kept and 5000001 is not, the two sides of the strict greater-than
    // in the constructor.
    for (auto [size, kept] : {std::pair{5000000u, true}, std::pair{5000001u, false}}) {
        home.write("zivav-areri.log", std::string(size, 'x'));
        LogFile(path).append("[t] line\n");
        const std::string text = readFile(path);
        // "[t] line\n" is 9 bytes, so a kept file grows by 9 and a restarted one holds just those
        // 9.
        EXPECT_EQ(text.size(), kept ? size + 9 : 9u) << size;
    }
}

TEST(LogFile, ConcurrentLinesStayWhole) {
    TempHome home;
    const std::string path = home.path() + "/zivav-areri.log";
    {
        LogFile file(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const std::string line = "[t] " + std::string(3000, static_cast<char>('a' + t)) + "\n";
                for (int i = 0; i < 50; ++i) file.append(line);
            });
        }
        for (auto& t : threads) t.join();
    }
    std::istringstream lines(readFile(path));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Each line is "[t] " (4 bytes) plus 3000 letters; a torn or interleaved write would
        // change that length.
        ASSERT_EQ(line.size(), 3004u);
        // All letters after the prefix must match the first, so no two threads' bytes mixed within
        // a line.
        EXPECT_EQ(line.find_first_not_of(line[4], 4), std::string::npos);
    }
    // Four threads times 50 lines.
    EXPECT_EQ(count, 200);
}

TEST(LogFile, UnusablePathStillLogsNowhereWithoutFailing) {
    TempHome home;
    home.write("blocker", "a file where a folder should be");
    LogFile file(home.path() + "/blocker/zivav-areri.log");
    // The path's parent is a file, so opening fails and the append is a no-op.
    file.append("[t] lost\n");  // must not crash or throw
}

}  // namespace
}  // namespace zivav
