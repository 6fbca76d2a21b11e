/*
 * Runs one instance per user over a local socket. A later launch connects, waiting up to 2 s, and
 * writes the single line "open-menu\n". The first instance removes any stale socket, listens with
 * user-only access, and emits menuRequested for each connection whose first line matches exactly,
 * then drops that connection.
 */
#include "app/single_instance.hpp"

#include <QLocalSocket>

namespace zivav {
namespace {
constexpr char kOpenMenu[] = "open-menu\n";
constexpr int kWaitMs = 2000;
}  // namespace

bool SingleInstance::askRunning(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kOpenMenu);
    return socket.waitForBytesWritten(kWaitMs);
}

bool SingleInstance::listen(const QString& path) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered askRunning: whatever socket file is there is stale.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) return false;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    // A peer that sends more than 64 bytes without a newline is cut off, which
                    // bounds what is buffered.
                    if (socket->bytesAvailable() > 64) socket->abort();
                    return;
                }
                if (socket->readLine(64) == kOpenMenu) emit menuRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace zivav
