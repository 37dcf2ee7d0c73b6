// The external editors and the ftp and sftp helpers as another program's
// scripts name them: by desktop file ID, as the Preferences window lists
// them, whether the script sets them or a recorder hears the user choose
// them there.
#include "tests/app/one_copy/script_peer_support.h"

#include "files/ApplicationRef.h"
#include "files/types/FileTypes.h"
#include "prefs/InternetConfig.h"
#include "scripting/ScriptRecording.h"
#include "ui/Control.h"
#include "windows/prefs/PreferencesWindow.h"

#include <signal.h>

#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// What the desktop itself answers for the scheme's default handler.
std::string DefaultHandler(const std::string& scheme) {
  std::string output;
  if (FILE* pipe = popen(("xdg-mime query default x-scheme-handler/" + scheme).c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Drops the file on the pop-up as the user drags it there from a file manager.
bool DropFile(const Utilities::WindowRef& window, SInt32 control, const std::string& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QWidget* target =
      qobject_cast<QComboBox*>(QuoltWidgetOfControl(window.GetControlByID(Utilities::ControlID(control)).Get()));
  if (target == nullptr) return false;
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &dropped);
  QCoreApplication::processEvents();
  return dropped.isAccepted();
}

std::string SetProperty(const std::string& property, const std::string& data) {
  return "core/setd ----:obj {want:type prop from:null 0 bytes form:enum prop seld:type " + property + "} data:" + data;
}

class ApplicationsByDesktopID : public ScriptPeer {
 protected:
  void SetUp() override {
    ScriptPeer::SetUp();
    if (HasFatalFailure()) return;
    for (const std::string& folder : {user_data_, system_data_})
      std::filesystem::create_directories(folder + "/applications");
    // The kinds of files still come from the system's MIME database.
    std::filesystem::create_directory_symlink("/usr/share/mime", system_data_ + "/mime");
    Entry("writer.desktop", "Writer", "text/plain;");
    Entry("painter.desktop", "Painter", "image/png;");
    Entry("alpha-ftp.desktop", "Alpha", "x-scheme-handler/ftp;x-scheme-handler/sftp;");
    Entry("quolt.desktop", "Quolt", "x-scheme-handler/ftp;x-scheme-handler/sftp;");
    ResetInternetConfigSnapshot();
    text_editor_ = LazyType("public.text").Resolve().GetPreferredEditor();
    image_editor_ = LazyType("public.image").Resolve().GetPreferredEditor();
  }
  void TearDown() override {
    // The other tests of this program find the editors as they were.
    if (text_editor_ && text_editor_->GetFileRefIfExists())
      LazyType("public.text").Resolve().SetPreferredEditor(*text_editor_);
    if (image_editor_ && image_editor_->GetFileRefIfExists())
      LazyType("public.image").Resolve().SetPreferredEditor(*image_editor_);
    ResetInternetConfigSnapshot();
    ScriptPeer::TearDown();
  }

  void Entry(const std::string& id, const std::string& name, const std::string& types) {
    std::ofstream(Application(id)) << "[Desktop Entry]\nType=Application\nName=" << name
                                   << "\nExec=true %u\nMimeType=" << types << "\n";
  }
  std::string Application(const std::string& id) const { return user_data_ + "/applications/" + id; }

  // Sends each line as one event of the application object; the answers.
  std::vector<std::string> Ask(const std::vector<std::string>& lines) {
    const std::string script = runtime_ / ("script" + std::to_string(++peers_) + ".txt");
    std::ofstream file(script);
    for (const std::string& line : lines) file << line << "\n";
    file.close();
    std::vector<std::string> answers;
    std::istringstream output(RunPeer({"props", folder_, script}));
    for (std::string line; std::getline(output, line);) answers.push_back(line);
    return answers;
  }

  testpeers::TempFolder data_{"desktop-data", 0700};
  const std::string user_data_ = data_ / "user";
  const std::string system_data_ = data_ / "system";
  ScopedVariable data_home_{"XDG_DATA_HOME", user_data_};
  ScopedVariable data_dirs_{"XDG_DATA_DIRS", system_data_};
  ScopedVariable desktop_{"XDG_CURRENT_DESKTOP", ""};
  std::optional<ApplicationRef> text_editor_, image_editor_;
};

TEST_F(ApplicationsByDesktopID, ScriptsSetAndReadEditorsAndHelpersByDesktopID) {
  ASSERT_EQ(system("command -v xdg-mime >/dev/null"), 0)
      << "xdg-mime (xdg-utils, installed by scripts/deps) is missing";
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"set pETE TEXT writer.desktop", "errn 0 -"},
      {"get pETE", "errn 0 TEXT \"writer.desktop\""},
      // A file is taken too, and read back by its desktop ID.
      {"set pEIE fss " + Application("painter.desktop"), "errn 0 -"},
      {"get pEIE", "errn 0 TEXT \"painter.desktop\""},
      {"set pFHp TEXT alpha-ftp.desktop", "errn 0 -"},
      {"get pFHp", "errn 0 TEXT \"alpha-ftp.desktop\""},
      {"set pSHp TEXT quolt.desktop", "errn 0 -"},
      {"get pSHp", "errn 0 TEXT \"quolt.desktop\""},
      // An ID that no installed entry has changes nothing.
      {"set pETE TEXT nowhere.desktop", "errn -1728 -"},
      {"set pFHp TEXT nowhere.desktop", "errn -1728 -"},
      {"get pETE", "errn 0 TEXT \"writer.desktop\""},
      {"get pFHp", "errn 0 TEXT \"alpha-ftp.desktop\""},
  };
  std::vector<std::string> sent;
  for (const auto& line : lines) sent.push_back(line.first);
  const std::vector<std::string> answers = Ask(sent);
  ASSERT_EQ(answers.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(answers[i], lines[i].second) << lines[i].first;
  // The desktop itself opens the schemes with them now.
  EXPECT_EQ(DefaultHandler("ftp"), "alpha-ftp.desktop");
  EXPECT_EQ(DefaultHandler("sftp"), "quolt.desktop");
  std::optional<ApplicationRef> editor = LazyType("public.text").Resolve().GetPreferredEditor();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->GetBundleID(), "writer");
}

