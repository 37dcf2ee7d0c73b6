// The window object of an open transfer window: the window made from the
// nib "Transfer" with its controls, the folder path menu, the window's
// toolbar and the folders it has shown. It is the record's view.
#pragma once

#include "engine/TransferWindow.h"
#include "transfer/TransferStatus.h"
#include "ui/Control.h"
#include "ui/Menu.h"
#include "ui/Toolbar.h"
#include "ui/Window.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The control numbers of the window's views, in the order of `controls`:
// the list, the item count, the listing date, the status line, the rate,
// the progress bar, the Stop button, the time left, the byte count and the
// lock icon.
constexpr SInt32 kTransferWindowControlNumbers[] = {0, 3, 4, 6, 9, 7, 8, 10, 12, 11};
constexpr size_t kTransferWindowControlCount = 10;

class TransferWindowObject : public TransferWindowView {
 public:
  TransferWindowObject();
  ~TransferWindowObject() override;
  TransferWindowObject(const TransferWindowObject&) = delete;
  TransferWindowObject& operator=(const TransferWindowObject&) = delete;

  // Joins the object to the record that took it: the list's callbacks and
  // columns, the path menu's command and the toolbar.
  void Attach(TransferWindow* tw);
  TransferWindow* Record() const { return tw_; }

  const Utilities::ControlRef& List() const { return controls[0]; }
  // Every row asks for its cells again.
  void RedrawAllRows();
  // A name the user gave an item, shown until its record changes.
  void ShowPendingName(UInt32 id, const std::string& name);
  std::optional<std::string> PendingName(UInt32 id) const;

  void CopySelectedItems(RecordList* list) const override;
  // The engine's text names the folder by its whole path; the title shows
  // its last component, from the window's location.
  void SetTitle(const std::string& title) override;
  void ShowListDate(UInt64 date) override;
  void UpdateItemCount() override;
  void RemoveAllRows() override;
  void AddRows(const std::vector<UInt32>& ids) override;
  void RemoveRow(UInt32 id) override;
  void UpdateRow(UInt32 id) override;
  void PushFolderHistory(const std::string& path) override;
  void ClearFolderHistory() override;
  void RefreshCommandStatus() override;
  // The close box's working mark, the busy cursor and the lock icon.
  void SetModified(bool modified) override;
  void StateChanged(SInt16 old_state, SInt16 new_state) override;
  // A double-click on a row that shows while the rest of its folder is
  // still being listed: the item is opened (as the selection) once the
  // listing has ended, if it is still chosen then.
  void OpenWhenListed(UInt32 item, bool new_window);
  void ShowSecurityLock(const SecurityLockDisplay& lock) override;
  // A text of the engine's own ("... was stopped.") takes the status line's
  // first line until the connection sets to work again; empty gives the line
  // back to the connection's state.
  void ShowStatusText(const std::string& text) override;

  // The status line's lines and progress bar, drawn into the window's
  // status text, byte count and progress bar.
  TransferStatusView& StatusView() { return status_view_; }

  Utilities::Window nib_window;
  std::vector<Utilities::ControlRef> controls;
  Utilities::Menu path_menu;
  // The menus of this toolbar's Mode and Format items (made with it).
  std::vector<Utilities::Menu> item_menus;
  Utilities::Toolbar toolbar;
  // The connection engine's slot for the running command.
  std::function<void()> engine_callback;

 private:
  class StatusLine : public TransferStatusView {
   public:
    explicit StatusLine(TransferWindowObject* object) : object_(object) {}
    void ShowLines(const std::string& line1, const std::string& line2) override;
    void ShowProgress(bool shown, bool indeterminate, SInt32 maximum, SInt32 value) override;

   private:
    TransferWindowObject* object_;
  };

  TransferWindow* tw_ = nullptr;
  StatusLine status_view_{this};
  std::map<UInt32, std::string> pending_names_;
  std::optional<std::pair<UInt32, bool>> open_when_listed_;
  std::string status_text_;
  std::string state_line_;  // the status record's first line, shown again after status_text_
};
