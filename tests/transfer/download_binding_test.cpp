// A finished plain download is bound to the application its kind prefers,
// when that is not the one the desktop would open it with: the binding is
// what Launch Services then answers for the file. Desktop entries of our
// own in the test's data folder stand for the applications.
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/mac_download_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using macdownload::Fed;
using macdownload::FeedDownload;
using testpeers::TempFolder;
using testpeers::WriteFile;

class DownloadBinding : public testing::Test {
 protected:
  void SetUp() override {
    applications_ = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
    config_ = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(applications_);
    viewer_ = (applications_ / "quolt-binding-viewer.desktop").string();
    editor_ = (applications_ / "quolt-binding-editor.desktop").string();
    for (const auto& [path, name] : {std::pair{viewer_, "Binding Viewer"}, std::pair{editor_, "Binding Editor"}})
      WriteFile(path, std::string("[Desktop Entry]\nType=Application\nName=") + name +
                          "\nExec=true %f\nMimeType=application/pdf;image/png;\n");
    // The desktop opens PDF documents and PNG images with the viewer.
    WriteFile((config_ / "mimeapps.list").string(),
              "[Default Applications]\napplication/pdf=quolt-binding-viewer.desktop\n"
              "image/png=quolt-binding-viewer.desktop\n");
    ReloadFileTypes();
  }
  void TearDown() override {
    CFPreferencesSetAppValue(CFSTR("Types"), nullptr, kCFPreferencesCurrentApplication);
    fs::remove(viewer_);
    fs::remove(editor_);
    fs::remove(config_ / "mimeapps.list");
    ReloadFileTypes();
  }
  static ApplicationRef App(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ApplicationRef(Utilities::FileRef(ref, false));
  }
  // The user's choice of application for PDF documents.
  void Prefer(const std::string& application) {
    TypeForFilename("a.pdf", WellKnownTypes().data).SetPreferredApplication(App(application));
    ReloadFileTypes();
  }
  // The application Launch Services gives the downloaded file.
  static std::string OpensWith(const std::string& path) {
    FSRef item;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &item, nullptr) != noErr) return "<no file>";
    FSRef application;
    std::string found;
    if (LSGetApplicationForItem(&item, kLSRolesAll, &application, &found) != noErr) return "<none>";
    return found;
  }

  fs::path applications_, config_;
  std::string viewer_, editor_;
};

TEST_F(DownloadBinding, AFileOpensWithTheApplicationItsKindPrefers) {
  TempFolder folder("bound");
  struct Case {
    const char* what;
    const char* name;
    std::function<void()> choose;
    std::optional<std::string> bound;  // the binding's application, when one is made
    std::string opens;
  };
  const Case cases[] = {
      {"the user prefers another application than the desktop's", "report.pdf", [&] { Prefer(editor_); }, editor_,
       editor_},
      {"the kind's application is the desktop's own", "picture.png", [] {}, std::nullopt, viewer_},
      {"a kind without an application", "data.quoltunknown", [&] { Prefer(editor_); }, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.choose();
    const std::string contents = std::string("%PDF-1.4\n") + std::string(64, '\x01');
    const Fed fed = FeedDownload(folder.Path(), c.name, contents, {contents.size()});
    ASSERT_EQ(fed.result, 0);
    const std::string path = folder / c.name;
    EXPECT_EQ(LSBindingOverrideApplication(path), c.bound);
    if (!c.opens.empty()) {
      EXPECT_EQ(OpensWith(path), c.opens);
    }
    // A file that says nothing of itself keeps no type of its own.
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    Utilities::FileRef file(ref, false);
    EXPECT_EQ(file.GetType(), 0u);
    EXPECT_EQ(file.GetCreator(), 0u);
  }
}

TEST_F(DownloadBinding, AnApplicationThatIsGoneBindsNothing) {
  TempFolder folder("unbound");
  Prefer(editor_);
  fs::remove(editor_);
  ReloadFileTypes();
  const std::string contents = "%PDF-1.4\n";
  const Fed fed = FeedDownload(folder.Path(), "report.pdf", contents, {contents.size()});
  ASSERT_EQ(fed.result, 0);
  EXPECT_EQ(LSBindingOverrideApplication(folder / "report.pdf"), std::nullopt);
  EXPECT_EQ(OpensWith(folder / "report.pdf"), viewer_);
}

}  // namespace
