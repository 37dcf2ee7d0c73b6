// The type registry's report: a small registry of hand-made types written
// out and compared with its text line for line, and the indentation the
// report keeps in the stream.
#include "files/types/TypeReport.h"

#include "files/types/TypeRegistry.h"
#include "tests/files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using Impl = AbstractType::Impl;

// 1023 is 2^10 - 1, one bit for each of the ten settings the report lists from "Can be
// auto-decoded" to "Preferred editor". An eleventh setting would need a larger mask here, or it
// would read as not loaded.
constexpr PropertyMask kEverySetting = 1023;

// The registry of the test alone, the program's own put back afterwards.
class TypeReportTest : public testing::Test {
 protected:
  // The default-made saved_ goes into the registry's place, so each test begins with only what it
  // adds itself. The whole-text comparison and the count of 3 both depend on that.
  void SetUp() override { saved_.swap(GetTypeRegistry()); }
  // The second swap also moves the test's own types into saved_, so they go away with the fixture.
  void TearDown() override { GetTypeRegistry().swap(saved_); }

  // Registered with its description known, so that the report computes
  // nothing from the desktop.
  std::shared_ptr<Impl> Add(std::shared_ptr<Impl> impl, const std::string& description) {
    impl->description_cache = description;
    RegisterType(AbstractType(impl));
    // This is the object just registered, not a copy. The tests go on changing its settings after
    // Add and expect the report to show them.
    return impl;
  }

  // A member, so the folder is still there for the whole test body, while a reference made from
  // the desktop file is in use.
  testpeers::TempFolder temp_{"type-report"};

 private:
  TypeRegistry saved_;
};

// Each setting can be in one of three states. With its bit in loaded clear it reads "not loaded";
// with the bit set but no value it is inherited; with a value it shows that value and a "From:"
// line naming the source. The first type shows only the first state, the second mixes the other
// two, and the third mixes values with settings not loaded.
TEST_F(TypeReportTest, ASmallRegistryReadsAsItsText) {
  // Nothing asked for yet.
  Add(std::make_shared<Impl>(kBuiltinTypeSource, "org.example.base", std::vector<LazyType>{}, std::nullopt,
                             std::nullopt),
      "Base kind");

  // Every setting loaded: some held, some not, each kind of value once.
  testpeers::WriteFile(temp_ / "org.example.Viewer.desktop",
                       "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\n");
  // The file is written before the reference is made. The report then names this application by
  // the file's name without its suffix, "ID = org.example.Viewer", and without a signature, unlike
  // the preferred application below, whose specification carries one.
  ApplicationRef viewer(filestest::RefOf(temp_ / "org.example.Viewer.desktop"));
  // "Text" comes out as "text" in the report, so extensions are lower-cased on the way. The base
  // type above passes nullopt for both lists and gets no "Extensions" or "File types" heading at
  // all, while an empty list, as in the third type, still gets its heading.
  auto text = Add(std::make_shared<Impl>(kUserPreferencesTypeSource, "org.example.text",
                                         std::vector<LazyType>{LazyType("org.example.base")},
                                         std::vector<std::string>{"txt", "Text"},
                                         std::vector<OSType>{FOUR_CHAR_CODE("TEXT"), FOUR_CHAR_CODE("ttro")}),
                  "Example text");
  // can_auto_decode and transfer_mode are given no value below although their bits are set, so
  // they are reported as inherited and have no "From:" line.
  text->loaded = kEverySetting;
  text->auto_decode.Set(true, kBuiltinTypeSource);
  text->append_outgoing_extension.Set(false, kUserPreferencesTypeSource);
  // The report has no word for action 0. It leaves the value blank but still writes the source,
  // because a value is held.
  text->transfer_action.Set(0, kUserPreferencesTypeSource);
  text->outgoing_type.Set(LazyType("org.example.base"), kDynamicTypeSource);
  text->applications.Set({NamedApplication{"Viewer", viewer}}, kLaunchServicesTypeSource);
  text->preferred_application.Set(
      std::optional<ApplicationSpec>(ApplicationSpec(FOUR_CHAR_CODE("Viwr"), "org.example.Viewer", "Viewer")),
      kUniformTypesTypeSource);
  // An empty list is a value too: the heading stands with no entries under it, followed by its
  // source.
  text->editors.Set({}, kStuffItEngineTypeSource);
  // An empty optional that has been set means "no preferred editor" and reads "None" with a
  // source. That is different from never calling Set, which would read as inherited.
  text->preferred_editor.Set(std::optional<ApplicationSpec>(), kInternetConfigTypeSource);

  // An empty extension list, two settings of its own and nothing else loaded.
  auto other =
      Add(std::make_shared<Impl>(kNoTypeSource, "org.example.x",
                                 std::vector<LazyType>{LazyType("org.example.base"), LazyType("org.example.text")},
                                 std::vector<std::string>{}, std::nullopt),
          "");
  // Three of the ten bits, so the other seven settings must read "not loaded".
  other->loaded = kTransferActionProperty | kTransferModeProperty | kCanAutoDecodeProperty;
  other->transfer_action.Set(kTransferActionOpen, kUserPreferencesTypeSource);
  other->transfer_mode.Set(kTextTransferMode, kUserPreferencesTypeSource);
  // The value is held even though its source is kNoTypeSource: the report says "no" and gives the
  // source as "N/A".
  other->can_auto_decode.Set(false, kNoTypeSource);

  std::ostringstream report;
  WriteAllTypesReport(report);
  // Four blanks make one level: the identifier at level 0, its fields at level 1, list entries and
  // sources at level 2. An empty line closes each type, the last one included.
  EXPECT_EQ(report.str(),
            "org.example.base\n"
            "    Read from: Quolt builtins\n"
            "    Description: Base kind\n"
            "    Supertypes: \n"
            "    Can be auto-decoded: not loaded\n"
            "    Should be auto-decoded: not loaded\n"
            "    Append extension: not loaded\n"
            "    Transfer action: not loaded\n"
            "    Transfer mode: not loaded\n"
            "    Outgoing type: not loaded\n"
            "    Applications: not loaded\n"
            "    Preferred application: not loaded\n"
            "    Editors: not loaded\n"
            "    Preferred editor: not loaded\n"
            "\n"
            "org.example.text\n"
            "    Read from: User preferences\n"
            "    Description: Example text\n"
            "    Supertypes: \n"
            "        org.example.base\n"
            "    Extensions: \n"
            "        txt\n"
            "        text\n"
            "    File types: \n"
            "        TEXT\n"
            "        ttro\n"
            "    Can be auto-decoded: inherited\n"
            "    Should be auto-decoded: yes\n"
            "        From: Quolt builtins\n"
            "    Append extension: no\n"
            "        From: User preferences\n"
            "    Transfer action: \n"
            "        From: User preferences\n"
            "    Transfer mode: inhrited\n"
            "    Outgoing type: org.example.base\n"
            "        From: Dynamically generated\n"
            "    Applications: \n"
            "        Viewer ID = org.example.Viewer\n"
            "        From: LaunchServices\n"
            "    Preferred application: \n"
            "        Viewer ID = org.example.Viewer Signature = Viwr\n"
            "        From: UniformTypes\n"
            "    Editors: \n"
            "        From: StuffIt engine\n"
            "    Preferred editor: None\n"
            "        From: InternetConfig\n"
            "\n"
            "org.example.x\n"
            "    Read from: N/A\n"
            "    Description: \n"
            "    Supertypes: \n"
            "        org.example.base\n"
            "        org.example.text\n"
            "    Extensions: \n"
            "    Can be auto-decoded: no\n"
            "        From: N/A\n"
            "    Should be auto-decoded: not loaded\n"
            "    Append extension: not loaded\n"
            "    Transfer action: open\n"
            "        From: User preferences\n"
            "    Transfer mode: Text\n"
            "        From: User preferences\n"
            "    Outgoing type: not loaded\n"
            "    Applications: not loaded\n"
            "    Preferred application: not loaded\n"
            "    Editors: not loaded\n"
            "    Preferred editor: not loaded\n"
            "\n");
  // The report asks for nothing: what was not loaded still is not.
  EXPECT_EQ(GetTypeRegistry().size(), 3u);
  EXPECT_EQ(other->loaded, kTransferActionProperty | kTransferModeProperty | kCanAutoDecodeProperty);
}

