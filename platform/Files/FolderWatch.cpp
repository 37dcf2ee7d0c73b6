#include "platform/Files/FolderWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <memory>

namespace {

struct FolderWatch {
  QFileSystemWatcher watcher;
  std::vector<std::string> folders;
  FolderChangedHandler handler;

  FolderWatch() {
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [this](const QString& changed) {
      Arm();
      // A folder now there is reported as itself, so that what was put in
      // it with its making is seen too.
      std::string folder = changed.toStdString();
      for (const std::string& wanted : folders)
        if (QDir(QString::fromStdString(wanted)).exists() && IsWithin(QString::fromStdString(wanted), changed))
          folder = wanted;
      FolderChangedHandler call = handler;  // the handler may stop the watch
      if (call) call(folder);
    });
  }

  static bool IsWithin(const QString& wanted, const QString& changed) {
    const QString path = QDir::cleanPath(wanted);
    const QString parent = QDir::cleanPath(changed);
    return path == parent || path.startsWith(parent + "/");
  }

  // Each folder, or while it is missing its nearest existing parent.
  bool Arm() {
    bool any = false;
    for (const std::string& folder : folders) {
      QString path = QDir::cleanPath(QString::fromStdString(folder));
      while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
      }
      if (!QFileInfo(path).isDir()) continue;
      if (watcher.directories().contains(path) || watcher.addPath(path)) any = true;
    }
    return any;
  }
};

std::unique_ptr<FolderWatch>& TheWatch() {
  static auto* watch = new std::unique_ptr<FolderWatch>;
  return *watch;
}

}  // namespace

bool WatchFolderChanges(const std::vector<std::string>& folders, FolderChangedHandler handler) {
  auto watch = std::make_unique<FolderWatch>();
  watch->folders = folders;
  watch->handler = std::move(handler);
  if (!watch->Arm()) return false;
  TheWatch() = std::move(watch);
  return true;
}

void StopWatchingFolderChanges() { TheWatch().reset(); }
