/*
 * Runs the TV board's window. Each paired computer gets a Feed whose events are queued back onto
 * the Qt thread, where feedEvent folds them into that computer's view. changed then merges every
 * view into board_, picks the permission request to show, and redraws only what differs from the
 * last drawn keys. Computers not yet paired, whether found by the Browser or named on the command
 * line, become offers. Enter on the banner opens the list of offers, and startPairing runs the
 * pairing on its own thread. That thread reports back through a queued call tagged with a serial,
 * so reports from cancelled runs are dropped. New pairings and changed addresses are written to
 * the state file at once.
 */
#include "show_window.hpp"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "model/graphemes.hpp"
#include "model/permission_request.hpp"
#include "platform/files.hpp"

namespace zivav::tv {
namespace {

using namespace std::chrono_literals;

// How long a message overlay stays before messageTimer_ clears it; a newer message restarts the
// count.
constexpr int kMessageMs = 4000;
constexpr int kPulseFrameMs = 125;  // 8 frames a second: smooth enough for a slow pulse
// One full pulse: scene maps it through a cosine, so brightness rises from 0 to 1 at 1.2 s and
// falls back to 0 at 2.4 s.
constexpr double kPulsePeriodSeconds = 2.4;
constexpr int kUnansweredMs = 120000;  // an open list, or a code on screen, left alone this long closes
// Enter answers a permission request only after it has been on screen this long.
constexpr auto kAnswerArming = std::chrono::milliseconds(1500);

// Diagnostics go to stderr with a program prefix, cut to 400 graphemes so a long name cannot flood
// the terminal.
void say(const std::string& line) {
    std::cerr << "zivav-tv: " << firstGraphemesForTerminal(line, 400) << std::endl;
}

}  // namespace

// A computer named on the command line: before pairing, only its address is known.
ShowWindow::Offer ShowWindow::hostOffer(const std::string& host, std::uint16_t port) {
    // For host "h" and port 8080 the offer shows "h port 8080" and its key is "h 8080"; hidden_
    // and the erase after pairing match on that key.
    return {QString::fromStdString(host) + " port " + QString::number(port), host, port,
            host + " " + std::to_string(port)};
}

// Without named hosts, every saved computer is followed and, unless pairing is off, the Browser
// reports what it finds. With named hosts, only those are followed or offered. The timers are
// wired after that, and the closing changed() draws the first state.
ShowWindow::ShowWindow(const ShowOptions& options, State state, std::string statePath)
    : options_(options), state_(std::move(state)), statePath_(std::move(statePath)) {
    setWindowTitle(QStringLiteral("Zivav Areri TV"));
    // Qt does not clear the background before painting, so paintScene must cover the whole clip
    // region.
    setAttribute(Qt::WA_OpaquePaintEvent);  // the board paints every pixel itself
    setFocusPolicy(Qt::StrongFocus);
    if (options_.hosts.empty()) {
        for (const Computer& c : state_.computers) follow(c);
        if (!options_.noPairing) {
            // The Browser's callback hands its results to discovered through a queued call, so
            // found_ and offers_ are touched only on the Qt thread.
            browser_ = std::make_unique<Browser>([this](std::vector<Found> found, std::string error) {
                QMetaObject::invokeMethod(
                    this, [this, found = std::move(found), error] { discovered(found, error); }, Qt::QueuedConnection);
            });
        }
    } else {
        // Only the computers named: those paired are followed there, the others offered.
        for (const auto& [host, port] : options_.hosts) {
            // A saved computer matches only when both host and port are equal; the same host at
            // another port is offered as a new one.
            auto paired = std::find_if(state_.computers.begin(), state_.computers.end(),
                                       [&](const Computer& c) { return c.host == host && c.port == port; });
            if (paired != state_.computers.end()) {
                follow(*paired);
            } else if (!options_.noPairing) {
                offers_.push_back(hostOffer(host, port));
            }
        }
    }
    // The one-second tick reruns changed, so the clock, ages and the prompt's time left advance
    // even when no event arrives.
    connect(&tick_, &QTimer::timeout, this, &ShowWindow::changed);
    tick_.start(1000);
    connect(&pulse_, &QTimer::timeout, this, [this] {
        // Only the tiles that pulse are drawn again.
        const BoardLayout l = layoutBoard(board_, width(), height(), bannerShown());
        // The loop stops at the first tile that does not need you or is lost, so only the leading
        // run of such tiles is redrawn.
        for (int i = 0; i < l.shown; ++i) {
            const Tile& t = board_.tiles[static_cast<std::size_t>(i)];
            if (t.agent.state != AgentState::needsYou || t.lost) break;
            const Cell c = cellOf(l, i);
            update(QRect(c.x, c.y, c.width, c.height));
        }
    });
    chooser_.setSingleShot(true);
    chooser_.setInterval(kUnansweredMs);
    // The list closes after two minutes without a key; keyPressEvent restarts chooser_ on each key
    // while the list is open.
    connect(&chooser_, &QTimer::timeout, this, [this] {
        stopChoosing();
        changed();
    });
    pairingLimit_.setSingleShot(true);
    pairingLimit_.setInterval(kUnansweredMs);
    // The thread is not joined here because it may still be blocked; the run moves to abandoned_
    // and the destructor joins it. Its late report then fails the serial check in pairingEnded.
    connect(&pairingLimit_, &QTimer::timeout, this, [this] {
        if (!pairing_) return;
        say("pairing with " + pairing_->computer.toStdString() + ": no answer in 2 minutes; closed");
        const QString computer = pairing_->computer;
        pairing_->cancel->cancel();
        abandoned_.push_back(std::move(pairing_));
        showMessage("No answer from " + computer);
        changed();
    });
    messageTimer_.setSingleShot(true);
    connect(&messageTimer_, &QTimer::timeout, this, [this] {
        message_.clear();
        changed();
    });
    changed();
}

// The current pairing is cancelled before it is joined, so join does not wait out the whole
// pairing. Abandoned runs were cancelled when they were set aside.
ShowWindow::~ShowWindow() {
    if (pairing_) {
        pairing_->cancel->cancel();
        pairing_->thread.join();
    }
    for (auto& abandoned : abandoned_) abandoned->thread.join();
    // This runs in the body, before any member is destroyed, so no feed can queue an event once
    // the window starts to go.
    entries_.clear();  // each feed stops and joins its thread
}

// The view starts as connecting until the feed's first event. The feed's callback may run on the
// feed's thread, so it only queues feedEvent.
void ShowWindow::follow(Computer computer) {
    auto entry = std::make_unique<Entry>();
    entry->view = {computer.serverID, computer.serverName, LinkState::connecting, {}, {}, {}};
    entry->computer = computer;
    // With computers named on the command line, the address is not looked up again.
    Relocate relocate = options_.hosts.empty() ? Relocate(relocateByDiscovery) : Relocate();
    entry->feed = std::make_unique<Feed>(
        std::move(computer), state_.tvID, state_.tvName,
        [this](const FeedEvent& event) {
            QMetaObject::invokeMethod(
                this, [this, event] { feedEvent(event); }, Qt::QueuedConnection);
        },
        relocate, true);
    entries_.push_back(std::move(entry));
}

// Events are matched to entries by serverID. An event whose entry was erased meanwhile, for
// example after a refusal or a re-pairing, is dropped.
void ShowWindow::feedEvent(const FeedEvent& event) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e->computer.serverID == event.serverID; });
    if (it == entries_.end()) return;
    Entry& entry = **it;
    applyEvent(entry.view, event, currentTime());
    // Snapshots are not logged, since they arrive continually; other kinds of event are.
    if (event.kind != FeedEvent::Kind::snapshot) say(entry.computer.serverName + ": " + describeEvent(event));
    if (event.kind == FeedEvent::Kind::live &&
        (event.host != entry.computer.host || event.port != entry.computer.port)) {
        // Found at a new address: remember it for the next start.
        entry.computer.host = event.host;
        entry.computer.port = event.port;
        state_.remember(entry.computer);
        // A failed save is only logged; the new address is still used for the rest of this run.
        if (!saveState(statePath_, state_)) say("cannot save " + statePath_);
    }
    if (event.kind == FeedEvent::Kind::refused &&
        (event.reason == Refusal::unpaired || event.reason == Refusal::badProof)) {
        // The computer forgot this TV: its secret is worth nothing now, so
        // the computer goes back among those to pair with.
        const Computer forgotten = entry.computer;
        // The computer leaves both the saved state and the file, so the next start does not follow
        // it.
        std::erase_if(state_.computers, [&](const Computer& c) { return c.serverID == forgotten.serverID; });
        if (!saveState(statePath_, state_)) say("cannot save " + statePath_);
        // `it` is still valid here because nothing was added to entries_ since the find. Erasing
        // it destroys the Feed.
        entries_.erase(it);  // its feed has ended
        if (options_.hosts.empty()) {
            // offerFound rebuilds the offers from found_. The computer is no longer in state_, so
            // it is offered again if discovery saw it.
            offerFound();
        } else if (!options_.noPairing) {
            offers_.push_back(hostOffer(forgotten.host, forgotten.port));
        }
    }
    changed();
}

