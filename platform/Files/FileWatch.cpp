#include "platform/Files/FileWatch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

#include <map>

namespace {

// One watcher for every file. A file that is replaced drops out of the
// system's watch, so it is watched again after each change it survives.
struct Watch {
  QFileSystemWatcher watcher;
  std::map<std::string, FileChangedHandler> handlers;

  Watch() {
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, [this](const QString& changed) {
      std::string path = changed.toStdString();
      auto found = handlers.find(path);
      if (found == handlers.end() || !QFileInfo::exists(changed)) return;
      if (!watcher.files().contains(changed)) watcher.addPath(changed);
      FileChangedHandler handler = found->second;  // the handler may stop the watch
      if (handler) handler(path);
    });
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
  watch.watcher.removePath(QString::fromStdString(path));
}
