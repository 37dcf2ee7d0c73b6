// An archive put leaves nothing behind in the user's private temporary
// folder: neither the archive nor a folder made to hold it or its tar.
#include "tests/engine/upload/engine_upload_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>

namespace {

using namespace enginetest;
using testpeers::TempFolder;

class ArchivePutCleanup : public EngineCommandTest {};

// Every entry below the folder, folders included, by its path. The samples
// the file types keep there for the whole run, to ask the desktop for icons,
// come whenever a kind is first described and are left out.
std::set<std::string> EntriesBelow(const std::string& folder) {
  std::set<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.find(" IconFile ") != std::string::npos || name.find(" IconFolder ") != std::string::npos) continue;
      const std::string path = folder + "/" + name;
      found.insert(path);
      struct stat info;
      if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::set<std::string> below = EntriesBelow(path);
        found.insert(below.begin(), below.end());
      }
    }
    closedir(dir);
  }
  return found;
}

TEST_F(ArchivePutCleanup, NoFolderOrArchiveIsLeftInThePrivateTemporaryFolder) {
  TempFolder local;
  testpeers::WriteFile(local / "a.dat", RandomBytes(5000, 1));
  testpeers::WriteFile(local / "b.txt", "second item\n");
  const std::vector<FSSpec> items = {SpecOf(local / "a.dat"), SpecOf(local / "b.txt")};
  const std::string temporary = std::string(getenv("XDG_RUNTIME_DIR")) + "/Quolt Temporary Items";
  testpeers::PyFtpServer server;
  ASSERT_NE(server.Port(), 0);
  TransferWindow* tw =
      Open(kConnFTP, "127.0.0.1:" + std::to_string(server.Port()), server.User(), server.Password(), "");
  ASSERT_EQ(tw->quolt_state, IDLE) << ErrorText(tw);
  struct Case {
    SInt16 format;
    const char* name;
    bool name_taken;  // an item of the archive's name already lies in the temporary folder
  };
  const Case cases[] = {
      {13, "bundle.zip", false},
      {14, "bundle.tar.gz", false},
      // The first puts made the folder.
      {13, "taken.zip", true},
      {14, "taken.tar.gz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name_taken) testpeers::WriteFile(temporary + "/" + c.name, "someone else's\n");
    const std::set<std::string> before = EntriesBelow(temporary);
    ASSERT_TRUE(Run(tw, CMD_PUT_LIST, {c.name}, items, PutWord(1, c.format)));
    EXPECT_TRUE(Errors(tw).empty()) << ErrorText(tw);
    const std::string listing = uploadtest::Output("bsdtar -tf '" + server.Root() + "/" + c.name + "'");
    EXPECT_TRUE(listing == "a.dat\nb.txt\n" || listing == "b.txt\na.dat\n") << listing;
    EXPECT_EQ(EntriesBelow(temporary), before);
    if (c.name_taken) {
      EXPECT_EQ(testpeers::ReadFile(temporary + "/" + c.name), "someone else's\n");
      ::unlink((temporary + "/" + c.name).c_str());
    }
  }
  struct stat info;
  ASSERT_EQ(stat(temporary.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
