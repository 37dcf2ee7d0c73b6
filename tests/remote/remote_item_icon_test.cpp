// The icon of a remote item follows its type and what is known of its kind,
// as the kind line does.
#include "core/Icon.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ThemeName(IconRef icon) {
  const char* name = icon ? QuoltIconRefGetThemeName(icon) : nullptr;
  return name ? name : "";
}

}  // namespace

TEST(RemoteItemIcon, IconsFollowTheTypeAndTheKind) {
  enum Set { kNothing, kFolderFalse, kFile, kFolder, kLink };
  struct Case {
    const char* path;
    Set set;
    const char* theme;  // the icon's theme name; empty: the unknown-item icon
    const char* badge;  // the badge's theme name; empty: no badge
  };
  const Case cases[] = {
      {"notes.txt", kNothing, "", ""},
      {"notes.txt", kFolderFalse, "", ""},
      {"notes.txt", kFile, "text-plain", ""},
      {"pub", kFolder, "folder", ""},
      {"notes.txt", kLink, "text-plain", "emblem-symbolic-link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " set " + std::to_string(c.set));
    RemoteItemSpec item(Protocol::FTP, "example.net", 21, "", std::nullopt, c.path);
    RemoteItemInfo& info = item.GetInfo();
    if (c.set == kFolderFalse) info.SetIsFolder(false);
    if (c.set == kFile) info.SetIsFile(true);
    if (c.set == kFolder) info.SetIsFolder(true);
    if (c.set == kLink) info.SetIsLink(true);
    Utilities::Icon icon = info.GetIconRef();
    if (*c.theme == 0) {
      // The bundle image, registered on first use.
      EXPECT_EQ(icon.Get(), Utilities::Icon::FromCreatorAndType(FOUR_CHAR_CODE("QuLT"), FOUR_CHAR_CODE("Unkn")).Get());
      continue;
    }
    if (*c.badge == 0) {
      EXPECT_EQ(ThemeName(icon.Get()), c.theme);
      EXPECT_EQ(QuoltIconRefGetCompositeBadge(icon.Get()), nullptr);
      EXPECT_EQ(icon.Get(), info.GetType().GetIcon().Get());
    } else {
      EXPECT_EQ(ThemeName(icon.Get()), "");
      EXPECT_EQ(ThemeName(QuoltIconRefGetCompositeBase(icon.Get())), c.theme);
      EXPECT_EQ(ThemeName(QuoltIconRefGetCompositeBadge(icon.Get())), c.badge);
      EXPECT_EQ(QuoltIconRefGetOwnerCount(icon.Get()), 1);
    }
  }
}
