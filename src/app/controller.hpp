// TavroController: the one object behind the tray application. Owns the core
// (scanner, tick, needs-you episodes, command), the TV server it is given and
// the approval panel's owner; rescans once a second and on file events, and
// holds, as Qt properties with change signals, everything the menu, the tray
// icon and the panel show. A signal fires only on a real change, except
// pairedTVsChanged, which fires on every assignment. Main thread only.
#pragma once

#include <QObject>
#include <QSettings>
#include <QSocketNotifier>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/notifier.hpp"
#include "app/prompt.hpp"
#include "model/permission_request.hpp"
#include "platform/login_item.hpp"
#include "scan/agent_folders.hpp"
#include "server/needs_you.hpp"
#include "server/pairing_types.hpp"
#include "tick/refresh.hpp"

namespace zivav {

class AgentCore;
class TavroServer;
struct ServerOptions;

// The options with work from the server's thread posted to Qt's main thread.
ServerOptions onQtMainThread(ServerOptions options);

// One agent in the menu's list: one that needs the user, or one at work.
struct AgentRow {
    std::string id;
    std::string project;
    bool needsYou = false;
    // "asks a question · 4 min · claude", "working: Bash · codex": the
    // notification's and the board's words.
    std::string words;
    bool operator==(const AgentRow&) const = default;
};

// The agents that need the user (how long, in whole minutes) and then those
// at work, each group in the snapshot's order.
std::vector<AgentRow> agentRows(const TavroSnapshot& snapshot, TimePoint now);

struct ControllerOptions {
    // Made with onQtMainThread's options; started by start(), not before.
    std::unique_ptr<TavroServer> server;
    Logger log = zivav::log;
    std::unique_ptr<QSettings> settings;      // null: the user's preferences
    std::unique_ptr<LoginItem> loginItem;     // null: this system's, for this program with loginArguments
    std::vector<std::string> loginArguments;  // what a start at login passes on (--port)
    std::function<TimePoint()> clock = currentTime;
    // --on-needs-you: replaces the preference "needsYouCommand" when given.
    std::optional<std::string> onNeedsYou;
    bool startTimer = true;               // tests call refresh() themselves
    int tickMilliseconds = 1000;          // tests stretch it to see file events alone at work
    std::size_t maxWatches = SIZE_MAX;    // tests run out of file watches early
    std::optional<AgentFolders> folders;  // null: as the environment says
    // The program whose `focus` command goes to an agent; empty: this one.
    QString focusProgram;
};

class TavroController : public QObject {
    Q_OBJECT
    Q_PROPERTY(zivav::StateCounts counts READ counts NOTIFY countsChanged)
    Q_PROPERTY(std::vector<zivav::PairingRequest> requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(std::vector<zivav::LiveTV> liveTVs READ liveTVs NOTIFY liveTVsChanged)
    Q_PROPERTY(std::vector<zivav::PairedTV> pairedTVs READ pairedTVs NOTIFY pairedTVsChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
    Q_PROPERTY(bool includeOpenAppSessions READ includeOpenAppSessions WRITE setIncludeOpenAppSessions NOTIFY
                   includeOpenAppSessionsChanged)
    Q_PROPERTY(qint64 loginTick READ loginTick NOTIFY loginTickChanged)
    Q_PROPERTY(std::vector<zivav::NeedsYouAgent> needing READ needing NOTIFY needingChanged)
    Q_PROPERTY(std::vector<zivav::AgentRow> rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString focusNote READ focusNote NOTIFY focusNoteChanged)
    Q_PROPERTY(bool notifyNeedsYou READ notifyNeedsYou WRITE setNotifyNeedsYou NOTIFY notifyNeedsYouChanged)
    Q_PROPERTY(std::vector<zivav::PermissionRequest> permissions READ permissions NOTIFY permissionsChanged)

  public:
    // Reads the preferences and registers the login item on the first run;
    // nothing listens yet.
    explicit TavroController(ControllerOptions options);
    ~TavroController() override;

    const StateCounts& counts() const { return counts_; }
    const std::vector<PairingRequest>& requests() const { return requests_; }
    const std::vector<LiveTV>& liveTVs() const { return liveTVs_; }
    const std::vector<PairedTV>& pairedTVs() const { return pairedTVs_; }
    const QString& problem() const { return problem_; }  // empty: none
    bool includeOpenAppSessions() const { return includeOpenAppSessions_; }
    qint64 loginTick() const { return loginTick_; }
    // The agents that need the user now, in the snapshot's order.
    const std::vector<NeedsYouAgent>& needing() const { return needing_; }
    // The agents that need the user, then those at work.
    const std::vector<AgentRow>& rows() const { return rows_; }
    // Why the last try to go to an agent stopped short; empty once one succeeds.
    const QString& focusNote() const { return focusNote_; }
    // Brings the agent's terminal to the front (the focus command, run aside:
    // tmux and the window manager are never waited for here).
    void goTo(const std::string& agentId);
    bool notifyNeedsYou() const { return notifyNeedsYou_; }
    void setNotifyNeedsYou(bool notify);
    DesktopNotifier& notifier() { return notifier_; }

    void setIncludeOpenAppSessions(bool include);
    void setLogin(bool enabled);
    void forget(const PairedTV& tv);
    // Lets the TV answer the agents' permission requests, or not.
    void setTVAnswers(const PairedTV& tv, bool answers);
    bool isLive(const PairedTV& tv) const;
    bool loginEnabled() const { return loginItem_->enabled(); }

    // Starts the server (a failure is a problem line) and, unless the options
    // said not to, the one-second timer and the file events.
    void start();
    // Scans on a worker thread, never on the one that draws: the result
    // reaches the properties through the event loop, and refreshed() fires.
    // Asked for while a scan runs, another follows it; until then the
    // properties show the last scan's.
    void refresh();
    void handleChange(std::vector<PairingRequest> requests, std::vector<LiveTV> liveTVs);

    // The user's answer to a pairing request.
    void answer(const std::string& requestID, bool allow);
    // The agents' permission requests the hooks handed over: open, and lately ended.
    const std::vector<PermissionRequest>& permissions() const { return permissions_; }
    // The user's answer to one of them, given `from` ("in the menu", "from a notification").
    void answerPermission(const std::string& requestID, bool allow, const std::string& from);
    // Why this copy holds no pairings (another copy serves them), if it does not.
    std::optional<std::string> pairingsServedElsewhere() const;
    TavroServer& server() { return *server_; }
    PairingPrompt& prompt() { return prompt_; }

  signals:
    void countsChanged();
    void requestsChanged();
    void liveTVsChanged();
    void pairedTVsChanged();
    void problemChanged();
    void includeOpenAppSessionsChanged();
    void loginTickChanged();
    void needingChanged();
    void notifyNeedsYouChanged();
    void rowsChanged();
    void focusNoteChanged();
    void permissionsChanged();
    void refreshed();  // a scan's result was taken

  private:
    void reloadPairedTVs();
    // Writes the preferences; false (and the problem line says so) when they cannot be.
    bool saveSettings();
    void updateProblem();
    void followNeedsYou(const NeedsYouChange& change, const TavroSnapshot& snapshot, TimePoint now);
    // Back on the main thread with what the worker scanned.
    void takeScan(TavroSnapshot snapshot, TimePoint now, bool forEvent);
    // The tick and file events ask for a refresh through here: it runs when
    // the pace allows, at once or on `paced_`.
    void refreshBy(RefreshPace::Clock::time_point due);
    // Follows the scanner's file-event descriptor, which a scan can replace.
    void watchFileEvents();

    StateCounts counts_;
    std::vector<PairingRequest> requests_;
    std::vector<LiveTV> liveTVs_;
    std::vector<PairedTV> pairedTVs_;
    QString problem_;         // the lines below that are not empty
    QString serverProblem_;   // it does not listen
    QString pairingProblem_;  // the pairing file
    QString settingsProblem_;
    QString scanProblem_;
    bool includeOpenAppSessions_ = true;
    qint64 loginTick_ = 0;
    std::vector<NeedsYouAgent> needing_;
    std::vector<AgentRow> rows_;
    std::vector<PermissionRequest> permissions_;
    QString focusNote_;
    QString focusProgram_;
    bool notifyNeedsYou_ = true;

    std::function<TimePoint()> clock_;
    Logger log_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<TavroServer> server_;
    std::unique_ptr<AgentCore> core_;
    bool startTimer_ = true;
    int tickMilliseconds_ = 1000;
    QTimer timer_;
    QTimer paced_;  // a refresh held back by the pace
    RefreshPace pace_;
    std::unique_ptr<QSocketNotifier> fileEvents_;
    bool followFileEvents_ = false;
    bool eventWaiting_ = false;  // a file event asked for the next refresh
    bool scanning_ = false;      // the worker is scanning
    bool scanAgain_ = false;     // a refresh was asked for meanwhile
    PairingPrompt prompt_;
    DesktopNotifier notifier_;
    QThreadPool worker_;  // one scan at a time; last, so it is stopped first
};

// A Boolean preference as stored ("includeOpenAppSessions", "notifyNeedsYou"):
// a Boolean (QSettings keeps one as the text "true" or "false" in its files)
// is taken as it is; anything else, or nothing, reads as true.
bool booleanPreference(const QVariant& stored);
inline bool includeOpenAppSessionsPreference(const QVariant& stored) {
    return booleanPreference(stored);
}

}  // namespace zivav
