/*
 * Lists the callbacks that the program's layers expect to be given, each with a check that tells
 * whether it is filled in at the moment of asking. Plain hooks are read directly, while those
 * reachable only through a setter are swapped out and put back, so such a check briefly changes
 * live state. An entry may carry a reason why it is expected to be empty. A separate list, settled
 * at compile time, tells which view calls the transfer window declares itself. The last function
 * installs two of the shell's own pieces, so it has to run before the checks can find the
 * shortcuts window hook.
 */
#include "app/ProgramHooks.h"

#include "app/AppEvents.h"
#include "app/AppGlobals.h"
#include "app/WindowCommands.h"
#include "app/WindowMenu.h"
#include "engine/Commands.h"
#include "engine/ConnectionErrors.h"
#include "engine/ConnectionEngine.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/EngineSheets.h"
#include "engine/EngineUtilities.h"
#include "engine/FolderWalk.h"
#include "engine/ListedFolderNotes.h"
#include "engine/MirrorDocuments.h"
#include "engine/OpenConnections.h"
#include "engine/OpenTyped.h"
#include "engine/SSHPrompts.h"
#include "engine/ScriptResults.h"
#include "engine/SelectionCommands.h"
#include "engine/ShortcutDocuments.h"
#include "engine/StartCommand.h"
#include "files/FilesAndForks.h"
#include "files/types/TypeDefinitions.h"
#include "net/SecurityWarning.h"
#include "net/ServerMessages.h"
#include "remote/RemoteItemSpec.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/ApplicationObject.h"
#include "scripting/MenuSharing.h"
#include "scripting/ProgramWindowObjects.h"
#include "scripting/WindowObjects.h"
#include "shortcuts/ShortcutListFile.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "transfer/Download.h"
#include "ui/ScriptRecorders.h"
#include "ui/DebugMenu.h"
#include "ui/TextWindow.h"
#include "windows/items/InfoWindow.h"
#include "windows/items/ResumeTransferWindow.h"
#include "windows/prefs/PreferencesWindow.h"
#include "windows/transfer/ListViewCallbacks.h"
#include "windows/transfer/TransferWindowObject.h"
#include "windows/transfer/TransferWindowOpen.h"

#include <type_traits>
#include <utility>

