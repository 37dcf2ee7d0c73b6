// The engine's small shared pieces: a window's two failure descriptions, the
// files handed to an editor, the trailing-slash rule, and finished downloads
// opened with their application on a private desktop of the test's own.
#include "engine/EngineUtilities.h"

#include "core/ErrorHandling.h"
#include "engine/ConnectionErrors.h"
#include "files/types/TypeRegistry.h"
#include "net/protocol.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "prefs/InternetConfig.h"
#include "tests/engine/connection_test_support.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;

// Resolves the path to an FSRef first and then asks for its FSSpec alone, so the file has to exist
// before this is called. A failure is recorded with the path but does not stop the test.
FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
  FSSpec spec{};
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr) << path;
  return spec;
}

// The rows run in order on one window, each starting from what the last one left. A step replaces
// only the current text and the command's text stays beside it, which is what lets
// restore_failure_description bring it back.
TEST(FailureDescriptions, KeepTheCommandsUnderItsSteps) {
  make_window_table();
  TransferWindow* tw = take_free_window(std::make_unique<TestView>());
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string command, current;
  } const steps[] = {
      {"reset", [&] { reset_failure_descriptions(tw); }, DefaultFailureDescription(), DefaultFailureDescription()},
      {"a command", [&] { set_command_failure_description(tw, "Quolt could not get \"a\""); },
       "Quolt could not get \"a\"", "Quolt could not get \"a\""},
      {"one of its steps", [&] { set_step_failure_description(tw, "Quolt could not get the file list"); },
       "Quolt could not get \"a\"", "Quolt could not get the file list"},
      {"the step is over", [&] { restore_failure_description(tw); }, "Quolt could not get \"a\"",
       "Quolt could not get \"a\""},
      {"reset again", [&] { reset_failure_descriptions(tw); }, DefaultFailureDescription(),
       DefaultFailureDescription()},
  };
  // Both texts are compared after every action, so a step that also overwrote the command's text
  // would show at its own row and not only at the restore.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(tw->command_failure_description.text, step.command);
    EXPECT_EQ(tw->failure_description.text, step.current);
  }
  // This test has no fixture to free its window, so it gives the record back itself.
  free_window_record(tw);
}

// The list of edited files outlives a single test, so the counts are taken relative to what was
// there at the start, and both entries are removed again at the end.
TEST(EditedFiles, AreFoundByTheirLocalCopyAndRemovingOneDeletesItsCopy) {
  testpeers::TempFolder folder("edited");
  WriteFile(folder / "a.txt", "first");
  WriteFile(folder / "b.txt", "second");
  WriteFile(folder / "other.txt", "not edited");
  FSSpec a = SpecOf(folder / "a.txt"), b = SpecOf(folder / "b.txt"), other = SpecOf(folder / "other.txt");
  item_rec item{};
  std::snprintf(item.name, sizeof item.name, "%s", "a.txt");
  size_t before = count_edited_files();
  ASSERT_EQ(add_edited_file(item, "ftp://test@127.0.0.1/a.txt", a, 0x11), noErr);
  // The same item is refilled for the second file. Finding "a.txt" in the first entry further down
  // therefore proves that the list holds its own copy of the item.
  std::snprintf(item.name, sizeof item.name, "%s", "b.txt");
  ASSERT_EQ(add_edited_file(item, "ftp://test@127.0.0.1/b.txt", b, 0x22), noErr);
  EXPECT_EQ(count_edited_files(), before + 2);

  const EditedFile* found = find_edited_file(a);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->url, "ftp://test@127.0.0.1/a.txt");
  EXPECT_STREQ(found->item.name, "a.txt");
  EXPECT_EQ(found->command_word, 0x11u);
  // The file exists on disk but was never added, so a look-up answers null for it.
  EXPECT_EQ(find_edited_file(other), nullptr);

  // Not in the list: nothing changes, nothing is deleted.
  remove_edited_file(other);
  EXPECT_EQ(count_edited_files(), before + 2);
  EXPECT_EQ(ReadFile(folder / "other.txt"), "not edited");

  remove_edited_file(a);
  EXPECT_EQ(find_edited_file(a), nullptr);
  EXPECT_FALSE(testpeers::Exists(folder / "a.txt"));
  // Removing the first entry must leave the second one reachable with its own command word, 0x22
  // and not 0x11.
  ASSERT_NE(find_edited_file(b), nullptr);
  EXPECT_EQ(find_edited_file(b)->command_word, 0x22u);
  remove_edited_file(b);
  EXPECT_EQ(count_edited_files(), before);
  EXPECT_FALSE(testpeers::Exists(folder / "b.txt"));
}

