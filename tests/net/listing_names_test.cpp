// Names read from hostile listing lines, taken the way a download takes them:
// through the local-name rules, then made as files in the download folder.
// Whatever the server sent, the file lands inside that folder.
#include "core/HandleContainers.h"
#include "core/StringUtilities.h"
#include "files/FileRef.h"
#include "net/ItemRecords.h"
#include "net/ListingParser.h"
#include "net/protocol.h"
#include "remote/ServerFileNames.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <cstring>
#include <set>

namespace {

using Utilities::FileRef;

// Gathers the names in a directory, leaving out its own "." and ".." entries. A path that cannot
// be opened gives an empty set, just as an empty folder does.
std::set<std::string> Entries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

TEST(ListingNames, HostileNamesStayInsideTheDownloadFolder) {
  struct {
    SInt32 type;
    std::string line;
  } const cases[] = {
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 .."},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 ."},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 ../../escape"},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 /etc/passwd-copy"},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 a/b"},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 " + std::string(400, 'n') + ".txt"},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 \x1B]0;owned\x07\x1B[2Jname"},
      {kServerUnix, "-rw-r--r-- 1 a b 5 Jan 15 12:00 del\x7F\x08\x08\x08txt"},
      {kServerWindowsNT, "01-15-03  02:30PM                    5 tab\tname\x01.txt"},
      {kServerWindowsNT, "01-15-03  02:30PM                    5 ..\\..\\escape.txt"},
      {kServerWindowsNT, "01-15-03  02:30PM                    5 .."},
      {kServerUnknown, "+i1.2,m1000000000,s5,\t../../escape-eplf"},
      {kServerVMS, "[-.-]ESCAPE.TXT;1       1/2      15-JAN-2003 12:00:00  [GROUP,OWNER]  (RWED,RWED,RE,)"},
  };
  testpeers::TempFolder root;
  // This is the one entry made directly under root, so listing root at the end reveals a file that
  // climbed a single level.
  const std::string folder = root / "downloads";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr), noErr);
  const FileRef downloads(ref, false);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A copy for each case, because the parser can change the type through its setter; the name
    // rules below then use the type left after parsing.
    SInt32 server_type = c.type;
    StringPool pool;
    StringPool::Create(pool);
    ListingParser parser([&] { return server_type; }, [&](SInt32 t) { server_type = t; },
                         [&] { return server_type != kServerUnknown; }, [](bool) {}, &pool);
    item_rec entry{};
    // The line goes in through the name field, which Parse reads and then overwrites with the name
    // it found.
    copyCStringBounded(entry.name, c.line.c_str(), sizeof entry.name);
    parser.Parse(&entry, true, false, kCFStringEncodingUTF8, false, false);
    StringPool::Dispose(pool);

    const std::string local = serverNameToLocalName(entry.name, server_type);
    // An empty name ends the whole test here, before a file is made from it; the expectations
    // below let the remaining cases run.
    ASSERT_FALSE(local.empty());
    EXPECT_NE(local, ".");
    EXPECT_NE(local, "..");
    // The case with 400 letters and ".txt" is 404 bytes long, so it passes only if the name was
    // shortened.
    EXPECT_LE(local.size(), 255u);
    // Without the cast, bytes of UTF-8 names from 0x80 up would be negative where char is signed,
    // and would count as control characters.
    for (char ch : local) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == '\x7F') << local;
    // ".." and "." of several servers give one local name; the later ones find it.
    auto existing = downloads.FindChild(local);
    FileRef made = existing ? *existing : downloads.CreateFile(local);
    EXPECT_EQ(made.GetParent(), downloads) << made.GetPath();
  }
  // Everything made is in the download folder; nothing next to it.
  EXPECT_EQ(Entries(root.Path()), std::set<std::string>{"downloads"});
  // Checks the names as the directory holds them, not the strings passed to CreateFile.
  for (const std::string& name : Entries(folder))
    for (char ch : name) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == '\x7F') << name;
  // From downloads, "../../escape" climbs past root, where the listing of root cannot show it.
  // Only this name is looked up, as other programs also write to /tmp.
  EXPECT_EQ(Entries("/tmp").count("escape"), 0u);
}

}  // namespace
