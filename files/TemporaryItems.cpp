/*
 * Makes a uniquely named file or folder on the first Get, finds out on later calls whether it
 * still exists, and deletes it with the owning object.
 */
#include "files/TemporaryItems.h"

#include "core/CFObject.h"
#include "core/ErrorHandling.h"
#include "files/FileTreeCopy.h"

namespace Utilities {

namespace {

std::string NewUUIDText() {
  Whisper::MCFObject<CFUUIDRef> uuid(CFUUIDCreate(nullptr), true);
  Whisper::MCFObject<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.Get()), true);
  return CFStringToUTF8(text.Get());
}

}  // namespace

template <bool kFolder>
TemporaryItem<kFolder>::~TemporaryItem() {
  if (!item_) return;
  // An exception leaving a destructor would end the program, so a failed deletion is only logged.
  try {
    delete_object(&item_->Get());
  } catch (...) {
    LogCurrentException();
  }
}

template <bool kFolder>
const FileRef& TemporaryItem<kFolder>::Get() {
  // No catalog information is asked for here: the call merely proves that the item still exists.
  if (item_ && FSGetCatalogInfo(&item_->Get(), kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr) == noErr)
    return *item_;
  item_.reset();
  std::string name = "com.tallowin.Quolt " + name_ + " " + NewUUIDText();
  FileRef folder = FileRef::FindFolder(volume_, kChewableItemsFolderType, true);
  HFSUniStr255 unicode;
  if (!MakeUnicodeName(name, unicode)) ThrowWithReport(OSError(bdNamErr));
  // Made exclusively: an item found under the new name is not ours to use.
  FSRef ref;
  FSSpec spec;
  OSErr status = kFolder ? FSCreateDirectoryUnicode(&folder.Get(), unicode.length, unicode.unicode, kFSCatInfoNone,
                                                    nullptr, &ref, &spec, nullptr)
                         : FSCreateFileUnicode(&folder.Get(), unicode.length, unicode.unicode, kFSCatInfoNone, nullptr,
                                               &ref, &spec);
  if (status != noErr) ThrowWithReport(OSError(status));
  // Filled only after the creation succeeded, so the destructor deletes nothing that this object
  // did not make.
  item_.emplace(ref, spec, false);
  return *item_;
}

template <bool kFolder>
void TemporaryItem<kFolder>::Rename(const std::string& name) {
  // Ensures that item_ holds an item before it is used.
  Get();
  item_->Rename(name);
}

template class TemporaryItem<true>;
template class TemporaryItem<false>;

}  // namespace Utilities
