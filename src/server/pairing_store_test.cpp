#include "server/pairing_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::readFile;
using testing::TempHome;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

PairedTV tv(const std::string& id, const std::string& name, double at = 1785000000.125) {
    return {id, name, Bytes(32, static_cast<std::uint8_t>(id.size())), fromUnixSeconds(at)};
}

TEST(PairingStore, FirstStartCreatesPrivateFolderAndFile) {
    TempHome home;
    PairingStore store;
    EXPECT_EQ(store.path(), home.path() + "/.local/share/zivav-areri/pairings.json");
    EXPECT_EQ(modeOf(home.path() + "/.local/share/zivav-areri"), 0700u);
    EXPECT_EQ(modeOf(home.path() + "/.local/share"), 0700u);
    EXPECT_EQ(modeOf(store.path()), 0600u);
    EXPECT_TRUE(std::regex_match(store.serverID(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_EQ(readFile(store.path()), R"({"serverID":")" + store.serverID() + R"(","tvs":[]})");
    // A second start reads the same identity back and writes nothing.
    const std::string before = readFile(store.path());
    ::chmod(store.path().c_str(), 0644);
    PairingStore again;
    EXPECT_EQ(again.serverID(), store.serverID());
    EXPECT_EQ(modeOf(store.path()), 0644u);  // untouched: nothing was written
    EXPECT_EQ(readFile(store.path()), before);
}

TEST(PairingStore, AddReplacesAndMovesToTheEnd_ForgetKeepsOrder) {
    TempHome home;
    PairingStore store;
    store.add(tv("a", "Kitchen"));
    store.add(tv("bb", "Den"));
    store.add(tv("ccc", "Office"));
    store.add(tv("a", "Kitchen 2"));
    std::vector<std::string> names;
    for (const auto& t : store.tvs()) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Den", "Office", "Kitchen 2"}));
    store.forget("bb");
    store.forget("nobody");  // still rewrites the file
    PairingStore reread;
    EXPECT_EQ(reread.tvs(), store.tvs());
    EXPECT_EQ(reread.tvs().size(), 2u);
    EXPECT_EQ(reread.secretFor("ccc"), Bytes(32, 3));
    EXPECT_FALSE(reread.secretFor("bb"));
    EXPECT_FALSE(reread.secretFor("A"));  // ids are compared exactly
    EXPECT_EQ(modeOf(store.path()), 0600u);
}

TEST(PairingStore, FileFormat) {
    TempHome home;
    PairingStore store;
    store.add(tv("tv-1", "Living Room", 978307200.0 + 12.5));
    auto j = nlohmann::json::parse(readFile(store.path()));
    const auto& entry = j["tvs"][0];
    EXPECT_EQ(entry["secret"].get<std::string>().size(), 44u);
    EXPECT_EQ(entry["secret"].get<std::string>().back(), '=');
    EXPECT_DOUBLE_EQ(entry["pairedAt"].get<double>(), 12.5);  // seconds since 2001
    EXPECT_EQ(readFile(store.path()).find('\n'), std::string::npos);
}

TEST(PairingStore, DamagedFilesAreReplacedWhole) {
    const std::string valid = R"({"serverID":"OLD","tvs":[{"id":"a","name":"A","secret":"AAAA","pairedAt":1.5}]})";
    const std::pair<const char*, std::string> cases[] = {
        {"not json", "{"},
        {"no tvs", R"({"serverID":"OLD"})"},
        {"tvs not array", R"({"serverID":"OLD","tvs":{}})"},
        {"id not string", R"({"serverID":7,"tvs":[]})"},
        {"bad base64", R"({"serverID":"OLD","tvs":[{"id":"a","name":"A","secret":"A!AA","pairedAt":1}]})"},
        {"date not number", R"({"serverID":"OLD","tvs":[{"id":"a","name":"A","secret":"AAAA","pairedAt":"x"}]})"},
        {"missing name", R"({"serverID":"OLD","tvs":[{"id":"a","secret":"AAAA","pairedAt":1}]})"},
        {"entry not object", R"({"serverID":"OLD","tvs":[1]})"},
    };
    for (const auto& [name, text] : cases) {
        TempHome home;
        home.write(".local/share/zivav-areri/pairings.json", text);
        PairingStore store;
        EXPECT_NE(store.serverID(), "OLD") << name;
        EXPECT_TRUE(store.tvs().empty()) << name;
        EXPECT_EQ(PairingStore().serverID(), store.serverID()) << name;  // the new file was written
    }
    TempHome home;
    home.write(".local/share/zivav-areri/pairings.json", valid);
    PairingStore store;
    EXPECT_EQ(store.serverID(), "OLD");
    ASSERT_EQ(store.tvs().size(), 1u);
    EXPECT_EQ(store.tvs()[0].secret, Bytes(3, 0));
    EXPECT_DOUBLE_EQ(unixSeconds(store.tvs()[0].pairedAt), 978307201.5);
}

TEST(PairingStore, ConcurrentChangesAllReachTheFile) {
    TempHome home;
    PairingStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) store.add(tv("tv" + std::to_string(t) + "-" + std::to_string(i), "TV"));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(PairingStore().tvs().size(), 40u);
}

}  // namespace
}  // namespace zivav
