// Importing the favorites client's saved connections from its preference
// domains: the keyed archive made by Python's own binary writer (real UIDs,
// class descriptions), the older arrays, the port and password rules, and
// damaged archives that end the import with an error and never a crash.
#include "shortcuts/ImportFavorites.h"
#include "shortcuts/ImportKeyedArchive.h"
#include "tests/shortcuts/shortcut_list_test_support.h"

#include "core/TextEncodings.h"
#include "remote/RemoteItemSpec.h"

#include <boost/lexical_cast.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string name, url;
};

// Name and URL are copied out of each record, so the rows stay usable after the iteration has
// ended and after later imports change the window.
std::vector<Row> RowsOf(BookmarkWindow* window) {
  std::vector<Row> rows;
  shortcut_iterator iterator;
  begin_shortcut_iteration(&iterator, window, false);
  ShortcutRecord record;
  while (next_shortcut(&iterator, nullptr, &record))
    rows.push_back({shortcut_record_name(&record), shortcut_record_url(&record)});
  end_shortcut_iteration(&iterator);
  return rows;
}

// The order of the rows is kept, so comparing these names also checks the order in which the
// import added them.
std::vector<std::string> NamesOf(const std::vector<Row>& rows) {
  std::vector<std::string> names;
  for (const Row& row : rows) names.push_back(row.name);
  return names;
}

// Parsing the row's URL again means the checks see what survived being stored as a URL, not what
// the importer held in memory.
RemoteItemSpec SpecOf(const Row& row) { return RemoteItemSpec(row.url, MakeEncodingList(kCFStringEncodingUTF8)); }

// The result points into the given vector, which must outlive it. The first match wins, and a
// missing name throws, which fails the test instead of reading a row that isn't there.
const Row& Named(const std::vector<Row>& rows, const std::string& name) {
  for (const Row& row : rows)
    if (row.name == name) return row;
  throw std::runtime_error("no row " + name);
}

class ImportingFavorites : public ShortcutListTest {
 protected:
  // The client's domain files for a case, where the preferences keep every
  // domain; the next read finds them.
  void WriteDomains(const std::string& which) {
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quolt";
    std::filesystem::create_directories(folder);
    // The script gets the case name and the target folder as arguments. A nonzero exit status
    // fails the ASSERT, though that returns from this helper only. The quotes keep paths with
    // spaces in one piece.
    const std::string script =
        std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/shortcuts/import_relayo_favorites.py";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + which + "' '" + folder + "'").c_str()), 0);
  }
};

TEST_F(ImportingFavorites, TheArchiveAloneIsReadAndHiddenCollectionsAndOtherProtocolsAreSkipped) {
  WriteDomains("archive");
  BookmarkWindow* window = Open();
  ImportFavorites(window);
  const std::vector<Row> rows = RowsOf(window);
  EXPECT_EQ(NamesOf(rows), (std::vector<std::string>{"Plain", "Secure", "Odd Port", "Home"}));

  const RemoteItemSpec plain = SpecOf(Named(rows, "Plain"));
  EXPECT_EQ(plain.GetHost(), "ftp.example.com");
  EXPECT_EQ(plain.GetPort(), 21);
  EXPECT_EQ(plain.GetUser(), "anna");
  EXPECT_EQ(plain.GetPassword(), std::optional<std::string>("secret"));
  EXPECT_EQ(plain.GetPath(), "/pub");
  const RemoteItemSpec secure = SpecOf(Named(rows, "Secure"));
  EXPECT_EQ(secure.GetPort(), 22);
  // The port alone is not enough here: an entry without a saved password must give no password at
  // all, not an empty one.
  EXPECT_FALSE(secure.GetPassword().has_value());
  EXPECT_EQ(SpecOf(Named(rows, "Odd Port")).GetPort(), 2121);
  EXPECT_EQ(SpecOf(Named(rows, "Home")).GetPort(), 2222);

  // No duplicate test: a second import doubles every row.
  ImportFavorites(window);
  EXPECT_EQ(RowsOf(window).size(), 8u);
}

