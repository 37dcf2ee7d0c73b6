// Message ports: one-way messages to a port known by name.
//
// A local port of name "X" listens on the Unix socket "X" in a folder that
// only the user can open ($XDG_RUNTIME_DIR/quolt, else the user's runtime
// folder's /run/user/<uid>/quolt, else /tmp/quolt-<uid>);
// it takes connections only from processes of the same user. A port of this
// process is reached without a socket: its messages are queued to the main
// run loop and dropped if the port is invalidated before they arrive.
#pragma once

#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/CoreFoundation/CoreFoundation.h"

#include <string>
#include <vector>

typedef struct __CFMessagePort* CFMessagePortRef;

enum : SInt32 {
  kCFMessagePortSuccess = 0,
  kCFMessagePortSendTimeout = -1,
  kCFMessagePortReceiveTimeout = -2,
  kCFMessagePortIsInvalid = -3,
  kCFMessagePortTransportError = -4,
  kCFMessagePortBecameInvalidError = -5
};

// The largest message a port accepts, unless set otherwise
// (QuoltMessagePortSetMaxMessage).
constexpr CFIndex kQuoltMessagePortMaxMessage = 1 << 20;

struct CFMessagePortContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};

typedef CFDataRef (*CFMessagePortCallBack)(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info);

CFTypeID CFMessagePortGetTypeID();

// Null when another port, in this process or another, has the name.
CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef alloc, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* should_free_info);
// Null when no port has the name.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef alloc, CFStringRef name);
// With a null reply_mode, sends data one way. With a reply mode, waits up
// to receive_timeout for the port's callback to have run and puts its reply
// into return_data (null when the callback gave none); a port of this
// process cannot be waited for (kCFMessagePortIsInvalid).
SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data, CFTimeInterval send_timeout,
                                CFTimeInterval receive_timeout, CFStringRef reply_mode, CFDataRef* return_data);
CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef alloc, CFMessagePortRef local, CFIndex order);
void CFMessagePortInvalidate(CFMessagePortRef port);
Boolean CFMessagePortIsValid(CFMessagePortRef port);
Boolean CFMessagePortIsRemote(CFMessagePortRef port);
CFStringRef CFMessagePortGetName(CFMessagePortRef port);

// Inside a local port's callback: the process and user that sent the message
// being delivered (this process for a message sent from within it). False
// outside a callback.
Boolean QuoltMessagePortGetSender(CFMessagePortRef local, SInt32* process, UInt32* user);
// Inside a local port's callback: true while the process that sent the
// message still runs. It is watched through a handle on that very process,
// taken from the connection, so a process that has ended and whose number
// went to another process does not count; what is read about the sender's
// number before this says true was read about the sender. False outside a
// callback.
Boolean QuoltMessagePortSenderIsRunning(CFMessagePortRef local);

// The folder of the port sockets, made 0700 when missing; empty when it
// cannot be made safely (another owner, wider permissions, a link).
std::string QuoltMessagePortFolder();

// The folders the user's ports may be in, the one this process uses first
// (unless another was set): $XDG_RUNTIME_DIR/quolt when that variable is
// set; the user's runtime folder's (/run/user/UID/quolt) when that folder
// is there, the user's own and closed to others; /tmp/quolt-UID.
std::vector<std::string> QuoltMessagePortFolderCandidates();
// Makes the process keep its ports in this folder from now on (empty: the
// usual choice again), for a tool that talks to a program whose port it
// found in another of the candidates.
void QuoltMessagePortUseFolder(const std::string& folder);

// Why the folder of the port sockets cannot be used, for an error the user
// understands; folder is its path, error_number the system's error when it
// could not be made or looked at.
enum QuoltMessagePortFolderState {
  kQuoltMessagePortFolderSafe = 0,
  kQuoltMessagePortFolderNotMade,      // mkdir or lstat failed
  kQuoltMessagePortFolderNotAFolder,   // a link, a socket, a file...
  kQuoltMessagePortFolderOtherOwner,   // made by another user
  kQuoltMessagePortFolderOpenToOthers  // group or others may enter it
};
QuoltMessagePortFolderState QuoltMessagePortFolderCheck(std::string* folder, int* error_number);