namespace {

// Whether an installer that hands back the one it replaces holds one: it is
// taken out and put back at once.
template <class T>
bool Holds(T (*set)(T)) {
  // T{} is the empty value of the handler type: null for a pointer, an empty function for
  // std::function. From here until the second call the slot is empty, so nothing may call through
  // it meanwhile, and no other thread may replace it, or its new handler would be overwritten.
  T held = set(T{});
  // This must be read before the move below, which may leave held empty and would then make an
  // installed handler look missing.
  const bool installed = bool(held);
  set(std::move(held));
  // With a handler installed, the first call returns it and the result is true; with none, an
  // empty value goes out and back in and the result is false. Either way the slot ends as it
  // began.
  return installed;
}

// The same swap for setters that take a struct of several callbacks. The whole struct is taken out
// and put back, so asking about one member does not lose the others. For &AlertPresenter::note,
// held.*member reads just the note callback: a presenter with only bring_forward set gives false
// for it and true for &AlertPresenter::bring_forward.
template <class T, class Member>
bool HoldsMember(T (*set)(T), Member member) {
  T held = set(T{});
  const bool installed = bool(held.*member);
  set(std::move(held));
  return installed;
}

// The expression is used twice: as text for the entry's name and as code inside a lambda.
// QUOLT_HOOK(command_hooks().open_window) is therefore named "command_hooks().open_window", and
// the hook is looked up anew at each check instead of when the list is built. The null at the end
// means that no reason for emptiness is given.
#define QUOLT_HOOK(expression) \
  ProgramHook { #expression, [] { return bool(expression); }, nullptr }
// Makes the same check, but with a reason to go with an empty result. The check still reads the
// real hook, so it returns true once something is put in, as a test may do with the Info window's
// beep.
#define QUOLT_EMPTY_HOOK(expression, reason) \
  ProgramHook { #expression, [] { return bool(expression); }, reason }
// The name is written out by hand, since the check is a swap call whose text would say little
// about the hook. The check sits inside the lambda and runs only when asked; evaluated while
// building the list, it would swap handlers then and freeze the answer.
#define QUOLT_SETTER(name, check) \
  ProgramHook { name, [] { return check; }, nullptr }

// The class that declares a member function.
template <class>
struct DeclaringClass;
// Only the pointer's type is needed, so nothing is called. C++ gives a pointer to an inherited
// member the type of the class that declares it, not of the class named in the expression; that is
// what C picks up here.
template <class R, class C, class... A>
struct DeclaringClass<R (C::*)(A...)> {
  using type = C;
};
// const is part of a member function's type, so const members need this second form. Other
// qualified types, such as noexcept ones, match neither form; the general template has no
// definition, so using one stops the build.
template <class R, class C, class... A>
struct DeclaringClass<R (C::*)(A...) const> {
  using type = C;
};
// True when TransferWindowObject itself declares the function, false when it merely inherits it.
// If StateChanged were declared only in a base class, &TransferWindowObject::StateChanged would
// have that base's pointer type and the comparison would fail. The name must be accessible and not
// overloaded, because decltype cannot choose between overloads.
#define QUOLT_VIEW_CALL(name)                                                                                   \
  ViewCallOverride {                                                                                            \
    #name, std::is_same_v<DeclaringClass<decltype(&TransferWindowObject::name)>::type, TransferWindowObject> \
  }

}  // namespace

// The list is built once, at the first call, and callers share it by reference. That does not
// freeze the results: the entries hold check functions, so a hook installed later is seen by the
// next check. A new hook is not covered until it gets a line here.
const std::vector<ProgramHook>& program_hooks_registry() {
  static const std::vector<ProgramHook> hooks = {
      // The command layer.
      QUOLT_HOOK(command_hooks().ask_connection_password),
      QUOLT_HOOK(command_hooks().record_command),
      QUOLT_HOOK(command_hooks().record_encryption_change),
      QUOLT_HOOK(command_hooks().record_items_transfer),
      QUOLT_HOOK(command_hooks().place_window),
      QUOLT_HOOK(command_hooks().open_window),
      QUOLT_HOOK(command_hooks().windows_front_to_back),
      QUOLT_HOOK(start_command_hooks().choose_download_folder),
      QUOLT_HOOK(start_command_hooks().make_listing_window),
      QUOLT_HOOK(start_command_hooks().begin_resume),
      QUOLT_HOOK(start_command_hooks().prepare_upload),
      QUOLT_HOOK(start_command_hooks().first_upload_step),
      QUOLT_HOOK(start_command_hooks().start_single_put),
      QUOLT_HOOK(open_connection_hooks().run_new_connection_dialog),
      QUOLT_HOOK(open_connection_hooks().open_transfer_window),
      QUOLT_HOOK(open_connection_hooks().record_open_connection),
      QUOLT_HOOK(open_typed_hooks().show_put_sheet),
      QUOLT_HOOK(open_typed_hooks().show_get_sheet),
      QUOLT_HOOK(open_typed_hooks().record_items_transfer),
      QUOLT_HOOK(listed_folder_hooks().open_shortcut_list_window),
      QUOLT_HOOK(folder_walk_hooks().await_partner),
      QUOLT_HOOK(folder_walk_hooks().abandon_server_transfer),
      QUOLT_HOOK(script_result_hooks().open_info_window),
      QUOLT_HOOK(script_result_hooks().save_listing),
      // The Debug menu's diagnostics of windows and imports.
      QUOLT_HOOK(Utilities::debug_menu_hooks().transfer_window_in_front),
      QUOLT_HOOK(Utilities::debug_menu_hooks().time_ideal_transfer_window_size),
      QUOLT_HOOK(Utilities::debug_menu_hooks().time_transfer_window_resizing),
      QUOLT_HOOK(Utilities::debug_menu_hooks().import_favorites),
      QUOLT_HOOK(Utilities::debug_menu_hooks().import_bookmark_folders),
      QUOLT_HOOK(mirror_document_hooks().option_key_down),
      QUOLT_HOOK(mirror_document_hooks().confirm_stray_deletion),
      QUOLT_HOOK(mirror_document_hooks().open_mirror_window),
      // The connection engine.
      QUOLT_HOOK(connection_engine_hooks().do_command_now),
      QUOLT_HOOK(connection_engine_hooks().remember_interrupted_download),
      QUOLT_HOOK(connection_engine_hooks().show_new_connection_dialog),
      QUOLT_HOOK(connection_engine_hooks().close_window),
      QUOLT_HOOK(connection_engine_hooks().completion_notice),
      QUOLT_HOOK(connection_engine_hooks().set_active_window),
      QUOLT_HOOK(connection_engine_hooks().connection_window_changed),
      QUOLT_HOOK(download_state_hooks().save_resume_record),
      QUOLT_HOOK(download_state_hooks().remove_resume_record),
      QUOLT_HOOK(download_state_hooks().application_in_background),
      QUOLT_HOOK(download_state_hooks().ask_yes_no),
      QUOLT_HOOK(shortcut_document_hooks().confirm_many_windows),
      QUOLT_HOOK(download_state_hooks().append_text),
      QUOLT_HOOK(download_state_hooks().show_text_from_start),
      QUOLT_HOOK(download_state_hooks().open_downloaded_file),
      QUOLT_HOOK(download_state_hooks().choose_folder),
      QUOLT_SETTER("SetDownloadHooks().downloaded", HoldsMember(SetDownloadHooks, &DownloadHooks::downloaded)),
      QUOLT_SETTER("SetDownloadFolderChooser", Holds(SetDownloadFolderChooser)),
      QUOLT_SETTER("SetDownloadOpener", Holds(SetDownloadOpener)),
      QUOLT_SETTER("SetDownloadPostProcessor", Holds(SetDownloadPostProcessor)),
      QUOLT_SETTER("SetSheetPresenter", Holds(SetSheetPresenter)),
      QUOLT_SETTER("SetPasswordSheetPresenter", Holds(SetPasswordSheetPresenter)),
      QUOLT_SETTER("SetHostKeySheetPresenter", Holds(SetHostKeySheetPresenter)),
      QUOLT_SETTER("SetExceptionAlertPresenter", Holds(SetExceptionAlertPresenter)),
      QUOLT_SETTER("SetAlertPresenter().note", HoldsMember(SetAlertPresenter, &AlertPresenter::note)),
      QUOLT_SETTER("SetAlertPresenter().security_warning",
                   HoldsMember(SetAlertPresenter, &AlertPresenter::security_warning)),
      QUOLT_SETTER("SetAlertPresenter().bring_forward", HoldsMember(SetAlertPresenter, &AlertPresenter::bring_forward)),
      QUOLT_SETTER("SetSelectionSheetPresenter().alert",
                   HoldsMember(SetSelectionSheetPresenter, &SelectionSheetPresenter::alert)),
      QUOLT_SETTER("SetSelectionSheetPresenter().choice",
                   HoldsMember(SetSelectionSheetPresenter, &SelectionSheetPresenter::choice)),
      QUOLT_SETTER("SetSelectionSheetPresenter().enter_text",
                   HoldsMember(SetSelectionSheetPresenter, &SelectionSheetPresenter::enter_text)),
      QUOLT_SETTER("SetSelectionSheetPresenter().confirm",
                   HoldsMember(SetSelectionSheetPresenter, &SelectionSheetPresenter::confirm)),
      // The layers below the engine.
      QUOLT_SETTER("SetDownloadHooks().bring_forward", HoldsMember(SetDownloadHooks, &DownloadHooks::bring_forward)),
      QUOLT_SETTER("SetSecurityWarningHandler", Holds(SetSecurityWarningHandler)),
      QUOLT_SETTER("SetServerMessagesHandler", Holds(SetServerMessagesHandler)),
      QUOLT_SETTER("SetURLHelpAnchorOpener", URLHelpAnchorOpenerInstalled()),
      QUOLT_HOOK(getDownloadDialogHooks().bringApplicationForward),
      QUOLT_HOOK(getDownloadDialogHooks().runOpenDialog),
      QUOLT_HOOK(getDownloadDialogHooks().runSaveDialog),
      QUOLT_EMPTY_HOOK(getDownloadDialogHooks().getDropLocation,
                       "this desktop's drags do not tell their source where they were dropped: items leave a "
                       "transfer window as URLs and a shortcut document, and getDropFolder reports unimpErr"),
      QUOLT_HOOK(GetTypeSettingsRefreshHooks().refreshTransferWindowLists),
      QUOLT_HOOK(GetTypeSettingsRefreshHooks().refreshInfoWindows),
      // The windows.
      QUOLT_HOOK(GetTransferListActions().open_selected_items),
      QUOLT_HOOK(GetTransferListActions().open_path_or_url),
      QUOLT_HOOK(GetTransferListActions().update_item_count_text),
      QUOLT_HOOK(GetTransferListActions().update_security_icon),
      QUOLT_HOOK(GetTransferListActions().show_command_error),
      QUOLT_HOOK(transfer_window_shell_hooks().install_window_commands),
      QUOLT_HOOK(transfer_window_shell_hooks().add_window_item),
      QUOLT_HOOK(shortcut_list_window_hooks().install_window_commands),
      QUOLT_HOOK(shortcut_list_window_hooks().add_window_item),
      QUOLT_HOOK(shortcut_list_window_hooks().install_list_commands),
      QUOLT_HOOK(shortcut_list_save_as_hook_installed()),
      QUOLT_HOOK(info_window_shell_hooks().install_window_commands),
      QUOLT_HOOK(info_window_shell_hooks().add_window_item),
      QUOLT_EMPTY_HOOK(info_window_shell_hooks().beep,
                       "without it the Info window beeps through the desktop itself; tests put it in to hear the beep"),
      QUOLT_HOOK(resume_window_hooks().install_window_commands),
      QUOLT_HOOK(resume_window_hooks().add_window_item),
      QUOLT_HOOK(preferences_window_shell_hooks().install_window_commands),
      QUOLT_HOOK(preferences_window_shell_hooks().add_window_item),
      QUOLT_HOOK(text_window_hooks().add_window_item),
      QUOLT_HOOK(text_window_hooks().install_window_commands),
      QUOLT_HOOK(text_window_hooks().set_transcript_window),
      QUOLT_HOOK(text_window_hooks().report_error),
      // The application shell.
      QUOLT_HOOK(app_shell_hooks().install_application_commands),
      QUOLT_HOOK(app_shell_hooks().quit_without_saving),
      QUOLT_HOOK(app_shell_hooks().after_startup),
      QUOLT_HOOK(app_shell_hooks().install_update_check),
      QUOLT_HOOK(app_shell_hooks().install_apple_events),
      QUOLT_HOOK(window_kind_command_hooks().transfer_window),
      QUOLT_HOOK(window_kind_command_hooks().shortcut_list_window),
      QUOLT_HOOK(window_kind_command_hooks().media_window),
      QUOLT_HOOK(window_kind_command_hooks().recent_folders),
      QUOLT_HOOK(menu_sharing_hooks().script_running),
      QUOLT_HOOK(menu_sharing_hooks().cancel_script),
      QUOLT_HOOK(OpenShortcutsWindowHookInstalled()),
      // Scripting.
      QUOLT_HOOK(script_recorders().install_window_handlers),
      QUOLT_HOOK(script_recorders().window_closed),
      QUOLT_HOOK(script_recorders().set_bool_property),
      QUOLT_HOOK(script_recorders().set_number_property),
      QUOLT_HOOK(script_recorders().set_text_property),
      QUOLT_HOOK(script_recorders().download_mode_chosen),
      QUOLT_HOOK(script_recorders().upload_format_chosen),
      QUOLT_HOOK(script_recorders().window_save),
      QUOLT_HOOK(script_recorders().window_selected),
      QUOLT_HOOK(script_recorders().open_window),
      QUOLT_HOOK(script_recorders().refresh),
      QUOLT_HOOK(script_recorders().quit),
      QUOLT_HOOK(script_recorders().new_connection),
      QUOLT_HOOK(script_recorders().shortcut_created),
      QUOLT_HOOK(script_recorders().shortcut_text_changed),
      QUOLT_HOOK(script_recorders().shortcut_edited),
      QUOLT_HOOK(script_recorders().shortcut_deleted),
      QUOLT_HOOK(window_object_hooks().request_close),
      QUOLT_HOOK(recording_hooks().sender_port),
      QUOLT_HOOK(recording_hooks().send_recorded),
      QUOLT_HOOK(application_object_hooks().process_name),
      QUOLT_HOOK(application_object_hooks().frontmost),
      QUOLT_HOOK(application_object_hooks().shortcuts_window_visible),
      QUOLT_HOOK(application_object_hooks().transcript_visible),
      QUOLT_HOOK(application_object_hooks().shortcut_count),
      QUOLT_HOOK(program_window_hooks().save_text),
      QUOLT_HOOK(program_window_hooks().print_text),
      QUOLT_HOOK(program_window_hooks().save_media),
      QUOLT_HOOK(program_window_hooks().print_media),
      QUOLT_HOOK(menu_sharing_client_hooks().process_running),
      QUOLT_HOOK(menu_sharing_client_hooks().send_request),
      QUOLT_HOOK(menu_sharing_client_hooks().application_in_front),
      QUOLT_HOOK(menu_sharing_client_hooks().menus_need_updating),
  };
  return hooks;
}

// Makes one entry for each connection state that has a name. The list is built afresh at each call
// and returned by value, unlike the shared one above.
std::vector<ProgramHook> state_handler_registry() {
  std::vector<ProgramHook> states;
  // The last state is included in the range, so the constant must be the highest state number, not
  // a count.
  for (SInt16 state = 0; state <= kLastConnectionState; ++state) {
    const std::string name = conn_state_name(state);
    // Numbers without a state of their own are recognised by the prefix of their name and get no
    // entry. Searching backwards from position 0 can match only at the very start, which makes
    // this a test for a prefix. A change to that prefix in conn_state_name would let the unused
    // numbers into the list.
    if (name.rfind("UNKNOWN_STATE_", 0) == 0) continue;
    // Reset for each state, so the reason given to one cannot carry over to the next. It points to
    // a string literal, which outlives the returned list.
    const char* reason = nullptr;
    if (state == RGET_FILE_START_HOMEREL)
      reason = "no step enters it: each file of a recursive get starts in its own folder (RGET_FILE_START)";
    // The state is captured by value, so each check keeps its own number after the loop variable
    // has moved on.
    states.push_back({"SetStateHandler(" + name + ")",
                      [state] {
                        // Takes the handler out by setting null, as Holds does, but with the state
                        // number as an extra argument. The state has no handler until the next
                        // line puts it back, so the check must not run while the engine may enter
                        // that state.
                        StateHandler held = SetStateHandler(state, nullptr);
                        // A state without a handler gets its null back, so asking changes nothing
                        // there either.
                        SetStateHandler(state, held);
                        return held != nullptr;
                      },
                      reason});
  }
  return states;
}

// The answers are constants fixed when this is compiled; no window has to exist. The macro needs
// real member names, so renaming or removing one of these functions stops the build here, while a
// newly added view call goes unchecked until it is listed.
std::vector<ViewCallOverride> transfer_window_view_overrides() {
  return {
      QUOLT_VIEW_CALL(CopySelectedItems),  QUOLT_VIEW_CALL(SetTitle),         QUOLT_VIEW_CALL(SetModified),
      QUOLT_VIEW_CALL(StateChanged),       QUOLT_VIEW_CALL(ShowStatusText),   QUOLT_VIEW_CALL(RemoveAllRows),
      QUOLT_VIEW_CALL(AddRows),            QUOLT_VIEW_CALL(RemoveRow),        QUOLT_VIEW_CALL(UpdateRow),
      QUOLT_VIEW_CALL(ShowListDate),       QUOLT_VIEW_CALL(UpdateItemCount),  QUOLT_VIEW_CALL(PushFolderHistory),
      QUOLT_VIEW_CALL(ClearFolderHistory), QUOLT_VIEW_CALL(ShowSecurityLock), QUOLT_VIEW_CALL(RefreshCommandStatus),
  };
}

// Sets the hook that the registry asks about through OpenShortcutsWindowHookInstalled(). The
// lambda captures nothing and reads sShortcutsWindow only when it is called, so it can be
// installed before that window exists.
void install_shell_hooks() {
  install_current_connection_record();
  // The main shortcuts window is made at start-up; one that could not be
  // made then is tried again when the user asks for it.
  SetOpenShortcutsWindowHook([] {
    // The call has to come first, since the window variable is read only after it succeeded. Both
    // conditions count: with an error, or with no error but a null window, the shortcut list
    // window is left as it was and nothing is reported from here.
    if (open_shortcuts_window() == noErr && sShortcutsWindow != nullptr)
      SetShortcutListWindow(Utilities::WindowRef(sShortcutsWindow));
  });
}
