// The connection states of a transfer window and the one door through which
// a window's state changes. Each change refreshes what the window shows of
// it, moves the sleep guard, writes a line to the step log when that is on,
// and posts the window a wake-up so that its next step runs soon.
#pragma once

#include "engine/TransferWindow.h"

#include <string>

enum conn_state : SInt16 {
  NOT_CONNECTED = 0,
  IDLE_DISC = 1,
  CONNECTING_ASK_SECURE_PASS = 2,
  CONNECTING_ASK_PASS = 3,
  CONNECTING_ASK_PASS_FIRST = 4,
  CONNECTING_FAILED = 5,
  CONNECTING = 6,
  GETTING_INFO = 103,
  GETTING_WD = 104,
  GETTING_LIST = 105,
  IDLE = 106,
  ABORTING = 107,
  CHANGING_DIR = 108,
  CHANGING_DIR_UP = 109,
  GET_CHGING_DIR = 110,
  GET_NO_CHNG_DIR = 111,
  GET_RETRIEVING = 112,
  PUT_SETTING_UP = 113,
  PUT_SENDING = 114,
  PUT_CLOSING = 115,
  DELETING_FILE = 116,
  DELETING_DIR = 117,
  RENAMING_FILE = 118,
  MAKING_DIR = 119,
  EDIT_START = 120,
  EDIT_RETRIEVING = 121,
  RGET_START = 122,
  RGET_TRY_CWD = 123,
  RGET_GETTING_WD = 124,
  RGET_GET_LIST = 125,
  RGET_FILE_START = 126,
  RGET_RETRIEVING = 127,
  RGET_BACKTRACK = 128,
  RPUT_START = 129,
  RPUT_SETTING_UP = 130,
  RPUT_MAKING_DIR = 131,
  RPUT_ENTERING_DIR = 132,
  RPUT_LEAVING_DIR = 133,
  RPUT_GETTING_WD = 134,
  RPUT_SENDING = 135,
  RPUT_CLOSING = 136,
  TICKLING = 137,
  QUOTE_CMD = 138,
  VIEW_FILE_START = 139,
  VIEW_FILE_RETRIEVING = 140,
  VIEW_GETTING_LIST = 141,
  RDEL_START = 142,
  RDEL_TRY_CWD = 143,
  RDEL_GETTING_WD = 144,
  RDEL_GET_LIST = 145,
  RDEL_DELETING = 146,
  RDEL_BACKTRACK = 147,
  SENDING_ACCT_PW = 148,
  SENDING_DIR_ACCT_PW = 149,
  GET_CANCELING = 150,
  EDIT_CANCELING = 151,
  RGET_CANCELING = 152,
  GET_NO_CHNG_DIR_RETRY = 153,
  EDIT_START_RETRY = 154,
  RGET_FILE_START_RETRY = 155,
  CHANGING_DIR_HOMEREL = 156,
  GET_CHGING_DIR_HOMEREL = 157,
  RGET_TRY_CWD_HOMEREL = 158,
  RDEL_TRY_CWD_HOMEREL = 159,
  RGET_FILE_START_HOMEREL = 160,
  RDEL_DELETING_HOMEREL = 161,
  SITE_INDEX_CMD = 162,
  RESTART_START = 163,
  RESTART_RETRIEVING = 164,
  RINFO_START = 165,
  RINFO_TRY_CWD = 166,
  RINFO_TRY_CWD_HOMEREL = 167,
  RINFO_GETTING_WD = 168,
  RINFO_GET_LIST = 169,
  RINFO_BACKTRACK = 170,
  RPUT_CHECKING_DATE = 171,
  RPUT_GET_LIST = 172,
  RPUT_DELETE_STRAYS = 173,
  RPUT_RDEL_START = 174,
  RPUT_RDEL_DELETING = 175,
  RPUT_RDEL_TRY_CWD = 176,
  RPUT_RDEL_BACKTRACK = 177,
  RPUT_RDEL_GETTING_WD = 178,
  RPUT_RDEL_GET_LIST = 179,
  RGET_DELETE_STRAYS = 180,
  RGET_CHECKING_DATE = 181,
  XFER_GET_BACKTRACK = 182,
  XFER_GET_CHECKING_DATE = 183,
  XFER_GET_COMPARE_DATES = 184,
  XFER_GET_DELETE_STRAYS = 185,
  XFER_GET_DONE = 186,
  XFER_GET_FILE_START = 187,
  XFER_GET_GETTING_WD = 188,
  XFER_GET_GET_LIST = 189,
  XFER_GET_PASV = 190,
  XFER_GET_TRANSMITTING = 191,
  XFER_GET_SETMODE = 192,
  XFER_GET_START = 193,
  XFER_GET_START_XFER = 194,
  XFER_GET_SYNC_WAIT = 195,
  XFER_GET_TRY_CWD = 196,
  XFER_PUT_BACKTRACK = 197,
  XFER_PUT_CHECKING_DATE = 198,
  XFER_PUT_DELETE_STRAYS = 199,
  XFER_PUT_ENTERING_DIR = 200,
  XFER_PUT_GETTING_WD = 201,
  XFER_PUT_GET_LIST = 202,
  XFER_PUT_LEAVING_DIR = 203,
  XFER_PUT_MAKING_DIR = 204,
  XFER_PUT_PORT = 205,
  XFER_PUT_RDEL_BACKTRACK = 206,
  XFER_PUT_RDEL_DELETING = 207,
  XFER_PUT_RDEL_GETTING_WD = 208,
  XFER_PUT_RDEL_GET_LIST = 209,
  XFER_PUT_RDEL_START = 210,
  XFER_PUT_RDEL_TRY_CWD = 211,
  XFER_PUT_SETMODE = 212,
  XFER_PUT_STORING = 213,
  XFER_PUT_WAITING = 214,
  XFER_GET_RETRIEVING = 215,
  XFER_PUT_SETTING_UP = 216,
  XFER_PUT_SENDING = 217,
  XFER_PUT_CLOSING = 218,
  SETTING_PERMS = 219,
  MOVING_FILE = 220,
  SENDING_PBSZ = 300,
  SENDING_PROT = 301,
  ENABLING_ENCRYPTION = 302,
  DISABLING_ENCRYPTION = 303,
  SENDING_TEST_PWD = 304,
  SENDING_DUMMY_PASSWORD = 305,
  GET_CHGING_DIR_ASK_PASS = 306,
  SENDING_DIR_ACCT_PW_ASK_PASS = 307,
  RGET_GETTING_WD_ASK_FOLDER = 308,
  GET_NO_CHNG_DIR_ASK_FOLDER = 309,
  // A finished download's archive expands off the main loop; the command
  // goes on when it ends.
  GET_EXPANDING = 310,
};

