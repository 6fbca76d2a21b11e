// Pairing requests asked on a terminal, one at a time, oldest first. An answer
// applies to the request whose question was printed last; the next one is
// asked at once, and one that arrives meanwhile is mentioned. When standard
// input ends, every waiting and later request is refused as unanswered
// (unless someone else can answer), so no TV waits for an answer that cannot
// come; an approver attached to a running program refuses only the one it
// asked, and leaves the others to that program. Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/session.hpp"

namespace zivav {

class TerminalPrompt {
  public:
    using Answer = std::function<void(const std::string& requestID, bool allow)>;
    // A refusal because nobody could answer (the TV is told so).
    using Unanswered = std::function<void(const std::string& requestID)>;
    enum class OnEnd { refuseAll, refuseAsked };

    // `answeredElsewhere`: whether someone else can answer now (a terminal
    // attached to the server), so that an ended input refuses nothing.
    TerminalPrompt(std::ostream& out, Answer answer, Unanswered unanswered,
                   std::function<bool()> answeredElsewhere = {}, OnEnd onEnd = OnEnd::refuseAll)
        : out_(out),
          answer_(std::move(answer)),
          unanswered_(std::move(unanswered)),
          answeredElsewhere_(std::move(answeredElsewhere)),
          onEnd_(onEnd) {}

    // The server's pending requests, in the order they came.
    void requestsChanged(const std::vector<PairingRequest>& requests);
    // One line typed by the user.
    void line(const std::string& text);
    // Standard input ended.
    void inputEnded();
    // Something else was printed: the question goes under it again.
    void askAgain();

  private:
    void askNext();

    bool othersAnswer() const { return answeredElsewhere_ && answeredElsewhere_(); }

    std::ostream& out_;
    Answer answer_;
    Unanswered unanswered_;
    std::function<bool()> answeredElsewhere_;
    OnEnd onEnd_;
    std::deque<PairingRequest> waiting_;  // oldest first; the front is asked once `asked_`
    bool asked_ = false;
    bool inputEnded_ = false;
};

// Splits what is typed into lines, without their "\n" or "\r\n". A line
// longer than anyone types (input piped from a file) is dropped whole rather
// than kept growing.
class TypedLines {
  public:
    static constexpr std::size_t kMaxLine = 64 * 1024;

    // The lines `bytes` completes.
    std::vector<std::string> add(std::string_view bytes);

  private:
    std::string pending_;
    bool dropping_ = false;  // the rest of a line too long
};

// True for "y" and "yes" in any letter case, with spaces around.
bool isYes(const std::string& line);

}  // namespace zivav
