/*
 * GoogleTest cases for the terminal pairing prompt, isYes and TypedLines. Terminal bundles a
 * prompt with an in-memory stream and records each answer and each unanswered refusal. Each case
 * drives requestsChanged, line, askAgain and inputEnded in turn and checks the exact printed text
 * after each step. Cases that need the answeredElsewhere hook or the refuseAsked mode build their
 * own TerminalPrompt with lambdas over local vectors.
 */
#include "cli/terminal_prompt.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zivav {
namespace {

// Members are declared before prompt, so out, answers and unanswered exist when its constructor
// binds them.
struct Terminal {
    std::ostringstream out;
    std::vector<std::pair<std::string, bool>> answers;
    std::vector<std::string> unanswered;  // refused because nobody could answer
    TerminalPrompt prompt{out, [this](const std::string& id, bool allow) { answers.emplace_back(id, allow); },
                          [this](const std::string& id) { unanswered.push_back(id); }};

    // Returns what was written since the last call and empties the stream, so each expectation
    // sees one step's output only.
    std::string printed() {
        std::string text = out.str();
        out.str("");
        return text;
    }
};

// Braces fill id, TV name and code in that order; the default code lets cases that do not check it
// leave it out.
PairingRequest request(const std::string& id, const std::string& name, const std::string& code = "123 456") {
    return {id, name, code};
}

TEST(TerminalPrompt, AsksOneAtATimeOldestFirst) {
    Terminal t;
    t.prompt.requestsChanged({request("a", "Kitchen", "111 111")});
    // With one request waiting, no "more waiting" suffix is printed.
    EXPECT_EQ(t.printed(), "\"Kitchen\" wants to show your agents. Code 111 111. Allow? [y/N]\n");
    t.prompt.requestsChanged(
        {request("a", "Kitchen", "111 111"), request("b", "Den", "222 222"), request("c", "Attic", "333 333")});
    // The question in view stays the one to answer; the newcomers are said under it.
    EXPECT_EQ(t.printed(), "\"Den\" and \"Attic\" ask to pair too (2 more waiting).\n");
    t.prompt.askAgain();  // a log line came in between
    // The same question is reprinted, now counting the two others.
    EXPECT_EQ(t.printed(), "\"Kitchen\" wants to show your agents. Code 111 111. Allow? [y/N] (2 more waiting)\n");
    // Surrounding spaces and capitals still allow "a"; the next question follows at once.
    t.prompt.line(" YES ");
    EXPECT_EQ(t.printed(), "\"Den\" wants to show your agents. Code 222 222. Allow? [y/N] (1 more waiting)\n");
    // An empty line refuses "b", the [y/N] default.
    t.prompt.line("");
    EXPECT_EQ(t.printed(), "\"Attic\" wants to show your agents. Code 333 333. Allow? [y/N]\n");
    t.prompt.line("y");
    // Answers arrive in asking order, each tied to the id whose question was shown.
    EXPECT_EQ(t.answers, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}, {"c", true}}));
    t.prompt.line("y");  // nothing asked: answers nothing
    t.prompt.askAgain();
    // Neither the stray line nor askAgain with nothing asked reaches the answer callback or prints
    // anything.
    EXPECT_EQ(t.answers.size(), 3u);
    EXPECT_EQ(t.printed(), "");
}

TEST(TerminalPrompt, AnswersOnlyYesAllows) {
    // Each pair is a typed line and whether it allows; inner spaces, extra letters and other
    // affirmatives all refuse.
    for (const auto& [line, yes] : std::vector<std::pair<std::string, bool>>{{"y", true},
                                                                             {"Y", true},
                                                                             {"yes", true},
                                                                             {"  yEs\t", true},
                                                                             {"yes\r", true},
                                                                             {"", false},
                                                                             {"n", false},
                                                                             {"no", false},
                                                                             {"yess", false},
                                                                             {"y es", false},
                                                                             {"ok", false},
                                                                             {"1", false}}) {
        // The quotes in the failure message show the line's whitespace.
        EXPECT_EQ(isYes(line), yes) << '"' << line << '"';
    }
}

TEST(TerminalPrompt, AWithdrawnRequestIsSaidAndItsAnswerGoesNowhereElse) {
    Terminal t;
    t.prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den", "222 222")});
    t.printed();
    // Kitchen went away while its question was on screen; Den is asked next.
    t.prompt.requestsChanged({request("b", "Den", "222 222")});
    // The notice comes before the next question because requestsChanged clears asked_ first and
    // asks afterwards.
    EXPECT_EQ(t.printed(),
              "\"Kitchen\" is no longer waiting (the TV went away or was answered elsewhere).\n"
              "\"Den\" wants to show your agents. Code 222 222. Allow? [y/N]\n");
    // A request never asked goes without a word.
    t.prompt.requestsChanged({request("b", "Den", "222 222"), request("c", "Attic")});
    EXPECT_EQ(t.printed(), "\"Attic\" asks to pair too (1 more waiting).\n");
    t.prompt.requestsChanged({request("b", "Den", "222 222")});
    // Attic was never asked, so its withdrawal prints nothing.
    EXPECT_EQ(t.printed(), "");
    t.prompt.line("y");
    // The y goes to Den alone; the withdrawn Kitchen and Attic get nothing.
    EXPECT_EQ(t.answers, (std::vector<std::pair<std::string, bool>>{{"b", true}}));
}