// The indentation level travels in the stream's own iword slot, so a caller can nest a report
// inside other output.
TEST_F(TypeReportTest, TheStreamKeepsItsLevel) {
  auto impl = Add(std::make_shared<Impl>(kBuiltinTypeSource, "org.example.one", std::vector<LazyType>{}, std::nullopt,
                                         std::nullopt),
                  "One");
  impl->loaded = kAutoDecodeProperty;
  impl->auto_decode.Set(true, kBuiltinTypeSource);

  std::ostringstream report;
  // Level 1 shifts everything by four blanks: the identifier stands at 4, its fields at 8 and the
  // "From:" line at 12.
  report.iword(kTypeReportIndentSlot) = 1;
  WriteTypeReport(AbstractType(impl), report);
  // The caller's level must be back in the slot afterwards, or whatever is written next to the
  // same stream would be indented wrongly.
  EXPECT_EQ(report.iword(kTypeReportIndentSlot), 1);
  std::istringstream lines(report.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "    org.example.one");
  std::getline(lines, line);
  EXPECT_EQ(line, "        Read from: Quolt builtins");
  EXPECT_NE(report.str().find("\n        Should be auto-decoded: yes\n            From: Quolt builtins\n"),
            std::string::npos)
      << report.str();

  // The line after each type in the whole report holds the level's blanks.
  std::ostringstream all;
  all.iword(kTypeReportIndentSlot) = 2;
  WriteAllTypesReport(all);
  // 8 blanks for level 2, 15 characters of identifier and the line end make 24.
  EXPECT_EQ(all.str().substr(0, 24), "        org.example.one\n");
  // The closing line is not empty at this level: line end, 8 blanks and line end make the 10
  // characters compared.
  EXPECT_EQ(all.str().substr(all.str().size() - 10), "\n        \n");
  EXPECT_EQ(all.iword(kTypeReportIndentSlot), 2);
}

}  // namespace
