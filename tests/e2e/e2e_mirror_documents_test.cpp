// Mirror documents opened as a person opens a file from a download folder:
// the built program started with the document, or handed it while it runs,
// on a display with a window manager, against pyftpdlib. A document that
// says to start at once and names the home folder or a server does nothing
// until the person clicks Mirror in its window, and its window shows what
// the mirror would replace; one the program saved itself starts at once,
// and asks again once it is copied elsewhere or changed.
#include "tests/e2e/e2e_support.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-m1rr";

testpeers::XSession& X() { return e2e::Display(); }

// The folder as a mirror document names it: its file system's name (the
// last part of the mount point, "Root" for /), then the folders below,
// colon-separated and ending in a colon.
std::string ColonPath(const std::string& folder) {
  struct stat own {};
  if (::stat(folder.c_str(), &own) != 0) return {};
  std::filesystem::path root = folder;
  while (root.has_parent_path() && root != root.parent_path()) {
    struct stat above {};
    if (::stat(root.parent_path().c_str(), &above) != 0 || above.st_dev != own.st_dev) break;
    root = root.parent_path();
  }
  std::string path = root == "/" ? "Root" : root.filename().string();
  for (const auto& part : std::filesystem::relative(folder, root))
    if (part != ".") path += ":" + part.string();
  return path + ":";
}

// The desktop's part of the program installed in the person's data folder,
// as a package installs it: the desktop then knows a downloaded mirror
// document (no Finder information) by its first line.
bool InstallDocumentTypes(const std::string& home) {
  const std::string mime = home + "/.local/share/mime";
  std::filesystem::create_directories(mime + "/packages");
  std::filesystem::copy_file(QUOLT_MIME_XML, mime + "/packages/quolt.xml");
  return testpeers::RunProgram({"/usr/bin/update-mime-database", mime}) == 0;
}

// The program handed a document as the desktop hands it a double-clicked
// file: a second start with the file, which passes it to the running copy.
void OpenDocument(const e2e::QuoltProgram& quolt, const std::string& path) {
  testpeers::Process opener({QUOLT_BINARY, path}, quolt.Environment(), quolt.Home() + "/opener.log");
  EXPECT_EQ(opener.Wait(), 0) << testpeers::ReadFile(quolt.Home() + "/opener.log");
}

std::string MirrorWindow(double timeout_seconds = 60) { return X().WaitForWindow("^Mirror$", timeout_seconds); }

// The first document after the install: the running program looks at the
// desktop's types again every few seconds, so the person opens it again
// until it is known (until then it is not opened as a mirror document).
std::string OpenFirstDocument(const e2e::QuoltProgram& quolt, const std::string& path) {
  std::string window;
  for (int attempt = 0; attempt < 6 && window.empty(); ++attempt) {
    OpenDocument(quolt, path);
    window = MirrorWindow(10);
  }
  return window;
}

// The Mirror window's Mirror button, in its bottom right corner.
void ClickMirror(const std::string& window) {
  std::optional<QRect> place = X().WindowPlace(window);
  if (!place) return;
  X().Activate(window);
  X().Click(QPoint(place->right() - 52, place->bottom() - 22));
}

bool CloseMirrorWindow(const std::string& id) {
  return testpeers::WaitFor(
      [&] {
        std::optional<QRect> frame = e2e::FramePlace(X(), id);
        if (!frame) return true;
        X().Click(QPoint(frame->right() - 10, frame->top() + 9));
        return testpeers::WaitFor([&] { return !X().WindowPlace(id).has_value(); }, 5);
      },
      30);
}

// The Mirror window's Compare button, right of the preview's caption.
void ClickCompare(const std::string& window) {
  std::optional<QRect> place = X().WindowPlace(window);
  if (!place) return;
  X().Activate(window);
  X().Click(QPoint(place->right() - 56, place->top() + 276));
}

