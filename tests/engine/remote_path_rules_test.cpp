/*
 * Checks how remote paths are joined, compared, made relative and made absolute under the rules of
 * different server types. Most tests are tables whose rows hold the inputs and the expected
 * result, and a loop sends each row through one function. The first table fixes the group that a
 * server type belongs to, and the others show how the rules differ between types. Functions that
 * take a window get a bare record from WindowOn, filled with just a server type, a home folder and
 * a working folder.
 */
#include "engine/RemotePathRules.h"
#include "engine/TransferWindow.h"
#include "prefs/Preferences.h"
#include "tests/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Server types by group: U Unix-like, W WFTPD, N Windows NT, V VMS, O others.
constexpr SInt32 U = kServerUnix, W = kServerWFTPD, N = kServerWindowsNT, V = kServerVMS, O = kServerUnknown;

// A record of a connection to a server of the type, with its folders.
std::unique_ptr<TransferWindow> WindowOn(SInt32 server_type, const char* home_dir, const char* work_dir = "") {
  auto tw = std::make_unique<TransferWindow>();
  tw->gftp = std::make_unique<ServerOfType>(server_type);
  // Bounded by the size of the field: a longer folder would be cut short but still end in a null
  // character.
  std::snprintf(tw->home_dir, sizeof tw->home_dir, "%s", home_dir);
  std::snprintf(tw->work_dir, sizeof tw->work_dir, "%s", work_dir);
  return tw;
}

// Besides the named groups, the rows cover numbers that belong to none of them: 15 between two
// Unix-like types, 18 just above, and -1.
TEST(RemotePathRules, ServerTypesFallIntoTheirGroups) {
  struct Case {
    SInt32 type;
    PathGroup group;
  } cases[] = {
      {1, PathGroup::kUnixLike},  {3, PathGroup::kUnixLike},  {8, PathGroup::kUnixLike},   {9, PathGroup::kUnixLike},
      {12, PathGroup::kUnixLike}, {13, PathGroup::kUnixLike}, {14, PathGroup::kUnixLike},  {16, PathGroup::kUnixLike},
      {17, PathGroup::kUnixLike}, {10, PathGroup::kWFTPD},    {11, PathGroup::kWindowsNT}, {2, PathGroup::kVMS},
      {0, PathGroup::kOther},     {4, PathGroup::kOther},     {5, PathGroup::kOther},      {6, PathGroup::kOther},
      {7, PathGroup::kOther},     {15, PathGroup::kOther},    {18, PathGroup::kOther},     {-1, PathGroup::kOther}};
  for (const Case& c : cases) EXPECT_EQ(path_group(c.type), c.group) << "server type " << c.type;
}

