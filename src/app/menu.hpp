// TavroMenu: what opens from the tray icon. Counts, the start-up problem,
// pending pairing requests, the paired TVs with a live dot and Forget, the
// two switches and Quit. Follows the controller's change signals; keeps no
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

class TavroMenu : public QWidget {
    Q_OBJECT
  public:
    explicit TavroMenu(TavroController& tavro, QWidget* parent = nullptr);

    RequestList& requestList() const { return *requests_; }
    QCheckBox* openAppSessionsSwitch() const { return openAppSessions_; }
    QCheckBox* loginSwitch() const { return login_; }
    QCheckBox* notifySwitch() const { return notify_; }

  signals:
    // Quit Zivav Areri (the button or Ctrl+Q, Cmd+Q on macOS).
    void quitRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void updateCounts();
    void updateProblem();
    void rebuildTVs();
    void updateLogin();
    // The height of what the menu holds, up to the screen's: every time it
    // opens and whenever what it holds changes.
    void fitHeight();

    TavroController& tavro_;
    QWidget* content_;  // everything, in a scroll area once taller than the screen
    QScrollArea* scroller_;
    QLabel* status_;
    QLabel* problem_;
    RequestList* requests_;
    QLabel* emptyHint_;
    QWidget* tvRows_;
    QVBoxLayout* tvLayout_;
    QCheckBox* openAppSessions_;
    QCheckBox* login_;
    QCheckBox* notify_;
};

// "3 working · 1 need you", or "3 working" while nobody needs the user.
QString statusLine(const StateCounts& counts);
// "paired " and the date in the locale's abbreviated style, without the time.
QString pairedLine(QDate date, const QLocale& locale);

}  // namespace zivav