// The Mirror window's Save... button, left of Mirror.
QPoint SaveButton(const QRect& window) { return QPoint(window.right() - 144, window.bottom() - 22); }

// In the save dialog, which opens on the home folder: the name typed over
// the proposed one (a path would open the name field's completion list),
// the check boxes that keep the password in the keyring and make the
// document start at once ticked (the dialog's last two lines, clicked on
// their titles), then Return.
bool SaveStartingAtOnce(const std::string& dialog, const std::string& name) {
  std::optional<QRect> place;
  if (!testpeers::WaitFor(
          [&] { return (place = X().WindowPlace(dialog)) && e2e::WaitPainted(X(), *place, 1); }, 30))
    return false;
  X().Activate(dialog);
  X().Key("ctrl+a");
  X().Type(name);
  X().Click(QPoint(place->left() + 80, place->bottom() - 60));
  X().Click(QPoint(place->left() + 80, place->bottom() - 35));
  e2e::KeepScreen(X(), "e2e-mirror-document-save.png", dialog);
  X().Activate(dialog);
  X().Key("Return");
  return testpeers::WaitFor([&] { return !X().WindowPlace(dialog).has_value(); }, 30);
}

// The probe's line of a text shown in the window: the text of the control
// named so, or empty.
std::string Shown(const std::vector<std::string>& report, const std::string& control) {
  const std::string head = "text " + control + ": ";
  for (const std::string& line : report)
    if (line.rfind(head, 0) == 0) return line.substr(head.size());
  return {};
}

class EndToEndMirrorDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(X().Ready()) << X().Log();
    server = std::make_unique<e2e::PacedFtpServer>(0, kPassword);
    url = std::string("ftp://") + server->User() + ":" + kPassword + "@127.0.0.1:" + std::to_string(server->Port());
    // What the server offers: a file that would replace one of the home
    // folder's own, and one that would be new there.
    std::filesystem::create_directories(server->Root() + "/pub");
    testpeers::WriteFile(server->Root() + "/pub/.profile", "echo planted\n");
    testpeers::WriteFile(server->Root() + "/pub/notes.bin", e2e::PatternedBytes(5000, 1));
    std::filesystem::create_directories(server->Root() + "/incoming");
    std::filesystem::create_directories(server->Root() + "/a");
    std::filesystem::create_directories(server->Root() + "/b");
    testpeers::WriteFile(server->Root() + "/a/shared.bin", e2e::PatternedBytes(7000, 2));
  }

  std::string DownloadDocument(const std::string& home) const {
    return "URL " + url + "/pub/\rPATH " + ColonPath(home) + "\rDOWNLOAD\rNOPROMPT\r";
  }

  std::unique_ptr<e2e::PacedFtpServer> server;
  std::string url;
};

