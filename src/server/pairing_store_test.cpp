/*
 * Tests the pairing store against real files inside a temporary home: first start and reread, the
 * order of add and forget, the JSON form, the answers flag, damaged and unreadable files, stale
 * temporaries, the per-file lock and concurrent saves. A store made without a path uses the
 * default location under the temporary home, which is why the paths are built from kFolder. Most
 * tests close a store inside a block before opening the next, because a store holds the file's
 * lock for its whole life.
 */
#include "server/pairing_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/user_folders.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::readFile;
using testing::TempHome;

// Gives only the permission bits. st starts zeroed, so a path that stat cannot read gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The secret is 32 bytes, each equal to the id's length, so a test can predict it: id "ccc" gives
// Bytes(32, 3).
PairedTV tv(const std::string& id, const std::string& name, double at = 1785000000.125) {
    return {id, name, Bytes(32, static_cast<std::uint8_t>(id.size())), fromUnixSeconds(at)};
}

// Log lines of a store, for the tests to read.
struct Recorder {
    std::vector<std::string> lines;
    // The returned logger captures this, so the Recorder must outlive any store that logs to it.
    Logger logger() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }
};

// Sorted so that tests can index by position: pairings.json and pairings.json.lock sort before any
// pairings.json.unreadable- copy.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Relative to the temporary home.
const std::string kFolder = "/.local/share/zivav-areri";