TEST_F(ImportingFavorites, CollectionsGiveDefaultPortsAndPasswordsOnlyWhereNoneIsAskedFor) {
  WriteDomains("collections");
  BookmarkWindow* window = Open();
  ImportFavorites(window);
  const std::vector<Row> rows = RowsOf(window);
  EXPECT_EQ(NamesOf(rows),
            (std::vector<std::string>{"Text Zero", "Text Port", "Prompted", "No Password", "Anonymous", "SFTP Zero"}));
  struct Case {
    std::string name;
    UInt16 port;
    std::optional<std::string> password;
  };
  // The entries stand in the order in which the favorites are read, since the loop below pairs
  // them by index. Zero ports become the protocol's default, 21 or 22 for "SFTP Zero", while "Text
  // Port" keeps its 2121.
  const Case cases[] = {
      {"Text Zero", 21, "pw"},           {"Text Port", 2121, "pw"},        {"Prompted", 21, std::nullopt},
      {"No Password", 21, std::nullopt}, {"Anonymous", 21, std::string()}, {"SFTP Zero", 22, "pw"},
  };
  // The shortcuts as read, before a URL can tell an empty password from none.
  std::vector<Shortcut> read;
  ReadRelayoFavorites(read);
  // This must stop the test on a mismatch, because the loop uses the index of the read shortcuts
  // for the cases too and would run past their end if more were read.
  ASSERT_EQ(read.size(), std::size(cases));
  for (size_t i = 0; i < read.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read[i].GetName(), c.name);
    const RemoteItemSpec& spec = read[i].Spec().GetRemoteItemSpec();
    EXPECT_EQ(spec.GetPort(), c.port);
    EXPECT_EQ(spec.GetPassword().value_or("<none>"), c.password.value_or("<none>"));
    // The same port must also come back from the URL of the row in the window, which was filled by
    // the separate import above.
    EXPECT_EQ(SpecOf(Named(rows, c.name)).GetPort(), c.port);
  }
}

TEST_F(ImportingFavorites, TheOldFavoritesAreReadWhenTheNewDomainHasNone) {
  WriteDomains("old");
  BookmarkWindow* window = Open();
  ImportFavorites(window);
  EXPECT_EQ(NamesOf(RowsOf(window)), std::vector<std::string>{"Old One"});
}

TEST_F(ImportingFavorites, BadInputEndsTheImportWithAnErrorAndKeepsTheRowsThere) {
  struct Case {
    std::string which;
    // Ports that can't be converted raise boost::bad_lexical_cast, which derives from
    // std::bad_cast and not from std::runtime_error, so the two kinds of failure need separate
    // expectations.
    bool bad_cast;
  };
  const Case cases[] = {
      {"bad-port", true},        {"big-port", true},           {"wrong-top", false},
      {"broken-garbage", false}, {"broken-truncated", false},  {"broken-uid-out-of-range", false},
      {"broken-cycle", false},   {"broken-wrong-type", false}, {"broken-unknown-class", false},
      {"broken-deep", false},    {"broken-shared", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    WriteDomains(c.which);
    BookmarkWindow* window = Open();
    // The row is there before the import starts. Finding it alone afterwards shows both that
    // existing rows survive and that a failed import leaves no partial rows behind.
    Fill(window, {"Kept"});
    if (c.bad_cast)
      EXPECT_THROW(ImportFavorites(window), boost::bad_lexical_cast);
    else
      EXPECT_THROW(ImportFavorites(window), std::runtime_error);
    EXPECT_EQ(NamesOf(RowsOf(window)), std::vector<std::string>{"Kept"});
    close_shortcut_list_window(window);
  }
}

TEST(KeyedArchive, ShortOrHostileBytesNeverGetPastTheReader) {
  // The inputs run from no bytes at all, through a bare binary header and eight zero bytes, to
  // well-formed XML whose archive has nothing under "$top". The length is passed separately, so
  // the zero bytes count as data.
  const std::string texts[] = {"", "bplist00", std::string(8, '\0'), "<plist><dict/></plist>",
                               "<?xml version=\"1.0\"?><plist><dict><key>$top</key><dict/></dict></plist>"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(UnarchiveFavoriteCollection(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                 std::runtime_error);
  }
  // Binary references that share objects level by level stand for more
  // copies than memory holds: refused before any is made.
  std::ifstream in(
      std::string(std::getenv("QUOLT_SOURCE_DIR")) + "/tests/data/fuzz/keyed_archive/shared-binary-references.bplist",
      std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string shared((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that couldn't be opened would give an empty string, which the reader refuses as well,
  // as the first text above shows. Without this check the test would then pass without having
  // tried the shared references.
  ASSERT_FALSE(shared.empty());
  EXPECT_THROW(UnarchiveFavoriteCollection(reinterpret_cast<const uint8_t*>(shared.data()), shared.size()),
               std::runtime_error);
}

}  // namespace
