// TavroMenu: what opens from the tray icon. Counts, the agents' permission
// requests with Allow and Deny, the agents that need the user and those at
// work (a click goes to one), every current problem,
// pending pairing requests, the paired TVs with a live dot and Forget, the
// three switches and, always in sight below what scrolls, Quit. Follows the controller's change signals; keeps no
// state of its own but the request views' arming. Main thread.
#pragma once

#include <QDate>
#include <QLocale>
#include <QWidget>

#include "tick/refresh.hpp"

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zivav {

class TavroController;
class RequestList;
class PermissionList;

class TavroMenu : public QWidget {
    Q_OBJECT
  public:
    explicit TavroMenu(TavroController& tavro, QWidget* parent = nullptr);

    RequestList& requestList() const { return *requests_; }
    PermissionList& permissionList() const { return *permissions_; }
    QCheckBox* openAppSessionsSwitch() const { return openAppSessions_; }
    QCheckBox* loginSwitch() const { return login_; }
    QCheckBox* notifySwitch() const { return notify_; }

  signals:
    // Quit Zivav Areri (the button or Ctrl+Q, Cmd+Q on macOS).
    void quitRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  public:
    // At most this many agents are listed; "and N more" counts the others.
    static constexpr std::size_t kMostRows = 8;

  private:
    void updateCounts();
    void rebuildRows();
    void updateProblem();
    void rebuildTVs();
    void updateLogin();
    // The height of what the menu holds, up to the screen's: every time it
    // opens and whenever what it holds changes.
    void fitHeight();

    TavroController& tavro_;
    QWidget* content_;  // everything, in a scroll area once taller than the screen
    QScrollArea* scroller_;
    QWidget* footer_;  // Quit, outside the scroll area
    QLabel* status_;
    QLabel* problem_;
    PermissionList* permissions_;
    QWidget* agentRows_;
    QVBoxLayout* agentLayout_;
    QLabel* moreAgents_;
    QLabel* focusNote_;
    RequestList* requests_;
    QLabel* emptyHint_;
    QWidget* tvRows_;
    QVBoxLayout* tvLayout_;
    QCheckBox* openAppSessions_;
    QCheckBox* login_;
    QCheckBox* notify_;
};

// "3 working · 2 need you" ("1 needs you"), or "3 working" while nobody needs the user.
QString statusLine(const StateCounts& counts);
// "paired " and the date in the locale's abbreviated style, without the time.
QString pairedLine(QDate date, const QLocale& locale);

}  // namespace zivav
