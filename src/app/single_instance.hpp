// One tray application per user: the first instance listens on a private
// local socket; a later launch asks it to open its menu and ends. Main thread.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace zivav {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // Asks the instance listening at `path` to open its menu; false when none answers.
    static bool askRunning(const QString& path);

    // Starts listening at `path` (a stale socket left by a crash is replaced).
    bool listen(const QString& path);

  signals:
    void menuRequested();

  private:
    QLocalServer server_;
};

}  // namespace zivav
