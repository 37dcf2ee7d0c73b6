// Launchlet run as a person's desktop runs it: copied into a bundle folder
// beside its Info.plist and document, on a private desktop whose text
// viewer records what it was asked to open.
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using testpeers::ReadFile;
using testpeers::WriteFile;

namespace {

std::string InfoPlist(const std::string& entry) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>org.quolt.launchlet</string>" +
         entry + "</dict></plist>\n";
}

std::string Named(const std::string& name) { return "<key>DocumentName</key><string>" + name + "</string>"; }

class Launchlet : public testing::Test {
 protected:
  void SetUp() override {
    recorder = root / "recorder.sh";
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    chmod(recorder.c_str(), 0700);
    WriteFile(root / "data/applications/launchlet-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                  " --view %F\nMimeType=text/plain;application/x-shellscript;\n");
    WriteFile(root / "config/mimeapps.list",
              "[Default Applications]\ntext/plain=launchlet-viewer.desktop\n"
              "application/x-shellscript=launchlet-viewer.desktop\n");
    fs::create_directories(bundle);
    fs::copy_file(LAUNCHLET_PATH, bundle / "launchlet");
    WriteFile(bundle / "doc.txt", "read me\n");
    // Beside the bundle, where "../x" would lead.
    WriteFile(root / "x", "outside\n");
    // A script that would leave a mark if anything ran it.
    WriteFile(bundle / "run.sh", "#!/bin/sh\ntouch " + (root / "ran").string() + "\n");
    chmod((bundle / "run.sh").c_str(), 0700);
  }

  // Runs the tool; its exit status, its standard error in *errors.
  int Run(const std::string& plist_entry, std::string* errors) {
    WriteFile(bundle / "Info.plist", InfoPlist(plist_entry));
    const std::string log = root / "stderr.txt";
    std::map<std::string, std::string> env{{"HOME", root.string()},
                                           {"XDG_DATA_HOME", (root / "data").string()},
                                           {"XDG_CONFIG_HOME", (root / "config").string()},
                                           {"XDG_DATA_DIRS", "/usr/share"},
                                           {"XDG_CONFIG_DIRS", (root / "etc").string()}};
    testpeers::Process tool({(bundle / "launchlet").string()}, env, log);
    int status = tool.Wait();
    *errors = ReadFile(log);
    return status;
  }

  fs::path Output() const { return recorder.string() + ".out"; }

  testpeers::TempFolder temp{"launchlet"};
  fs::path root = temp.Path();
  fs::path bundle = root / "Tool.bundle";
  fs::path recorder;
};

TEST_F(Launchlet, OpensItsDocumentInTheDesktopsApplicationAndExitsZero) {
  std::string errors;
  ASSERT_EQ(Run(Named("doc.txt"), &errors), 0) << errors;
  ASSERT_TRUE(testpeers::WaitFor([&] { return fs::exists(Output()); }));
  EXPECT_EQ(ReadFile(Output()), "--view\n" + (bundle / "doc.txt").string() + "\n");
}

TEST_F(Launchlet, ANumberIsAConversionErrorNamingBothTypes) {
  std::string errors;
  EXPECT_EQ(Run("<key>DocumentName</key><integer>7</integer>", &errors), 255);
  EXPECT_NE(errors.find("Cannot convert from CFNumber to CFString"), std::string::npos) << errors;
}

struct RefusedCase {
  const char* what;
  std::string entry;
};

TEST_F(Launchlet, RefusesWhatIsNotOneDocumentOfItsBundle) {
  const RefusedCase cases[] = {
      {"no key", ""},
      {"missing document", Named("gone.txt")},
      {"parent folder", Named("../x")},
      {"the bundle itself", Named(".")},
      {"a slash", Named("sub/doc.txt")},
      {"empty", Named("")},
      {"a script", Named("run.sh")},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string errors;
    EXPECT_EQ(Run(c.entry, &errors), 255);
    // The error report and then one line of text.
    EXPECT_FALSE(errors.empty());
  }
  // Nothing was opened or run, inside the bundle or out of it.
  EXPECT_FALSE(fs::exists(Output()));
  EXPECT_FALSE(fs::exists(root / "ran"));
}

}  // namespace