TEST(TrailingSlash, OnlyServersWithUnixLikePathsGetOne) {
  // A map keeps one row per key, so a server type entered twice would silently lose its second
  // expectation.
  const std::map<SInt16, bool> cases = {
      {kServerVMS, false},
      {kServerVMCMS, false},
      {kServerDCTS, false},
      {kServerMVS, false},
      {kServerPSOS, false},
      {0, true},
      {1, true},
      {3, true},
      {16, true},
      {18, true},
  };
  for (auto [type, slash] : cases) EXPECT_EQ(folder_needs_trailing_slash(type), slash) << "server type " << type;
}

// A desktop of the test's own: a viewer that records what it was started
// with is the default application for web pages and shell scripts, and a
// viewer whose command cannot be run is the default for PNG images.
class FinishedDownloads : public testing::Test {
 protected:
  // The order matters: the old environment is saved, the new one set and the desktop's files
  // written before ReloadFileTypes reads them. The hooks come last, each keeping its predecessor
  // for TearDown.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      const char* value = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can unset it again.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The MIME database keeps the folders it first read: one for the program.
    static testpeers::TempFolder shared("shared-mime");
    // The initializer of a static runs once in the program. Making the link again for the next
    // test would throw, because it already exists in the shared folder.
    static const bool linked = [] {
      fs::create_directory_symlink("/usr/share/mime", fs::path(shared.Path()) / "mime");
      return true;
    }();
    (void)linked;
    setenv("XDG_DATA_DIRS", shared.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // Nothing is put into this folder, so no system-wide default application can compete with the
    // ones chosen below.
    setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
    recorder = root / "recorder.sh";
    // The script writes one argument per line to a temporary name and then renames it. Whoever
    // waits for the .out file thus never sees it half written.
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    fs::permissions(recorder, fs::perms::owner_all);
    // The %f stands for the document's path, so opening page.html gives the recorder two
    // arguments, --view and that path.
    WriteFile(root / "data/applications/quolt-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Quolt Test Viewer\nExec=" + recorder.string() +
                  " --view %f\nMimeType=text/html;application/x-shellscript;\n");
    // The quote in Exec is never closed, so the command cannot be split into arguments and the
    // start fails without any program being run.
    WriteFile(root / "data/applications/broken-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Broken Viewer\nExec=broken \"quote\nMimeType=image/png;\n");
    WriteFile(root / "config/mimeapps.list",
              "[Default Applications]\ntext/html=quolt-viewer.desktop\napplication/x-shellscript=quolt-viewer.desktop\n"
              "image/png=broken-viewer.desktop\n");
    fs::create_directories(root / "downloads");
    // As the application does at start-up, before any type is asked for.
    if (!InternetConfigStarted()) StartInternetConfig();
    // A null value removes the preference, so types stored earlier cannot decide which application
    // a test gets. The reload has to follow it.
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    ReloadFileTypes();

    AlertPresenter presenter;
    presenter.note = [this](TransferWindow*, const std::string& message, const std::string&) {
      alerts.push_back(message);
    };
    // The presenter and the opener below capture this fixture, so they must be taken out again
    // before it is destroyed.
    previous_presenter_ = SetAlertPresenter(presenter);
    // Every start of an application passes here on its way to the desktop.
    previous_opener_ = SetDownloadOpener([this](const std::string& application, const std::string& document) {
      // The start is noted before it is passed on, so one that fails is listed as well. The
      // previous opener is read from the member at the time of the call, when it has already been
      // set.
      opened.push_back({application, document});
      return previous_opener_(application, document);
    });
    // With no post-processor installed, a test that wants decoding has to set its own.
    previous_processor_ = SetDownloadPostProcessor(nullptr);
  }
  // The hooks go first, since they may refer to locals of a test that has already ended. The types
  // are reloaded last, so that they are read from the restored environment.
  void TearDown() override {
    SetDownloadOpener(previous_opener_);
    SetDownloadPostProcessor(previous_processor_);
    SetAlertPresenter(previous_presenter_);
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    ReloadFileTypes();
  }

  // Writes the file under the downloads folder and returns its FSSpec. The mode is changed only
  // after the file is there, and before the spec is taken.
  FSSpec Download(const std::string& name, const std::string& bytes, bool executable = false) {
    std::string path = (root / "downloads" / name).string();
    WriteFile(path, bytes);
    if (executable) chmod(path.c_str(), 0755);
    return SpecOf(path);
  }
  // The recorder's arguments, once it has run.
  std::string Recorded() {
    // The viewer runs as a process of its own and finishes some time after the open call has
    // returned, so the loop is turned until its output appears.
    fs::path out = recorder.string() + ".out";
    LoopUntil([&] { return fs::exists(out); });
    return ReadFile(out);
  }

  // The declaration order counts: root is initialized from temp, so temp has to come first.
  testpeers::TempFolder temp{"downloads"};
  fs::path root = temp.Path(), recorder;
  // Each pair holds the path of the application's .desktop file and then the path of the document.
  std::vector<std::pair<std::string, std::string>> opened;
  std::vector<std::string> alerts;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  AlertPresenter previous_presenter_;
  DownloadOpener previous_opener_;
  DownloadPostProcessor previous_processor_;
};

