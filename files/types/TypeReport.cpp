/*
 * Prints one file type, or the whole registry, as indented text, reading the type's Impl directly.
 * WriteTypeReport writes the identifier, raises the level kept in the stream by one and puts it
 * back on both ways out; the line helpers take the level from the stream, so it is not passed
 * along. A setting goes first to HasOwnValue, which prints the short line itself when there is no
 * value to show. On true the caller may dereference the value, prints it and adds its source.
 */
#include "files/types/TypeReport.h"

#include "core/Assertions.h"
#include "core/TextEncodings.h"
#include "files/types/TypeRegistry.h"

#include <string>

// xalloc gives out an index that no other caller of xalloc receives, so the level cannot collide
// with other data kept in the same stream.
const int kTypeReportIndentSlot = std::ios_base::xalloc();

namespace {

std::string Indent(std::ostream& stream, long extra = 0) {
  // A level below zero counts as zero; cast to size_t unclamped, it would ask for an enormous
  // string. With the slot at 1 and extra 1 the result is 8 blanks.
  long level = stream.iword(kTypeReportIndentSlot) + extra;
  return std::string(size_t(level > 0 ? level : 0) * 4, ' ');
}

// One line at the current level plus extra.
void Line(std::ostream& stream, const std::string& text, long extra = 0) {
  stream << Indent(stream, extra) << text << std::endl;
}

void FromLine(std::ostream& stream, TypeSource source) {
  Line(stream, std::string("From: ") + TypeSourceLabel(source), 1);
}

// The line of a setting that holds no value of its own, or was never
// loaded; true when neither, and the value is to be printed.
template <class T>
bool HasOwnValue(std::ostream& stream, const AbstractType::Impl& impl, PropertyMask bit, const char* label,
                 const SourcedValue<T>& setting, const char* inherited = "inherited") {
  // The mask is tested before the value: a setting not yet loaded may be just as empty as an
  // inherited one, and would be reported as inherited.
  if ((impl.loaded & bit) == 0) {
    Line(stream, std::string(label) + "not loaded");
    return false;
  }
  if (!setting.value) {
    Line(stream, std::string(label) + inherited);
    return false;
  }
  return true;
}

void WriteFlag(std::ostream& stream, const AbstractType::Impl& impl, PropertyMask bit, const char* label,
               const SourcedValue<bool>& setting) {
  if (!HasOwnValue(stream, impl, bit, label, setting)) return;
  // The star reads the flag itself. Without it the test would ask whether a value is held, which
  // is true by now, and a stored "no" would print as "yes".
  Line(stream, std::string(label) + (*setting.value ? "yes" : "no"));
  FromLine(stream, setting.source);
}

void WriteApplications(std::ostream& stream, const AbstractType::Impl& impl, PropertyMask bit, const char* label,
                       const SourcedValue<std::vector<NamedApplication>>& setting) {
  if (!HasOwnValue(stream, impl, bit, label, setting)) return;
  Line(stream, label);
  // An empty list is still a value of its own: the label and the source are printed with nothing
  // between them.
  for (const NamedApplication& named : *setting.value) {
    stream << Indent(stream, 1) << named.application << std::endl;
  }
  FromLine(stream, setting.source);
}

void WritePreferred(std::ostream& stream, const AbstractType::Impl& impl, PropertyMask bit, const char* label,
                    const char* none_line, SourcedValue<std::optional<ApplicationSpec>>& setting) {
  if (!HasOwnValue(stream, impl, bit, label, setting)) return;
  // Two optionals are nested here. An empty outer one was handled above as inherited; an empty
  // inner one is the type's own choice of no application and prints none_line, still followed by
  // its source.
  if (std::optional<ApplicationSpec>& application = *setting.value) {
    Line(stream, label);
    stream << Indent(stream, 1) << *application << std::endl;
  } else {
    Line(stream, none_line);
  }
  FromLine(stream, setting.source);
}

const char* TransferActionName(SInt32 action) {
  switch (action) {
    case kTransferActionSave: return "save";
    case kTransferActionOpen: return "open";
    case kTransferActionEdit: return "edit";
    default: return "";
  }
}

}  // namespace

