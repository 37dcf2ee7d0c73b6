// One line of quolt-script's input made into the event it sends: read in
// the event notation (platform/AppleEvents/AEBuild.h), of a class and ID the
// program takes, and small enough for the program's port; otherwise a
// message that says what is wrong and where.
#pragma once

#include "platform/AppleEvents/AEDataModel.h"

#include <string>

struct ScriptTextError {
  size_t offset = 0;  // bytes into the line
  std::string message;
};

// False, with *error filled and *event null, for a line that is not an
// event to send.
bool build_script_event(const std::string& line, AppleEvent* event, ScriptTextError* error);

// Where an error stands for a person: the line (80 characters of it around
// the place when it is longer, its cut ends shown as "..."), then a
// caret under the place (a column counted in characters, not bytes).
size_t script_text_column(const std::string& line, size_t offset);
std::string script_text_pointer(const std::string& line, size_t offset);
