// A document's own application and icon (its binding override), and the
// icons of kinds known by their file type codes, on real files in a
// temporary folder and desktop entries in a temporary XDG_DATA_HOME.
#include "core/Errors.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "platform/Files/AppleDouble.h"
#include "platform/IconServices/Icons.h"
#include "platform/LaunchServices/LaunchServices.h"
#include "platform/ResourceManager/ResourceFork.h"
#include "platform/ResourceManager/Resources.h"
#include "tests/files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

using testpeers::WriteFile;

// The tests look for the application's path in the resource of this type with ID 0, and for the
// document's icon in the one below with ID kCustomIconResource.
constexpr ResType kBinding = FOUR_CHAR_CODE("usro");
constexpr ResType kIconFamily = FOUR_CHAR_CODE("icns");

using filestest::RefOf;
using filestest::ThemeName;

UInt16 FinderFlags(const Utilities::FileRef& file) {
  FSCatalogInfo catalog = file.GetCatalogInfo(kFSCatInfoFinderInfo);
  FileInfo info;
  // For a file, the start of the catalog's finderInfo bytes has the layout of FileInfo. Copying
  // them avoids reading the byte array through a pointer of another type.
  std::memcpy(&info, catalog.finderInfo, sizeof info);
  return info.finderFlags;
}

