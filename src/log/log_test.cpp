/*
 * Tests logLine's format, escaping and cutting, and LogFile's folder creation, appending, size
 * limit at open and while running, whole lines under concurrent appends, and quiet failure on an
 * unusable path. File tests build their paths under a TempHome's path().
 */
#include "log/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The regex expects the locale's %X to give two-digit hours, minutes and seconds.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{2}:\d{2}:\d{2}\] paired with Living Room\n)"))) << line;
    // A name from the network cannot start a second line or hide in escapes.
    const std::string forged = logLine("pairing request from TV\n[12:00:00] paired with Evil\x1b[2J\r", currentTime());
    // Only logLine's own trailing newline remains: the embedded one becomes backslash and n, so
    // the forged "[12:00:00]" stays on the first line.
    EXPECT_EQ(std::count(forged.begin(), forged.end(), '\n'), 1);
    EXPECT_NE(forged.find("TV\\n[12:00:00] paired with Evil\\u{001B}[2J\\r\n"), std::string::npos) << forged;
    // Valid UTF-8 outside the control ranges passes through unchanged.
    EXPECT_NE(logLine("Caf\xC3\xA9 TV", currentTime()).find("Caf\xC3\xA9 TV"), std::string::npos);
    // C1 controls (CSI, OSC), bidirectional overrides and bytes that are not UTF-8 are escaped too.
    const std::pair<const char*, const char*> cases[] = {
        {"TV \xC2\x9B"
         "2J",
         "TV \\u{009B}2J"},
        {"TV \xC2\x9D"
         "0;title\xC2\x9C",
         "TV \\u{009D}0;title\\u{009C}"},
        {"\xE2\x80\xAE"
         "VT liveE",
         "\\u{202E}VT liveE"},
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA9",
         "a\\u{2066}b\\u{2069}"},
        {"raw \x9B"
         "2J",
         "raw \\x9b2J"},
        {"\xF0\x9F\x93\xBA TV \xE5\xAE\xA2\xE5\x8E\x85", "\xF0\x9F\x93\xBA TV \xE5\xAE\xA2\xE5\x8E\x85"},
    };
    // Only the text after "] " is compared, so the time of day does not matter; a lone byte that
    // is not UTF-8 is shown as lower-case hex, and the last case is multi-byte UTF-8 that must
    // pass unchanged.
    for (const auto& [message, written] : cases) {
        const std::string escaped = logLine(message, currentTime());
        EXPECT_EQ(escaped.substr(escaped.find("] ") + 2), std::string(written) + "\n") << written;
    }
    // A line of any length is cut, between characters, and says so.
    std::string huge = "the command for: ";  // odd: the limit falls inside a character
    while (huge.size() < 200000) huge += "\xC3\xA9";
    // The prefix is 17 bytes and each character two, so byte 2000 is the second byte of a
    // character; the cut moves back to 1999 and keeps 991 whole characters.
    const std::string cut = logLine(huge, currentTime());
    // 2000 bytes at most, plus the bracketed time, the ellipsis and the newline.
    EXPECT_LT(cut.size(), 2100u);
    EXPECT_TRUE(cut.ends_with("\xC3\xA9…\n")) << cut.substr(cut.size() - 10);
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
    // Only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second instance opens the same file and appends after the first line instead of
    // truncating.
    LogFile(path).append("[2] b\n");
    EXPECT_EQ(readFile(path), "[1] a\n[2] b\n");
}

TEST(LogFile, StartsAnewOnlyAboveFiveMillionBytesKeepingTheOldOneAside) {
    TempHome home;
    const std::string path = home.path() + "/zivav-areri.log";
    // 4,999,991 plus the 9-byte line makes exactly 5,000,000, which neither the open check nor
    // append treats as over the limit; 5,000,001 is over, so the constructor moves it to ".1" and
    // the new file holds just the line.
    for (auto [size, kept] : {std::pair{4999991u, true}, std::pair{5000001u, false}}) {
        home.write("zivav-areri.log", std::string(size, 'x'));
        ::unlink((path + ".1").c_str());
        LogFile(path).append("[t] line\n");
        const std::string text = readFile(path);
        EXPECT_EQ(text.size(), kept ? size + 9 : 9u) << size;
        EXPECT_EQ(readFile(path + ".1").size(), kept ? 0u : size) << size;
    }
}

// A run that logs a lot stays within the limit: the full file is kept as
// ".1" once (replacing an older one), and nothing is lost in between.
TEST(LogFile, TheLimitHoldsWhileRunning) {
    TempHome home;
    const std::string path = home.path() + "/zivav-areri.log";
    home.write("zivav-areri.log.1", "an older file\n");
    // 4 + 9995 + 1 = 10,000 bytes.
    const std::string line = "[t] " + std::string(9995, 'x') + "\n";  // 10,000 bytes
    {
        LogFile file(path);
        for (int i = 0; i < 1200; ++i) file.append(line);
    }
    const std::string current = readFile(path), previous = readFile(path + ".1");
    // 1200 lines make 12,000,000 bytes: 500 lines fill each file to exactly 5,000,000, the 501st
    // and 1001st start a new one, so the last keeps 200 lines and ".1" holds the second full file.
    EXPECT_EQ(previous.size(), 5000000u);
    EXPECT_EQ(current.size(), 1200u * 10000u - 2u * 5000000u);
    // ".1" starts with a logged line, so the older file there was replaced.
    EXPECT_EQ(previous.substr(0, line.size()), line);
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
                // 200 lines of 3004 bytes plus newline stay under the limit, so no new file is
                // started during the test.
                for (int i = 0; i < 50; ++i) file.append(line);
            });
        }
        for (auto& t : threads) t.join();
    }
    std::istringstream lines(readFile(path));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line.size(), 3004u);
        // Every character after "[t] " equals the first, so no line mixes two threads' bytes.
        EXPECT_EQ(line.find_first_not_of(line[4], 4), std::string::npos);
    }
    EXPECT_EQ(count, 200);
}

TEST(LogFile, UnusablePathStillLogsNowhereWithoutFailing) {
    TempHome home;
    home.write("blocker", "a file where a folder should be");
    // A file stands where the folder should be, so the open fails and append returns at its first
    // check.
    LogFile file(home.path() + "/blocker/zivav-areri.log");
    file.append("[t] lost\n");  // must not crash or throw
}

}  // namespace
}  // namespace zivav
