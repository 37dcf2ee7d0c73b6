/*
 * Turns shortcuts into the forms in which they are kept or handed on: item streams, shortcut
 * records, lists of URLs and shortcut documents on disk. ShortcutLine composes the text of one
 * item, ShortcutText joins the items, and both the Handle buffer and the document are filled from
 * that result. A document is created, written, closed and flushed to disk in that order, and a
 * failure from the write onward deletes it again.
 */
#include "remote/Shortcut.h"

#include "core/Assertions.h"
#include "core/Errors.h"
#include "files/FilesAndForks.h"
#include "files/types/TypeRegistry.h"
#include "platform/Files/AppleDouble.h"
#include "remote/ItemStreamFormat.h"
#include "remote/Protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// A spec without an item name, such as one for a server's top level, takes the host as its name.
Shortcut::Shortcut(const ItemAccessSpec& spec)
    : name_(spec.GetRemoteItemSpec().GetName().empty() ? spec.GetRemoteItemSpec().GetHost()
                                                       : spec.GetRemoteItemSpec().GetName()),
      spec_(spec) {}

// Reads in the order Write uses, spec before name. The name is assigned in the body because the
// initializer list has consumed the spec by then, whatever order the members are declared in.
Shortcut::Shortcut(MessageInStream& stream) : spec_(stream) { name_ = ReadMessageString(stream); }

void Shortcut::Write(MessageOutStream& stream, const Shortcut& shortcut) {
  ItemAccessSpec::Write(stream, shortcut.spec_);
  WriteStreamText(stream, shortcut.name_);
}

void Shortcut::ToShortcutRecord(ShortcutRecord& record, bool with_password) const {
  ShortcutRecordForItemAccessSpec(record, spec_, with_password);
  shortcut_record_set_name(&record, name_.c_str());
}

Shortcut ShortcutFromShortcutRecord(const ShortcutRecord& record) {
  return Shortcut(shortcut_record_name(&record), ItemAccessSpecForShortcutRecord(record));
}

namespace {

// The word that opens an item's line, with its separating space. Folder is tested first, and an
// item not known to be either folder or file gets "QLT ", since an unset answer counts as false.
// For a file, the type found for its name decides between text and other transfers.
const char* KindWord(const RemoteItemSpec& item) {
  const RemoteItemInfo& info = item.GetInfo();
  if (info.IsFolder().value_or(false)) return "DIR ";
  if (!info.IsFile().value_or(false)) return "QLT ";
  AbstractType type = TypeForFilename(item.GetName(), WellKnownTypes().data);
  return type.GetTransferMode() == kTextTransferMode ? "TXT " : "GET ";
}

// Has no word for kAuthNone, so callers must rule that value out first, as ShortcutLine does.
const char* MechanismWord(SInt32 authentication) {
  switch (authentication) {
    case SessionOptions::kAuthKerberosIV: return "KRB4 ";
    case SessionOptions::kAuthGSSAPI: return "GSSAPI ";
    default: QUOLT_ASSERT(false);
  }
}

const char* ProtectionWord(SInt32 protection) {
  switch (protection) {
    case SessionOptions::kProtectionClear: return "CLEAR";
    case SessionOptions::kProtectionIntegrity: return "INTEGRITY";
    case SessionOptions::kProtectionEncryption: return "ENCRYPTION";
    case SessionOptions::kProtectionBoth: return "BOTH";
    default: QUOLT_ASSERT(false);
  }
}

std::string ShortcutLine(const Shortcut& shortcut, bool withKinds, bool inAngleBrackets, bool withAuthentication) {
  const RemoteItemSpec& item = shortcut.Spec().GetRemoteItemSpec();
  const SessionOptions& options = shortcut.Spec().GetSessionOptions();
  std::string line;
  if (withKinds) line += KindWord(item);
  // Text that leaves the program never holds a password.
  line += item.GetURL(kCFStringEncodingUTF8, false, inAngleBrackets);
  // The mechanism goes on a second line of its own, written for FTP items alone. Kerberos IV with
  // full protection gives "AUTH KRB4 BOTH" after the URL's line, so one item can take two lines.
  if (withAuthentication && item.GetProtocol() == Protocol::FTP &&
      options.GetAuthentication() != SessionOptions::kAuthNone) {
    line += '\r';
    line += "AUTH ";
    line += MechanismWord(options.GetAuthentication());
    line += ProtectionWord(options.GetProtection());
  }
  return line;
}

std::vector<Shortcut> ShortcutsOf(const std::vector<ItemAccessSpec>& specs) {
  std::vector<Shortcut> shortcuts;
  shortcuts.reserve(specs.size());
  for (const ItemAccessSpec& spec : specs) shortcuts.emplace_back(spec);
  return shortcuts;
}

void ThrowIfFileError(OSErr status) {
  if (status != noErr) ThrowWithReport(OSError(status));
}

// The bytes, the Finder information beside them and the folder's entry
// reach the disk before the document is reported written.
OSErr SyncPath(const std::string& path, bool must_exist) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // With must_exist false, a file that isn't there counts as flushed; other failures to open are
    // still errors.
    if (!must_exist && errno == ENOENT) return noErr;
    return ioErr;
  }
  int result = fsync(fd);
  close(fd);
  if (result != 0) return ioErr;
  return noErr;
}

