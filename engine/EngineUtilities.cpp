/*
 * Holds the window's failure texts, the list of copies being edited, the folder path rule and the
 * handling of a finished download. A window keeps two descriptions, so a step can replace the
 * current one and later fall back to the command's. The edited files live in one list for the
 * whole program, where a lookup finds the newest match and removal also deletes the copy on disk.
 * open_downloaded_file tries opening first and turns to decoding when no preferred application is
 * found; both actions go through replaceable functions, so other code can substitute its own.
 */
#include "engine/EngineUtilities.h"

#include "core/ErrorHandling.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/StringUtilities.h"
#include "core/Transcript.h"
#include "engine/ConnectionErrors.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "files/types/TypeRegistry.h"
#include "net/protocol.h"
#include "platform/LaunchServices/LaunchServices.h"

#include <boost/format.hpp>

#include <cstring>
#include <list>
#include <new>

// ---- Failure descriptions ----

void set_command_failure_description(TransferWindow* tw, const std::string& text) {
  tw->failure_description = FailureDescription(text);
  // Both descriptions are set, so a later restore_failure_description brings back this text and
  // not that of an earlier command.
  tw->command_failure_description = tw->failure_description;
}

void reset_failure_descriptions(TransferWindow* tw) {
  tw->command_failure_description = FailureDescription(DefaultFailureDescription());
  tw->failure_description = tw->command_failure_description;
}

void set_step_failure_description(TransferWindow* tw, const std::string& text) {
  tw->failure_description = FailureDescription(text);
}

void restore_failure_description(TransferWindow* tw) { tw->failure_description = tw->command_failure_description; }

// ---- Edited files ----

