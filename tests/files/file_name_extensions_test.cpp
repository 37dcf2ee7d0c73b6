#include "FileNameExtensions.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNameExtensionsTest, ExtensionIsTheTextAfterTheLastDot) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
    const char* without;
  };
  const Case cases[] = {
      {"report.txt", "txt", "report"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {"README", std::nullopt, "README"},
      {"trailing.", std::nullopt, "trailing."},
      {"Read me. Then delete", std::nullopt, "Read me. Then delete"},
      {".profile", "profile", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
    EXPECT_EQ(RemoveExtension(c.name), c.without) << c.name;
  }
  EXPECT_EQ(AppendExtension("report 2", "txt"), "report 2.txt");
  EXPECT_EQ(AppendExtension("report", ""), "report");
}

}  // namespace
