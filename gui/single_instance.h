// One running program per user: the first start listens on a local socket
// named after the original's shared-memory name ("ZOLT"); a later start
// hands its arguments to it, which comes to the front (opening a file it
// names), and ends.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QLocalServer;

namespace kestro {

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit TSingleInstance(const QString& key = {});
  // True when another instance took the arguments (this one should end).
  bool HandOver(const QStringList& args);
  // Starts listening; `onArgs` runs for each later start.
  bool Listen(std::function<void(const QStringList&)> onArgs);
  QString Name() const { return name_; }

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace kestro