namespace {

std::list<EditedFile>& EditedFiles() {
  // Allocated once and never destroyed, so the list stays usable while other static objects are
  // destroyed at exit.
  static auto* files = new std::list<EditedFile>;
  return *files;
}

bool SameSpec(const FSSpec& a, const FSSpec& b) {
  // Byte 0 of the name is its length, so the lengths are compared first and then just the bytes in
  // use; whatever follows them is ignored. The comparison is exact, including case.
  return a.vRefNum == b.vRefNum && a.parID == b.parID && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

std::list<EditedFile>::iterator FindEntry(const FSSpec& local_file) {
  std::list<EditedFile>& files = EditedFiles();
  // New entries go to the front, so when a copy was added twice the first match is the newer one.
  for (auto entry = files.begin(); entry != files.end(); ++entry)
    if (SameSpec(entry->local_file, local_file)) return entry;
  return files.end();
}

}  // namespace

OSErr add_edited_file(const item_rec& item, const char* url, const FSSpec& local_file, UInt32 command_word) {
  try {
    // The entry is completed before it joins the list, so running out of memory leaves the list as
    // it was. No check is made for an existing entry with the same copy.
    EditedFile entry;
    entry.url = url != nullptr ? url : "";
    entry.item = item;
    entry.local_file = local_file;
    entry.command_word = command_word;
    EditedFiles().push_front(std::move(entry));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  return noErr;
}

const EditedFile* find_edited_file(const FSSpec& local_file) {
  auto entry = FindEntry(local_file);
  return entry == EditedFiles().end() ? nullptr : &*entry;
}

void remove_edited_file(const FSSpec& local_file) {
  auto entry = FindEntry(local_file);
  if (entry == EditedFiles().end()) return;
  // Taken before the erase because local_file may refer to the entry itself, as when a caller
  // passes the field of a find_edited_file result.
  FSSpec copy = entry->local_file;
  EditedFiles().erase(entry);
  // The editor is done with it; the copy only ever served the edit.
  if (OSErr status = FSpDelete(&copy); status != noErr)
    transcript_printf("remove_edited_file: FSpDelete returns %d\n", int(status));
}

size_t count_edited_files() { return EditedFiles().size(); }

// ---- Folder paths ----

bool folder_needs_trailing_slash(SInt16 server_type) {
  switch (server_type) {
    case kServerVMS:
    case kServerVMCMS:
    case kServerDCTS:
    case kServerMVS:
    case kServerPSOS: return false;
    // A server type not listed here is treated as having Unix-like paths.
    default: return true;
  }
}

// ---- Finished downloads ----

namespace {

DownloadOpener& Opener() {
  // The default opener, used until SetDownloadOpener replaces it; the document is passed as the
  // only one to open.
  static auto* opener = new DownloadOpener([](const std::string& application, const std::string& document) {
    return LSOpenApplication(application, {document});
  });
  return *opener;
}

DownloadPostProcessor& PostProcessor() {
  static auto* processor = new DownloadPostProcessor;
  return *processor;
}

std::string FormatText(const std::string& format_text, const std::string& first, const std::string& second = "") {
  boost::format format(format_text);
  // Lets one helper serve texts with one or two placeholders: for a text with only %1%, the empty
  // second argument would otherwise raise a too-many-arguments error.
  format.exceptions(boost::io::no_error_bits);
  return (format % first % second).str();
}

// Cut to at most size bytes, never inside a character.
std::string CutAtCharacter(const std::string& text, size_t size) {
  if (text.size() <= size) return text;
  // Looks at the first byte to be dropped and steps back while it is a UTF-8 continuation byte.
  // For the bytes 61 C3 A9 and size 2, byte 2 is A9, so end becomes 1; C3 starts a character, so
  // just 61 is kept.
  size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

DownloadOpener SetDownloadOpener(DownloadOpener opener) {
  DownloadOpener previous = Opener();
  Opener() = std::move(opener);
  return previous;
}

DownloadPostProcessor SetDownloadPostProcessor(DownloadPostProcessor processor) {
  DownloadPostProcessor previous = PostProcessor();
  PostProcessor() = std::move(processor);
  return previous;
}

std::optional<PreferredApplication> preferred_application_for_name(const std::string& name) {
  try {
    // A missing preference, an application that no longer exists and a failed lookup all give
    // nullopt, which makes open_downloaded_file go on as if no opening had been asked for.
    std::optional<ApplicationRef> application = TypeForFilename(name, WellKnownTypes().data).GetPreferredApplication();
    if (!application) return std::nullopt;
    std::optional<Utilities::FileRef> file = application->GetFileRefIfExists();
    if (!file) return std::nullopt;
    return PreferredApplication{file->GetPath(), application->GetName()};
  } catch (...) {
    LogCurrentException();
    return std::nullopt;
  }
}

DownloadDisposal open_downloaded_file(const FSSpec& file, const char* name, bool decode, bool open) {
  std::string file_name, path;
  try {
    Utilities::FileRef ref(file, false);
    file_name = ref.GetName();
    path = ref.GetPath();
  } catch (...) {
    LogCurrentException();
    return DownloadDisposal::kNothing;
  }

  if (open) {
    // The item's own name decides the kind when given, since the local file may be named
    // differently.
    std::string kind_name = name != nullptr && *name != '\0' ? name : file_name;
    if (std::optional<PreferredApplication> application = preferred_application_for_name(kind_name)) {
      // Whatever its kind names, a downloaded program is not started, nor
      // handed to an application that might run it.
      if (LSIsExecutableDocument(path)) {
        transcript_printf("open_downloaded_file: \"%s\" is a program and is not opened\n", file_name.c_str());
        return DownloadDisposal::kRefusedProgram;
      }
      // An empty opener counts as an application that was not found and so ends in the alert
      // below.
      OSStatus status = Opener() ? Opener()(application->path, path) : OSStatus(kLSApplicationNotFoundErr);
      if (status == noErr) return DownloadDisposal::kOpened;
      std::string text =
          CutAtCharacter(FormatText(Localize("The file \"%1%\" could not be opened with the application \"%2%\".  ",
                                             "Post-processing error message; %1% = name of file, %2% = name of app"),
                                    file_name, application->name),
                         255);
      // The whole alert text stays within 255 bytes: if the first part takes 200, the reason gets
      // at most 55. The first part was itself cut to 255, so the subtraction cannot wrap below
      // zero.
      text += CutAtCharacter(error_text_for_code(status, std::string()), 255 - text.size());
      show_error_alert(0, text.c_str());
      return DownloadDisposal::kOpenFailed;
    }
  }

  if (decode) {
    if (!PostProcessor()) return DownloadDisposal::kDecodeUnavailable;
    FailureDescriptionScope description(FormatText(
        Localize("The file \"%1%\" could not be decoded", "Decoding error message; %1% = name of file"), file_name));
    try {
      OSStatus status = PostProcessor()(file);
      // A cancel by the user is reported as a failed decode but raises no alert.
      if (status == userCanceledErr) return DownloadDisposal::kDecodeFailed;
      // Thrown so that a returned status and an exception from the post-processor reach the same
      // handler, while the description scope is still in force.
      if (status != noErr) ThrowWithReport(OSError(status));
      return DownloadDisposal::kDecoded;
    } catch (...) {
      // Shown by the active handler with the decoding description.
      try {
        ErrorHandler::HandleCurrentException();
      } catch (...) {
        LogCurrentException();
      }
      return DownloadDisposal::kDecodeFailed;
    }
  }
  return DownloadDisposal::kNothing;
}