void ShowWindow::discovered(std::vector<Found> found, const std::string& error) {
    // An error is logged only when discovery goes from working to failing, so a lasting failure is
    // not repeated on every report.
    if (!error.empty() && !discoveryFailed_) say(error);
    discoveryFailed_ = !error.empty();
    found_ = std::move(found);
    offerFound();
}

void ShowWindow::offerFound() {
    std::vector<Offer> offers;
    for (const Found& f : found_) {
        // Found computers without a serverID, and those already paired, are never offered; with
        // pairing off the list ends up empty.
        if (options_.noPairing || f.serverID.empty() || state_.find(f.serverID) != nullptr) continue;
        // The name falls back to the host when discovery gave none, and the key is the serverID.
        offers.push_back({QString::fromStdString(f.name.empty() ? f.host : f.name), f.host, f.port, f.serverID});
    }
    offers_ = std::move(offers);
    changed();
}

// The banner yields to a pairing code, a message and the open list, and needs at least one offer
// not hidden with Escape.
bool ShowWindow::bannerShown() const {
    return !pairing_ && message_.isEmpty() && !choosing_ && !visibleOffers().empty();
}

void ShowWindow::stopChoosing() {
    choosing_ = false;
    chooser_.stop();
}

// The pointers point into offers_ and are used only within the calling method, before offers_ can
// change.
std::vector<const ShowWindow::Offer*> ShowWindow::visibleOffers() const {
    std::vector<const Offer*> visible;
    for (const Offer& o : offers_) {
        if (!hidden_.contains(o.key)) visible.push_back(&o);
    }
    return visible;
}

