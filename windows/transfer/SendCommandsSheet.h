// The send-commands sheet of a transfer window: raw commands typed one per
// line, a search on the server, or a umask sent as SITE UMASK. A lone LIST
// or NLST line shows its listing in a text window; a lone "USER name" line
// asks for the password first and sends USER and PASS together.
#pragma once

#include "engine/TransferWindow.h"

// The control numbers of "Send FTP Commands Sheet": each mode's radio
// button and its field, the OK button and the refusal text.
enum : SInt32 {
  kSendCommandsOK = 1,
  kSendCommandsField = 3,
  kSendCommandsMode = 4,
  kSearchField = 5,
  kSearchMode = 6,
  kUmaskField = 7,
  kUmaskMode = 8,
  kSendCommandsRefusal = 9,
};
// The longest command line the server can be sent, without its CR LF.
constexpr size_t kLongestCommandLine = 511;

// Builds and shows the sheet; returns at once.
void send_commands_sheet(TransferWindow* tw);