TEST_F(ApplicationsByDesktopID, ChoicesInThePreferencesWindowAreRecordedByDesktopID) {
  ASSERT_EQ(system("command -v xdg-mime >/dev/null"), 0)
      << "xdg-mime (xdg-utils, installed by scripts/deps) is missing";
  const std::string out = runtime_ / "recorded.txt";
  const std::string stop = runtime_ / "stop";
  testpeers::Process recorder(PeerCommand({"record-all", folder_, out, stop}), {}, runtime_ / "recorder.log");
  auto Lines = [&] { return testpeers::ReadFile(out); };
  auto Flushed = [&] {
    std::ofstream(out + ".flush") << "";
    const size_t seen = Occurrences(Lines(), "flushed\n");
    EXPECT_TRUE(RunLoopUntil([&] { return Occurrences(Lines(), "flushed\n") > seen; }, 30000)) << Lines();
    return Lines();
  };
  ASSERT_TRUE(RunLoopUntil([&] { return Lines() == "answered\n"; }, 30000)) << Lines();

  ShowPreferencesWindow();
  ASSERT_TRUE(preferences_window().has_value());
  const Utilities::WindowRef window = *preferences_window();
  EXPECT_TRUE(DropFile(window, 712, Application("writer.desktop")));
  EXPECT_TRUE(DropFile(window, 714, Application("painter.desktop")));
  EXPECT_TRUE(DropFile(window, 101, Application("alpha-ftp.desktop")));
  EXPECT_TRUE(DropFile(window, 102, Application("quolt.desktop")));
  const std::string lines = Flushed();
  for (const auto& [property, id] : {std::pair<std::string, std::string>{"pETE", "writer.desktop"},
                                     {"pEIE", "painter.desktop"},
                                     {"pFHp", "alpha-ftp.desktop"},
                                     {"pSHp", "quolt.desktop"}}) {
    SCOPED_TRACE(property);
    EXPECT_EQ(Occurrences(lines, SetProperty(property, "TEXT \"" + id + "\"") + "\n"), 1u) << lines;
  }
  EXPECT_EQ(DefaultHandler("ftp"), "alpha-ftp.desktop");
  EXPECT_EQ(DefaultHandler("sftp"), "quolt.desktop");

  DisposeWindow(window.Get());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::ofstream(stop) << "";
  ASSERT_TRUE(RunLoopUntil([&] { return Lines().find("stopped\n") != std::string::npos; }, 30000)) << Lines();
  kill(recorder.Pid(), SIGTERM);
  recorder.Wait();
}

}  // namespace