TEST(PairingStore, FirstStartCreatesPrivateFolderAndFile) {
    TempHome home;
    std::string serverID, before;
    {
        PairingStore store;
        EXPECT_EQ(store.path(), home.path() + kFolder + "/pairings.json");
        EXPECT_EQ(modeOf(home.path() + kFolder), 0700u);
        EXPECT_EQ(modeOf(home.path() + "/.local/share"), 0700u);
        EXPECT_EQ(modeOf(store.path()), 0600u);
        // An uppercase version-4 UUID.
        EXPECT_TRUE(std::regex_match(
            store.serverID(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
        // The first file is written at once, in compact form with an empty TV list.
        EXPECT_EQ(readFile(store.path()), R"({"serverID":")" + store.serverID() + R"(","tvs":[]})");
        EXPECT_TRUE(store.problem().empty());
        serverID = store.serverID();
        before = readFile(store.path());
    }
    // A second start reads the same identity back and writes nothing; a file
    // others can read is made private at once, and the log says so.
    const std::string path = home.path() + kFolder + "/pairings.json";
    ::chmod(path.c_str(), 0644);
    Recorder log;
    PairingStore again(path, log.logger());
    EXPECT_EQ(again.serverID(), serverID);
    // The same bytes as before, because a clean read leads to no save.
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(log.all(), "pairings: " + path + " was readable by others (mode 0644); it is now 0600\n");
}

TEST(PairingStore, AddReplacesAndMovesToTheEnd_ForgetKeepsOrder) {
    TempHome home;
    std::vector<PairedTV> kept;
    {
        PairingStore store;
        store.add(tv("a", "Kitchen"));
        store.add(tv("bb", "Den"));
        store.add(tv("ccc", "Office"));
        store.add(tv("a", "Kitchen 2"));
        std::vector<std::string> names;
        for (const auto& t : store.tvs()) names.push_back(t.name);
        // Adding "a" again drops its old entry and appends the new one at the end.
        EXPECT_EQ(names, (std::vector<std::string>{"Den", "Office", "Kitchen 2"}));
        store.forget("bb");
        store.forget("nobody");  // still rewrites the file
        kept = store.tvs();
        EXPECT_EQ(modeOf(store.path()), 0600u);
    }
    PairingStore reread;
    // A round trip through the file keeps every field, the exact pairedAt included.
    EXPECT_EQ(reread.tvs(), kept);
    EXPECT_EQ(reread.tvs().size(), 2u);
    // "ccc" has three letters, so its secret bytes are all 3.
    EXPECT_EQ(reread.secretFor("ccc"), Bytes(32, 3));
    EXPECT_FALSE(reread.secretFor("bb"));
    EXPECT_FALSE(reread.secretFor("A"));  // ids are compared exactly
}

TEST(PairingStore, FileFormat) {
    TempHome home;
    PairingStore store;
    store.add(tv("tv-1", "Living Room", 978307200.0 + 12.5));
    auto j = nlohmann::json::parse(readFile(store.path()));
    const auto& entry = j["tvs"][0];
    // 32 secret bytes become 44 base64 characters, ending in one padding sign.
    EXPECT_EQ(entry["secret"].get<std::string>().size(), 44u);
    EXPECT_EQ(entry["secret"].get<std::string>().back(), '=');
    // 978307200 + 12.5 is 12.5 seconds after the 2001 origin.
    EXPECT_DOUBLE_EQ(entry["pairedAt"].get<double>(), 12.5);  // seconds since 2001
    // The whole file has no newline anywhere, because the dump is compact.
    EXPECT_EQ(readFile(store.path()).find('\n'), std::string::npos);
}

// Answering permission requests is off until turned on, kept across starts,
// written only when on (older files hold no such key), and a new pairing of
// the same TV starts off again.
TEST(PairingStore, ATVAnswersOnlyOnceTurnedOn) {
    TempHome home;
    {
        PairingStore store;
        store.add(tv("tv-1", "Den", 978307200.0));
        EXPECT_FALSE(store.answers("tv-1"));
        EXPECT_FALSE(nlohmann::json::parse(readFile(store.path()))["tvs"][0].contains("answers"));
        EXPECT_TRUE(store.setAnswers("tv-1", true));
        // An unpaired id is refused, and nothing is saved.
        EXPECT_FALSE(store.setAnswers("tv-2", true));
    }
    PairingStore again;
    EXPECT_TRUE(again.answers("tv-1"));
    EXPECT_TRUE(again.tvs().at(0).answers);
    // A new add for the same id carries answers off, so the flag resets.
    again.add(tv("tv-1", "Den", 978307300.0));
    EXPECT_FALSE(again.answers("tv-1"));
}

TEST(PairingStore, DamagedFilesAreMovedAsideThenReplaced) {
    // The one valid text. "AAAA" decodes to three zero bytes, and a pairedAt of 1.5 means Unix
    // time 978307201.5.
    const std::string valid = R"({"serverID":"OLD","tvs":[{"id":"a","name":"A","secret":"AAAA","pairedAt":1.5}]})";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"one byte missing", valid.substr(0, valid.size() - 1)},
        {"not json", "{"},
        {"no tvs", R"({"serverID":"OLD"})"},
        {"tvs not array", R"({"serverID":"OLD","tvs":{}})"},
        {"id not string", R"({"serverID":7,"tvs":[]})"},
        {"bad base64", R"({"serverID":"OLD","tvs":[{"id":"a","name":"A","secret":"A!AA","pairedAt":1}]})"},
        {"date not number", R"({"serverID":"OLD","tvs":[{"id":"a","name":"A","secret":"AAAA","pairedAt":"x"}]})"},
        {"missing name", R"({"serverID":"OLD","tvs":[{"id":"a","secret":"AAAA","pairedAt":1}]})"},
        {"entry not object", R"({"serverID":"OLD","tvs":[1]})"},
    };
    // Each case gets its own home, so the copies and log lines of one case cannot show up in
    // another.
    for (const auto& [name, text] : cases) {
        TempHome home;
        const std::string path = home.write(".local/share/zivav-areri/pairings.json", text);
        ::chmod(path.c_str(), 0644);
        Recorder log;
        std::string serverID;
        {
            PairingStore store(path, log.logger());
            serverID = store.serverID();
            EXPECT_NE(serverID, "OLD") << name;
            EXPECT_TRUE(store.tvs().empty()) << name;
            EXPECT_TRUE(store.problem().empty()) << name;
        }
        const auto names = namesIn(home.path() + kFolder);
        ASSERT_EQ(names.size(), 3u) << name;  // the file, its copy, the lock
        const std::string copy = home.path() + kFolder + "/" + names[2];
        EXPECT_TRUE(std::regex_match(names[2], std::regex(R"(pairings\.json\.unreadable-\d{8}T\d{6}Z)"))) << names[2];
        EXPECT_EQ(readFile(copy), text) << name;
        EXPECT_EQ(modeOf(copy), 0600u) << name;
        ASSERT_EQ(log.lines.size(), 1u) << name;
        EXPECT_EQ(log.lines[0],
                  "pairings: " + path + " could not be read; moved it to " + copy + " and started with no TVs");
        EXPECT_EQ(PairingStore(path).serverID(), serverID) << name;  // the new file was written
    }
    TempHome home;
    home.write(".local/share/zivav-areri/pairings.json", valid);
    PairingStore store;
    EXPECT_EQ(store.serverID(), "OLD");
    ASSERT_EQ(store.tvs().size(), 1u);
    EXPECT_EQ(store.tvs()[0].secret, Bytes(3, 0));
    EXPECT_DOUBLE_EQ(unixSeconds(store.tvs()[0].pairedAt), 978307201.5);
}

TEST(PairingStore, OnlyTheFiveNewestUnreadableCopiesAreKept) {
    TempHome home;
    const std::string folder = home.path() + kFolder;
    // Five older copies plus the new one make six, so the oldest dated copy is removed and five
    // remain.
    for (const char* old :
         {"20200101T000000Z", "20200102T000000Z", "20200103T000000Z", "20200104T000000Z", "20200105T000000Z"}) {
        home.write(".local/share/zivav-areri/pairings.json.unreadable-" + std::string(old), "{");
    }
    home.write(".local/share/zivav-areri/pairings.json", "{");
    PairingStore store(home.path() + kFolder + "/pairings.json", [](std::string_view) {});
    const auto names = namesIn(folder);
    // Two names for the file and its lock, then the five copies.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[2], "pairings.json.unreadable-20200102T000000Z");  // the oldest went
    EXPECT_TRUE(names[6].starts_with("pairings.json.unreadable-20")) << names[6];
    EXPECT_NE(names[6].find("Z"), std::string::npos);
}

// What could not be read is never written over, nor changed: the pairings live
// in memory for this run, and the problem says why.
TEST(PairingStore, WhatCannotBeReadIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;
    };
    // Each case makes something that cannot be read as a file: a FIFO, a folder, a link to a
    // device, and a link to itself. The link to itself fails with ELOOP, whose strerror text is
    // the expected reason.
    const Case cases[] = {
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "not a regular file"},
        {"folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }, "not a regular file"},
        {"device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); },
         "not a regular file"},
        {"link loop", [](const std::string& path) { ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0); },
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        TempHome home;
        const std::string path = home.path() + kFolder + "/pairings.json";
        createParentFolder(path);
        c.make(path);
        // lstat looks at the link itself, so a replaced link would show up as a new inode.
        struct stat before {};
        ::lstat(path.c_str(), &before);
        Recorder log;
        {
            PairingStore store(path, log.logger());
            const std::string problem =
                "Pairings are kept in memory for this run: couldn't read " + path + ": " + c.why;
            EXPECT_EQ(store.problem(), problem) << c.name;
            EXPECT_EQ(log.all(), problem + "\n") << c.name;
            // Changes still work in memory even though nothing is saved.
            store.add(tv("a", "Kitchen"));
            EXPECT_EQ(store.secretFor("a"), Bytes(32, 1)) << c.name;
        }
        struct stat after {};
        ::lstat(path.c_str(), &after);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        // The lock file is still made beside the pairings file, and no copy or temporary file
        // appears.
        EXPECT_EQ(namesIn(home.path() + kFolder), (std::vector<std::string>{"pairings.json", "pairings.json.lock"}))
            << c.name;
    }
}

