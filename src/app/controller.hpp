// TavroController: the one object behind the tray application. Owns the
// scanner, the TV server and the approval panel's owner; rescans once a second
// and holds, as Qt properties with change signals, everything the menu, the
// tray icon and the panel show. A signal fires only on a real change, except
// pairedTVsChanged, which fires on every assignment. Main thread only.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/prompt.hpp"
#include "platform/login_item.hpp"
#include "scan/scanner.hpp"
#include "server/refresh.hpp"
#include "server/server.hpp"

namespace zivav {

struct ControllerOptions {
    ServerOptions server;  // runOnMain is set by the controller
    std::unique_ptr<QSettings> settings;  // null: the user's preferences
    std::unique_ptr<LoginItem> loginItem;  // null: this system's, for this program
    std::function<TimePoint()> clock = currentTime;
    bool startTimer = true;  // tests call refresh() themselves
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

public:
    // Runs the whole start-up: preferences, first-run login item, server start, timer.
    explicit TavroController(ControllerOptions options = {});
    ~TavroController() override;

    const StateCounts& counts() const { return counts_; }
    const std::vector<PairingRequest>& requests() const { return requests_; }
    const std::vector<LiveTV>& liveTVs() const { return liveTVs_; }
    const std::vector<PairedTV>& pairedTVs() const { return pairedTVs_; }
    const QString& problem() const { return problem_; }  // empty: none
    bool includeOpenAppSessions() const { return includeOpenAppSessions_; }
    qint64 loginTick() const { return loginTick_; }

    void setIncludeOpenAppSessions(bool include);
    void setLogin(bool enabled);
    void forget(const PairedTV& tv);
    bool isLive(const PairedTV& tv) const;
    bool loginEnabled() const { return loginItem_->enabled(); }

    void refresh();
    void handleChange(std::vector<PairingRequest> requests, std::vector<LiveTV> liveTVs);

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

private:
    void reloadPairedTVs();

    StateCounts counts_;
    std::vector<PairingRequest> requests_;
    std::vector<LiveTV> liveTVs_;
    std::vector<PairedTV> pairedTVs_;
    QString problem_;
    bool includeOpenAppSessions_ = true;
    qint64 loginTick_ = 0;

    std::function<TimePoint()> clock_;
    Logger log_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<LoginItem> loginItem_;
    TavroScanner scanner_;
    std::unique_ptr<TavroServer> server_;
    RefreshTick tick_;
    QTimer timer_;
    PairingPrompt prompt_;
};

// The preference "includeOpenAppSessions" as stored: a Boolean (QSettings
// keeps one as the text "true" or "false" in its files) is taken as it is;
// anything else, or nothing, reads as true.
bool includeOpenAppSessionsPreference(const QVariant& stored);

}  // namespace zivav
