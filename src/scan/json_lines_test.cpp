/*
 * Tests the strict timestamp parser and the line readers against small files written by TempHome.
 * Table-driven cases check accepted instants and rejected forms. The reader tests cover skipped
 * lines, the dropped cut first line, widening of the tail window, repaired lines, the refusal of
 * non-regular files, and the limit on the first record.
 */
#include "scan/json_lines.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "support/temp_home.hpp"

namespace zivav {
namespace {

using testing::TempHome;

// Collects each visited record's "id" in visit order, using "?" when it is missing or not a
// string.
std::vector<std::string> tailIDs(const std::string& path, std::size_t maxBytes) {
    std::vector<std::string> ids;
    readTailRecords(path, maxBytes,
                    [&](simdjson::dom::object o) { ids.emplace_back(stringField(o, "id").value_or("?")); });
    return ids;
}

TEST(ParseTimestamp, AcceptsOnlyInternetDateTimesWithAZone) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Every accepted case names the same kind of instant in Unix seconds. For example,
    // 04:00:12-0530 plus 5 h 30 min is 09:30:12 UTC, the same as the Z forms. "+2:00" fails
    // because digits reads "2:".
    const Case cases[] = {
        {"2025-06-01T09:30:12.345Z", 1748770212.345},
        {"2025-06-01T09:30:12Z", 1748770212.0},
        {"2025-06-01T11:30:12+02:00", 1748770212.0},
        {"2025-06-01T04:00:12-0530", 1748770212.0},
        {"2024-02-29T00:00:00.5Z", 1709164800.5},
        {"1970-01-01T00:00:00Z", 0.0},
        {"2025-06-01 09:30:12", std::nullopt},
        {"2025-06-01T09:30:12", std::nullopt},
        {"2025-06-01T09:30:12.Z", std::nullopt},
        {"2025-06-01T09:30:12.345", std::nullopt},
        {"2025-06-01t09:30:12Z", std::nullopt},
        {"2025-06-01T09:30:12z", std::nullopt},
        {"2025-13-01T09:30:12Z", std::nullopt},
        {"2023-02-29T09:30:12Z", std::nullopt},
        {"2025-06-01T24:00:00Z", std::nullopt},
        {"2025-06-01T09:60:12Z", std::nullopt},
        {"2025-06-01T09:30:12+2:00", std::nullopt},
        {"2025-06-01T09:30:12+02:00x", std::nullopt},
        {"2025-06-01T09:30:12ZZ", std::nullopt},
        {"+2025-06-01T09:30:12Z", std::nullopt},
        {"2025-6-1T09:30:12Z", std::nullopt},
        {"", std::nullopt},
        {"1748770212", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = parseTimestamp(std::string_view(c.text));
        ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.text;
        if (t) {
            // The tolerance allows for the fraction being summed as a double.
            EXPECT_NEAR(unixSeconds(*t), *c.seconds, 1e-6) << c.text;
        }
    }
}

TEST(ParseTimestamp, OnlyJsonStringsAreTimestamps) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    // get returns an error code, so false here means the document parsed.
    ASSERT_FALSE(parser.parse(std::string_view(R"({"a":"2025-06-01T09:30:12Z","b":1748770212,"c":null})")).get(doc));
    EXPECT_TRUE(parseTimestamp(doc["a"]));
    EXPECT_FALSE(parseTimestamp(doc["b"]));
    EXPECT_FALSE(parseTimestamp(doc["c"]));
    EXPECT_FALSE(parseTimestamp(doc["missing"]));
}

TEST(ReadTailRecords, ReadsSmallFileWholeAndSkipsLinesThatAreNotObjects) {
    TempHome home;
    // Expected outcomes: the empty line, the array, the string and the unterminated object are
    // skipped. The \r before the line feed is only whitespace to the parser, so "3" is read. The
    // invalid byte in "4" is not something repairedLine changes, so that line is skipped. "5" is
    // read without its line feed.
    std::string path = home.write("a.jsonl",
                                  "{\"id\":\"1\"}\n\n[1,2]\n\"text\"\n{\"id\":\"2\"\n{\"id\":\"3\"}\r\n"
                                  "{\"id\":\"4\",\"bad\":\"\xff\"}\n{\"id\":\"5\"}");
    // The window is larger than the file, so reading starts at offset 0 and no first line is
    // dropped.
    EXPECT_EQ(tailIDs(path, 786432), (std::vector<std::string>{"1", "3", "5"}));
}

TEST(ReadTailRecords, DropsTheCutFirstLineOfALongFile) {
    TempHome home;
    std::string path = home.write("a.jsonl", "{\"id\":\"first\"}\n{\"id\":\"second\"}\n");
    // 20 bytes from the end start inside the first line: it is dropped even though
    // its remainder happens to be the end of a valid object.
    EXPECT_EQ(tailIDs(path, 20), (std::vector<std::string>{"second"}));
    // A tail without any line feed is parsed as one piece.
    std::string one = home.write("b.jsonl", "xx{\"id\":\"only\"}");
    // The file is 15 bytes and the window 13, so reading starts at offset 2, exactly at the brace.
    EXPECT_EQ(tailIDs(one, 13), (std::vector<std::string>{"only"}));
}

TEST(ReadTailRecords, ATailWithoutACompleteRecordReadsFurtherBack) {
    TempHome home;
    // The last record (a long tool result) is longer than the window.
    const std::string big = "{\"id\":\"big\",\"text\":\"" + std::string(800 * 1024, 'x') + "\"}\n";
    std::string path = home.write("a.jsonl", "{\"id\":\"call\"}\n" + big);
    // The first window lies inside the big line, whose only line feed ends the file, so nothing is
    // visited. The second window of 1572864 bytes reaches offset 0.
    EXPECT_EQ(tailIDs(path, kTailBytes), (std::vector<std::string>{"call", "big"}));
    // The window doubles only as far as it must: here the second doubling.
    path = home.write("b.jsonl", "{\"id\":\"old\"}\n" + std::string(2 * 1024 * 1024, 'y') +
                                     "\n{\"id\":\"last\",\"t\":\"" + std::string(1024 * 1024, 'z') + "\"}\n");
    // The 1572864-byte window starts inside the run of y's, and its first line feed ends that run,
    // so only "last" is visited and "old" never is.
    EXPECT_EQ(tailIDs(path, kTailBytes), (std::vector<std::string>{"last"}));
    // A window with a complete record is never widened.
    path = home.write("c.jsonl", "{\"id\":\"early\"}\n" + big + "{\"id\":\"late\"}\n");
    // "late" anchors the first window, so "early" is never reached.
    EXPECT_EQ(tailIDs(path, kTailBytes), (std::vector<std::string>{"late"}));
}

TEST(ReadTailRecords, LinesBeyondTheFastParserAreReadToo) {
    TempHome home;
    // The 24- and 20-digit integers and the 23-digit one in the array get ".0". 1e21 is left as it
    // is. In "quoted" the digits sit inside a string and are not touched. "broken" still lacks its
    // closing quote after repair, so it is skipped.
    const std::string lines =
        R"({"id":"bigint","n":123456789012345678901234,"m":-99999999999999999999})"
        "\n"
        R"({"id":"high","t":"cut \ud83d"})"
        "\n"
        R"({"id":"low","t":"\udc00 alone"})"
        "\n"
        R"({"id":"pair","t":"\ud83d\ude00 \ud83d","n":1e21})"
        "\n"
        R"({"id":"quoted","t":"\"12345678901234567890\" \\ud83d","n":[1.5e300,12345678901234567890123]})"
        "\n"
        R"({"id":"broken","t":"\ud83d)"
        "\n";
    std::vector<std::string> texts;
    std::vector<std::string> ids;
    readTailRecords(home.write("a.jsonl", lines), kTailBytes, [&](simdjson::dom::object o) {
        ids.emplace_back(stringField(o, "id").value_or("?"));
        texts.emplace_back(stringField(o, "t").value_or(""));
    });
    ASSERT_EQ(ids, (std::vector<std::string>{"bigint", "high", "low", "pair", "quoted"}));
    EXPECT_EQ(texts[1], "cut \uFFFD");
    EXPECT_EQ(texts[2], "\uFFFD alone");
    EXPECT_EQ(texts[3], "\U0001F600 \uFFFD");
    EXPECT_EQ(texts[4], "\"12345678901234567890\" \\ud83d");  // an escaped backslash, not an escape
}

