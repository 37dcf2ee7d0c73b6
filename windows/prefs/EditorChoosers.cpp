// The external editor pop-ups: the editors the system knows for text files
// and for images, the editors chosen while the program runs, and a sheet to
// choose another. A choice is the type's preferred editor at once.
#include "core/LocalizedText.h"
#include "files/ApplicationRef.h"
#include "files/FileRef.h"
#include "files/types/FileTypes.h"
#include "scripting/ScriptRecording.h"
#include "ui/DataTag.h"
#include "ui/NavigationServices.h"
#include "windows/prefs/PreferencesWindowParts.h"

#include <algorithm>
#include <vector>

namespace prefs_window {

namespace {

// Both editor menus use these same marker commands; each lookup is made in one pop-up's own menu,
// so they do not clash.
constexpr UInt32 kBuiltInBegin = FOUR_CHAR_CODE("BLT{"), kBuiltInEnd = FOUR_CHAR_CODE("}BLT");
constexpr UInt32 kUserBegin = FOUR_CHAR_CODE("USR{"), kUserEnd = FOUR_CHAR_CODE("}USR");

using ApplicationTag = Utilities::MenuItemPropertyTag<kCreator, FOUR_CHAR_CODE("APPL"), ApplicationRef>;

// All that differs between the text and the image pop-up. The functions below take one of these
// and serve both.
struct EditorPopup {
  SInt32 control;
  const char* type;
  OSType property;
  // item_command is shared by all editors of a pop-up, and the ApplicationTag tells them apart;
  // none_command belongs to the item shown while no editor is preferred.
  UInt32 item_command, choose_command, none_command;
  // A function, so that the list is constructed at its first use and the constants below need only
  // its address.
  std::vector<ApplicationRef>& (*chosen)();
};

std::vector<ApplicationRef>& ChosenTextEditors() {
  static std::vector<ApplicationRef> chosen;
  return chosen;
}

std::vector<ApplicationRef>& ChosenImageEditors() {
  static std::vector<ApplicationRef> chosen;
  return chosen;
}

const EditorPopup kTextEditors{kTextEditorPopup,       "public.text",          FOUR_CHAR_CODE("pETE"),
                               FOUR_CHAR_CODE("TED!"), FOUR_CHAR_CODE("TEDT"), FOUR_CHAR_CODE("TEDN"),
                               ChosenTextEditors};
const EditorPopup kImageEditors{kImageEditorPopup,      "public.image",         FOUR_CHAR_CODE("pEIE"),
                                FOUR_CHAR_CODE("IED!"), FOUR_CHAR_CODE("IEDT"), FOUR_CHAR_CODE("IEDN"),
                                ChosenImageEditors};

// Empties the section but keeps both markers, which the next insertions need; an empty section has
// first equal to last and is left alone.
void EraseSection(const Utilities::MenuRef& menu, UInt32 begin, UInt32 end) {
  Utilities::MenuItemRef first = menu.GetItemWithCommandID(begin) + 1;
  Utilities::MenuItemRef last = menu.GetItemWithCommandID(end);
  if (first != last) menu.erase(first, last);
}

void InsertApplication(const Utilities::MenuRef& menu, UInt32 end, const std::string& name,
                       const ApplicationRef& application, UInt32 command) {
  // A desktop entry's name comes from a file: shown as it is.
  Utilities::MenuItemRef item = menu.insert(menu.GetItemWithCommandID(end), name, false);
  item.SetIcon(application.GetIcon());
  ApplicationTag(item).Set(application);
  item.SetCommandID(command);
}

// Builds the menu from the type's present preferred editor, so a change must be stored before this
// is called. The system's editors come first, then the chosen ones, and last the preferred one is
// selected.
void RebuildEditorMenu(const Utilities::WindowRef& window, const EditorPopup& kind) {
  const AbstractType type = LazyType(kind.type).Resolve();
  const std::vector<NamedApplication> editors = type.GetEditors();
  const std::optional<ApplicationRef> preferred = type.GetPreferredEditor();
  Utilities::ControlRef popup = ControlOf(window, kind.control);
  Utilities::MenuRef menu = popup.GetMenu();

  EraseSection(menu, kBuiltInBegin, kBuiltInEnd);
  // Tells whether the preferred editor already has an item in the built-in section. An editor
  // whose file is gone is skipped before the test and so does not count.
  bool listed = false;
  for (const NamedApplication& editor : editors) {
    if (!editor.application.GetFileRefIfExists()) continue;
    InsertApplication(menu, kBuiltInEnd, editor.name, editor.application, kind.item_command);
    listed = listed || (preferred && *preferred == editor.application);
  }
  EraseSection(menu, kUserBegin, kUserEnd);
  std::vector<ApplicationRef>& chosen = kind.chosen();
  // The only place where the chosen list grows: a preferred editor from outside the system's list
  // is added once. If the user picks A and then B, both stay, and the loop below shows B above A.
  if (preferred && !listed && std::find(chosen.begin(), chosen.end(), *preferred) == chosen.end())
    chosen.push_back(*preferred);
  for (auto application = chosen.rbegin(); application != chosen.rend(); ++application) {
    // An application that is gone is passed over but kept in the list, so it shows again if its
    // file returns.
    if (!application->GetFileRefIfExists()) continue;
    ApplicationRef named = *application;
    InsertApplication(menu, kUserEnd, named.GetName(), *application, kind.item_command);
  }
  // Its visibility is settled before the separators are tidied and before the last line selects
  // it.
  menu.GetItemWithCommandID(kind.none_command).Show(!preferred);
  menu.HideRedundantSeparators();
  popup.UpdateMaximumFromMenu();
  if (preferred) {
    for (Utilities::MenuItemRef item = menu.begin(); item != menu.end(); ++item) {
      // An item without a tag gives an empty optional, which cannot equal preferred, known here to
      // hold a value.
      if (ApplicationTag(item).Get() == preferred) {
        popup.SelectItem(item);
        return;
      }
    }
    // A preferred editor that is gone shows nowhere; the selection stays.
    return;
  }
  popup.SelectItemWithCommandID(kind.none_command);
}

// Shared by the menu, the sheet and drops. The preferred editor is set first, since the rebuild
// reads it back from the type.
void EditorChosen(const Utilities::WindowRef& window, const EditorPopup& kind, const ApplicationRef& application) {
  LazyType(kind.type).Resolve().SetPreferredEditor(application);
  RecordSetPropertyEvent(kind.property, application);
  RebuildEditorMenu(window, kind);
}

void ChooseEditor(const Utilities::WindowRef& window, const EditorPopup& kind) {
  const std::string prompt =
      kind.control == kTextEditorPopup
          ? Localize("Choose an external text editing application:", "Choose external text editor sheet: sheet caption")
          : Localize("Choose an external image editing application:",
                     "Choose external image editor sheet: sheet caption");
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  // The callback keeps a pointer to one of the two constants above, which last as long as the
  // program, so it stays valid after this function returns.
  const EditorPopup* chosen_kind = &kind;
  Utilities::ChooseFile(
      window, prompt,
      [window, chosen_kind](const Utilities::FileRef& file) {
        EditorChosen(window, *chosen_kind, ApplicationRef(file));
      },
      options);
  // Until the user chooses, the pop-up shows the present editor.
  RebuildEditorMenu(window, kind);
}

// none_command is left out, so IsEditorCommand is false for it: 'TED!' and 'TEDT' give the text
// pop-up, 'TEDN' gives null.
const EditorPopup* KindOfCommand(UInt32 command) {
  for (const EditorPopup* kind : {&kTextEditors, &kImageEditors})
    if (command == kind->item_command || command == kind->choose_command) return kind;
  return nullptr;
}

}  // namespace

void RebuildTextEditorMenu(const Utilities::WindowRef& window) { RebuildEditorMenu(window, kTextEditors); }

// Any number other than kTextEditorPopup is taken as the image pop-up, so callers must pass one of
// these two.
void EditorDropped(const Utilities::WindowRef& window, SInt32 popup, const ApplicationRef& application) {
  EditorChosen(window, popup == kTextEditorPopup ? kTextEditors : kImageEditors, application);
}
void RebuildImageEditorMenu(const Utilities::WindowRef& window) { RebuildEditorMenu(window, kImageEditors); }

bool IsEditorCommand(UInt32 command) { return KindOfCommand(command) != nullptr; }

void EditorCommandChosen(const Utilities::WindowRef& window, UInt32 command, const Utilities::MenuItemRef& item) {
  const EditorPopup* kind = KindOfCommand(command);
  if (kind == nullptr) return;
  // Handled before the tag is read, because the sheet and not the item supplies the application.
  if (command == kind->choose_command) {
    ChooseEditor(window, *kind);
    return;
  }
  // An application that is gone since the rebuild changes nothing.
  const std::optional<ApplicationRef> application = ApplicationTag(item).Get();
  if (!application || !application->GetFileRefIfExists()) return;
  EditorChosen(window, *kind, *application);
}

}  // namespace prefs_window
