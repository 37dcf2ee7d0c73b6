// A home of its own for every test program: preferences, desktop and data
// folders under a temporary folder, never the user's.
#pragma once

#include <string>

std::string TestHome();
std::string PreferencesFile();
// Runs this test program again as a new process with the step's test, and
// returns its exit status (0 when all of its expectations held).
int RunInNewProcess(const std::string& test_name);
// True in the process that RunInNewProcess started for this test.
bool IsStep(const std::string& test_name);
// Removes the preferences and old preferences files of earlier tests.
void ClearTestPreferences();
