#include "windows/transfer/DownloadQuestions.h"

#include "core/LocalizedText.h"
#include "core/Transcript.h"
#include "engine/ConnectionStates.h"
#include "engine/DownloadChecks.h"
#include "engine/DownloadStates.h"
#include "engine/ShortcutDocuments.h"
#include "engine/StartCommand.h"
#include "engine/WindowTable.h"
#include "files/FileRef.h"
#include "ui/NavigationServices.h"
#include "ui/WindowUtilities.h"
#include "windows/transfer/TransferWindowObject.h"

#include <boost/format.hpp>

#include <utility>

namespace {

// The sheet's answer comes back through the window's key: a window closed
// while the sheet was up is left alone.
TransferWindow* WindowOfKey(UInt32 key) { return key == 0 ? nullptr : find_window_by_key(key); }

// The Get command's own sheet: the download starts in the chosen folder, and
// a cancel goes back to the listing without a word.
void AskWhereGetSaves(TransferWindow* tw, const std::string& prompt) {
  const UInt32 key = tw->stream_key;
  choose_download_folder_sheet(
      tw, prompt,
      [key](SInt16 vref, SInt32 dirid) {
        TransferWindow* window = WindowOfKey(key);
        if (window == nullptr) return;
        // Something else started meanwhile (a script): this Get is over.
        if (!conn_state_is_quiet(window->quolt_state)) {
          transcript_printf("Get not started: the window is busy (state == %s)\n",
                            conn_state_name(window->quolt_state));
          return;
        }
        window->download_folder.volume = vref;
        window->download_folder.folder_id = dirid;
        start_recursive_get(window);
      },
      [key] {
        if (TransferWindow* window = WindowOfKey(key); window != nullptr && conn_state_is_quiet(window->quolt_state))
          start_get_cancelled(window);
      });
}

}  // namespace

void choose_download_folder_sheet(TransferWindow* tw, const std::string& message,
                                  const std::function<void(SInt16 vref, SInt32 dirid)>& chosen,
                                  const std::function<void()>& cancelled) {
  auto* object = tw != nullptr ? dynamic_cast<TransferWindowObject*>(tw->window.get()) : nullptr;
  if (object == nullptr) {
    if (cancelled) cancelled();
    return;
  }
  Utilities::NavDialogOptions options;
  Utilities::GetDefaultNavDialogOptions(options);
  Utilities::ChooseFolder(
      object->nib_window, message,
      [chosen](const Utilities::FileRef& folder) { chosen(folder.GetVolume(), SInt32(folder.GetNodeID())); }, cancelled,
      options);
}

void install_download_questions(std::function<bool()> in_background) {
  SetDownloadFolderChooser(choose_download_folder_sheet);
  start_command_hooks().choose_download_folder = AskWhereGetSaves;
  DownloadStateHooks& hooks = download_state_hooks();
  hooks.choose_folder = choose_download_folder_sheet;
  // OK is yes: fetch the file again without decoding.
  hooks.ask_yes_no = [](TransferWindow*, const std::string& question) { return cautionAlertC(question.c_str()); };
  hooks.application_in_background = std::move(in_background);
  // OK opens them all.
  shortcut_document_hooks().confirm_many_windows = [](size_t windows) {
    const std::string question =
        (boost::format(Localize("This document opens %1% connection windows. Open them all?",
                                "Question before a shortcut document opens many windows; %1% = how many")) %
         windows)
            .str();
    return cautionAlertC(question.c_str());
  };
}
