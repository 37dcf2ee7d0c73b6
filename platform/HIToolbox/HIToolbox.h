// The user-interface toolkit substitute, on Qt 6 Widgets.
#pragma once

#include "CarbonEvents.h"
#include "Controls.h"
#include "Dialogs.h"
#include "MacWindows.h"
#include "Nibs.h"