// The name the document's resource fork gives a resource.
std::string ResourceName(const Utilities::FileRef& file, ResType type, SInt16 id) {
  // Get1Resource searches just the current resource file, so the document's fork must be open and
  // current while it runs.
  Utilities::FileRef::ResourceFile fork(file, fsRdPerm, false);
  Handle resource = Get1Resource(type, id);
  if (resource == nullptr) return "<none>";
  Str255 name{};
  SInt16 found_id = 0;
  ResType found_type = 0;
  GetResInfo(resource, &found_id, &found_type, name);
  // The name is a Pascal string: name[0] is its length and the text begins one byte later.
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// A desktop of our own in the user's folder: a viewer for plain text, PNG
// images and zip archives, the desktop's default for them, and an editor
// for plain text and PNG images, which documents are bound to.
class BindingOverrideTest : public filestest::PrivateDesktopTest {
 protected:
  BindingOverrideTest() : PrivateDesktopTest("binding", {}) {}
  void SetUp() override {
    // The base class goes first, and the entries below are then written beneath its root.
    PrivateDesktopTest::SetUp();
    viewer = root / "data/applications/quolt-test-viewer.desktop";
    WriteFile(viewer,
              "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=true %f\n"
              "MimeType=text/plain;image/png;application/zip;\nIcon=test-viewer\n");
    // The editor does not list application/zip, which is what makes the zip rows in the tests
    // differ from text and PNG.
    editor = root / "data/applications/quolt-test-editor.desktop";
    WriteFile(editor,
              "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true %f\n"
              "MimeType=text/plain;image/png;\nIcon=test-editor\n");
    // Both entries claim plain text and PNG, so this list settles that the viewer is the default.
    // An unbound document must therefore open in the viewer, and a change to the editor can only
    // come from the binding.
    WriteFile(root / "config/mimeapps.list",
              "[Default Applications]\ntext/plain=quolt-test-viewer.desktop\n"
              "image/png=quolt-test-viewer.desktop\napplication/zip=quolt-test-viewer.desktop\n");
    fs::create_directories(root / "documents");
  }

  Utilities::FileRef Document(const std::string& name, const std::string& text = "some text\n") {
    WriteFile(root / "documents" / name, text);
    return RefOf(root / "documents" / name);
  }

  fs::path viewer;
  fs::path editor;
};

TEST_F(BindingOverrideTest, ADocumentOpensWithItsOwnApplicationAndShowsItsIcon) {
  // The contents are the smallest recognisable start of each format: 16 bytes of PNG signature and
  // header, and a 22-byte empty zip archive. The lengths are given explicitly because the data
  // contains zero bytes, which would otherwise end the string.
  struct Case {
    const char* name;
    std::string content;
    const char* bound_icon;    // the editor's document icon for the kind, else the generic one
    const char* unbound_icon;  // the kind's own
  } cases[] = {
      {"notes.txt", "some text\n", "text-plain", "text-plain"},
      {"photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image-png", "image-png"},
      {"archive.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "text-x-generic", "application-zip"}};
  ApplicationRef application(RefOf(editor));
  for (const Case& c : cases) {
    Utilities::FileRef document = Document(c.name, c.content);
    // The codes are set to something first, so that the zeros expected after binding show they
    // were cleared rather than never set.
    document.SetCreatorAndType(FOUR_CHAR_CODE("ttxt"), FOUR_CHAR_CODE("TEXT"));
    std::optional<Utilities::FileRef> before = document.GetApplication(kLSRolesAll);
    ASSERT_TRUE(before) << c.name;
    EXPECT_EQ(before->GetPath(), viewer.string()) << c.name;

    document.SetBindingOverride(application);
    // The resource fork and Finder flags are kept in an AppleDouble file beside the document, such
    // as "._notes.txt" for "notes.txt".
    EXPECT_TRUE(fs::exists(root / "documents" / ("._" + std::string(c.name)))) << c.name;
    std::optional<Utilities::FileRef> bound = document.GetApplication(kLSRolesAll);
    ASSERT_TRUE(bound) << c.name;
    EXPECT_EQ(bound->GetPath(), editor.string()) << c.name;
    EXPECT_EQ(ThemeName(document.GetIcon()), c.bound_icon) << c.name;
    EXPECT_EQ(ResourceName(document, kIconFamily, kCustomIconResource), "Binding Override") << c.name;
    EXPECT_NE(FinderFlags(document) & kHasCustomIcon, 0) << c.name;
    // A desktop entry describes itself: the name tells the kind, not codes.
    EXPECT_EQ(document.GetCreator(), 0u) << c.name;
    EXPECT_EQ(document.GetType(), 0u) << c.name;

    // Binding again replaces the resources rather than adding more.
    document.SetBindingOverride(application);
    // The sidecar is read and parsed directly, so the count covers everything in the fork. After
    // binding twice there must still be two resources; if the second call added its own there
    // would be more.
    AppleDouble::Sidecar sidecar;
    ASSERT_EQ(AppleDouble::Read((root / "documents" / c.name).string(), sidecar), noErr);
    std::vector<UInt8> fork(sidecar.resource_fork->begin(), sidecar.resource_fork->end());
    std::vector<ResourceFork::Resource> resources;
    ASSERT_EQ(ResourceFork::Parse(fork, resources), noErr);
    EXPECT_EQ(resources.size(), 2u) << c.name;

    // Removing must undo the path, the icon and the flag together. For archive.zip the icon goes
    // back from "text-x-generic" to "application-zip"; for the other two the name is the same
    // either way, so the flag and the application are the telling checks.
    document.RemoveBindingOverride();
    EXPECT_FALSE(LSBindingOverrideApplication(document.GetPath())) << c.name;
    std::optional<Utilities::FileRef> after = document.GetApplication(kLSRolesAll);
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after->GetPath(), viewer.string()) << c.name;
    EXPECT_EQ(FinderFlags(document) & kHasCustomIcon, 0) << c.name;
    EXPECT_EQ(ThemeName(document.GetIcon()), c.unbound_icon) << c.name;
  }
}

TEST_F(BindingOverrideTest, TheBindingHoldsTheApplicationPathCutTo1023Bytes) {
  // An application whose path is 1100 bytes long.
  fs::path folder = root / "data/applications";
  while (1100 - folder.string().size() - 9 > 250) folder /= std::string(200, 'd');
  // The 9 is the slash plus the eight characters of ".desktop". With a folder of 900 bytes the
  // name gets 191, and 900 + 1 + 191 + 8 is 1100. Each folder added by the loop takes 201 bytes,
  // its 200 letters and a slash.
  std::string name(1100 - folder.string().size() - 9, 'a');
  fs::path long_viewer = folder / (name + ".desktop");
  ASSERT_EQ(long_viewer.string().size(), 1100u);
  WriteFile(long_viewer, "[Desktop Entry]\nType=Application\nName=Far Viewer\nExec=true %f\n");

  Utilities::FileRef document = Document("far.txt");
  document.SetBindingOverride(ApplicationRef(RefOf(long_viewer)));
  std::optional<std::string> binding = LSCopyItemResource(document.GetPath(), kBinding, 0);
  ASSERT_TRUE(binding);
  // The resource is a four-byte length with the high byte first, the path and a closing zero: 4 +
  // 1023 + 1 = 1028. The length bytes 03 FF are 1023, so the zero isn't counted, and it sits at
  // index 1027.
  ASSERT_EQ(binding->size(), 1028u);
  EXPECT_EQ(binding->substr(0, 4), std::string("\0\0\x03\xFF", 4));
  EXPECT_EQ(binding->substr(4, 1023), long_viewer.string().substr(0, 1023));
  EXPECT_EQ((*binding)[1027], '\0');
  // A cut path names nothing: the document is not bound to a missing program.
  EXPECT_FALSE(LSBindingOverrideApplication(document.GetPath()));
  // No document types here: the generic document icon.
  EXPECT_EQ(ThemeName(document.GetIcon()), "text-x-generic");
}

// This is the counterpart to desktop entries, which leave a bound document's codes at 0. A program
// with no information dictionary passes on its creator code, while the document keeps its own type
// code.
TEST_F(BindingOverrideTest, AProgramWithoutDescriptionLendsItsSignature) {
  fs::path tool = root / "tool";
  WriteFile(tool, "#!/bin/sh\nexit 0\n");
  // The script is given execute permission so that it can stand as a program.
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  Utilities::FileRef program = RefOf(tool);
  program.SetCreatorAndType(FOUR_CHAR_CODE("QTol"), FOUR_CHAR_CODE("APPL"));
  ApplicationRef application(program);
  // The rest of the test depends on this: if the program had a dictionary, the other way of
  // binding would be tested.
  ASSERT_FALSE(application.GetInfoDictionary());

  Utilities::FileRef document = Document("report");
  document.SetCreatorAndType(FOUR_CHAR_CODE("ttxt"), FOUR_CHAR_CODE("TEXT"));
  document.SetBindingOverride(application);
  EXPECT_EQ(document.GetCreator(), FOUR_CHAR_CODE("QTol"));
  EXPECT_EQ(document.GetType(), FOUR_CHAR_CODE("TEXT"));
  std::optional<Utilities::FileRef> bound = document.GetApplication(kLSRolesAll);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->GetPath(), tool.string());
  EXPECT_EQ(ThemeName(document.GetIcon()), "text-x-generic");

  // Once the program is gone the binding names nothing.
  fs::remove(tool);
  // Another application may well be found for the document, or none at all. What matters is that
  // the removed program is no longer the answer, so both outcomes pass.
  std::optional<Utilities::FileRef> gone = document.GetApplication(kLSRolesAll);
  EXPECT_FALSE(gone && gone->GetPath() == tool.string());
}

TEST_F(BindingOverrideTest, AFileWithoutExtensionShowsTheIconOfItsTypeCode) {
  struct Case {
    OSType type;
    const char* icon;
  } cases[] = {{FOUR_CHAR_CODE("TEXT"), "text-plain"},
               {FOUR_CHAR_CODE("PDF "), "application-pdf"},
               {FOUR_CHAR_CODE("SIT!"), "application-x-stuffit"},
               {FOUR_CHAR_CODE("JPEG"), "image-jpeg"},
               {0, "application-octet-stream"},
               {FOUR_CHAR_CODE("Xyz?"), "application-octet-stream"}};
  // The name has no extension and the same document is used for each row, so the type code is all
  // that changes. The content is plain text throughout, yet code 0 gives
  // "application-octet-stream", which shows the icon isn't chosen from the content.
  Utilities::FileRef document = Document("item0042");
  for (const Case& c : cases) {
    document.SetCreatorAndType(0, c.type);
    EXPECT_EQ(ThemeName(document.GetIcon()), c.icon) << c.icon;
  }
  // The name still comes first.
  Utilities::FileRef named = Document("page.html", "<html></html>\n");
  named.SetCreatorAndType(0, FOUR_CHAR_CODE("PDF "));
  EXPECT_EQ(ThemeName(named.GetIcon()), "text-html");
}

TEST_F(BindingOverrideTest, KindIconsFollowTypeCodesAndPreferredApplications) {
  ApplicationRef application(RefOf(editor));
  using Extensions = std::optional<std::vector<std::string>>;
  using Types = std::optional<std::vector<OSType>>;
  // The extension and type lists are optional, and an absent extension list and an empty one must
  // act alike: the type code then decides. With a preferred application, its own list of types
  // counts. The editor opens "txt" and gives "text-plain", but it doesn't list zip, so "zip" falls
  // back to the generic document icon.
  struct Case {
    const char* what;
    Extensions extensions;
    std::optional<ApplicationRef> preferred;
    Types types;
    const char* icon;
  } cases[] = {
      {"type code only", Extensions{}, std::nullopt, Types{{FOUR_CHAR_CODE("TEXT")}}, "text-plain"},
      {"type code, empty extension list", Extensions{std::vector<std::string>{}}, std::nullopt,
       Types{{FOUR_CHAR_CODE("PDF ")}}, "application-pdf"},
      {"extension before type code", Extensions{{"png"}}, std::nullopt, Types{{FOUR_CHAR_CODE("TEXT")}}, "image-png"},
      {"type code, editor that opens it", Extensions{}, application, Types{{FOUR_CHAR_CODE("TEXT")}}, "text-plain"},
      {"extension the editor opens", Extensions{{"txt"}}, application, Types{}, "text-plain"},
      {"extension the editor does not open", Extensions{{"zip"}}, application, Types{}, "text-x-generic"},
      {"nothing known", Extensions{}, std::nullopt, Types{}, "application-octet-stream"},
  };
  for (const Case& c : cases) {
    // No document is involved here; the icon is worked out from the description of the kind alone.
    Utilities::Icon icon = BuildTypeIcon(c.extensions, c.preferred, c.types, false);
    EXPECT_EQ(ThemeName(icon), c.icon) << c.what;
  }
}

}  // namespace
