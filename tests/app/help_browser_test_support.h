// A browser for the help tests: it only notes each page it is asked to
// open, one a line, so a test reads which page the program opened.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/AppleHelp/AppleHelp.h"
#include "platform/Files/Files.h"
#include "tests/support/TempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

class RecordingHelpBrowser {
 public:
  explicit RecordingHelpBrowser(const std::string& name) : folder_(name) {
    const std::string script = folder_ / "browser";
    testpeers::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Record() + "'\n");
    chmod(script.c_str(), 0755);
    setenv("BROWSER", script.c_str(), 1);
  }
  ~RecordingHelpBrowser() { unsetenv("BROWSER"); }
  RecordingHelpBrowser(const RecordingHelpBrowser&) = delete;
  RecordingHelpBrowser& operator=(const RecordingHelpBrowser&) = delete;

  // The file of the pages opened so far.
  std::string Record() const { return folder_ / "opened"; }

  // The program's help book, registered as start-up registers it.
  static OSStatus RegisterHelpBook() {
    FSRef bundle;
    OSStatus status =
        FSPathMakeRef(reinterpret_cast<const UInt8*>(QuoltBundleGetPath(CFBundleGetMainBundle())), &bundle, nullptr);
    return status != noErr ? status : AHRegisterHelpBook(&bundle);
  }

 private:
  testpeers::TempFolder folder_;
};