std::ostream& WriteTypeReport(const AbstractType& type, std::ostream& stream) {
  QUOLT_ASSERT(type.GetImplPointer() != nullptr);
  AbstractType::Impl& impl = type.GetImpl();
  // Kept for both exits. From an entry level of 0 the identifier starts at column 0, the settings
  // at 4 blanks, and list items and sources at 8.
  const long entry = stream.iword(kTypeReportIndentSlot);
  Line(stream, impl.identifier);
  stream.iword(kTypeReportIndentSlot) = entry + 1;
  // The slot belongs to the stream and outlives this call, so a level left raised by an exception
  // would shift whatever is reported on that stream next.
  try {
    Line(stream, std::string("Read from: ") + TypeSourceLabel(impl.origin));
    Line(stream, "Description: " + type.GetDescription());
    Line(stream, "Supertypes: ");
    for (const LazyType& supertype : impl.supertypes) Line(stream, supertype.Resolve().GetIdentifier(), 1);
    // An absent list drops its heading too; a list that is present but empty prints the heading
    // alone.
    if (impl.extensions) {
      Line(stream, "Extensions: ");
      for (const std::string& extension : *impl.extensions) Line(stream, extension, 1);
    }
    if (impl.file_types) {
      Line(stream, "File types: ");
      for (OSType file_type : *impl.file_types) Line(stream, FourCharCodeToString(file_type), 1);
    }

    WriteFlag(stream, impl, kCanAutoDecodeProperty, "Can be auto-decoded: ", impl.can_auto_decode);
    WriteFlag(stream, impl, kAutoDecodeProperty, "Should be auto-decoded: ", impl.auto_decode);
    WriteFlag(stream, impl, kAppendOutgoingExtensionProperty, "Append extension: ", impl.append_outgoing_extension);

    if (HasOwnValue(stream, impl, kTransferActionProperty, "Transfer action: ", impl.transfer_action)) {
      Line(stream, std::string("Transfer action: ") + TransferActionName(*impl.transfer_action.value));
      FromLine(stream, impl.transfer_action.source);
    }
    // The program has always printed this line so; scripts that read the
    // report look for it as it is.
    if (HasOwnValue(stream, impl, kTransferModeProperty, "Transfer mode: ", impl.transfer_mode, "inhrited")) {
      Line(stream, "Transfer mode: " + impl.transfer_mode.value->GetIdentifier());
      FromLine(stream, impl.transfer_mode.source);
    }
    if (HasOwnValue(stream, impl, kOutgoingTypeProperty, "Outgoing type: ", impl.outgoing_type)) {
      Line(stream, "Outgoing type: " + impl.outgoing_type.value->Resolve().GetIdentifier());
      FromLine(stream, impl.outgoing_type.source);
    }
    WriteApplications(stream, impl, kApplicationsProperty, "Applications: ", impl.applications);
    WritePreferred(stream, impl, kPreferredApplicationProperty,
                   "Preferred application: ", "Preferred application: None", impl.preferred_application);
    WriteApplications(stream, impl, kEditorsProperty, "Editors: ", impl.editors);
    WritePreferred(stream, impl, kPreferredEditorProperty, "Preferred editor: ", "Preferred editor: None",
                   impl.preferred_editor);
  } catch (...) {
    stream.iword(kTypeReportIndentSlot) = entry;
    throw;
  }
  stream.iword(kTypeReportIndentSlot) = entry;
  return stream;
}

// A type registered during the walk is reported in the same run if its identifier sorts after the
// current one, and is left out if it sorts before.
std::ostream& WriteAllTypesReport(std::ostream& stream) {
  TypeRegistry& registry = GetTypeRegistry();
  // Resolving a supertype may register a type; map iterators stay valid.
  for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
    WriteTypeReport(entry->second, stream);
    Line(stream, "");
  }
  return stream;
}
