// The properties of the program's windows as scripts read and set them (a
// transfer window's connection, a text window's text, a shortcut list's
// file and order), and new transfer and shortcut list windows made by
// script.
#pragma once

#include "scripting/Tokens.h"

// What a token of a program window class names; a token that is no property
// answers the window's own specifier.
OSErr GetProgramWindowProperty(const TokenRecord& token, AEDesc* result);
// The same coerced to the requested type (a null one keeps it).
OSErr GetProgramWindowData(const AEDesc* token, const AEDesc* requestedType, AEDesc* result);
// Connection commands that a change starts answer the event when they end.
OSErr SetProgramWindowProperty(const AppleEvent* event, AppleEvent* reply, const AEDesc* token, const AEDesc* data);
// Make new of a program window class.
OSErr MakeProgramWindow(const AppleEvent* event, AppleEvent* reply, AEDesc* result);
