#include "cli/terminal_prompt.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zivav {
namespace {

struct Terminal {
    std::ostringstream out;
    std::vector<std::pair<std::string, bool>> answers;
    TerminalPrompt prompt{out, [this](const std::string& id, bool allow) { answers.emplace_back(id, allow); }};

    std::string printed() {
        std::string text = out.str();
        out.str("");
        return text;
    }
};

PairingRequest request(const std::string& id, const std::string& name, const std::string& code = "123 456") {
    return {id, name, code};
}

TEST(TerminalPrompt, AsksOneAtATimeOldestFirst) {
    Terminal t;
    t.prompt.requestsChanged({request("a", "Kitchen", "111 111")});
    EXPECT_EQ(t.printed(), "\"Kitchen\" wants to show your agents. Code 111 111. Allow? [y/N]\n");
    t.prompt.requestsChanged(
        {request("a", "Kitchen", "111 111"), request("b", "Den", "222 222"), request("c", "Attic", "333 333")});
    EXPECT_EQ(t.printed(), "");  // the question in view stays the one to answer
    t.prompt.askAgain();         // a log line came in between
    EXPECT_EQ(t.printed(), "\"Kitchen\" wants to show your agents. Code 111 111. Allow? [y/N] (2 more waiting)\n");
    t.prompt.line(" YES ");
    EXPECT_EQ(t.printed(), "\"Den\" wants to show your agents. Code 222 222. Allow? [y/N] (1 more waiting)\n");
    t.prompt.line("");
    EXPECT_EQ(t.printed(), "\"Attic\" wants to show your agents. Code 333 333. Allow? [y/N]\n");
    t.prompt.line("y");
    EXPECT_EQ(t.answers, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}, {"c", true}}));
    t.prompt.line("y");  // nothing asked: answers nothing
    t.prompt.askAgain();
    EXPECT_EQ(t.answers.size(), 3u);
    EXPECT_EQ(t.printed(), "");
}

TEST(TerminalPrompt, AnswersOnlyYesAllows) {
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
        EXPECT_EQ(isYes(line), yes) << '"' << line << '"';
    }
}

TEST(TerminalPrompt, AWithdrawnRequestIsSaidAndItsAnswerGoesNowhereElse) {
    Terminal t;
    t.prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den", "222 222")});
    t.printed();
    // Kitchen went away while its question was on screen; Den is asked next.
    t.prompt.requestsChanged({request("b", "Den", "222 222")});
    EXPECT_EQ(t.printed(),
              "\"Kitchen\" is no longer waiting (the TV went away or was answered elsewhere).\n"
              "\"Den\" wants to show your agents. Code 222 222. Allow? [y/N]\n");
    // A request never asked goes without a word.
    t.prompt.requestsChanged({request("b", "Den", "222 222"), request("c", "Attic")});
    t.prompt.requestsChanged({request("b", "Den", "222 222")});
    EXPECT_EQ(t.printed(), "");
    t.prompt.line("y");
    EXPECT_EQ(t.answers, (std::vector<std::pair<std::string, bool>>{{"b", true}}));
}

TEST(TerminalPrompt, EndOfInputLeavesRequestsToAnotherTerminalWhenOneIsAttached) {
    bool attached = true;
    std::ostringstream out;
    std::vector<std::string> refused;
    TerminalPrompt prompt(
        out, [&](const std::string& id, bool) { refused.push_back(id); }, [&] { return attached; });
    prompt.requestsChanged({request("a", "Kitchen")});
    prompt.inputEnded();
    prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den")});
    EXPECT_TRUE(refused.empty());
    attached = false;  // nobody left to answer: every waiting request is refused at once
    prompt.requestsChanged({request("a", "Kitchen"), request("b", "Den"), request("c", "Attic")});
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
    t.prompt.requestsChanged({request("c", "Attic")});
    t.prompt.askAgain();
    EXPECT_EQ(t.printed(), "");
    EXPECT_EQ(t.answers, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", false}, {"c", false}}));
}

}  // namespace
}  // namespace zivav