// Flushes the document, then its AppleDouble sidecar, which may be absent, then the enclosing
// folder. The first failure ends the sequence and is returned.
OSErr FlushDocument(const FSSpec& document) {
  FSRef ref;
  OSErr status = FSpMakeFSRef(&document, &ref);
  if (status != noErr) return status;
  UInt8 path[4096];
  if (OSStatus made = FSRefMakePath(&ref, path, sizeof path); made != noErr) return OSErr(made);
  std::string file(reinterpret_cast<const char*>(path));
  if ((status = SyncPath(file, true)) != noErr) return status;
  if ((status = SyncPath(AppleDouble::SidecarPath(file), false)) != noErr) return status;
  std::string::size_type slash = file.rfind('/');
  // For "/a" the slash is at 0 and the substring would be empty, so the root is named outright;
  // "/b/a" gives "/b".
  return SyncPath(slash == 0 ? "/" : file.substr(0, slash), true);
}

}  // namespace

std::string ShortcutText(const std::vector<Shortcut>& shortcuts, bool withKinds, bool inAngleBrackets,
                         bool withAuthentication) {
  std::string text;
  for (const Shortcut& shortcut : shortcuts) {
    // The separator is the same carriage return that precedes an AUTH line, so a reader has to
    // tell items apart by how a line begins, not by counting lines.
    if (!text.empty()) text += '\r';
    text += ShortcutLine(shortcut, withKinds, inAngleBrackets, withAuthentication);
  }
  return text;
}

// Newlines stand between the URLs only: two give "a\nb", with nothing after the last.
std::string PlainTextOfURLs(const std::vector<std::string>& urls) {
  std::string text;
  for (size_t i = 0; i < urls.size(); ++i) text += (i > 0 ? "\n" : "") + urls[i];
  return text;
}

// Here every URL, the last included, ends in CR LF, as the text/uri-list format wants.
std::string URIListOfURLs(const std::vector<std::string>& urls) {
  std::string text;
  for (const std::string& url : urls) text += url + "\r\n";
  return text;
}

// Composes the URL from the item's parts so that an empty string can take the password's place.
std::string URLForOtherPrograms(const RemoteItemSpec& item) {
  // An empty password is written as none at all.
  return ComposeURL(kCFStringEncodingUTF8, item.GetProtocol(), item.GetHost(), item.GetPort(), item.GetUser(),
                    std::string(), item.GetPath(), false, false, true);
}

void ShortcutsToURLBuffer(const std::vector<Shortcut>& shortcuts, bool withKinds, bool inAngleBrackets,
                          bool withAuthentication, Handle buffer) {
  std::string text = ShortcutText(shortcuts, withKinds, inAngleBrackets, withAuthentication);
  SetHandleSize(buffer, Size(text.size()));
  // SetHandleSize returns no status, so the size is read back to learn whether the block could
  // grow.
  if (GetHandleSize(buffer) != Size(text.size())) ThrowWithReport(OSError(memFullErr));
  // The handle is dereferenced only after the resize, which may move the block. No terminating
  // zero is added; the handle's size is the text's length.
  if (!text.empty()) std::memcpy(*buffer, text.data(), text.size());
}

void ItemAccessSpecsToURLBuffer(const std::vector<ItemAccessSpec>& specs, bool withKinds, bool inAngleBrackets,
                                bool withAuthentication, Handle buffer) {
  ShortcutsToURLBuffer(ShortcutsOf(specs), withKinds, inAngleBrackets, withAuthentication, buffer);
}

void WriteShortcutDocument(const std::vector<ItemAccessSpec>& specs, FSVolumeRefNum volume, SInt32 folder,
                           const std::string& name, bool replaceExisting, FSSpec* document) {
  if (document == nullptr) ThrowWithReport(OSError(paramErr));
  // The text is composed before the file is created, so an exception here leaves nothing on disk.
  std::string text = ShortcutText(ShortcutsOf(specs), true, false, true);
  ThrowIfFileError(createFileUnicode(volume, folder, name.c_str(), kShortcutDocumentCreator, kShortcutDocumentType,
                                     replaceExisting, document));
  FSIORefNum fork = 0;
  ThrowIfFileError(FSpOpenDF(document, fsWrPerm, &fork));
  ByteCount written = 0;
  OSErr status = FSWriteFork(fork, fsFromStart, 0, text.size(), text.data(), &written);
  // The fork is closed even when the write failed. The earlier error is the one kept, and flushing
  // is tried only after both succeeded.
  OSErr closed = FSCloseFork(fork);
  if (status == noErr) status = closed;
  if (status == noErr) status = FlushDocument(*document);
  if (status != noErr) {
    // Half a document would read as a shortcut to somewhere else.
    FSpDelete(document);
    ThrowWithReport(OSError(status));
  }
}
