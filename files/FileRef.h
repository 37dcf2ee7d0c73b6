// A local file or folder, as the newer modules name it. Failing calls throw
// OSError; searches that find nothing give an empty optional.
#pragma once

#include "core/Icon.h"
#include "platform/Files/Files.h"
#include "platform/Files/Folders.h"
#include "platform/LaunchServices/LaunchServices.h"

#include <optional>
#include <string>

class ApplicationRef;

namespace Utilities {

class FileRef {
 public:
  // Each constructor's last flag asks to resolve an alias file.
  FileRef(const FSRef& ref, bool resolveAlias);
  FileRef(const FSRef& ref, const FSSpec& spec, bool resolveAlias);
  // The folder (volume, directory ID).
  FileRef(FSVolumeRefNum volume, SInt32 dirID, bool resolveAlias);
  FileRef(const FSSpec& spec, bool resolveAlias);
  // The existing child of a folder; the name is UTF-8, a Mac name ("/"
  // allowed). Names that cannot be an item ("", ".", "..", NUL) throw bdNamErr.
  FileRef(const FileRef& parent, const std::string& name, bool resolveAlias);
  // The item a file URL names; a URL of no existing item throws fnfErr.
  FileRef(CFURLRef url, bool resolveAlias);

  const FSRef& Get() const { return ref_; }
  const FSSpec& GetFSSpec() const;
  FSVolumeRefNum GetVolume() const;
  UInt32 GetNodeID() const;
  std::string GetName() const;
  // Names show here as they are.
  std::string GetDisplayName() const;
  // The POSIX path.
  std::string GetPath() const;
  std::string GetURLString() const;
  FSCatalogInfo GetCatalogInfo(FSCatalogInfoBitmap which) const;
  // '????' reads as 0.
  OSType GetCreator() const;
  OSType GetType() const;
  void SetCreatorAndType(OSType creator, OSType type);
  bool IsFile() const;
  // This item is the other or lies below it.
  bool IsInside(const FileRef& other) const;
  FileRef GetParent() const;
  void Rename(const std::string& name);
  // An item of that name that exists already (a file, a folder or a link)
  // fails with dupFNErr.
  FileRef CreateFile(const std::string& name) const;
  // An existing folder of that name is returned instead.
  FileRef CreateFolder(const std::string& name) const;
  std::optional<FileRef> FindChild(const std::string& name) const;
  static FileRef FindFolder(FSVolumeRefNum volume, OSType folderType, bool create);
  static std::optional<FileRef> FindFolderIfExists(FSVolumeRefNum volume, OSType folderType, bool create);
  void ResolveAliasFile();
  // Launch Services' facts about the item; the caller releases a returned
  // extension. Failures throw.
  LSItemInfoRecord GetItemInfo(LSRequestedInfo which) const;
  // The application that opens the item; nothing when there is none.
  std::optional<FileRef> GetApplication(LSRolesMask roles) const;
  // The icon the desktop shows for the item.
  Icon GetIcon() const { return Icon::ForFile(ref_); }

  // Binds this document to an application of its own: its resource fork
  // names the application ('usro' 0) and keeps the document icon the
  // application gives its kind ('icns' -16455, "Binding Override").
  void SetBindingOverride(const ApplicationRef& application);
  void RemoveBindingOverride();

  bool operator==(const FileRef& other) const;
  bool operator!=(const FileRef& other) const { return !(*this == other); }

  // An open data or resource fork, closed with the object.
  class Fork {
   public:
    Fork(FileRef file, SInt8 permission, bool resourceFork);
    ~Fork();
    Fork(const Fork&) = delete;
    Fork& operator=(const Fork&) = delete;

    FSIORefNum GetRefNum() const { return refNum_; }
    // Exactly count bytes at the mark; running out throws eofErr.
    void Read(void* buffer, UInt64 count);
    void Write(const std::string& bytes);
    UInt64 GetSize() const;
    void SetSize(UInt64 size);
    void SetPosition(UInt16 positionMode, SInt64 offset);

   private:
    FSIORefNum refNum_ = 0;
    bool resource_ = false;
  };

  // The item's resource fork open as the current resource file; closing it
  // makes the earlier current file current again.
  class ResourceFile {
   public:
    // Creates a missing fork (with the item's type and creator) when asked.
    ResourceFile(FileRef file, SInt8 permission, bool createIfMissing);
    ~ResourceFile();
    ResourceFile(const ResourceFile&) = delete;
    ResourceFile& operator=(const ResourceFile&) = delete;

    short GetRefNum() const { return refNum_; }

   private:
    short refNum_ = -1;
    short previous_ = 0;
  };

 private:
  FSRef ref_;
  mutable FSSpec spec_;
  mutable bool specValid_ = false;
};

// The Unicode form of a UTF-8 Mac name; false for text that cannot name an
// item (not UTF-8, too long, empty, NUL inside).
bool MakeUnicodeName(const std::string& name, HFSUniStr255& unicode);

}  // namespace Utilities