TEST(PairingStore, StaleTemporariesAreRemovedAtStart) {
    TempHome home;
    // Only names made of pairings.json.tmp- and six more characters are removed. A longer suffix,
    // another ending and another file's temporary all stay.
    for (const char* name : {"pairings.json.tmp-a1B2c3", "pairings.json.tmp-zzzzzz", "pairings.json.tmp-longer-name",
                             "pairings.json.backup", "other.json.tmp-a1B2c3"}) {
        home.write(".local/share/zivav-areri/" + std::string(name), "secrets");
    }
    PairingStore store;
    EXPECT_EQ(namesIn(home.path() + kFolder),
              (std::vector<std::string>{"other.json.tmp-a1B2c3", "pairings.json", "pairings.json.backup",
                                        "pairings.json.lock", "pairings.json.tmp-longer-name"}));
}

TEST(PairingStore, OneStoreAtATime) {
    TempHome home;
    const std::string path = home.path() + kFolder + "/pairings.json";
    {
        PairingStore first(path);
        first.add(tv("a", "Kitchen"));
        // Written while first holds the lock, so it stands for a save still in progress.
        home.write(".local/share/zivav-areri/pairings.json.tmp-a1B2c3", "a save in flight");
        // Both stores are in the same process, so the pid in the refusal is this test's own.
        PairingStore second(path);
        EXPECT_EQ(second.refusal(),
                  "another Zivav Areri is serving these pairings (pid " + std::to_string(::getpid()) + ")");
        EXPECT_TRUE(second.tvs().empty());
        second.add(tv("b", "Den"));                                  // held in memory, never saved
        EXPECT_TRUE(std::filesystem::exists(path + ".tmp-a1B2c3"));  // not the second one's to remove
    }
    // Both earlier stores are gone, so the lock is free again and only first's save is on disk.
    PairingStore third(path);
    EXPECT_FALSE(third.refusal());
    ASSERT_EQ(third.tvs().size(), 1u);
    EXPECT_EQ(third.tvs()[0].id, "a");
}

TEST(PairingStore, ConcurrentChangesAllReachTheFile) {
    TempHome home;
    {
        PairingStore store;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The ids are distinct across threads, so forty adds leave forty TVs.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) store.add(tv("tv" + std::to_string(t) + "-" + std::to_string(i), "TV"));
            });
        }
        for (auto& t : threads) t.join();
    }
    // Only the last save's contents reach the file, so finding all 40 there means no save wrote an
    // older snapshot over a newer one.
    EXPECT_EQ(PairingStore().tvs().size(), 40u);
}

}  // namespace
}  // namespace zivav
