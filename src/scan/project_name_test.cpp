#include "scan/project_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

TEST(ProjectName, FixedAnswersNeedNoFileSystem) {
    EXPECT_EQ(projectName(std::nullopt), "unknown");
    EXPECT_EQ(projectName(std::string()), "unknown");
    EXPECT_EQ(projectName(std::string("/private/tmp/scratchpad-1/x")), "scratch");
    EXPECT_EQ(projectName(std::string("/Users/me/scratch-workspaces/a")), "scratch");
    // No trailing slash: neither scratch test matches; the path rule answers.
    EXPECT_EQ(projectName(std::string("/nonexistent-zz/me/scratch-workspaces")), "scratch-workspaces");
}

TEST(ProjectName, PathRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/me/src/app/.claude/worktrees/feature-x", "app"},
        {"/Users/me/.claude/projects/x", "x"},
        {"/.claude/worktrees/x", "x"},
        {"/a/.claude", ".claude"},
        {"/a/.claude/x/.claude/worktrees/y", "y"},  // only the first .claude is considered
        {"/", "/"},
        {"/a//b/", "b"},
    };
    for (auto [cwd, name] : cases) EXPECT_EQ(pathProjectName(cwd), name) << cwd;
}

class GitWalk : public ::testing::Test {
  protected:
    // A tree outside HOME, so the walk is not cut short by the home rule.
    std::string root() const { return home_.path() + "/outside"; }
    void SetUp() override { ::setenv("HOME", (home_.path() + "/home").c_str(), 1); }
    void mkdir(const std::string& rel) const { fs::create_directories(root() + "/" + rel); }
    void gitFile(const std::string& rel, const std::string& text) const {
        home_.write("outside/" + rel + "/.git", text);
    }
    TempHome home_;
};

TEST_F(GitWalk, RepositoryRootThreeLevelsUp) {
    mkdir("shop/.git");
    mkdir("shop/src/a/b");
    EXPECT_EQ(gitProjectName(root() + "/shop/src/a/b"), "shop");
    EXPECT_EQ(gitProjectName(root() + "/shop/src/a/b/"), "shop");
}

TEST_F(GitWalk, PointerFilesLeadToTheMainRepository) {
    const std::pair<const char*, const char*> cases[] = {
        {"gitdir: /Users/me/src/app/.git/worktrees/wt1\n", "app"},
        {"gitdir:\t /x/outer/.git/modules/inner/.git/worktrees/w \n", "inner"},  // the last .git decides
        {"\n\ngitdir: /Users/me/src/app/.git/worktrees/wt1", "app"},
        {"gitdir: .git/worktrees/w", "wt"},                   // .git is the first part
        {"something else\n", "wt"},                           // no gitdir line
        {"gitdir: /a/b/c", "wt"},                             // no .git part
        {"gitdir:\xc2\xa0/s/app/.git/x\xe3\x80\x80", "app"},  // Unicode space separators trimmed
        {"gitdir: /s/app/.git/x\xff", "wt"},                  // not UTF-8: unreadable as text
        // Relative pointers lead from the folder that holds them.
        {"gitdir: ../.git/modules/wt", "outside"},  // a submodule: its superproject
        {"gitdir: ../../shop/.git/worktrees/w", "shop"},
        {"gitdir: ./../.git/modules/wt\r\n", "outside"},
        {"gitdir: ../../../../../../../../../../.git/x", "wt"},  // above the root: never ".."
        {"gitdir: /a/../.git/x", "wt"},                          // an absolute "..": never a name
    };
    for (auto [text, name] : cases) {
        gitFile("wt", text);
        EXPECT_EQ(gitProjectName(root() + "/wt/sub"), name) << text;
    }
}

TEST_F(GitWalk, AProjectIsNeverNamedDotOrDotDot) {
    mkdir("shop/.git");
    mkdir("shop/src");
    EXPECT_EQ(projectName(root() + "/shop/src/.."), "shop");
    EXPECT_EQ(projectName(root() + "/nowhere/x/.."), "nowhere");
    EXPECT_EQ(projectName(std::string(".")), "unknown");
    EXPECT_EQ(projectName(std::string("..")), "unknown");
}

TEST_F(GitWalk, GitEntryThatIsNeitherFileNorDirectoryIsNotRead) {
    mkdir("wt");
    ASSERT_EQ(::mkfifo((root() + "/wt/.git").c_str(), 0600), 0);
    EXPECT_EQ(gitProjectName(root() + "/wt"), "wt");  // must not block on the FIFO
}

TEST_F(GitWalk, StopsAtHomeAndNeverExaminesIt) {
    fs::create_directories(home_.path() + "/home/.git");
    fs::create_directories(home_.path() + "/home/src/tool");
    EXPECT_EQ(gitProjectName(home_.path() + "/home/src/tool"), std::nullopt);
    EXPECT_EQ(projectName(home_.path() + "/home/src/tool"), "tool");
    // Home given with "." and ".." components still counts as home.
    ::setenv("HOME", (home_.path() + "/home/src/../.").c_str(), 1);
    EXPECT_EQ(gitProjectName(home_.path() + "/home/src/tool"), std::nullopt);
}

TEST_F(GitWalk, AnswersAreRememberedForTheProcess) {
    mkdir("memo/.git");
    mkdir("memo/deep");
    const std::string cwd = root() + "/memo/deep";
    EXPECT_EQ(projectName(cwd), "memo");
    fs::remove_all(root() + "/memo/.git");
    EXPECT_EQ(projectName(cwd), "memo");
    EXPECT_EQ(gitProjectName(cwd), std::nullopt);
}

}  // namespace
}  // namespace zivav
