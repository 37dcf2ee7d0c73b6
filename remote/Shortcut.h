// A saved remote item with a name of its own, and the forms in which
// shortcuts leave the program's data: the shortcut text (URLs one a line),
// shortcut documents holding that text, and the item stream form. The drag
// flavours are added by the interface (ui/ShortcutDrag.h).
#pragma once

#include "core/MessageFields.h"
#include "platform/Files/Files.h"
#include "platform/MemoryManager/MacMemory.h"
#include "remote/ItemAccessSpec.h"

#include <string>
#include <vector>

constexpr OSType kShortcutDocumentType = FOUR_CHAR_CODE("AURL");
constexpr OSType kShortcutDocumentCreator = FOUR_CHAR_CODE("QuLT");

class Shortcut {
 public:
  Shortcut(std::string name, const ItemAccessSpec& spec) : name_(std::move(name)), spec_(spec) {}
  // Named after the item, or after its host when the item has no name (a
  // login folder, a root).
  explicit Shortcut(const ItemAccessSpec& spec);
  // The item stream form: the access spec's fields, then the name.
  explicit Shortcut(MessageInStream& stream);
  static void Write(MessageOutStream& stream, const Shortcut& shortcut);

  const ItemAccessSpec& Spec() const { return spec_; }
  const std::string& GetName() const { return name_; }

  // The record of the access spec, named after the shortcut.
  void ToShortcutRecord(ShortcutRecord& record, bool with_password) const;

  bool operator==(const Shortcut& other) const { return name_ == other.name_ && spec_ == other.spec_; }

 private:
  std::string name_;
  ItemAccessSpec spec_;
};

// The record's name and the access spec of its URL and session fields.
// Throws RemoteItemSpec::URLParseError when the URL does not parse.
Shortcut ShortcutFromShortcutRecord(const ShortcutRecord& record);

// The shortcut text: one line per shortcut, lines joined by a carriage
// return with none after the last. A line is optionally a kind word ("DIR ",
// "QLT ", "TXT ", "GET "), the URL without its password (in angle brackets
// when asked), and for FTP items with a security mechanism a carriage return
// and "AUTH <KRB4|GSSAPI> <CLEAR|INTEGRITY|ENCRYPTION|BOTH>". A mechanism or
// protection code outside those is a programming error (std::logic_error).
// The handle is resized to hold the text exactly.
void ShortcutsToURLBuffer(const std::vector<Shortcut>& shortcuts, bool withKinds, bool inAngleBrackets,
                          bool withAuthentication, Handle buffer);
void ItemAccessSpecsToURLBuffer(const std::vector<ItemAccessSpec>& specs, bool withKinds, bool inAngleBrackets,
                                bool withAuthentication, Handle buffer);
// The same text as a string.
std::string ShortcutText(const std::vector<Shortcut>& shortcuts, bool withKinds, bool inAngleBrackets,
                         bool withAuthentication);

// URLs as other programs take them from the clipboard: the plain text has
// one a line, joined by a line feed with none after the last; the
// text/uri-list form ends every line with a carriage return and a line feed.
// Neither holds angle brackets.
std::string PlainTextOfURLs(const std::vector<std::string>& urls);
std::string URIListOfURLs(const std::vector<std::string>& urls);
// An item's URL for another program: without a password or the mark of a
// missing one ("user@host", never "user:@host").
std::string URLForOtherPrograms(const RemoteItemSpec& item);

// A shortcut document (type 'AURL', creator QuLT, kept in the file's
// Finder information) in the folder, holding the specs' text with kind words
// and security lines and without angle brackets or passwords. A name in use
// is replaced or numbered ("name 1") as asked. A failed write, or a failed
// flush of the written bytes to disk, removes the new file before the
// OSError leaves; other failures leave what was made.
void WriteShortcutDocument(const std::vector<ItemAccessSpec>& specs, FSVolumeRefNum volume, SInt32 folder,
                           const std::string& name, bool replaceExisting, FSSpec* document);