// A separator is added only where the folder doesn't end in one, and a name that is already
// absolute replaces the folder. What counts as absolute depends on the type: "D:\y" and "\y" do on
// WFTPD, while for kServerUnknown nothing does, so "/pub" and "/etc" give "/pub//etc". On VMS the
// brackets merge: "[USER.DOCS]" and "[.SUB]X.TXT" lose the "]" and "[" where they meet and give
// "[USER.DOCS.SUB]X.TXT".
TEST(RemotePathRules, JoinsANameToAFolderInTheServersStyle) {
  struct Case {
    SInt32 type;
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {U, "/pub", "x", "/pub/x"},
      {U, "/pub/", "x", "/pub/x"},
      {U, "", "x", "x"},
      {U, "/pub", "/etc", "/etc"},
      {kServerSFTP, "/a", "b", "/a/b"},
      {W, "C:\\data", "x", "C:\\data/x"},
      {W, "C:\\data\\", "x", "C:\\data\\x"},
      {W, "C:\\data", "D:\\y", "D:\\y"},
      {W, "C:\\data", "\\y", "\\y"},
      {W, "C:\\data", "/y", "/y"},
      {N, "C:/data", "x", "C:/data/x"},
      {N, "C:/data", "D:/y", "D:/y"},
      {N, "/a", "/b", "/b"},
      {N, "C:\\data", "\\y", "C:\\data/\\y"},  // "\" starts nothing on NT servers
      {V, "[USER.DOCS]", "[.SUB]X.TXT", "[USER.DOCS.SUB]X.TXT"},
      {V, "[A.B]", "X.TXT;1", "[A.B]X.TXT;1"},
      {V, "DISK:[A]", "B.C", "DISK:[A]B.C"},
      {V, "", "[.SUB]X", "[.SUB]X"},
      {O, "/pub", "/etc", "/pub//etc"},
      {O, "", "x", "x"},
      {kServerVMCMS, "USER.191", "FILE", "USER.191/FILE"},
      {18, "a", "b", "a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join_remote_path(c.folder, c.name, c.type), c.joined)
        << "type " << c.type << ": " << c.folder << " + " << c.name;
}

// On VMS the new name goes in before the closing bracket, after a dot. A folder without brackets,
// such as "DISK", falls back to a slash. WFTPD also gets a slash, even when the folder itself is
// written with backslashes.
TEST(RemotePathRules, SubfoldersOfVMSFoldersStayInTheBrackets) {
  struct Case {
    SInt32 type;
    const char* folder;
    const char* name;
    const char* path;
  } cases[] = {
      {V, "[USER]", "DOCS", "[USER.DOCS]"}, {V, "DISK:[USER.A]", "B", "DISK:[USER.A.B]"},
      {V, "DISK", "SUB", "DISK/SUB"},       {U, "/pub", "sub", "/pub/sub"},
      {W, "C:\\a", "b", "C:\\a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(subfolder_path(c.folder, c.name, c.type), c.path) << "type " << c.type << ": " << c.folder;
}

// "/home/meat" starts with the text "/home/me", but the next character is no separator, so it
// stays whole. The base itself gives an empty string, with or without a trailing slash. VMS,
// kServerUnknown and kServerMVS paths come back unchanged even when they lie below the base.
TEST(RemotePathRules, PathsBelowABaseBecomeRelativeToItOnlyAsWholeComponents) {
  struct Case {
    SInt32 type;
    const char* path;
    const char* base;
    const char* relative;
  } cases[] = {
      {U, "/home/me/x", "/home/me", "x"},
      {U, "/home/me/x", "/home/me/", "x"},
      {U, "/home/me", "/home/me", ""},
      {U, "/home/me/", "/home/me", ""},
      {U, "/home/meat", "/home/me", "/home/meat"},
      {U, "x", "", "x"},
      {N, "/home/me/x/y", "/home/me", "x/y"},
      {W, "C:\\home\\x", "C:\\home", "x"},
      {W, "C:\\home/x", "C:\\home", "x"},
      {W, "C:\\homework", "C:\\home", "C:\\homework"},
      {V, "[A.B]X", "[A.B]", "[A.B]X"},
      {O, "/home/me/x", "/home/me", "/home/me/x"},
      {kServerMVS, "/home/me/x", "/home/me", "/home/me/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relative_remote_path(c.path, c.base, c.type), c.relative)
        << "type " << c.type << ": " << c.path << " from " << c.base;
}

// The base comes first here and the path second, the reverse of relative_remote_path. The last
// argument is a set of characters, each of which counts as a separator. An empty base contains
// nothing.
TEST(RemotePathRules, PathIsWithinItsBaseOnlyAtASeparator) {
  EXPECT_TRUE(path_is_within("/a", "/a", "/"));
  EXPECT_TRUE(path_is_within("/a", "/a/b", "/"));
  EXPECT_TRUE(path_is_within("/a/", "/a/b", "/"));
  EXPECT_FALSE(path_is_within("/a", "/ab", "/"));
  EXPECT_FALSE(path_is_within("", "/a", "/"));
  EXPECT_FALSE(path_is_within("/a/b", "/a", "/"));
  EXPECT_TRUE(path_is_within("C:\\a", "C:\\a\\b", "\\/"));
}

// Where trailing separators are ignored, any number of them is, so "/a//" equals "/a", and WFTPD
// ignores either slash. VMS, kServerVMCMS, kServerMVS and type 18 compare the text exactly. This
// can't be guessed from the joining rules, which treat kServerUnknown and type 18 alike in adding
// a slash.
TEST(RemotePathRules, PathsCompareByTheServersRules) {
  struct Case {
    SInt32 type;
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {U, "/a/b/", "/a/b", true},       {U, "/a/b", "/a/b", true},     {U, "/a", "/b", false},
      {U, "/a//", "/a", false},         {O, "/a/", "/a", true},        {N, "/a/", "/a", true},
      {kServerSFTP, "/a/", "/a", true}, {W, "C:\\a\\", "C:\\a", true}, {W, "C:\\a/", "C:\\a", true},
      {V, "/a/", "/a", false},          {V, "[A]", "[A]", true},       {kServerVMCMS, "/a/", "/a", false},
      {kServerMVS, "a/", "a", false},   {18, "a/", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(remote_paths_equal(c.type, c.a, c.b), c.equal) << "type " << c.type << ": " << c.a << " vs " << c.b;
}

// The flag picks the base: true for the home folder, false for the working folder. A home folder
// can itself be relative: with "docs", the path "docs/x" already starts at home and is kept, but
// "docsarchive/x" only shares its first letters and becomes "docs/docsarchive/x". On WFTPD
// "C:/other" is kept because its drive is that of the home folder, while "D:/y" is joined like a
// plain name. The VMS and kServerUnknown rows come back as they were given.
TEST(RemotePathRules, RelativePathsAreMadeAbsoluteAgainstTheHomeOrWorkingFolder) {
  struct Case {
    SInt32 type;
    const char* home_dir;
    const char* work_dir;
    const char* path;
    bool home;
    const char* absolute;
  } cases[] = {
      {U, "/home/me", "/w", "x", true, "/home/me/x"},
      {U, "/home/me", "/w", "/x", true, "/x"},
      {U, "/home/me", "/w", "x", false, "/w/x"},
      {U, "docs", "", "docs/x", true, "docs/x"},
      {U, "docs", "", "docs", true, "docs"},
      {U, "docs", "", "x", true, "docs/x"},
      {U, "docs", "", "docsarchive/x", true, "docs/docsarchive/x"},
      {U, "", "", "x", true, "x"},
      {N, "/home/me", "", "x", true, "/home/me/x"},
      {W, "C:/home", "", "\\x", true, "\\x"},
      {W, "C:/home", "", "C:/other", true, "C:/other"},
      {W, "C:/home", "", "D:/y", true, "C:/home/D:/y"},
      {W, "C:/home", "", "x", true, "C:/home/x"},
      {W, "C:\\home", "", "x", true, "C:\\home/x"},
      {V, "[A]", "[B]", "X", true, "X"},
      {O, "/h", "/w", "x", false, "x"},
  };
  for (const Case& c : cases) {
    auto tw = WindowOn(c.type, c.home_dir, c.work_dir);
    EXPECT_EQ(absolute_remote_path(tw.get(), c.path, c.home), c.absolute)
        << "type " << c.type << ": " << c.path << " against " << (c.home ? c.home_dir : c.work_dir);
  }
}

// Paths are made absolute before they are compared, so "x" becomes "/home/me/x" and equals
// "/home/me/x/". In window_relative_path the flag marks a folder, which gets a trailing slash:
// "pub/". The home folder itself stays empty rather than turning into "/", which would name the
// root.
TEST(RemotePathRules, AWindowComparesAndRelatesPathsThroughItsServerAndHomeFolder) {
  auto unix_window = WindowOn(U, "/home/me");
  EXPECT_TRUE(same_remote_path(unix_window.get(), "x", "/home/me/x/", true));
  EXPECT_FALSE(same_remote_path(unix_window.get(), "x", "/home/me/y", true));
  EXPECT_EQ(window_relative_path(unix_window.get(), "/home/me/pub", true), "pub/");
  EXPECT_EQ(window_relative_path(unix_window.get(), "/home/me/a.txt", false), "a.txt");
  EXPECT_EQ(window_relative_path(unix_window.get(), "/home/me", true), "");

  // A VMS path stays whole and gets no slash even as a folder, and the comparison is exact.
  auto vms_window = WindowOn(V, "DISK:[ME]");
  EXPECT_EQ(window_relative_path(vms_window.get(), "DISK:[ME.PUB]", true), "DISK:[ME.PUB]");
  EXPECT_FALSE(same_remote_path(vms_window.get(), "/a/", "/a", true));
}

// The two functions convert in opposite directions between a folder spec and the name its entry
// has in a listing. Text that doesn't fit the pattern, such as "[.]", "[.DOCS" without its bracket
// or ".DIR" without a name, comes back unchanged. The ".DIR" ending is recognised in any case, and
// the name before it keeps its own: "Docs.dir" gives "[.Docs]".
TEST(RemotePathRules, VMSFolderSpecsAndTheirListedEntries) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case entry_names[] = {{"[.DOCS]", "DOCS.DIR"}, {"[.A.B]", "A.B.DIR"}, {"[.]", "[.]"},
                              {"[A.B]", "[A.B]"},      {"DOCS", "DOCS"},      {"[.DOCS", "[.DOCS"}};
  for (const Case& c : entry_names) EXPECT_EQ(vms_folder_entry_name(c.text), c.result) << c.text;

  const Case folder_names[] = {{"Docs.dir", "[.Docs]"},      {"A.DIR", "[.A]"}, {".DIR", ".DIR"}, {"x.Dir", "[.x]"},
                               {"README.TXT", "README.TXT"}, {"DIR", "DIR"}};
  for (const Case& c : folder_names) EXPECT_EQ(vms_folder_name(c.text), c.result) << c.text;

  // The preference is shared by the whole program, so its value is saved here and put back below.
  // It changes the added ending, not the name: "DOCS.dir". The first table expects ".DIR" and so
  // relies on the preference being off.
  const bool saved = LowerCaseVMSNames.Get();
  LowerCaseVMSNames.Set(true);
  EXPECT_EQ(vms_folder_entry_name("[.DOCS]"), "DOCS.dir");
  LowerCaseVMSNames.Set(saved);
}

}  // namespace
