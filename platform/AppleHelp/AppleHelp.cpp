/*
 * Keeps a table of registered help books and shows their pages in a browser. AHRegisterHelpBook
 * fills the table from a bundle's Info.plist; the page and anchor calls look the folder up there,
 * pass each page through PageInside, and hand a file URL to QuoltOpenInBrowser. That tries the
 * entries of $BROWSER first and then xdg-open, whose end an OpenerWatch follows from the Qt event
 * loop to report a late failure.
 */
#include "platform/AppleHelp/AppleHelp.h"

#include "platform/CoreFoundation/CFRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace {

// A page is read whole to look for an anchor; the book's pages are small.
constexpr qint64 kPageLimit = 1 << 20;

// Book name -> its folder.
std::map<std::string, QString>& Books() {
  static std::map<std::string, QString> books;
  return books;
}

std::optional<std::string> Text(CFStringRef string) {
  if (string == nullptr) return std::nullopt;
  return QuoltCFStringToUTF8(string);
}

// The value is checked for its type because a property list may hold anything under the key. An
// empty string counts as missing.
std::optional<std::string> InfoString(CFDictionaryRef info, const char* key) {
  CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  const void* value = CFDictionaryGetValue(info, name);
  CFRelease(name);
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  std::string text = QuoltCFStringToUTF8(static_cast<CFStringRef>(value));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<QString> BookFolder(CFStringRef bookname) {
  std::optional<std::string> name = Text(bookname);
  if (!name) return std::nullopt;
  auto found = Books().find(*name);
  if (found == Books().end()) return std::nullopt;
  return found->second;
}

// The page's real path when it lies inside the book: no name from a caller
// reaches a file outside it.
std::optional<QString> PageInside(const QString& folder, const QString& relative) {
  // Only a whole step of ".." is refused: "a/../b.html" fails while "a..b.html" passes.
  if (relative.isEmpty() || QDir::isAbsolutePath(relative) ||
      relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
    return std::nullopt;
  // The canonical path has its links resolved and is empty for a missing item, so a link in the
  // book that leads out of it is caught by the prefix test below.
  QString page = QFileInfo(folder + QLatin1Char('/') + relative).canonicalFilePath();
  QString root = QFileInfo(folder).canonicalFilePath();
  // The slash after the root matters: without it "/books/Help2/a.html" would count as inside
  // "/books/Help".
  if (page.isEmpty() || root.isEmpty() || !page.startsWith(root + QLatin1Char('/')) || !QFileInfo(page).isFile())
    return std::nullopt;
  return page;
}

OSStatus OpenPage(const QString& page, const std::optional<std::string>& anchor) {
  QUrl url = QUrl::fromLocalFile(page);
  // The anchor is set apart from the path, so a "#" in a file name stays part of the name.
  if (anchor && !anchor->empty()) url.setFragment(QString::fromStdString(*anchor));
  return QuoltOpenInBrowser(url.toString(QUrl::FullyEncoded).toStdString());
}

// Gives the anchor the form it has in a page's source, where "a&b" is written "a&amp;b".
QByteArray Escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped().toUtf8(); }

// A plain text search, not a parse: name or id must be in lower case, with its value in double
// quotes and no spaces around the equals sign. Only the first 1048576 bytes of the page are
// searched.
bool HoldsAnchor(const QString& page, const QByteArray& escaped) {
  QFile file(page);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray html = file.read(std::min(file.size(), kPageLimit));
  return html.contains("name=\"" + escaped + "\"") || html.contains("id=\"" + escaped + "\"");
}

bool Start(const QStringList& words) {
  if (words.isEmpty() || words.front().isEmpty()) return false;
  // True tells only that the program started; how it ends is not heard.
  return QProcess::startDetached(words.front(), words.mid(1));
}

std::function<void(const std::string&)>& BrowserFailureHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// Watches a started xdg-open to its end by its process descriptor, so that
// its failure is heard; it is reaped by its own process id. A program that
// quits first leaves it running.
class OpenerWatch : public QObject {
 public:
  // The application object is the parent, so a watch still waiting is deleted with it. The process
  // descriptor becomes readable when the process ends, which is what sets off the notifier.
  OpenerWatch(pid_t pid, int handle, std::string url)
      : QObject(QCoreApplication::instance()),
        pid_(pid),
        handle_(handle),
        url_(std::move(url)),
        notifier_(handle, QSocketNotifier::Read, this) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Ended(); });
  }
  ~OpenerWatch() override { close(handle_); }

 private:
  void Ended() {
    int status = 0;
    pid_t done;
    // WNOHANG keeps the event loop from blocking: 0 means the process is still running, and the
    // watch goes on.
    while ((done = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return;
    // The descriptor stays readable after the end, so the notifier would fire again before the
    // deferred deletion.
    notifier_.setEnabled(false);
    // Death by a signal and a failed wait both count as not opened.
    const bool opened = done == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The handler is given a copy, so it does not depend on this object's lifetime.
    const std::string url = url_;
    deleteLater();
    if (!opened && BrowserFailureHandler()) BrowserFailureHandler()(url);
  }

  pid_t pid_;
  int handle_;
  std::string url_;
  QSocketNotifier notifier_;
};

// xdg-open started and watched; false when it could not be started.
bool StartWatchedOpener(const QString& target) {
  const std::string url = target.toStdString();
  char program[] = "xdg-open";
  // The argument vector takes pointers to writable characters, hence the copy with its own
  // terminator.
  std::vector<char> argument(url.begin(), url.end());
  argument.push_back('\0');
  char* argv[] = {program, argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its words to the terminal are no business of the program's log.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, so anything but 0 is a failure.
  const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  const int handle = int(syscall(SYS_pidfd_open, pid, 0));
  // Without process descriptors its end goes unheard, as a detached start's.
  if (handle >= 0 && QCoreApplication::instance() != nullptr) new OpenerWatch(pid, handle, url);
  else if (handle >= 0) close(handle);
  return true;
}

}  // namespace

// The table changes only after every check has passed. Registering a name again replaces its
// folder.
OSStatus AHRegisterHelpBook(const FSRef* appBundleRef) {
  if (appBundleRef == nullptr) return paramErr;
  UInt8 path[PATH_MAX];
  if (OSStatus status = FSRefMakePath(appBundleRef, path, sizeof path); status != noErr) return status;
  const QString bundle = QString::fromUtf8(reinterpret_cast<const char*>(path));
  QFile plist(bundle + QStringLiteral("/Info.plist"));
  if (!plist.open(QIODevice::ReadOnly)) return paramErr;
  // Read as large as the file is: a buffer of the limit would be made first.
  QByteArray bytes = plist.read(std::min(plist.size(), kPageLimit));
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size()));
  CFPropertyListRef info = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
  CFRelease(data);
  if (info == nullptr) return paramErr;
  std::optional<std::string> name, folder;
  if (CFGetTypeID(info) == CFDictionaryGetTypeID()) {
    name = InfoString(static_cast<CFDictionaryRef>(info), "CFBundleHelpBookName");
    folder = InfoString(static_cast<CFDictionaryRef>(info), "CFBundleHelpBookFolder");
  }
  CFRelease(info);
  // The folder must be a single name, since it is joined to the bundle's path: "a/b" and ".." are
  // refused.
  if (!name || !folder || folder->find('/') != std::string::npos || *folder == "..") return paramErr;
  QString books = bundle + QStringLiteral("/English.lproj/") + QString::fromStdString(*folder);
  if (!QFileInfo(books).isDir()) return paramErr;
  Books()[*name] = books;
  return noErr;
}

