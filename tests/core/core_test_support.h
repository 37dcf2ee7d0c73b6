#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Points the main bundle at the tests' fixture tables.
class FixtureBundleTest : public testing::Test {
 protected:
  void SetUp() override;
};

// Lines written to standard error while f runs.
template <class F>
std::vector<std::string> StderrLines(F&& f) {
  testing::internal::CaptureStderr();
  f();
  std::string text = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
