// The file type and kind line of a remote item follow its name and what is
// known of its kind.
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "remote/Protocol.h"
#include "remote/RemoteItemSpec.h"

#include <gtest/gtest.h>

namespace {

RemoteItemSpec ItemNamed(const std::string& path) {
  return RemoteItemSpec(Protocol::FTP, "example.net", 21, "", std::nullopt, path);
}

}  // namespace

TEST(RemoteItemKind, TypesAndKindLinesFollowTheNameAndTheKind) {
  enum Set { kNothing, kFolderFalse, kFile, kFolder, kLink };
  struct Case {
    const char* path;
    Set set;
    const char* type;  // the type's identifier; empty: a kind of folder
    const char* kind;  // the kind line; empty: the type's own description
  };
  const Case cases[] = {
      {"notes.txt", kNothing, "public.text", "Unknown"},
      // Known not to be a folder is still no kind: the file flag is absent.
      {"notes.txt", kFolderFalse, "public.text", "Unknown"},
      {"notes.txt", kFile, "public.text", ""},
      {"photo.JPG", kFile, "public.jpeg", ""},
      // A folder named like a text file is a folder.
      {"notes.txt", kFolder, "", ""},
      {"pub", kFolder, "", ""},
      {"notes.txt", kLink, "public.text", "Alias"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " set " + std::to_string(c.set));
    RemoteItemSpec item = ItemNamed(c.path);
    RemoteItemInfo& info = item.GetInfo();
    info.ClearKind();
    switch (c.set) {
      case kNothing: break;
      case kFolderFalse: info.SetIsFolder(false); break;
      case kFile: info.SetIsFile(true); break;
      case kFolder: info.SetIsFolder(true); break;
      case kLink: info.SetIsLink(true); break;
    }
    AbstractType type = info.GetType();
    if (*c.type) {
      EXPECT_EQ(c.type, type.GetIdentifier());
    } else {
      EXPECT_TRUE(type.ConformsTo(WellKnownTypes().folder.Resolve())) << type.GetIdentifier();
    }
    std::string kind = info.GetKindString();
    EXPECT_FALSE(kind.empty());
    EXPECT_EQ(*c.kind ? std::string(c.kind) : type.GetDescription(), kind);
  }
}

TEST(RemoteItemKind, AFolderAndAFileOfOneNameDifferInKind) {
  RemoteItemSpec file = ItemNamed("archive.tar");
  file.GetInfo().SetIsFile(true);
  RemoteItemSpec folder = ItemNamed("archive.tar");
  folder.GetInfo().SetIsFolder(true);
  EXPECT_NE(file.GetInfo().GetKindString(), folder.GetInfo().GetKindString());
  EXPECT_TRUE(folder.GetInfo().GetType().ConformsTo(WellKnownTypes().folder.Resolve()));
  EXPECT_FALSE(file.GetInfo().GetType().ConformsTo(WellKnownTypes().folder.Resolve()));
}