TEST(TerminalPrompt, EndOfInputLeavesRequestsToAnotherTerminalWhenOneIsAttached) {
    bool attached = true;
    std::ostringstream out;
    std::vector<std::string> refused;
    // This answer callback fails the test if it is ever called, since no line is typed here.
    TerminalPrompt prompt(
        out, [&](const std::string&, bool) { FAIL() << "nobody answered"; },
        [&](const std::string& id) { refused.push_back(id); }, [&] { return attached; });
    prompt.requestsChanged({request("a", "Kitchen")});
    // While attached is true, neither the end of input nor a later request refuses anything.
    prompt.inputEnded();
    prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den")});
    EXPECT_TRUE(refused.empty());
    attached = false;  // nobody left to answer: every waiting request is refused at once
    prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den"), request("c", "Attic")});
    // a and b were never queued after the end, so this one call refuses them along with the
    // newcomer c.
    EXPECT_EQ(refused, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TerminalPrompt, EndOfInputRefusesWaitingAndLaterRequests) {
    Terminal t;
    t.prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den")});
    t.printed();
    t.prompt.inputEnded();
    t.prompt.inputEnded();  // said once
    EXPECT_EQ(t.printed(),
              "Standard input ended: pairing requests can no longer be answered on this terminal, and are refused.\n");
    // Attic arrives after the end and is refused at once rather than asked.
    t.prompt.requestsChanged({request("c", "Attic")});
    t.prompt.askAgain();
    // Nothing is printed because inputEnded cleared asked_.
    EXPECT_EQ(t.printed(), "");
    EXPECT_TRUE(t.answers.empty());
    // a and b were refused by inputEnded, c by requestsChanged.
    EXPECT_EQ(t.unanswered, (std::vector<std::string>{"a", "b", "c"}));
}

// A request that arrives while another is asked is said at once, under the question.
TEST(TerminalPrompt, ARequestArrivingWhileOneIsAskedIsMentioned) {
    Terminal t;
    t.prompt.requestsChanged({request("a", "Kitchen")});
    EXPECT_EQ(t.printed(), "\"Kitchen\" wants to show your agents. Code 123 456. Allow? [y/N]\n");
    t.prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den")});
    EXPECT_EQ(t.printed(), "\"Den\" asks to pair too (1 more waiting).\n");
    // A no answers Kitchen and moves Den up; with only Den left, no count is printed.
    t.prompt.line("n");
    EXPECT_EQ(t.printed(), "\"Den\" wants to show your agents. Code 123 456. Allow? [y/N]\n");
}

// An approver attached to a running program refuses only what it asked: the
// program's own panel can still answer the others.
TEST(TerminalPrompt, AnApproversEndRefusesOnlyWhatItAsked) {
    std::ostringstream out;
    std::vector<std::string> refused;
    TerminalPrompt prompt(
        out, [&](const std::string&, bool) { FAIL() << "nobody answered"; },
        [&](const std::string& id) { refused.push_back(id); }, {}, TerminalPrompt::OnEnd::refuseAsked);
    prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den")});
    prompt.inputEnded();
    // Under refuseAsked, the unasked Den and the newcomer Attic are left untouched.
    prompt.requestsChanged({request("b", "Den"), request("c", "Attic")});
    // Only a, the request on screen when input ended, is refused.
    EXPECT_EQ(refused, std::vector<std::string>{"a"});
    EXPECT_NE(out.str().find("Standard input ended: the request asked here is refused; the others are left to Zivav "
                             "Areri.\n"),
              std::string::npos);
}

// Lines come whole however the input is cut; one longer than anyone types
// is dropped whole, and the next is read as ever.
TEST(TypedLines, WholeLinesAndNoEndlessOne) {
    TypedLines typed;
    // An unterminated piece yields nothing and waits.
    EXPECT_EQ(typed.add("y"), std::vector<std::string>{});
    // The '\r' of the CRLF line is removed, and "allow " waits for its end.
    EXPECT_EQ(typed.add("es\r\nno\nallow "), (std::vector<std::string>{"yes", "no"}));
    EXPECT_EQ(typed.add("abc\n"), std::vector<std::string>{"allow abc"});
    // Sixteen chunks reach exactly kMaxLine and are kept; the seventeenth exceeds it, clears the
    // buffer and starts dropping.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(typed.add(std::string(4096, 'x')), std::vector<std::string>{});
    // "xx\n" ends the overlong line, which is discarded whole; "y" is then read as usual.
    EXPECT_EQ(typed.add("xx\ny\n"), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace zivav