void ShowWindow::startPairing(const Offer& offer) {
    pairing_ = std::make_unique<PairingRun>();
    // Each run gets the next serial from pairings_, so a report carrying an older serial is
    // recognised as stale.
    const int serial = pairing_->serial = ++pairings_;
    pairing_->offer = offer;
    pairing_->computer = offer.name;
    pairing_->cancel = std::make_shared<Cancel>();
    stopChoosing();
    pairingLimit_.start();
    say("pairing with " + offer.name.toStdString());
    pairing_->thread =
        std::thread([this, offer, serial, cancel = pairing_->cancel, tvID = state_.tvID, tvName = state_.tvName] {
            auto report = [this, serial](std::variant<tv::Pairing, LinkError> result) {
                QMetaObject::invokeMethod(
                    this, [this, serial, result] { pairingEnded(serial, result); }, Qt::QueuedConnection);
            };
            // Opening waits at most five seconds; a failure is reported like any other pairing
            // error.
            auto opened = Connection::open(offer.host, offer.port, 5s);
            if (auto* error = std::get_if<LinkError>(&opened)) return report(*error);
            Connection& connection = std::get<Connection>(opened);
            // When attach returns false, the thread ends without reporting, and pairing_ stays
            // until the limit or Escape closes it.
            if (!cancel->attach(connection.descriptor())) return;
            auto result = pair(
                connection, tvID, tvName,
                [this, serial](const std::string& code, const std::string& serverName) {
                    const QString name = QString::fromStdString(serverName), digits = QString::fromStdString(code);
                    QMetaObject::invokeMethod(
                        this,
                        [this, serial, name, digits] {
                            if (!pairing_ || pairing_->serial != serial) return;
                            pairing_->computer = name;
                            pairing_->code = digits;
                            changed();
                        },
                        Qt::QueuedConnection);
                },
                10min);
            cancel->detach();
            // A run cancelled before this point sends no report; one cancelled after it is
            // filtered by the serial check.
            if (!cancel->cancelled()) report(result);
        });
    changed();
}

