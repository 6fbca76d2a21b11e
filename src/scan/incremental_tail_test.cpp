// A kept window folds to what a full read of the file gives, at the edges
// that matter: a record that starts exactly where the window starts, a record
// cut by the edge, and a last line without its line feed.
#include "scan/incremental_tail.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "scan/claude_transcript.hpp"
#include "support/records.hpp"
#include "support/temp_home.hpp"

namespace zivav {
namespace {

using namespace zivav::testing;

constexpr std::size_t kLine = 1024;  // divides the window: a line can start exactly at its edge

// `json` (one record and its line feed) padded to exactly kLine bytes.
std::string padded(std::string json) {
    json.pop_back();
    json.insert(json.size() - 1, ",\"pad\":\"" + std::string(kLine - json.size() - 10, 'x') + "\"");
    return json + "\n";
}

TEST(IncrementalTail, FoldsToWhatAFullReadGives) {
    TempHome home;
    const TimePoint t0 = fromUnixSeconds(1785000000.0);
    ClaudeLine l;
    const std::size_t question = 5;  // this line will start exactly at the window's edge
    const std::size_t lines = kTailBytes / kLine + question;
    std::string body;
    for (std::size_t i = 0; i + 1 < lines; ++i) {
        body += padded(i == question ? claudeAssistant(l, t0 + Seconds(i), {{"q", "AskUserQuestion"}}, "tool_use")
                                     : claudeUserText(l, t0 + Seconds(i), "step " + std::to_string(i)));
    }
    const std::string path = home.write(".claude/projects/-p/s.jsonl", body);
    ASSERT_EQ(padded(claudeUserText(l, t0, "x")).size(), kLine);

    ClaudeTail tail;
    auto stampNow = [&] { return *fileStamp(path); };
    ASSERT_TRUE(tail.update(path, stampNow(), claudeFact));
    EXPECT_EQ(foldClaudeTail(tail, path), parseClaudeTranscript(path));
    EXPECT_TRUE(parseClaudeTranscript(path)->pending);  // the question is still inside

    // One more line: the window now starts exactly where the question starts,
    // and a full read drops that line.
    home.append(".claude/projects/-p/s.jsonl", padded(claudeUserText(l, t0 + Seconds(lines), "last")));
    ASSERT_TRUE(tail.update(path, stampNow(), claudeFact));
    EXPECT_FALSE(parseClaudeTranscript(path)->pending);
    EXPECT_EQ(foldClaudeTail(tail, path), parseClaudeTranscript(path));

    // A whole record without its line feed counts; once the line feed lands it is kept.
    const std::string unfinished = claudeAssistant(l, t0 + Seconds(lines + 1), {{"b", "Bash"}}, "tool_use");
    home.append(".claude/projects/-p/s.jsonl", unfinished.substr(0, unfinished.size() - 1));
    ASSERT_TRUE(tail.update(path, stampNow(), claudeFact));
    EXPECT_EQ(foldClaudeTail(tail, path), parseClaudeTranscript(path));
    EXPECT_EQ(foldClaudeTail(tail, path)->pending->name, "Bash");
    home.append(".claude/projects/-p/s.jsonl", "\n" + claudeUserText(l, t0 + Seconds(lines + 2), "more").substr(0, 20));
    ASSERT_TRUE(tail.update(path, stampNow(), claudeFact));
    EXPECT_EQ(foldClaudeTail(tail, path), parseClaudeTranscript(path));

    // Cut shorter: read afresh.
    std::filesystem::resize_file(path, 3 * kLine);
    ASSERT_TRUE(tail.update(path, stampNow(), claudeFact));
    EXPECT_EQ(foldClaudeTail(tail, path), parseClaudeTranscript(path));
}

}  // namespace
}  // namespace zivav
