#include "platform/Files/FileWatch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <map>
#include <memory>

namespace {

// A save is several changes in a row (emptied, written, renamed over): one
// notice comes once the file has been still for this long, so that the
// handler never sees it half written.
constexpr int kSettleMilliseconds = 250;

// One watcher for every file. A file that is replaced drops out of the
// system's watch, so it is watched again after each change it survives.
struct Watch {
  QFileSystemWatcher watcher;
  std::map<std::string, FileChangedHandler> handlers;
  std::map<std::string, std::unique_ptr<QTimer>> settling;

  Watch() {
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, [this](const QString& changed) {
      std::string path = changed.toStdString();
      if (handlers.find(path) == handlers.end()) return;
      if (QFileInfo::exists(changed) && !watcher.files().contains(changed)) watcher.addPath(changed);
      std::unique_ptr<QTimer>& timer = settling[path];
      if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setInterval(kSettleMilliseconds);
        QObject::connect(timer.get(), &QTimer::timeout, [this, path] { Settled(path); });
      }
      timer->start();
    });
  }

  void Settled(const std::string& path) {
    auto found = handlers.find(path);
    QString name = QString::fromStdString(path);
    if (found == handlers.end() || !QFileInfo::exists(name)) return;
    // A file renamed into place after the change was seen is watched now.
    if (!watcher.files().contains(name)) watcher.addPath(name);
    FileChangedHandler handler = found->second;  // the handler may stop the watch
    if (handler) handler(path);
  }
};

Watch& TheWatch() {
  static auto* watch = new Watch;
  return *watch;
}

}  // namespace

bool WatchFileChanges(const std::string& path, FileChangedHandler handler) {
  Watch& watch = TheWatch();
  QString name = QString::fromStdString(path);
  if (!watch.watcher.files().contains(name) && !watch.watcher.addPath(name)) return false;
  watch.handlers[path] = std::move(handler);
  return true;
}

void StopWatchingFileChanges(const std::string& path) {
  Watch& watch = TheWatch();
  watch.handlers.erase(path);
  if (auto timer = watch.settling.find(path); timer != watch.settling.end()) timer->second->stop();
  watch.watcher.removePath(QString::fromStdString(path));
}
