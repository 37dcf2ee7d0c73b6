// What the connection engine shows goes through presenters that the windows
// install: its alerts, its password and text sheets, the host-key sheet and
// the selection sheets. Start-up installs the real ones here.
#pragma once

void install_presenters();
