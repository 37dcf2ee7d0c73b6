// What the update tests share: the event loop of the windows' tests, a
// record of the failures reported, and standard error caught in a file.
#pragma once

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "tests/support/TempFolder.h"
#include "tests/windows/transfer_live_support.h"
#include "tests/windows/transfer_window_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The failures that reach the handler, as the error alert would name them.
struct FailureRecord {
  std::vector<std::string> texts;
  std::vector<std::string> types;
  ErrorHandler Handler() {
    return ErrorHandler([this] {
      try {
        throw;
      } catch (const NumericError& error) {
        types.push_back(error.Domain() + " " + std::to_string(error.Number()));
      } catch (const std::exception& error) {
        types.push_back(error.what());
      }
      ErrorReportSuppressor quiet;  // describing writes a report of its own
      texts.push_back(DescribeCurrentException().text);
    });
  }
};

// Where screenshots go: QUOLT_SCREENSHOT_DIR, else the working folder.
inline std::string ScreenshotFile(const std::string& name) {
  const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR");
  return (folder != nullptr && *folder != '\0' ? std::string(folder) + "/" : std::string()) + name;
}

// Standard error goes to a file for the life of the object.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    std::fflush(stderr);
    return testpeers::ReadFile(path_);
  }
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  testpeers::TempFolder folder_{"stderr"};
  std::string path_ = folder_ / "stderr.txt";
  int saved_ = -1;
};