void ShowWindow::pairingEnded(int serial, const std::variant<tv::Pairing, LinkError>& result) {
    if (!pairing_ || pairing_->serial != serial) return;  // cancelled meanwhile
    pairingLimit_.stop();
    // The report is the thread's last step, so this join returns promptly.
    pairing_->thread.join();
    // The run is moved out first, so pairing_ is empty before any message or follow below looks at
    // it.
    const PairingRun ended = std::move(*pairing_);
    pairing_.reset();
    const auto* paired = std::get_if<tv::Pairing>(&result);
    const Computer computer =
        paired ? Computer{paired->serverID, paired->serverName, paired->secret, ended.offer.host, ended.offer.port}
               : Computer{};
    // claimedBy returns a saved computer with the same serverID but another name, host or port.
    // That pairing is kept, and the new secret is thrown away.
    if (const Computer* known = paired ? state_.claimedBy(computer) : nullptr) {
        // A board has no one to ask: the pairing it has stays.
        say(computer.serverName + " has the id of the paired " + known->serverName +
            "; the pairing with it stays (zivav-tv pair --replace replaces it)");
        showMessage("Couldn't pair with " + ended.computer + ": it claims to be " +
                    QString::fromStdString(known->serverName));
    } else if (paired) {
        state_.remember(computer);
        if (!saveState(statePath_, state_)) say("paired, but cannot save " + statePath_);
        say("paired with " + paired->serverName);
        // Any old entry with the same serverID is erased before following, so one id never has two
        // feeds.
        std::erase_if(offers_, [&](const Offer& o) { return o.key == ended.offer.key; });
        std::erase_if(entries_, [&](const auto& e) { return e->computer.serverID == computer.serverID; });
        follow(computer);
    } else {
        const LinkError& error = std::get<LinkError>(result);
        say("pairing with " + ended.computer.toStdString() + " ended: " + describe(error));
        // A refusal reads as "Not allowed"; any other link error reads as "Couldn't pair".
        showMessage(error.kind == LinkError::Kind::refused ? "Not allowed on " + ended.computer
                                                           : "Couldn't pair with " + ended.computer);
    }
    changed();
}

// A new message replaces the one on screen and lasts four seconds from now.
void ShowWindow::showMessage(const QString& message) {
    message_ = message;
    messageTimer_.start(kMessageMs);
}

void ShowWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // While a request is on screen, it takes every key except Q, so the banner and the list cannot
    // react underneath it.
    if (permissionShown() && key != Qt::Key_Q) {
        // Enter counts only 1.5 s after the request first appeared; an early Enter falls through
        // and only redraws.
        const bool armed = std::chrono::steady_clock::now() - asking_->shownAt >= kAnswerArming;
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            allowChosen_ = !allowChosen_;
        } else if (key == Qt::Key_Escape || key == Qt::Key_Back) {
            // Put aside here; the computer still asks it.
            doneWith_.insert(asking_->request.id);
            followRequests();
        } else if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) && armed) {
            auto entry = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const auto& e) { return e->computer.serverID == asking_->serverID; });
            const PermissionRequest& r = asking_->request;
            // The answer carries the request's id and digest. It counts as sent only if the
            // computer's entry still exists and its feed accepts it.
            const bool sent = entry != entries_.end() && (*entry)->feed->answer({r.id, r.digest, allowChosen_});
            say(std::string(sent ? (allowChosen_ ? "allowed: " : "denied: ") : "could not answer: ") +
                visibleControls(r.command));
            // The request is put aside even when sending failed, so the prompt moves on to the
            // next one.
            doneWith_.insert(r.id);
            followRequests();
        }
        // The board is not merged again here; only the prompt and the status change.
        redrawChanges();
        writeStatus();
        return;
    }
    const auto visible = visibleOffers();
    // The list of offers opens only when asked for (Enter on the banner).
    const bool choosing = choosing_ && !pairing_ && message_.isEmpty() && !visible.empty();
    if (choosing) chooser_.start();  // a key keeps the list open
    if (key == Qt::Key_Q) {
        close();
    } else if (key == Qt::Key_Escape || key == Qt::Key_Back) {
        if (pairing_) {
            // Its thread ends soon (its connection is shut down), but may be
            // still connecting: it is not waited for here.
            say("pairing with " + pairing_->computer.toStdString() + " cancelled");
            pairingLimit_.stop();
            pairing_->cancel->cancel();
            // The run is only cancelled and parked; its thread is joined in the destructor.
            abandoned_.push_back(std::move(pairing_));
        } else if (!message_.isEmpty()) {
            message_.clear();
        } else if (choosing) {
            stopChoosing();  // back to the banner
        } else {
            // Only the offers visible now are hidden, so a computer discovered later under a new
            // key brings the banner back.
            for (const Offer* o : visible) hidden_.insert(o->key);  // the banner goes too
        }
    } else if (choosing && (key == Qt::Key_Up || key == Qt::Key_Left)) {
        selected_ = std::max(0, selected_ - 1);
    } else if (choosing && (key == Qt::Key_Down || key == Qt::Key_Right)) {
        // With three offers, selected_ stays within 0 to 2; Down at 2 stays at 2.
        selected_ = std::min(static_cast<int>(visible.size()) - 1, selected_ + 1);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) {
        if (choosing) {
            // selected_ may be stale after offers shrank; with two offers and selected_ at 4, the
            // clamp picks index 1.
            startPairing(
                *visible[static_cast<std::size_t>(std::clamp(selected_, 0, static_cast<int>(visible.size()) - 1))]);
        } else if (bannerShown()) {
            choosing_ = true;
            chooser_.start();
        } else if (!pairing_) {
            hidden_.clear();  // Enter on the board brings the banner back
        }
    } else {
        // Other keys go to QWidget and skip changed, so they cause no redraw.
        QWidget::keyPressEvent(event);
        return;
    }
    changed();
}

bool ShowWindow::permissionShown() const {
    // The prompt hides behind a pairing code, a message or an open list of offers.
    return asking_ && !pairing_ && message_.isEmpty() && !(choosing_ && !visibleOffers().empty());
}

// The first open request not put aside on a live computer wins, in entry order. Requests from
// computers whose link is not live still count as listed, so their ids stay in doneWith_.
void ShowWindow::followRequests() {
    std::optional<Asking> first;
    std::set<std::string> listed;
    for (const auto& entry : entries_) {
        if (!entry->view.snapshot) continue;
        for (const PermissionRequest& r : entry->view.snapshot->requests) {
            listed.insert(r.id);
            if (r.end != PermissionRequest::End::open || doneWith_.contains(r.id)) continue;
            if (!first && entry->view.link == LinkState::live) {
                first = Asking{entry->computer.serverID, r, std::chrono::steady_clock::now()};
            }
        }
    }
    // What no computer lists any more cannot come back (its id is never given again).
    std::erase_if(doneWith_, [&](const std::string& id) { return !listed.contains(id); });
    // The same request keeps its shownAt and the user's choice, so a fresh snapshot neither
    // re-arms it nor resets Allow to Deny.
    if (first && asking_ && asking_->request.id == first->request.id) return;  // still the one on screen
    allowChosen_ = false;                                                      // Deny first, for each request
    asking_ = std::move(first);
    // Drawn again when Enter starts to answer.
    if (asking_) QTimer::singleShot(kAnswerArming + std::chrono::milliseconds(50), this, [this] { redrawChanges(); });
}

