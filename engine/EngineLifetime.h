// What the engine keeps open for the whole run of the program: the listing
// cache file and the list of resume records. The application calls
// engine_startup once its preferences are read, and engine_quit as it quits;
// higher layers add what they must tidy at quit (documents they handed to
// other programs, for instance).
#pragma once

#include <functional>

void engine_startup();
// Runs the quit clean-ups, newest first, then closes what engine_startup
// opened. Safe to call when engine_startup never ran.
void engine_quit();
void add_quit_cleanup(std::function<void()> cleanup);
