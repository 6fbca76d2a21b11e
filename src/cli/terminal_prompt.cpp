/*
 * Lets the terminal answer TV pairing requests. TypedLines turns raw input bytes into lines, and
 * isYes reads each line as allow or refuse. TerminalPrompt keeps a queue of waiting requests whose
 * front is the one on screen while asked_ is set. requestsChanged reconciles that queue with the
 * server's full list; line answers the front; inputEnded refuses through the unanswered callback
 * by OnEnd unless othersAnswer holds. askNext is the one place a question is printed.
 */
#include "cli/terminal_prompt.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "model/graphemes.hpp"

namespace zivav {
namespace {

// The name comes from the network: show it, but never let it drive the terminal.
std::string quoted(const PairingRequest& request) {
    // SIZE_MAX puts no bound on how much of the name is taken; the quotes are added outside it, so
    // an empty name still shows as "".
    return '"' + firstGraphemesForTerminal(request.tvName, SIZE_MAX) + '"';
}

}  // namespace

// Bytes join whatever a previous call left unfinished; every complete line is cut out and the tail
// after the last '\n' waits for the next call. Example: add("y") returns nothing and keeps "y";
// add("es\r\nno\n") then returns "yes" and "no".
std::vector<std::string> TypedLines::add(std::string_view bytes) {
    std::vector<std::string> lines;
    pending_.append(bytes);
    for (std::size_t lf; (lf = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, lf);
        // Only one trailing '\r' is removed, so "\r\n" endings read like "\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending_.erase(0, lf + 1);
        // exchange reads and clears dropping_ in one step: the first line to end after an overflow
        // is the tail of the overlong line and is discarded, while the lines after it are kept.
        if (!std::exchange(dropping_, false)) lines.push_back(std::move(line));
    }
    // Checked only after complete lines are removed, so only an unterminated remainder can
    // overflow. With 4096-byte chunks, 16 reach exactly 65536 and are kept; the 17th exceeds
    // kMaxLine, the buffer is cleared and the rest up to its '\n' is dropped.
    if (pending_.size() > kMaxLine) {
        pending_.clear();
        dropping_ = true;
    }
    return lines;
}

// A blank or whitespace-only line is a no, which matches the N default of [y/N].
bool isYes(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    // Last minus first plus one: for "  yEs\t" first is 2 and last is 4, giving "yEs".
    std::string word = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "y" || word == "yes";
}

// Works in three passes: it drops the queued requests the server no longer lists, appends the
// unknown ones in the server's order, and then either asks the front or, with a question already
// on screen, names the newcomers under it.
void TerminalPrompt::requestsChanged(const std::vector<PairingRequest>& requests) {
    std::set<std::string> pending;
    for (const auto& request : requests) pending.insert(request.id);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (pending.contains(it->id)) {
            ++it;
            continue;
        }
        // The TV went away (or another terminal answered): a later answer must
        // not reach another TV in its place.
        if (it == waiting_.begin() && asked_) {
            // Only the front can be the asked request, so only its removal is announced and clears
            // asked_; askNext below then asks the new front.
            out_ << quoted(*it) << " is no longer waiting (the TV went away or was answered elsewhere)." << std::endl;
            asked_ = false;
        }
        it = waiting_.erase(it);
    }
    std::vector<std::string> arrived;
    for (const auto& request : requests) {
        if (std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.id == request.id; })) continue;
        // Once input has ended, nothing joins the queue. Under refuseAll, each request is refused
        // unless someone else can answer. Under refuseAsked, it is left alone. waiting_ is empty
        // from then on, so every listed request reaches this branch on each call.
        if (inputEnded_) {
            if (!othersAnswer() && onEnd_ == OnEnd::refuseAll) unanswered_(request.id);
            continue;
        }
        waiting_.push_back(request);
        arrived.push_back(quoted(request));
    }
    // With nothing on screen, the front is asked and newcomers get no separate note; the
    // question's own count covers them.
    if (!asked_) return askNext();
    // The question on screen stays; the newcomers are said under it.
    if (arrived.empty()) return;
    // Names are joined as A, "A and B" or "A, B and C".
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        out_ << (i == 0 ? "" : i + 1 == arrived.size() ? " and " : ", ") << arrived[i];
    }
    // The count leaves out the request on screen: three waiting gives "(2 more waiting)".
    out_ << (arrived.size() == 1 ? " asks" : " ask") << " to pair too (" << waiting_.size() - 1 << " more waiting)."
         << std::endl;
}

void TerminalPrompt::line(const std::string& text) {
    if (!asked_) return;  // nothing asked: the line answers nothing
    // The front is always the request whose question was printed, because requestsChanged clears
    // asked_ whenever it removes that front.
    answer_(waiting_.front().id, isYes(text));
    waiting_.pop_front();
    // Cleared before askNext, which sets it again only if another request waits.
    asked_ = false;
    askNext();
}

// A second call returns at once, so the notice is printed and requests are refused only once. Both
// modes then empty the queue, and inputEnded_ keeps askNext silent from then on.
void TerminalPrompt::inputEnded() {
    if (inputEnded_) return;
    inputEnded_ = true;
    if (onEnd_ == OnEnd::refuseAsked) {
        out_ << "Standard input ended: the request asked here is refused; the others are left to Zivav Areri."
             << std::endl;
        // Only the request whose question was on screen is refused; queued requests that were
        // never asked are dropped without a word to the server.
        if (asked_ && !othersAnswer()) unanswered_(waiting_.front().id);
    } else {
        out_ << "Standard input ended: pairing requests can no longer be answered on this terminal, and are refused."
             << std::endl;
        if (!othersAnswer()) {
            // Every queued request is refused, asked or not; requests that arrive later are
            // handled in requestsChanged.
            for (const auto& request : waiting_) unanswered_(request.id);
        }
    }
    waiting_.clear();
    asked_ = false;
}

// With no question on screen this prints nothing.
void TerminalPrompt::askAgain() {
    if (!asked_) return;
    asked_ = false;
    askNext();
}

// The only place asked_ becomes true, and only after the question is written.
void TerminalPrompt::askNext() {
    if (waiting_.empty() || inputEnded_) return;
    const PairingRequest& request = waiting_.front();
    out_ << quoted(request) << " wants to show your agents. Code " << request.code << ". Allow? [y/N]";
    if (waiting_.size() > 1) out_ << " (" << waiting_.size() - 1 << " more waiting)";
    out_ << std::endl;
    asked_ = true;
}

}  // namespace zivav
