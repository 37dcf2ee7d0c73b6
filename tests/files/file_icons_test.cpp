// Icons of files, kinds and applications: the theme icons a desktop shows
// for them, bundle images, detached copies and badged composites, and the
// owners each icon reference counts.
#include "core/Errors.h"
#include "core/Icon.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "platform/IconServices/Icons.h"
#include "tests/files/files_test_support.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

using filestest::RefOf;
using filestest::ThemeName;

// A missing generic name arrives as null, which std::string must not be built from. It becomes "",
// the value the case table uses for a kind without one.
std::string GenericName(const Utilities::Icon& icon) {
  const char* name = QuoltIconRefGetGenericThemeName(icon.Get());
  return name ? name : "";
}

}  // namespace

TEST(FileIcons, ItemsGiveTheThemeIconADesktopShows) {
  // The four items differ in what identifies them: an extension, execute permission, the Icon line
  // of a desktop entry, and being a folder. The last three would look alike if only the extension
  // were consulted.
  testpeers::TempFolder folder("file-icons");
  testpeers::WriteFile(folder / "notes.txt", "some text\n");
  testpeers::WriteFile(folder / "run", "#!/bin/sh\n");
  // An assertion, not an expectation: without the execute bits the row for run would be testing an
  // ordinary file.
  ASSERT_EQ(chmod((folder / "run").c_str(), 0755), 0);
  testpeers::WriteFile(folder / "viewer.desktop",
                       "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %F\nIcon=quolt-test-viewer\n");
  fs::create_directory(folder / "pub");
  struct Case {
    const char* name;
    const char* theme;
    const char* generic;  // empty: none
  };
  const Case cases[] = {
      {"notes.txt", "text-plain", "text-x-generic"},
      {"run", "application-x-executable", ""},
      {"viewer.desktop", "quolt-test-viewer", "application-x-executable"},
      {"pub", "folder", "inode-directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utilities::Icon icon = RefOf(folder / c.name).GetIcon();
    EXPECT_EQ(ThemeName(icon), c.theme);
    EXPECT_EQ(GenericName(icon), c.generic);
    // A count of 1 means icon is the sole holder, so the lookup leaves no reference of its own
    // behind.
    EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), 1);
  }
}

// The ApplicationRef is made while the desktop entry exists and then kept past its removal.
// GetIcon therefore has to look at the file on the second call too, and must give the generic icon
// instead of throwing.
TEST(FileIcons, AnApplicationShowsItsOwnIconThenTheGenericOneWhenGone) {
  testpeers::TempFolder folder("app-icons");
  std::string path = folder / "viewer.desktop";
  testpeers::WriteFile(path, "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %F\nIcon=quolt-test-viewer\n");
  ApplicationRef application(RefOf(path));
  EXPECT_EQ(ThemeName(application.GetIcon()), "quolt-test-viewer");
  fs::remove(path);
  Utilities::Icon generic = application.GetIcon();
  EXPECT_EQ(ThemeName(generic), "application-x-executable");
  // Each caller owns a reference of its own to the one kept icon.
  UInt16 owners = QuoltIconRefGetOwnerCount(generic.Get());
  {
    Utilities::Icon again = application.GetIcon();
    // The same pointer with one more owner shows that again shares the kept icon. The count is
    // compared with a baseline, because whoever keeps the icon holds a reference as well.
    EXPECT_EQ(again.Get(), generic.Get());
    EXPECT_EQ(QuoltIconRefGetOwnerCount(generic.Get()), owners + 1);
  }
  EXPECT_EQ(QuoltIconRefGetOwnerCount(generic.Get()), owners);
}

// No file is made here: the kind comes from the name alone, with the second argument as the kind
// to start from.
TEST(FileIcons, KindsGiveTheIconOfASampleNamedLikeTheirFiles) {
  AbstractType text = TypeForFilename("notes.txt", WellKnownTypes().data);
  Utilities::Icon icon = text.GetIcon();
  EXPECT_EQ(ThemeName(icon), "text-plain");
  EXPECT_EQ(GenericName(icon), "text-x-generic");
  // Built once: the next caller gets another owner of the same copy, and
  // the owners go back down as the holders go.
  UInt16 owners = QuoltIconRefGetOwnerCount(icon.Get());
  {
    Utilities::Icon again = text.GetIcon();
    // FromIconRef adds an owner instead of taking over the one icon has. With again that makes two
    // more than the baseline.
    Utilities::Icon held = Utilities::Icon::FromIconRef(icon.Get());
    EXPECT_EQ(again.Get(), icon.Get());
    EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), owners + 2);
    // Assigning another icon to held must release the old one. The count falls from owners + 2 to
    // owners + 1, and again accounts for what is left.
    held = Utilities::Icon::FromSystemType(FOUR_CHAR_CODE("fldr"));
    EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), owners + 1);
  }
  EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), owners);

  EXPECT_EQ(ThemeName(TypeForFilename("photo.jpg", WellKnownTypes().data).GetIcon()), "image-jpeg");
  // Starting from the folder kind, a name without an extension gives the folder icon.
  EXPECT_EQ(ThemeName(TypeForFilename("pub", WellKnownTypes().folder).GetIcon()), "folder");
}

