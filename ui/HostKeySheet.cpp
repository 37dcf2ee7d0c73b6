#include "ui/HostKeySheet.h"

#include "core/LocalizedText.h"
#include "ui/Alert.h"
#include "ui/WindowUtilities.h"

#include <memory>

namespace Utilities {

WindowRef ShowHostKeySheet(const WindowRef& parent, const std::string& message, const std::string& help_anchor,
                           std::function<void(bool connect)> answer) {
  AlertParams params(
      Localize("Connect", "SSH prompt, accept host key and continue connecting: Connect button"),
      Localize("Cancel", "SSH prompt, accept host key and continue connecting: Cancel button"), std::nullopt,
      [help_anchor] { openHelpAnchor(help_anchor); }, kAlertStdAlertOKButton, kAlertStdAlertCancelButton);
  Window sheet = CreateStandardSheet(kAlertCautionAlert, message, std::nullopt, params);
  // The sheet's buttons reach its parent as commands. A handler stays with
  // the parent after its sheet has gone: only the first command counts.
  auto pending = std::make_shared<std::function<void(bool)>>(std::move(answer));
  parent.InstallCommandHandler([pending](const HICommandExtended& command) {
    if (!*pending || (command.commandID != kHICommandOK && command.commandID != kHICommandCancel)) return false;
    auto answered = std::move(*pending);
    *pending = nullptr;
    answered(command.commandID == kHICommandOK);
    return true;
  });
  sheet.Show(parent);
  return sheet.Release();
}

}  // namespace Utilities
