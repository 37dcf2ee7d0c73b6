// One program run as a child process, talked to over a socket pair: the
// child's standard input and output are one end, the other end is read and
// written through a read and a write stream on the main run loop.
#pragma once

#include "platform/CoreFoundation/CFStream.h"

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class CTask {
 public:
  typedef void (*DataCallback)(CTask* task, const UInt8* bytes, CFIndex count, void* refcon);
  typedef void (*WritableCallback)(CTask* task, void* refcon);
  typedef void (*ErrorCallback)(CTask* task, SInt32 error, void* refcon);
  typedef void (*EndCallback)(CTask* task, void* refcon);

  enum : CFIndex { kReadBufferSize = 131072 };
  enum : OSStatus { kNoPathErr = 2, kForkErr = -1, kStreamErr = -4960 };

  CTask();
  ~CTask();
  CTask(const CTask&) = delete;
  CTask& operator=(const CTask&) = delete;

  void SetPath(const char* path);
  // A NULL-terminated vector, element 0 included; copied.
  void SetArguments(const char* const* arguments);
  // A NULL-terminated vector of "NAME=value"; when set, the child gets it in
  // place of the application's environment. Copied.
  void SetEnvironment(const char* const* environment);
  void SetRefCon(void* refcon) { refcon_ = refcon; }
  void SetDataCallback(DataCallback f) { data_callback_ = f; }
  void SetWritableCallback(WritableCallback f) { writable_callback_ = f; }
  void SetErrorCallback(ErrorCallback f) { error_callback_ = f; }
  void SetEndCallback(EndCallback f) { end_callback_ = f; }

  OSStatus Start();
  void Stop();
  OSStatus WriteAll(const void* bytes, CFIndex count);
  OSStatus WriteSome(const void* bytes, CFIndex* count);

  bool running = false;
  pid_t child_pid = -1;
  int socket = -1;
  bool writable = false;

  // Children are reaped by their own process numbers, never by waiting for
  // any child, which would take the exit status of other children of the
  // program. ReapChild reaps one child started here if it has ended (true,
  // with its wait status); ReapEndedChildren does so for every child started
  // here that has ended, including those Stop could not reap at once.
  static bool ReapChild(pid_t pid, int* wait_status);
  static std::vector<std::pair<pid_t, int>> ReapEndedChildren();

 private:
  OSStatus SpawnOnSocketPair();
  static void ReadStreamEvent(CFReadStreamRef stream, CFStreamEventType type, void* info);
  static void WriteStreamEvent(CFWriteStreamRef stream, CFStreamEventType type, void* info);
  // Whether the write stream reports when it can take bytes: only while a
  // write has left the task unwritable. A stream that reported after every
  // write would wake the run loop once per request for nothing.
  bool HearWhenWritable(bool on);
  void StreamError(CFStreamError error);

  std::string path_;
  bool has_path_ = false;
  std::vector<std::string> arguments_;
  bool has_arguments_ = false;
  std::vector<std::string> environment_;
  bool has_environment_ = false;
  std::vector<UInt8> read_buffer_;
  void* refcon_ = nullptr;
  CFReadStreamRef read_stream_ = nullptr;
  CFWriteStreamRef write_stream_ = nullptr;
  DataCallback data_callback_ = nullptr;
  WritableCallback writable_callback_ = nullptr;
  ErrorCallback error_callback_ = nullptr;
  EndCallback end_callback_ = nullptr;
  bool hears_writable_ = false;
};
