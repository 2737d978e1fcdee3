/*
 * Passes the arguments of a later start to the program already running, over a local socket.
 * HandOver is the sending side and Listen the receiving side; they share name_ and the QDataStream
 * form of a QStringList. HandOver has to be tried first, because Listen takes over a name that is
 * already in use.
 */
#include "gui/single_instance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace kestro {

// Without a key the name carries the user id, so user 1000 gets Kestro-ZOLT-1000 and two users
// never meet on one socket.
TSingleInstance::TSingleInstance(const QString& key)
    : name_(key.isEmpty() ? QString("Kestro-ZOLT-%1").arg(::getuid()) : key) {}

bool TSingleInstance::HandOver(const QStringList& args) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  // No answer within half a second means that nobody listens, and the caller goes on as the first
  // instance.
  if (!socket.waitForConnected(500)) return false;
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << args;
  socket.write(bytes);
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

bool TSingleInstance::Listen(std::function<void(const QStringList&)> onArgs) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // A socket left by a program that crashed: take its place.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this, onArgs] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // The socket is the context of this connection, so the lambda cannot run after deleteLater
      // has removed the socket it captured.
      connect(socket, &QLocalSocket::readyRead, socket, [socket, onArgs] {
        QDataStream in(socket->readAll());
        QStringList args;
        in >> args;
        onArgs(args);
      });
    }
  });
  return true;
}

}  // namespace kestro
