// What the tests of files need again and again: a reference to a path, an
// icon's theme name, and a desktop of the test's own.
#pragma once

#include "core/Icon.h"
#include "files/FileRef.h"
#include "platform/IconServices/Icons.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace filestest {

inline Utilities::FileRef RefOf(const std::filesystem::path& path) {
  FSRef ref;
  EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)) << path;
  return Utilities::FileRef(ref, false);
}

inline std::string ThemeName(const Utilities::Icon& icon) {
  const char* name = QuoltIconRefGetThemeName(icon.Get());
  return name ? name : "";
}

// Desktop entries and defaults in a temporary folder: the user's own under
// root/data and root/config, the system's under the folders given (below
// root), the shared MIME database the machine's. The environment is put
// back afterwards.
class PrivateDesktopTest : public testing::Test {
 protected:
  PrivateDesktopTest(const char* name, std::initializer_list<const char*> system_folders)
      : temp(name), root(temp.Path()) {
    for (const char* folder : system_folders) data_dirs += (root / folder).string() + ":";
    data_dirs += (root / "shared").string();
  }
  void SetUp() override {
    std::filesystem::create_directories(root / "shared");
    std::filesystem::create_directory_symlink("/usr/share/mime", root / "shared/mime");
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      const char* value = std::getenv(name);
      saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  testpeers::TempFolder temp;
  std::filesystem::path root;

 private:
  std::string data_dirs;
  std::map<std::string, std::optional<std::string>> saved;
};

}  // namespace filestest