TEST(ReadTailRecords, NeverOpensAnythingButARegularFile) {
    TempHome home;
    // Opening with O_NONBLOCK does not wait for a writer, and fstat then rejects the FIFO. The
    // directory and /dev/zero open but are not regular files, and the missing path fails to open.
    std::string fifo = home.path() + "/pipe.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool visited = false;
    EXPECT_FALSE(readTailRecords(fifo, 100, [&](auto) { visited = true; }));  // must not block
    EXPECT_FALSE(readFirstRecord(fifo, 100, [&](auto) { visited = true; }));
    EXPECT_FALSE(readTailRecords(home.path(), 100, [&](auto) { visited = true; }));
    EXPECT_FALSE(readTailRecords(home.path() + "/missing", 100, [&](auto) { visited = true; }));
    EXPECT_FALSE(readTailRecords("/dev/zero", 100, [&](auto) { visited = true; }));
    EXPECT_FALSE(visited);
}

TEST(ReadFirstRecord, StopsAtTheFirstLineFeedAndCutsAtTheLimit) {
    TempHome home;
    std::string big(300000, 'x');
    std::string path = home.write("r.jsonl", "{\"id\":\"" + big + "\"}\n{\"id\":\"2\"}\n");
    std::string id;
    // At 4194304 bytes the loop reads a second chunk, which holds the first line feed, so the
    // 300000-byte id arrives whole.
    EXPECT_TRUE(readFirstRecord(path, 4194304, [&](auto o) { id = stringField(o, "id").value_or(""); }));
    EXPECT_EQ(id, big);
    // The first line is longer than the limit allows: cut, so it does not parse.
    EXPECT_FALSE(readFirstRecord(path, 262144, [](auto) {}));
    // No line feed at all: the whole file is the first line.
    std::string whole = home.write("w.jsonl", "{\"id\":\"w\"}");
    EXPECT_TRUE(readFirstRecord(whole, 4194304, [](auto) {}));
    // An empty file leaves nothing to parse, so false is returned.
    std::string empty = home.write("e.jsonl", "");
    EXPECT_FALSE(readFirstRecord(empty, 4194304, [](auto) {}));
}

}  // namespace
}  // namespace zivav