// One Scene feeds painting, the redraw comparison and the status file, so all three agree on what
// is shown.
Scene ShowWindow::scene() const {
    Scene scene;
    scene.board = board_;
    scene.clock = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    // At 0.6 s into a cycle, t is 0.25 and the pulse is 0.5; at 1.2 s, t is 0.5 and the pulse is
    // 1.
    const double t = std::fmod(unixSeconds(currentTime()), kPulsePeriodSeconds) / kPulsePeriodSeconds;
    scene.pulse = 0.5 - 0.5 * std::cos(2 * M_PI * t);
    scene.searching = entries_.empty();
    const auto visible = visibleOffers();
    // An offer named like a paired computer is another computer: said in words,
    // not with a number that could be a tile's.
    std::vector<std::string> pairedNames;
    for (const auto& entry : entries_) pairedNames.push_back(entry->view.name);
    QStringList names;
    // Each offer's name is given with the paired computers' names, so offerName can tell an offer
    // apart from a tile with the same name.
    for (const Offer* o : visible) names << offerName(o->name, pairedNames);
    // Only one overlay shows at a time, in this priority: pairing code, message, open list. The
    // banner shows only when none of them does.
    if (pairing_ || !message_.isEmpty() || (choosing_ && !visible.empty())) {
        Overlay overlay;
        if (pairing_) {
            overlay.computer = pairing_->computer;
            overlay.code = pairing_->code;
        } else if (!message_.isEmpty()) {
            overlay.message = message_;
        } else {
            overlay.offers = names;
            overlay.selected = std::clamp(selected_, 0, static_cast<int>(visible.size()) - 1);
        }
        scene.overlay = overlay;
    } else if (!visible.empty()) {
        scene.banner = bannerText(names);
    }
    if (permissionShown()) {
        PermissionPrompt prompt;
        prompt.request = asking_->request;
        prompt.allowChosen = allowChosen_;
        prompt.armed = std::chrono::steady_clock::now() - asking_->shownAt >= kAnswerArming;
        for (const auto& entry : entries_) {
            if (entry->computer.serverID != asking_->serverID) continue;
            prompt.computer = QString::fromStdString(entry->computer.serverName);
            // The computer's clock says when: its time now, counted from its snapshot's.
            if (entry->view.snapshot) {
                // A snapshot generated at T on the computer and received 3 s ago on the TV gives T
                // plus 3 s there, so the two clocks need not agree.
                const TimePoint there = entry->view.snapshot->generatedAt + (currentTime() - entry->view.receivedAt);
                prompt.timeLeft = QString::fromStdString(timeLeftText(prompt.request, there));
            }
        }
        for (const auto& entry : entries_) {
            if (!entry->view.snapshot) continue;
            for (const PermissionRequest& r : entry->view.snapshot->requests) {
                // Counts every listed request, other than the one shown, whose id is not in
                // doneWith_.
                if (r.id != asking_->request.id && !doneWith_.contains(r.id)) ++prompt.more;
            }
        }
        scene.permission = std::move(prompt);
    }
    return scene;
}

void ShowWindow::changed() {
    // followRequests runs first, so the scene built below already has the current asking_.
    followRequests();
    std::vector<ComputerView> views;
    for (const auto& entry : entries_) views.push_back(entry->view);
    board_ = mergeBoard(views, currentTime(), &labels_);
    // Only the front tile decides whether the pulse timer runs.
    const bool calling =
        !board_.tiles.empty() && board_.tiles.front().agent.state == AgentState::needsYou && !board_.tiles.front().lost;
    if (calling && !pulse_.isActive()) pulse_.start(kPulseFrameMs);
    if (!calling) pulse_.stop();
    redrawChanges();
    if (!options_.statusPath.empty()) writeStatus();
}