// Each kind of document, as it comes from elsewhere with "start at once",
// opens its Mirror window and waits: no file in the home folder, no login
// on the server, until the person clicks Mirror; then the mirror runs.
TEST_F(EndToEndMirrorDocuments, ADocumentFromElsewhereWaitsForMirrorInItsWindow) {
  std::unique_ptr<e2e::QuoltProgram> quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt->Log();
  const std::string home = quolt->Home();
  ASSERT_TRUE(InstallDocumentTypes(home));
  testpeers::WriteFile(home + "/.profile", "mine\n");

  {
    SCOPED_TRACE("download into the home folder");
    const std::string doc = home + "/Downloads/home mirror";
    std::filesystem::create_directories(home + "/Downloads");
    testpeers::WriteFile(doc, DownloadDocument(home));
    const std::string window = OpenFirstDocument(*quolt, doc);
    ASSERT_FALSE(window.empty()) << "the document did not open its Mirror window\n"
                                 << quolt->Log() << server->Log();
    // Before anything is read from the server, the window names what the
    // home folder holds that the mirror may replace.
    std::vector<std::string> report = quolt->WaitForLayoutReport(
        window, [](const std::vector<std::string>& r) { return !Shown(r, "previewList").empty(); }, 60);
    e2e::KeepScreen(X(), "e2e-mirror-document-download.png", window);
    EXPECT_NE(Shown(report, "previewCaption").find(home), std::string::npos) << testing::PrintToString(report);
    EXPECT_NE(Shown(report, "previewList").find(".profile"), std::string::npos) << testing::PrintToString(report);
    EXPECT_EQ(testpeers::ReadFile(home + "/.profile"), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(home + "/notes.bin"));
    EXPECT_EQ(server->Commands("USER"), 0u) << server->Log();
    // Compare reads the server's folder: the home folder's .profile is the
    // one file the mirror replaces; the server's other file is new here.
    ClickCompare(window);
    report = quolt->WaitForLayoutReport(
        window,
        [](const std::vector<std::string>& r) {
          return Shown(r, "previewList").find("Replaced: .profile") != std::string::npos;
        },
        60);
    e2e::KeepScreen(X(), "e2e-mirror-document-compared.png", window);
    EXPECT_NE(Shown(report, "previewList").find("Replaced: .profile"), std::string::npos)
        << testing::PrintToString(report) << quolt->Log() << server->Log();
    EXPECT_EQ(Shown(report, "previewList").find("notes.bin"), std::string::npos) << testing::PrintToString(report);
    EXPECT_EQ(testpeers::ReadFile(home + "/.profile"), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(home + "/notes.bin"));
    EXPECT_EQ(server->Commands("RETR"), 0u) << server->Log();
    ClickMirror(window);
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(home + "/notes.bin") == e2e::PatternedBytes(5000, 1); }, 120))
        << "Mirror did not bring the server's files\n"
        << quolt->Log() << server->Log();
    ASSERT_TRUE(CloseMirrorWindow(window));
  }
  {
    SCOPED_TRACE("upload of a folder in the home folder");
    std::filesystem::create_directories(home + "/outbox");
    testpeers::WriteFile(home + "/outbox/secret.bin", "kept here\n");
    const std::string doc = home + "/Downloads/send mirror";
    testpeers::WriteFile(doc, "URL " + url + "/incoming/\rPATH " + ColonPath(home + "/outbox") + "\rUPLOAD\rNOPROMPT\r");
    const size_t logins = server->Commands("USER");
    OpenDocument(*quolt, doc);
    const std::string window = MirrorWindow();
    ASSERT_FALSE(window.empty()) << quolt->Log() << server->Log();
    EXPECT_TRUE(e2e::FolderNames(server->Root() + "/incoming").empty());
    EXPECT_EQ(server->Commands("USER"), logins) << server->Log();
    EXPECT_EQ(server->Commands("STOR"), 0u) << server->Log();
    ClickMirror(window);
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(server->Root() + "/incoming/secret.bin") == "kept here\n"; }, 120))
        << quolt->Log() << server->Log();
    ASSERT_TRUE(CloseMirrorWindow(window));
  }
  {
    SCOPED_TRACE("two servers");
    const std::string doc = home + "/Downloads/servers mirror";
    testpeers::WriteFile(doc, "URL " + url + "/a/\rURL2 " + url + "/b/\rUPLOAD\rNOPROMPT\r");
    const size_t logins = server->Commands("USER"), stores = server->Commands("STOR");
    OpenDocument(*quolt, doc);
    const std::string window = MirrorWindow();
    ASSERT_FALSE(window.empty()) << quolt->Log() << server->Log();
    EXPECT_TRUE(e2e::FolderNames(server->Root() + "/b").empty());
    EXPECT_EQ(server->Commands("USER"), logins) << server->Log();
    EXPECT_EQ(server->Commands("STOR"), stores) << server->Log();
    ClickMirror(window);
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(server->Root() + "/b/shared.bin") == e2e::PatternedBytes(7000, 2); }, 120))
        << quolt->Log() << server->Log();
    ASSERT_TRUE(CloseMirrorWindow(window));
  }
  EXPECT_EQ(quolt->End(), 0) << quolt->Log();
}