OSStatus AHGotoPage(CFStringRef bookname, CFStringRef path, CFStringRef anchor) {
  std::optional<QString> folder = BookFolder(bookname);
  if (!folder) return kAHInternalErr;
  // Only a null path means the start page; an empty one is refused by PageInside.
  QString relative = path != nullptr ? QString::fromStdString(QuoltCFStringToUTF8(path)) : QStringLiteral("index.html");
  std::optional<QString> page = PageInside(*folder, relative);
  if (!page) return kAHInternalErr;
  return OpenPage(*page, Text(anchor));
}

// Reads the pages one by one in sorted order, so when several hold the anchor the first by path
// wins.
OSStatus AHLookupAnchor(CFStringRef bookname, CFStringRef anchor) {
  std::optional<QString> folder = BookFolder(bookname);
  std::optional<std::string> name = Text(anchor);
  if (!folder || !name || name->empty()) return kAHInternalErr;
  QStringList pages;
  QDirIterator walk(*folder, {QStringLiteral("*.html"), QStringLiteral("*.htm")}, QDir::Files,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) pages << walk.next();
  // The same page every time, whatever order the folder lists them in.
  pages.sort();
  const QByteArray escaped = Escaped(*name);
  // Each page found goes through the same check as a caller's path, which drops links that lead
  // out of the book.
  for (const QString& page : pages)
    if (std::optional<QString> inside = PageInside(*folder, QDir(*folder).relativeFilePath(page)))
      if (HoldsAnchor(*inside, escaped)) return OpenPage(*inside, name);
  return kAHInternalErr;
}

// With BROWSER set to "one --new %s:two" and the URL u, this tries "one --new u", then "two u",
// then xdg-open.
OSStatus QuoltOpenInBrowser(const std::string& url) {
  const QString target = QString::fromStdString(url);
  if (const char* browsers = std::getenv("BROWSER"); browsers != nullptr && *browsers != '\0') {
    for (const QString& entry : QString::fromLocal8Bit(browsers).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      // The entry is split into words before the URL goes in, so a URL with spaces or quotes stays
      // one argument, and its colons do not split the list.
      QStringList words = QProcess::splitCommand(entry);
      bool placed = false;
      for (QString& word : words)
        if (word.contains(QStringLiteral("%s"))) {
          word.replace(QStringLiteral("%s"), target);
          placed = true;
        }
      if (!placed) words << target;
      // The first entry that starts ends the search, even if it fails afterwards; the failure
      // handler hears only of xdg-open.
      if (Start(words)) return noErr;
    }
  }
  return StartWatchedOpener(target) ? OSStatus(noErr) : OSStatus(kAHInternetConfigPrefErr);
}

void QuoltSetBrowserFailureHandler(std::function<void(const std::string& url)> handler) {
  BrowserFailureHandler() = std::move(handler);
}

std::string QuoltHelpBookFolder(CFStringRef bookname) {
  std::optional<QString> folder = BookFolder(bookname);
  return folder ? folder->toStdString() : std::string();
}