// A snapshot a second from each computer would otherwise redraw the whole
// screen each time, though mostly an age or two changed.
void ShowWindow::redrawChanges() {
    // Each part of the screen becomes a string key. Comparing the keys with drawn_ decides which
    // rectangles Qt repaints.
    const Scene s = scene();
    const BoardLayout l = sceneLayout(s, size());
    Drawn now{size(), s.searching && board_.tiles.empty() ? "searching" : "", s.clock.toStdString(), {}};
    // Separator characters keep adjacent fields from running together, so two different scenes
    // cannot produce the same key.
    now.screen += '\x1d' + s.banner.toStdString();
    // Columns that change their widths move every line in them.
    for (int w : l.columnWidths) now.screen += '\x1c' + std::to_string(w);
    if (s.overlay) {
        const Overlay& o = *s.overlay;
        now.screen += (o.offers.join('\x1f') + '\x1e' + QString::number(o.selected) + '\x1e' + o.computer + '\x1e' +
                       o.code + '\x1e' + o.message)
                          .toStdString();
    }
    if (s.permission) {
        const PermissionPrompt& p = *s.permission;
        now.screen += '\x1a' + p.request.id + '\x1e' + (p.allowChosen ? "allow" : "deny") + (p.armed ? " armed" : "") +
                      '\x1e' + p.timeLeft.toStdString() + '\x1e' + std::to_string(p.more);
    }
    for (int n : s.board.counts) now.header += ' ' + std::to_string(n);
    now.header += " lost " + std::to_string(s.board.lost);
    for (const std::string& name : s.board.reconnecting) now.header += '\x1f' + name;
    for (int i = 0; i < l.shown; ++i)
        now.cells.push_back(tileKey(board_.tiles[static_cast<std::size_t>(i)], board_.showComputer));
    if (l.more > 0) now.cells.push_back("+" + std::to_string(l.more));

    // A change in size, in the screen-wide part or in the number of cells repaints everything, as
    // does a header change when no cells are shown. Otherwise only the header strip and the
    // changed cells are repainted.
    if (now.size != drawn_.size || now.screen != drawn_.screen || now.cells.size() != drawn_.cells.size() ||
        (now.cells.empty() && now.header != drawn_.header)) {
        update();
    } else {
        if (now.header != drawn_.header) update(QRect(0, 0, width(), l.header));
        for (std::size_t i = 0; i < now.cells.size(); ++i) {
            if (now.cells[i] == drawn_.cells[i]) continue;
            const Cell c = cellOf(l, static_cast<int>(i));
            update(QRect(c.x, c.y, c.width, c.height));
        }
    }
    drawn_ = std::move(now);
}

void ShowWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    // The bounding rectangle of the dirty region tells paintScene which part to draw; cache_ keeps
    // drawn tiles between paints.
    paintScene(painter, size(), scene(), event->region().boundingRect(), &cache_);
}

// Writes a JSON picture of the scene, the links, the layout and the visible offers, for the
// --status file.
void ShowWindow::writeStatus() const {
    const Scene s = scene();
    nlohmann::json computers = nlohmann::json::array(), tiles = nlohmann::json::array(),
                   offers = nlohmann::json::array();
    for (const auto& entry : entries_) {
        computers.push_back({{"serverID", entry->computer.serverID},
                             {"name", entry->computer.serverName},
                             {"link", rawValue(entry->view.link)}});
    }
    for (const Tile& t : s.board.tiles) {
        tiles.push_back({{"computer", t.computer},
                         {"project", t.agent.project},
                         {"state", rawValue(t.agent.state)},
                         {"lost", t.lost},
                         {"waitingFor", t.waitingFor},
                         {"source", rawValue(t.agent.source)}});
    }
    nlohmann::json j = {{"computers", computers}, {"tiles", tiles}, {"reconnecting", s.board.reconnecting}};
    if (s.overlay) {
        nlohmann::json listed = nlohmann::json::array();
        for (const QString& o : s.overlay->offers) listed.push_back(o.toStdString());
        j["overlay"] = {{"offers", listed},
                        {"selected", s.overlay->selected},
                        {"computer", s.overlay->computer.toStdString()},
                        {"code", s.overlay->code.toStdString()},
                        {"message", s.overlay->message.toStdString()}};
    }
    if (s.permission) {
        j["permission"] = {{"computer", s.permission->computer.toStdString()},
                           {"project", s.permission->request.project},
                           {"command", s.permission->request.command},
                           {"allowChosen", s.permission->allowChosen},
                           {"armed", s.permission->armed}};
    }
    const BoardLayout l = sceneLayout(s, size());
    j["layout"] = {{"condensed", l.condensed}, {"shown", l.shown}, {"more", l.more}, {"textPx", l.textPx}};
    if (!s.banner.isEmpty()) j["banner"] = s.banner.toStdString();
    for (const Offer* o : visibleOffers()) offers.push_back(o->name.toStdString());
    j["offers"] = offers;
    j["lost"] = s.board.lost;
    // Invalid UTF-8 in names is replaced rather than throwing, so a strange computer name cannot
    // stop the status from being written.
    writePrivateFileAtomically(options_.statusPath, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace zivav::tv
