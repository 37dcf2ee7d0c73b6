// The program ends when its last window closes and nothing runs that needs
// one: with no window there is no menu bar left to quit from.
#pragma once

void install_last_window_quit();