TEST(FileIcons, ADetachedCopyOutlivesItsFile) {
  testpeers::TempFolder folder("icon-copies");
  testpeers::WriteFile(folder / "notes.txt", "some text\n");
  // The FileRef is a temporary that ends with this statement, so the copy cannot lean on it later.
  Utilities::Icon first = Utilities::Icon::DetachedCopyForFile(RefOf(folder / "notes.txt").Get());
  Utilities::Icon second = Utilities::Icon::DetachedCopyForFile(RefOf(folder / "notes.txt").Get());
  fs::remove(folder / "notes.txt");
  // An ordinary lookup fails once the file is gone, so the names read below can come only from
  // what the copies kept. The FSRef is filled in directly from the path for the same reason.
  EXPECT_THROW(Utilities::Icon::ForFile(FSRef{folder / "notes.txt", 0, 0}), OSError);
  EXPECT_EQ(ThemeName(first), "text-plain");
  EXPECT_EQ(ThemeName(second), "text-plain");
  // Two copies of one file's icon are separate registrations, not one shared icon.
  EXPECT_NE(first.Get(), second.Get());
  // The registration keeps one owner besides ours.
  EXPECT_EQ(QuoltIconRefGetOwnerCount(first.Get()), 2);
}

TEST(FileIcons, BundleImagesAreRegisteredUnderTheirCreatorAndType) {
  Utilities::Icon image =
      Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TsT1"), "mysteryitem");
  // Looking up the same creator and type must return the very IconRef that loading registered, not
  // an equal image.
  EXPECT_EQ(Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TsT1")).Get(), image.Get());
  QImage drawn = QuoltIconRefCreateImage(image.Get(), 32);
  // An opaque centre and a clear corner show that the picture is drawn with its transparency, not
  // as a filled square.
  EXPECT_EQ(qAlpha(drawn.pixel(16, 16)), 255);
  EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);

  // EXPECT_THROW cannot look at the message, so the exception is caught by hand, and ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    Utilities::Icon::FromBundleResource(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TsT2"), "no-such-icon");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Icon resource no-such-icon not found");
  }
  // The failed load must leave nothing registered under TsT2, or this lookup would succeed.
  EXPECT_THROW(Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("TsT2")), OSError);
}

TEST(FileIcons, ACompositePaintsTheBadgeOverTheBase) {
  testpeers::TempFolder folder("icon-composite");
  // Saves a 16 by 16 image of one colour, registers the file under the given type and wraps the
  // result. Different types keep the two registrations apart.
  auto solid = [&](const char* name, QColor color, OSType type) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(QString::fromStdString(folder / name)));
    FSRef file{folder / name, 0, 0};
    IconRef icon = nullptr;
    EXPECT_EQ(RegisterIconRefFromFSRef(FOUR_CHAR_CODE("QTst"), type, &file, &icon), noErr);
    return Utilities::Icon::FromIconRef(icon);  // the test's own owner, then ours
  };
  Utilities::Icon base = solid("base.png", Qt::red, FOUR_CHAR_CODE("base"));
  Utilities::Icon badge = solid("badge.png", Qt::blue, FOUR_CHAR_CODE("badg"));
  // solid leaves two references on each icon: the one RegisterIconRefFromFSRef handed out and the
  // one the Icon object took. Releasing the first leaves the objects as the test's holders, and
  // the baseline has to be read after that.
  ReleaseIconRef(base.Get());
  ReleaseIconRef(badge.Get());
  UInt16 base_owners = QuoltIconRefGetOwnerCount(base.Get());
  {
    Utilities::Icon composite = Utilities::Icon::Composite(base, badge);
    // The parts are copies: the originals gain no owner.
    EXPECT_EQ(QuoltIconRefGetOwnerCount(base.Get()), base_owners);
    IconRef drawn_base = QuoltIconRefGetCompositeBase(composite.Get());
    // The base inside the composite must exist before its owners can be counted, and it must be
    // another icon than the original. Its single owner is the composite, so the getter adds none.
    ASSERT_NE(drawn_base, nullptr);
    EXPECT_NE(drawn_base, base.Get());
    EXPECT_EQ(QuoltIconRefGetOwnerCount(drawn_base), 1);
    // The images were read when registered: removing the files changes nothing.
    fs::remove(folder / "base.png");
    // The points lie 4 pixels in from the corners of a 32 pixel drawing, as 32 - 4 = 28. Only (4,
    // 28), the lower left, is blue: the badge covers that quarter and the red base shows in the
    // other three.
    QImage drawn = QuoltIconRefCreateImage(composite.Get(), 32);
    EXPECT_EQ(QColor(drawn.pixel(28, 4)), QColor(Qt::red));
    EXPECT_EQ(QColor(drawn.pixel(4, 4)), QColor(Qt::red));
    EXPECT_EQ(QColor(drawn.pixel(4, 28)), QColor(Qt::blue));
    EXPECT_EQ(QColor(drawn.pixel(28, 28)), QColor(Qt::red));
  }
  // Destroying the composite releases its own parts and must not take an owner from the original.
  EXPECT_EQ(QuoltIconRefGetOwnerCount(base.Get()), base_owners);
}
