// The desktop these tests run on: an X display and a session bus of their
// own, started before the application object so that its clipboard, cursor
// and bus are theirs.
#pragma once

#include "tests/support/XSession.h"

#include <string>

namespace desktoptest {

const testpeers::XSession& Display();
// The session bus's address.
const std::string& SessionBus();

}  // namespace desktoptest