// The state's name, or "UNKNOWN_STATE_%d" for a number without one (in a
// buffer that the next such call overwrites).
const char* conn_state_name(SInt16 state);
// NOT_CONNECTED, IDLE_DISC, IDLE and TICKLING; every other state is busy.
bool conn_state_is_quiet(SInt16 state);
// Whether the window shows the modified mark in its close button.
bool window_is_working(SInt16 state);

// The only writer of quolt_state.
void set_conn_state(TransferWindow* tw, SInt16 state);
// Chooses the next state after a protocol step succeeded: the server query,
// the working folder, the queued command, a fresh listing, or rest in IDLE.
void advance_connection(TransferWindow* tw, bool notify);
void advance_connection_quietly(TransferWindow* tw);
// Sets failure_description for the window's current state.
void conn_state_failure_text(TransferWindow* tw);
// The window's title: "%1% -- %2%" with host and folder.
void update_window_title(TransferWindow* tw);

// What later parts of the engine fill in. Each hook is empty until then and
// the engine acts as the comment says.
struct ConnectionEngineHooks {
  // Starts the queued command; 0 when its first state was entered. Empty:
  // the command stays queued and the window rests.
  std::function<OSErr(TransferWindow*)> do_command_now;
  // Stores what resuming the window's running download needs; whether it
  // did. Empty: not remembered.
  std::function<bool(TransferWindow*)> remember_interrupted_download;
  // Offers to connect again after a connection-ending failure; true when the
  // user connected. Empty: as a cancelled dialog.
  std::function<bool(TransferWindow*, SInt32 code)> show_new_connection_dialog;
  // Closes the window without asking. Empty: the record is left open.
  std::function<void(TransferWindow*)> close_window;
  // The task-complete notice when a window comes to rest in the background.
  std::function<void(TransferWindow*)> completion_notice;
  // Records the window whose step runs (null: none).
  std::function<void(TransferWindow*)> set_active_window;
  // Tells the windows that list connections (the Mirror window) of a state
  // change. Empty: nobody listens.
  std::function<void(TransferWindow*)> connection_window_changed;
};
ConnectionEngineHooks& connection_engine_hooks();
