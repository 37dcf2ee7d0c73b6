/*
 * Checks how names are ordered and which number punctuation a locale yields. The pair table runs
 * the Finder order and the plain order side by side, since they differ on digits and case. Two
 * sorts then use the comparators as callers would, one through std::sort and one through qsort on
 * file records. The punctuation tests change the global InternationalSettings, so that global has
 * to be put back afterwards.
 */
#include "core/Collation.h"

#include "core/Errors.h"
#include "core/SystemSettings.h"
#include "platform/TextUtils/TextUtils.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reduces a comparison to -1, 0 or 1, since a comparator promises only the sign of its result.
int Sign(int value) { return (value > 0) - (value < 0); }

// Expected signs for a against b under the three ways of comparing.
struct OrderCase {
  const char* a;
  const char* b;
  int finder;  // compareStringsLocalized, not bytewise
  int plainCaseless;
  int plainCased;
};

TEST(Collation, OrdersPairsOfNames) {
  const OrderCase cases[] = {
      {"file9", "file10", -1, 1, 1},  // numbers by value only in Finder order
      {"file 9", "file 10", -1, 1, 1},
      {"File", "file", 0, 1, 1},  // the second pass orders case apart
      {"Readme", "readme", 0, 1, 1},
      {"a-b", "ab", -1, -1, -1},  // punctuation counts
      {"apple", "Banana", -1, -1, -1},
      {"r\xC3\xA9sum\xC3\xA9", "resume", 1, 1, 1},                 // diacritics count
      {"re\xCC\x81sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9", 0, 0, 0},  // composed and decomposed forms are one
      {"\xEF\xBC\xA1", "A", 0, 0, 0},                              // full-width A
      {"", "a", -1, -1, -1},
      {"same", "same", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(compareStringsLocalized(c.a, c.b, false)), c.finder);
    // Swapping the arguments must flip the sign; a sort with an order that breaks this has no
    // defined result.
    EXPECT_EQ(Sign(compareStringsLocalized(c.b, c.a, false)), -c.finder);
    EXPECT_EQ(Sign(compareStringsLocalizedOptions(c.a, c.b, false)), c.plainCaseless);
    EXPECT_EQ(Sign(compareStringsLocalizedOptions(c.a, c.b, true)), c.plainCased);
  }
}

TEST(Collation, BytewiseComparesBytes) {
  // The fifth bytes decide: '9' is greater than '1', so file9 comes after file10, the reverse of
  // the Finder order. Below, 'F' is a smaller byte than 'f'.
  EXPECT_GT(compareStringsLocalized("file9", "file10", true), 0);
  EXPECT_LT(compareStringsLocalized("File", "file", true), 0);
  EXPECT_EQ(compareStringsLocalized("x", "x", true), 0);
}

TEST(Collation, NotUTF8Throws) {
  ErrorReportSuppressor quiet;
  // The byte FF cannot occur in UTF-8.
  EXPECT_THROW(compareStringsLocalized("\xFF", "a", false), OSError);
}

TEST(Collation, SortsATableOfNames) {
  std::vector<std::string> names = {"file 10", "File 2", "file 1",  "Zeta.txt", "alpha",
                                    "file 9",  "Alpha2", "alpha10", "alpha9",   "_notes"};
  // The comparator must be a strict less-than. No two names in the table compare equal, so the
  // result does not depend on std::sort being unstable.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return compareStringsLocalized(a.c_str(), b.c_str(), false) < 0;
  });
  std::vector<std::string> expected = {"_notes", "alpha",  "Alpha2", "alpha9",  "alpha10",
                                       "file 1", "File 2", "file 9", "file 10", "Zeta.txt"};
  EXPECT_EQ(names, expected);
}

class FSSpecNames : public testing::Test {
 protected:
  // Builds the record from the parent folder's volume and node ID plus a Pascal-string name. With
  // create false nothing is written, so the record may name an item that does not exist.
  FSSpec Spec(const std::string& name, bool create) {
    std::string path = folder + "/" + name;
    if (create) std::ofstream(path) << "x";
    FSRef parent;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &parent, nullptr), noErr);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&parent, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr), noErr);
    Str255 pascal;
    c2pstrcpy(pascal, name.c_str());
    FSSpec spec;
    // The status is not checked here, because a missing item is one of the cases wanted.
    FSMakeFSSpec(info.volume, SInt32(info.nodeID), pascal, &spec);
    return spec;
  }
  testpeers::TempFolder temp{"collation"};
  // Refers into temp, so it must be declared after it: members are initialized in order of
  // declaration.
  const std::string& folder = temp.Path();
};

TEST_F(FSSpecNames, QuicksortGivesDescendingOrderWithMissingItemsLast) {
  std::vector<FSSpec> specs = {Spec("file9", true), Spec("gone", false), Spec("File10", true), Spec("a", true)};
  // By name alone, descending order would put gone first; being missing outweighs the name and
  // moves it to the end.
  std::qsort(specs.data(), specs.size(), sizeof(FSSpec), compareFSSpecNames);
  std::vector<std::string> order;
  // Byte 0 of the name is its length and the text starts at byte 1, without a terminator.
  for (const FSSpec& spec : specs) order.emplace_back(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
  EXPECT_EQ(order, (std::vector<std::string>{"File10", "file9", "a", "gone"}));
  // The file a already exists from the list above, so it need not be created again.
  FSSpec gone = Spec("gone", false), there = Spec("a", false);
  EXPECT_EQ(compareFSSpecNames(&gone, &there), 1);
  EXPECT_EQ(compareFSSpecNames(&there, &gone), -1);
}

struct PunctuationCase {
  const char* locale;
  char decimalPoint;
  char thousandsSeparator;
};

TEST(NumberPunctuation, TakesOneByteSeparatorsOfTheLocale) {
  // An apostrophe differs from the separators of the first two locales, so a value taken from the
  // settings can be recognized.
  InternationalSettings.thousandsSeparator = '\'';
  const PunctuationCase cases[] = {
      {"de_DE", ',', '.'},
      {"en_US", '.', ','},
      // A narrow no-break space is not one byte: both come from the settings.
      {"fr_FR", '.', '\''},
      {"", '.', '\''},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    char decimalPoint = 0, thousandsSeparator = 0;
    chooseNumberPunctuation(c.locale, &decimalPoint, &thousandsSeparator);
    EXPECT_EQ(decimalPoint, c.decimalPoint);
    EXPECT_EQ(thousandsSeparator, c.thousandsSeparator);
  }
  // The settings are global, so later tests would otherwise see the apostrophe.
  InternationalSettings = InternationalSettingsRecord();
}

TEST(NumberPunctuation, FacetPutsTheDecimalPointIntoStreams) {
  std::ostringstream out;
  out.imbue(std::locale(std::locale::classic(), new numpunct_macos(',', '.')));
  out << 1.5 << ' ' << 1572864;
  EXPECT_EQ(out.str(), "1,5 1572864");  // no grouping: the count carries no separators

  std::locale first, second;
  makeNumpunctLocale(first);
  makeNumpunctLocale(second);
  EXPECT_TRUE(std::has_facet<numpunct_macos>(first));
  // Looks the facet up through its standard base class, which is how number output finds it.
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(first).decimal_point(),
            std::use_facet<std::numpunct<char>>(second).decimal_point());
}

}  // namespace
