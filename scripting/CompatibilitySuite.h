// The suite of event class 'Arch' that scripts written for another FTP
// client send: each event names a remote item by URL, or by host, path,
// user and password, and becomes one command of the connection engine in a
// new connection window. The answer comes when the command ends, as a short
// integer result rather than an error, as those scripts expect.
#pragma once

#include "platform/AppleEvents/AEDispatch.h"

#include <string>

struct item_rec;

constexpr AEEventClass kCompatSuite = FOUR_CHAR_CODE("Arch");

// Installed for 'Arch' / any event ID.
OSErr HandleCompatEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// The event's target: *url gets the URL of the folder to act in (or of the
// item itself when no item is wanted); item, when given, the item's record.
// folder_form: 'FTPc' is a folder or a command text, which becomes the
// item's name as it stands. A failure is returned as a status.
OSErr ReadCompatTarget(const AppleEvent* event, std::string* url, item_rec* item, bool folder_form);