// The last two arguments ask for decoding and for opening. With both true the application wins and
// the post-processor, though installed, is not called.
TEST_F(FinishedDownloads, AFileWhoseKindHasAnApplicationIsOpenedNotDecoded) {
  int decoded = 0;
  SetDownloadPostProcessor([&](const FSSpec&) {
    ++decoded;
    return noErr;
  });
  FSSpec file = Download("page.html", "<p>hello</p>\n");
  EXPECT_EQ(open_downloaded_file(file, nullptr, true, true), DownloadDisposal::kOpened);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, (root / "data/applications/quolt-viewer.desktop").string());
  EXPECT_EQ(Recorded(), "--view\n" + (root / "downloads/page.html").string() + "\n");
  EXPECT_EQ(decoded, 0);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(FinishedDownloads, TheItemsNameChoosesTheApplication) {
  // Saved under a name of no known kind; the remote item's name tells.
  FSSpec file = Download("download-1", "plain text\n");
  EXPECT_EQ(open_downloaded_file(file, nullptr, false, true), DownloadDisposal::kNothing);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(open_downloaded_file(file, "readme.html", false, true), DownloadDisposal::kOpened);
  // Only the choice of application came from "readme.html"; the viewer is still given the path
  // under which the file was saved.
  EXPECT_EQ(Recorded(), "--view\n" + (root / "downloads/download-1").string() + "\n");
}

// The fixture has a default viewer for shell scripts and for web pages, so a refusal here cannot
// come from a missing application.
TEST_F(FinishedDownloads, ProgramsAndScriptsAreNeverOpened) {
  struct Case {
    const char* name;
    const char* bytes;
    bool executable;
  } const cases[] = {
      {"install.sh", "#!/bin/sh\necho hi\n", false},
      {"tool.html", "#!/bin/sh\necho hi\n", true},  // a page's name, but runnable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FSSpec file = Download(c.name, c.bytes, c.executable);
    EXPECT_EQ(open_downloaded_file(file, nullptr, false, true), DownloadDisposal::kRefusedProgram);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(fs::exists(recorder.string() + ".out"));
  // Without the open flag it is neither opened nor decoded.
  EXPECT_EQ(open_downloaded_file(SpecOf((root / "downloads/install.sh").string()), nullptr, false, false),
            DownloadDisposal::kNothing);
}

// The broken viewer is found as the default for PNG, so the failure lies in starting it and the
// alert can name it.
TEST_F(FinishedDownloads, AnApplicationThatCannotStartGivesTheAlert) {
  FSSpec file = Download("picture.png", "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(open_downloaded_file(file, nullptr, false, true), DownloadDisposal::kOpenFailed);
  ASSERT_EQ(alerts.size(), 1u);
  const std::string expected = "The file \"picture.png\" could not be opened with the application \"Broken Viewer\".  ";
  EXPECT_EQ(alerts[0].substr(0, expected.size()), expected);
  EXPECT_GT(alerts[0].size(), expected.size());  // the failure's own text follows
  EXPECT_LE(alerts[0].size(), 255u);
}

// The post-processor is run twice, once succeeding and once failing, and reads the failure
// description that is in force while it works.
TEST_F(FinishedDownloads, DecodingRunsThePostProcessorUnderItsDescription) {
  FSSpec file = Download("archive.bin", "data");
  // None installed yet: decoding is not available, and says so.
  EXPECT_EQ(open_downloaded_file(file, nullptr, true, false), DownloadDisposal::kDecodeUnavailable);

  std::vector<std::string> descriptions;
  std::vector<std::string> shown;
  SetDownloadPostProcessor([&](const FSSpec& spec) -> OSStatus {
    descriptions.push_back(GetFailureDescription());
    // The name in an FSSpec is a Pascal string: its first byte is the length and the text starts
    // at index 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), "archive.bin");
    // The description is pushed before this test of the size, so the first call sees 1 and
    // succeeds, while the second sees 2 and returns eofErr.
    return descriptions.size() == 1 ? noErr : OSStatus(eofErr);
  });
  ErrorHandlerScope handler(ErrorHandler([&] { shown.push_back(DescribeCurrentException().text); }));
  EXPECT_EQ(open_downloaded_file(file, nullptr, true, false), DownloadDisposal::kDecoded);
  // Opening is asked for too, but this desktop has no application for the file, so the call goes
  // on to decoding.
  EXPECT_EQ(open_downloaded_file(file, nullptr, true, true), DownloadDisposal::kDecodeFailed);
  ASSERT_EQ(descriptions.size(), 2u);
  EXPECT_EQ(descriptions[0], "The file \"archive.bin\" could not be decoded");
  // One entry after two runs means that the successful one reported nothing and the failed one
  // reported once.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("The file \"archive.bin\" could not be decoded"), std::string::npos) << shown[0];
}

}  // namespace