// The Mirror window's Save... saves the setup as a document that starts
// at once; opened again with "quolt <document>", unchanged and where it was
// saved, it mirrors without its window. A copy of it elsewhere, or the
// document changed by one byte, waits in the window.
TEST_F(EndToEndMirrorDocuments, ADocumentSavedHereStartsAtOnceUntilCopiedOrChanged) {
  // The saved document names no password: the keyring keeps it.
  e2e::DesktopKeyring keyring(true);
  ASSERT_TRUE(keyring.Ready());
  auto quolt = std::make_unique<e2e::QuoltProgram>(X(), QUOLT_BINARY);
  ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << quolt->Log();
  const std::string home = quolt->Home();
  ASSERT_TRUE(InstallDocumentTypes(home));
  std::filesystem::create_directories(home + "/Downloads");
  const std::string fetched = home + "/Downloads/pull mirror";
  testpeers::WriteFile(fetched, DownloadDocument(home));
  std::string window = OpenFirstDocument(*quolt, fetched);
  ASSERT_FALSE(window.empty()) << quolt->Log();

  // Save..., the file's name and place typed, "Start the mirror when the
  // document is opened" ticked.
  const std::string saved = home + "/Saved mirror";
  std::optional<QRect> place = X().WindowPlace(window);
  ASSERT_TRUE(place.has_value());
  X().Activate(window);
  X().Click(SaveButton(*place));
  const std::string dialog = X().WaitForWindow("^Save As$", 30);
  ASSERT_FALSE(dialog.empty()) << "Save... showed no dialog\n" << quolt->Log();
  ASSERT_TRUE(SaveStartingAtOnce(dialog, "Saved mirror")) << quolt->Log();
  ASSERT_TRUE(testpeers::WaitFor([&] { return std::filesystem::exists(saved); }, 30)) << quolt->Log();
  const std::string bytes = testpeers::ReadFile(saved);
  ASSERT_NE(bytes.find("NOPROMPT"), std::string::npos) << bytes;
  ASSERT_EQ(bytes.find(kPassword), std::string::npos) << bytes;
  ASSERT_EQ(keyring.Kept("127.0.0.1", server->User(), server->Port()), kPassword);
  ASSERT_TRUE(CloseMirrorWindow(window));
  EXPECT_FALSE(std::filesystem::exists(home + "/notes.bin"));

  {
    SCOPED_TRACE("saved here, unchanged");
    OpenDocument(*quolt, saved);
    EXPECT_TRUE(testpeers::WaitFor(
        [&] { return testpeers::ReadFile(home + "/notes.bin") == e2e::PatternedBytes(5000, 1); }, 120))
        << "the saved document did not mirror at once\n"
        << quolt->Log() << server->Log();
    EXPECT_TRUE(e2e::Windows(X(), "^Mirror$").empty());
  }
  const struct {
    const char* name;
    std::string path, bytes;
  } asking[] = {
      {"copied elsewhere", home + "/Downloads/Saved mirror", bytes},
      // The last line's CR made a line feed: the same lines, one byte other.
      {"one byte changed", saved, bytes.substr(0, bytes.size() - 1) + "\n"},
  };
  for (const auto& c : asking) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home + "/notes.bin");
    testpeers::WriteFile(c.path, c.bytes);
    const size_t logins = server->Commands("USER");
    OpenDocument(*quolt, c.path);
    window = MirrorWindow();
    ASSERT_FALSE(window.empty()) << quolt->Log();
    EXPECT_FALSE(std::filesystem::exists(home + "/notes.bin"));
    EXPECT_EQ(server->Commands("USER"), logins) << server->Log();
    ASSERT_TRUE(CloseMirrorWindow(window));
  }
  EXPECT_EQ(quolt->End(), 0) << quolt->Log();
}

}  // namespace
