// Both login items are plain files, tested here against a temporary home.
#include "platform/login_item.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::TempHome;

TEST(LoginItem, XdgAutostartEntryFollowsRegisterAndUnregister) {
    TempHome home;
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str(), 1);
    // XDG_CONFIG_HOME points into the temporary home so the entry stays out of the real config; it
    // is unset at the end so later tests use the ~/.config default. The space in the path checks
    // that Exec keeps it quoted as one argument.
    auto item = makeXdgAutostartItem("/opt/zivav areri/bin/zivav-areri");
    const std::string path = home.path() + "/cfg/autostart/zivav-areri.desktop";

    EXPECT_FALSE(item->enabled());
    // unregisterItem treats a missing file as success.
    EXPECT_EQ(item->unregisterItem(), std::nullopt);  // nothing to remove is no failure
    ASSERT_EQ(item->registerItem(), std::nullopt);
    EXPECT_TRUE(item->enabled());
    const std::string entry = testing::readFile(path);
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Zivav Areri\n"), std::string::npos) << entry;
    // The newlines on both sides make this an exact line match, so the quoted path must be the
    // whole Exec value.
    EXPECT_NE(entry.find("\nExec=\"/opt/zivav areri/bin/zivav-areri\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=zivav-areri\n"), std::string::npos);

    // The status is read from the disk: a file removed by hand reads as off.
    ::unlink(path.c_str());
    // enabled reads the disk on each call, so a file removed behind the item's back reads as off.
    EXPECT_FALSE(item->enabled());
    ASSERT_EQ(item->registerItem(), std::nullopt);
    ASSERT_EQ(item->unregisterItem(), std::nullopt);
    EXPECT_FALSE(item->enabled());

    // Started with another port, a start at login listens there too.
    ASSERT_EQ(makeXdgAutostartItem("/usr/bin/zivav-areri", {"--port", "5000"})->registerItem(), std::nullopt);
    // Each argument is quoted like the executable and joined with single spaces.
    EXPECT_NE(testing::readFile(path).find("\nExec=\"/usr/bin/zivav-areri\" \"--port\" \"5000\"\n"), std::string::npos)
        << testing::readFile(path);
    ::unsetenv("XDG_CONFIG_HOME");
}

// The desktop turns an entry off in the entry itself; turning it on again writes ours.
TEST(LoginItem, AnAutostartEntryTheDesktopDisabledReadsAsOff) {
    // Without XDG_CONFIG_HOME set, the entry is expected under .config in the temporary home.
    TempHome home;
    auto item = makeXdgAutostartItem("/usr/bin/zivav-areri");
    const std::string relative = ".config/autostart/zivav-areri.desktop";
    // Each case pairs an entry's text with what enabled must read: Hidden=true, a CRLF GNOME
    // switch-off, explicit on values, and Hidden=true outside the [Desktop Entry] group.
    const std::pair<const char*, bool> entries[] = {
        {"[Desktop Entry]\nType=Application\nExec=zivav-areri\nHidden=true\n", false},
        {"[Desktop Entry]\r\nExec=zivav-areri\r\nX-GNOME-Autostart-enabled=false\r\n", false},
        {"[Desktop Entry]\nExec=zivav-areri\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=zivav-areri\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const auto& [entry, on] : entries) {
        home.write(relative, entry);
        EXPECT_EQ(item->enabled(), on) << entry;
    }
    // Registering over a switched-off entry replaces it whole, so no Hidden=true survives.
    home.write(relative, entries[0].first);
    ASSERT_EQ(item->registerItem(), std::nullopt);
    EXPECT_TRUE(item->enabled());
    EXPECT_EQ(testing::readFile(home.path() + "/" + relative).find("Hidden=true"), std::string::npos);
}

TEST(LoginItem, DefaultsToDotConfigAndReportsWhyItFailed) {
    TempHome home;
    auto item = makeXdgAutostartItem("/usr/bin/zivav-areri");
    ASSERT_EQ(item->registerItem(), std::nullopt);
    EXPECT_TRUE(item->enabled());
    EXPECT_FALSE(testing::readFile(home.path() + "/.config/autostart/zivav-areri.desktop").empty());

    // A file where the folder should be: registering fails and says where.
    TempHome blocked;
    // A file where the autostart folder should be makes registering fail with a message that names
    // the entry's path.
    blocked.write(".config/autostart", "not a folder");
    auto error = makeXdgAutostartItem("/usr/bin/zivav-areri")->registerItem();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("autostart/zivav-areri.desktop"), std::string::npos) << *error;

    // A path no entry can hold is refused, not written half.
    auto broken = makeXdgAutostartItem("/usr/bin/zivav\nareri");
    EXPECT_TRUE(broken->registerItem());
    EXPECT_FALSE(broken->enabled());
}

TEST(LoginItem, LaunchAgentPropertyList) {
    TempHome home;
    // The & in the executable's name checks that it reaches the plist as &amp;.
    auto item = makeLaunchAgentItem("/Applications/Zivav Areri.app/Contents/MacOS/Zivav & Areri");
    EXPECT_FALSE(item->enabled());
    ASSERT_EQ(item->registerItem(), std::nullopt);
    EXPECT_TRUE(item->enabled());
    const std::string plist = testing::readFile(home.path() + "/Library/LaunchAgents/zivav-areri.login.plist");
    // No arguments were given, so the array holds only the executable's string.
    EXPECT_NE(plist.find("<key>ProgramArguments</key><array><string>/Applications/Zivav Areri.app/Contents/MacOS/"
                         "Zivav &amp; Areri</string></array>"),
              std::string::npos)
        << plist;
    EXPECT_NE(plist.find("<key>RunAtLoad</key><true/>"), std::string::npos);
    ASSERT_EQ(item->unregisterItem(), std::nullopt);
    EXPECT_FALSE(item->enabled());
}

TEST(LoginItem, DesktopExecQuoting) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/zivav-areri", R"("/usr/bin/zivav-areri")"},
        {"/home/a b/zivav", R"("/home/a b/zivav")"},
        {"/opt/100%/zivav", R"("/opt/100%%/zivav")"},
        {"/opt/$HOME/`x`/\"q\"", R"("/opt/\\$HOME/\\`x\\`/\\"q\\"")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
    };
    // In the $ case, the quoting pass adds one backslash and the second pass doubles it, so the
    // expected value carries \\$.
    for (const auto& c : cases) EXPECT_EQ(desktopExecValue(c.path), c.exec) << c.path;
    // A line break gives nullopt, not a partial value.
    EXPECT_EQ(desktopExecValue("/bin/a\nb"), std::nullopt);
}

}  // namespace
}  // namespace zivav
