/*
 * Runs the tray application's controller: it wires the agent core, the preferences, the login item
 * and the given TV server together, and keeps the Qt properties the menu, icon and panel read. The
 * tick timer and file events ask for a refresh through refreshBy, which runs refresh at once or on
 * the single-shot paced_ timer. refresh scans on a one-thread pool and posts the snapshot back to
 * takeScan on the main thread, which assigns rows and counts and rewatches the file-event
 * descriptor. Server callbacks land in handleChange and the permissions handler. The constructor
 * reads state but nothing listens until start(); the destructor waits for any scan in flight.
 */
#include "app/controller.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <algorithm>
#include <set>
#include <utility>

#include "server/server.hpp"
#include "tick/agent_core.hpp"

namespace zivav {
namespace {

// Assigns `value` to `field` and announces it, only when they differ.
template <typename T, typename Signal>
void assign(TavroController* owner, T& field, T value, Signal signal) {
    // T needs operator==; the value is moved in only after the comparison, so an equal value
    // leaves the field and the signal untouched.
    if (field == value) return;
    field = std::move(value);
    emit(owner->*signal)();
}

// "4 min", "2 h 5 min", "under a minute".
std::string howLong(TimePoint since, TimePoint now) {
    // Integer division truncates: 119 s gives 1 and "1 min"; 3725 s gives 62 minutes, so "1 h 2
    // min".
    const auto minutes = static_cast<long long>(secondsBetween(since, now) / 60);
    if (minutes < 1) return "under a minute";
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

// Two passes over the snapshot, needs-you first, then working; agents in any other state get no
// row.
std::vector<AgentRow> agentRows(const TavroSnapshot& snapshot, TimePoint now) {
    std::vector<AgentRow> rows;
    for (const AgentState state : {AgentState::needsYou, AgentState::working}) {
        for (const AgentSnapshot& agent : snapshot.agents) {
            if (agent.state != state) continue;
            const std::string source(rawValue(agent.source));
            // A needs-you row reads "reason · how long since last activity"; a working row reads
            // "working", plus ": tool" when a current tool is known. The source name is appended
            // to both.
            std::string words = state == AgentState::needsYou
                                    ? needsYouReason(agent, now) + " \u00b7 " + howLong(agent.lastActivity, now)
                                    : "working" + (agent.currentTool ? ": " + *agent.currentTool : std::string());
            rows.push_back({agent.id, agent.project, state == AgentState::needsYou, words + " \u00b7 " + source});
        }
    }
    return rows;
}

// Only a stored Bool false or the exact text "false" turns a preference off; "FALSE", 0, "" and a
// missing value all read as true.
bool booleanPreference(const QVariant& stored) {
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    // INI files keep a Boolean as the text "true" or "false".
    return !(stored.typeId() == QMetaType::QString && stored.toString() == "false");
}

ServerOptions onQtMainThread(ServerOptions options) {
    // The application object lives as long as the process: a safe context for
    // work posted from the server's thread.
    options.runOnMain = [](std::function<void()> work) {
        // Queued on the application object, so the work runs in the main thread's event loop
        // whichever thread posts it; a QCoreApplication must exist.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
    return options;
}

TavroController::TavroController(ControllerOptions options)
    : clock_(std::move(options.clock)),
      log_(std::move(options.log)),
      settings_(options.settings ? std::move(options.settings)
                                 : std::make_unique<QSettings>("zivav-areri", "zivav-areri")),
      loginItem_(options.loginItem ? std::move(options.loginItem)
                                   : makeSystemLoginItem(QCoreApplication::applicationFilePath().toStdString(),
                                                         options.loginArguments)),
      server_(std::move(options.server)),
      startTimer_(options.startTimer),
      tickMilliseconds_(options.tickMilliseconds),
      notifier_(log_) {
    // An empty focus program falls back to this executable.
    focusProgram_ = options.focusProgram.isEmpty() ? QCoreApplication::applicationFilePath() : options.focusProgram;
    // One thread, so two scans never run at once.
    worker_.setMaxThreadCount(1);
    // Written before the core is built, so the core options below read the new command back from
    // the preferences.
    if (options.onNeedsYou) {
        settings_->setValue("needsYouCommand", QString::fromStdString(*options.onNeedsYou));
        saveSettings();
    }
    CoreOptions core{options.folders ? std::move(*options.folders) : AgentFolders::fromEnvironment(), Discovery::events,
                     options.maxWatches, settings_->value("needsYouCommand").toString().toStdString(), log_};
    // Every snapshot the core publishes goes straight to the server.
    core_ = std::make_unique<AgentCore>(std::move(core),
                                        [this](const TavroSnapshot& snapshot) { server_->publish(snapshot); });
    core_->setListener([this](const NeedsYouChange& change, const TavroSnapshot& snapshot, TimePoint now) {
        followNeedsYou(change, snapshot, now);
    });
    // Read but never written back here; only setIncludeOpenAppSessions writes the key.
    includeOpenAppSessions_ = booleanPreference(settings_->value("includeOpenAppSessions"));
    core_->scanner().setIncludeOpenAppSessions(includeOpenAppSessions_);
    notifyNeedsYou_ = booleanPreference(settings_->value("notifyNeedsYou"));

    pairedTVs_ = server_->store().tvs();
    // The pairing file is read with the server made: a problem there shows before it listens.
    pairingProblem_ = QString::fromStdString(server_->store().problem());
    // Called now so the pairing file's problem shows before start() is ever called.
    updateProblem();

    if (!settings_->value("didSetUpLogin", false).toBool()) {
        // Once in the program's life, whatever the outcome: a failure is not
        // retried. Only once that is remembered, or it would be at every launch.
        settings_->setValue("didSetUpLogin", true);
        // Registered only when the flag was saved; otherwise each launch would register again. The
        // registration's own error is dropped.
        if (saveSettings()) (void)loginItem_->registerItem();
    }

    // The QPointer makes a report that arrives after the controller is gone do nothing.
    server_->setOnChange(
        [self = QPointer<TavroController>(this)](std::vector<PairingRequest> requests, std::vector<LiveTV> live) {
            if (self) self->handleChange(std::move(requests), std::move(live));
        });
    server_->setOnPermissions([self = QPointer<TavroController>(this)](std::vector<PermissionRequest> requests) {
        if (!self) return;
        // The notification is shown on every report while enabled, even one equal to the last; the
        // property and its signal follow only a real change.
        if (self->notifyNeedsYou_) self->notifier_.showPermissions(requests);
        assign(self.data(), self->permissions_, std::move(requests), &TavroController::permissionsChanged);
    });
}

void TavroController::start() {
    // Every problem shows: a port taken and a damaged pairing file are two lines.
    if (auto error = server_->start()) {
        serverProblem_ = QString::fromStdString(*error);
        log_(*error);
    }
    // The pairing file is read again after the server starts, and the problem lines are rebuilt.
    pairingProblem_ = QString::fromStdString(server_->store().problem());
    updateProblem();

    if (startTimer_) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(tickMilliseconds_);
        // A tick does not scan at once: it asks for the time the pace plans.
        connect(&timer_, &QTimer::timeout, this, [this] { refreshBy(pace_.planned(RefreshPace::Clock::now())); });
        timer_.start();
        paced_.setSingleShot(true);
        paced_.setTimerType(Qt::PreciseTimer);
        connect(&paced_, &QTimer::timeout, this, &TavroController::refresh);
        // Set only here, so without startTimer the file-event descriptor is never watched.
        followFileEvents_ = true;
        // The first refresh as soon as the event loop is free, not a second later.
        QMetaObject::invokeMethod(this, &TavroController::refresh, Qt::QueuedConnection);
    }
}

TavroController::~TavroController() {
    // The explicit wait runs before any member is destroyed, so a scan still using core_ finishes
    // first.
    worker_.waitForDone();  // a scan in flight uses the core
}

void TavroController::refresh() {
    // A pending paced refresh is covered by this one.
    paced_.stop();
    if (scanning_) {
        // Requests made during a scan collapse into one flag: three calls in a row give two scans,
        // not three.
        scanAgain_ = true;
        return;
    }
    scanning_ = true;
    // The scan may replace the descriptor: it is watched again once the scan is back.
    if (fileEvents_) fileEvents_->setEnabled(false);
    const TimePoint now = clock_();
    // The event flag is cleared, so it belongs to this scan only.
    const bool forEvent = std::exchange(eventWaiting_, false);
    worker_.start([this, now, forEvent] {
        QMetaObject::invokeMethod(
            this,
            [this, snapshot = core_->scan(now), now, forEvent]() mutable {
                takeScan(std::move(snapshot), now, forEvent);
            },
            Qt::QueuedConnection);
    });
}

void TavroController::takeScan(TavroSnapshot snapshot, TimePoint now, bool forEvent) {
    scanning_ = false;
    // Rows are built before core_->take consumes the snapshot; swapping these two lines would hand
    // agentRows a moved-from snapshot.
    assign(this, rows_, agentRows(snapshot, now), &TavroController::rowsChanged);
    assign(this, counts_, core_->take(std::move(snapshot), now, forEvent), &TavroController::countsChanged);
    QString scan = QString::fromStdString(core_->scanner().problem());
    // The scanner's problem is shown with its first letter upper-cased.
    if (!scan.isEmpty()) scan[0] = scan[0].toUpper();
    if (scan != scanProblem_) {
        scanProblem_ = std::move(scan);
        updateProblem();
    }
    pace_.ran(RefreshPace::Clock::now(), core_->published());
    watchFileEvents();
    emit refreshed();
    // The follow-up scan waits for the pace instead of running at once.
    if (std::exchange(scanAgain_, false)) refreshBy(pace_.planned(RefreshPace::Clock::now()));
}

void TavroController::refreshBy(RefreshPace::Clock::time_point due) {
    // Rounded up, so a 0.3 ms wait becomes 1 ms rather than firing early as 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - RefreshPace::Clock::now());
    if (wait.count() <= 0) return refresh();
    // An earlier due time wins: with 800 ms left, a 200 ms wait restarts the timer at 200; a 900
    // ms wait leaves it alone.
    if (!paced_.isActive() || paced_.remainingTime() > wait.count()) paced_.start(static_cast<int>(wait.count()));
}

void TavroController::watchFileEvents() {
    if (!followFileEvents_) return;
    const int fd = core_->scanner().eventDescriptor();
    // No descriptor: the notifier is dropped until a later scan offers one.
    if (fd < 0) {
        fileEvents_.reset();
        return;
    }
    // A replaced descriptor gets a new notifier, and the old one is destroyed by the assignment.
    if (!fileEvents_ || fileEvents_->socket() != fd) {
        fileEvents_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // Only the scan reads the events: until it has, the descriptor stays
        // readable, so the notifier rests until the refresh it asked for.
        connect(fileEvents_.get(), &QSocketNotifier::activated, this, [this] {
            fileEvents_->setEnabled(false);
            eventWaiting_ = true;
            refreshBy(pace_.afterEvent(RefreshPace::Clock::now()));
        });
    }
    // Enabled again after every scan; refresh() turned it off while the scan ran.
    fileEvents_->setEnabled(true);
}

void TavroController::handleChange(std::vector<PairingRequest> requests, std::vector<LiveTV> liveTVs) {
    // The known ids come from the previous list, before requests_ is overwritten.
    std::set<std::string> knownIDs;
    for (const auto& request : requests_) knownIDs.insert(request.id);
    // With {a, b} before, {b} is nothing new, so a panel the user closed stays closed; {c} is new
    // and shows it.
    const bool somethingNew = std::any_of(requests.begin(), requests.end(),
                                          [&](const PairingRequest& r) { return !knownIDs.contains(r.id); });
    const bool none = requests.empty();

    assign(this, requests_, std::move(requests), &TavroController::requestsChanged);
    assign(this, liveTVs_, std::move(liveTVs), &TavroController::liveTVsChanged);
    // Reloaded on every report, so pairedTVsChanged fires each time.
    reloadPairedTVs();

    if (none) {
        prompt_.hide();
    } else if (somethingNew) {
        // Same ids only: a panel the user closed stays closed.
        prompt_.show(*this);
    }
}

void TavroController::setIncludeOpenAppSessions(bool include) {
    // The preference is saved and the scanner is told on every call; the signal fires only on a
    // change.
    assign(this, includeOpenAppSessions_, include, &TavroController::includeOpenAppSessionsChanged);
    settings_->setValue("includeOpenAppSessions", include);
    saveSettings();
    core_->scanner().setIncludeOpenAppSessions(include);
}

void TavroController::followNeedsYou(const NeedsYouChange& change, const TavroSnapshot& snapshot, TimePoint now) {
    // Notifications follow the change only while enabled; needing_ is rebuilt from the whole
    // snapshot each time.
    if (notifyNeedsYou_) notifier_.apply(change);
    std::vector<NeedsYouAgent> needing;
    for (const AgentSnapshot& agent : snapshot.agents) {
        if (agent.state == AgentState::needsYou) needing.push_back(needsYouAgent(agent, now));
    }
    assign(this, needing_, std::move(needing), &TavroController::needingChanged);
}

void TavroController::goTo(const std::string& agentId) {
    // Parented to this and deleted later once finished or failed to start; no wait blocks the main
    // thread.
    auto* focus = new QProcess(this);
    focus->setProcessChannelMode(QProcess::MergedChannels);
    connect(focus, &QProcess::finished, this, [this, focus](int code, QProcess::ExitStatus status) {
        focus->deleteLater();
        // Only the first line of the merged output is kept, logged and shown as the note.
        const QString line = QString::fromUtf8(focus->readAll()).trimmed().section('\n', 0, 0);
        log_("going to an agent: " + line.toStdString());
        const bool reached = status == QProcess::NormalExit && code == 0;
        // A normal exit with code 0 clears the note; any other ending keeps that line.
        assign(this, focusNote_, reached ? QString() : line, &TavroController::focusNoteChanged);
    });
    connect(focus, &QProcess::errorOccurred, this, [this, focus](QProcess::ProcessError error) {
        // Qt emits no finished() for a process that never started, so that case is cleaned up
        // here; crashes end in finished().
        if (error != QProcess::FailedToStart) return;
        focus->deleteLater();
        assign(this, focusNote_, "Couldn't start " + focusProgram_ + " to go to the agent",
               &TavroController::focusNoteChanged);
    });
    focus->start(focusProgram_, {QStringLiteral("focus"), QString::fromStdString(agentId)});
}

void TavroController::setNotifyNeedsYou(bool notify) {
    assign(this, notifyNeedsYou_, notify, &TavroController::notifyNeedsYouChanged);
    settings_->setValue("notifyNeedsYou", notify);
    saveSettings();
    // Turning notifications off also closes the ones already shown.
    if (!notify) notifier_.closeAll();
}

bool TavroController::saveSettings() {
    settings_->sync();
    if (settings_->status() == QSettings::NoError) return true;
    // The problem is set and logged on the first failure only; later failures still return false.
    if (settingsProblem_.isEmpty()) {
        settingsProblem_ =
            "Couldn't save your preferences in " + settings_->fileName() + ": they last until Zivav Areri quits";
        log_(settingsProblem_.toStdString());
        updateProblem();
    }
    return false;
}

void TavroController::updateProblem() {
    QStringList lines;
    // Fixed order of the lines: server, pairing, preferences, scan; empty ones are skipped. A
    // taken port and a bad pairing file make two lines.
    for (const QString* line : {&serverProblem_, &pairingProblem_, &settingsProblem_, &scanProblem_}) {
        if (!line->isEmpty()) lines << *line;
    }
    assign(this, problem_, lines.join('\n'), &TavroController::problemChanged);
}

void TavroController::setLogin(bool enabled) {
    auto error = enabled ? loginItem_->registerItem() : loginItem_->unregisterItem();
    if (error) log_("login item: " + *error);
    // The tick advances on success and failure alike, so watchers hear of each attempt.
    ++loginTick_;
    emit loginTickChanged();
}

void TavroController::answer(const std::string& requestID, bool allow) {
    server_->answer(requestID, allow);
}

void TavroController::answerPermission(const std::string& requestID, bool allow, const std::string& from) {
    // The stored request supplies the digest; an id not among permissions_ sends nothing.
    for (const PermissionRequest& request : permissions_) {
        if (request.id == requestID) server_->answerPermission(request.id, request.digest, {allow, {}, from});
    }
}

std::optional<std::string> TavroController::pairingsServedElsewhere() const {
    return server_->store().refusal();
}

void TavroController::setTVAnswers(const PairedTV& tv, bool answers) {
    server_->setTVAnswers(tv.id, answers);
    log_("answers from " + tv.name + (answers ? " turned on" : " turned off") + " (in the menu)");
    reloadPairedTVs();
}

void TavroController::forget(const PairedTV& tv) {
    server_->forget(tv.id);
    reloadPairedTVs();
}

bool TavroController::isLive(const PairedTV& tv) const {
    // Matched by id against the TVs the server last reported live.
    return std::any_of(liveTVs_.begin(), liveTVs_.end(), [&](const LiveTV& live) { return live.id == tv.id; });
}

void TavroController::reloadPairedTVs() {
    pairedTVs_ = server_->store().tvs();
    emit pairedTVsChanged();  // on every assignment, changed or not
}

}  // namespace zivav
