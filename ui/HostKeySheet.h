// The caution sheet that asks whether to accept a server's host key:
// Connect (the default) or Cancel, and a help button.
#pragma once

#include "ui/Window.h"

#include <functional>
#include <string>

namespace Utilities {

// Shows the sheet on parent and returns it; answer runs once with the
// choice (true: Connect) when a button ends the sheet.
WindowRef ShowHostKeySheet(const WindowRef& parent, const std::string& message, const std::string& help_anchor,
                           std::function<void(bool connect)> answer);

}  // namespace Utilities
