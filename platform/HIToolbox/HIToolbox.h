// The user-interface toolkit substitute, on Qt 6 Widgets.
#pragma once

#include "platform/HIToolbox/CarbonEvents.h"
#include "platform/HIToolbox/Controls.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/Dialogs.h"
#include "platform/HIToolbox/MacWindows.h"
#include "platform/HIToolbox/Nibs.h"
