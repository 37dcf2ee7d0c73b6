// Downloads driven as the connection engine drives them: the protocol
// object's retrieve fills a buffer, each full buffer (and the rest at the
// end) goes to dnld_data, and the record is finished or abandoned.
#pragma once

#include "files/FilesAndForks.h"
#include "net/protocol.h"
#include "net/sftpobj.h"
#include "platform/Files/AppleDouble.h"
#include "platform/Files/Files.h"
#include "prefs/Preferences.h"
#include "tests/net/net_test_support.h"
#include "transfer/Download.h"
#include "transfer/TransferStatus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The engine's transfer buffer.
constexpr size_t kEngineBufferSize = 131072;

struct LocalFolder {
  FSVolumeRefNum vref = 0;
  SInt32 dirid = 0;
};

inline LocalFolder FolderOf(const std::string& path) {
  FSRef ref;
  Boolean is_folder = false;
  LocalFolder folder;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &is_folder) != noErr || !is_folder)
    return folder;
  FSCatalogInfo info;
  if (FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
    return folder;
  folder.vref = info.volume;
  folder.dirid = SInt32(info.nodeID);
  return folder;
}

inline std::string PathOf(const FSSpec& spec) {
  FSRef ref;
  return FSpMakeFSRef(&spec, &ref) == noErr ? ref.path : std::string();
}

inline bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

inline time_t ModificationTime(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

// Sets a preference for the life of the object.
template <class T>
class PreferenceScope {
 public:
  PreferenceScope(Preference<T>& preference, const T& value) : preference_(preference), saved_(preference.Get()) {
    preference_.Set(value);
  }
  ~PreferenceScope() { preference_.Set(saved_); }

 private:
  Preference<T>& preference_;
  T saved_;
};

// Runs what a connection leaves for the run loop after it closed (its
// trace's last lines); declare it before the protocol object.
struct DrainAtEnd {
  ~DrainAtEnd() { Drain(); }
};

struct DriveResult {
  SInt16 retrieve = -1;  // the protocol's last answer
  SInt16 driver = 0;     // the driver's first failure, else its last answer
  SInt64 date = 0;
  UInt64 announced = 0;
};

// Runs a download of name through object into the record. stop_after: once
// that many bytes have come, the download is stopped (abort) instead.
// restart: the offset a resumed download asks the server to go on from.
inline DriveResult DriveDownload(GFTP& object, const std::string& name, bool binary_mode, dnld_rec* record,
                                 txstatus_rec* status, UInt64 stop_after = 0,
                                 const std::function<void(UInt64)>& each_block = nullptr, UInt64 restart = 0) {
  DriveResult result;
  std::vector<UInt8> buffer(kEngineBufferSize);
  std::string held;  // bytes waiting until the engine's buffer is full
  UInt64 received = 0;
  static bool woken;
  object.set_callbacks([](GFTP*, UInt32) { woken = true; }, [](GFTP*, UInt32, UInt32) { woken = true; }, nullptr, 0);
  // The bound only keeps a broken download from hanging the suite; one that
  // runs into it is stopped, so that the object starts its next one afresh.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    UInt64 length = kEngineBufferSize - held.size();
    UInt64 announced = 0;
    SInt64 date = 0;
    woken = false;
    result.retrieve = object.ftp_retrieve(name.c_str(), binary_mode, false, buffer.data(), restart, &length, &announced,
                                          &date, false);
    if (announced != 0) {
      result.announced = announced;
      if (status != nullptr) txstatus_set_total(status, SInt64(announced));
    }
    if (date > 0) result.date = date;
    held.append(reinterpret_cast<const char*>(buffer.data()), length);
    received += length;
    if (status != nullptr && length > 0) txstatus_add_bytes(status, SInt64(length));
    const bool done = result.retrieve != 1;
    // An SFTP object delivers whole blocks only, and a short answer from the
    // server can leave less room than a block: what is held then goes on,
    // as the engine passes whatever each call delivered.
    const auto* sftp = dynamic_cast<const SFTP*>(&object);
    const bool no_room = !done && length == 0 && sftp != nullptr &&
                         kEngineBufferSize - held.size() < UInt64(sftp->block_size());
    if (held.size() == kEngineBufferSize || no_room || (done && result.retrieve == 0)) {
      SInt16 d = dnld_data(record, reinterpret_cast<const UInt8*>(held.data()), SInt32(held.size()), result.date,
                           result.retrieve == 0);
      held.clear();
      if (d < 0) {
        result.driver = d;
        return result;
      }
      result.driver = d;
      if (each_block) each_block(received);
    }
    if (done) return result;
    if (stop_after != 0 && received >= stop_after) {
      result.retrieve = Drive(object, [&] { return object.abort(); });
      result.retrieve = -128;
      return result;
    }
    if (length == 0 && !no_room) {
      // The object asks to be woken, or its stream's events come through
      // the run loop; either way a short turn of the loop lets it go on.
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
      for (int waits = 0; !woken && waits < 20; ++waits)
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true) == kCFRunLoopRunHandledSource) break;
    }
  }
  ADD_FAILURE() << "the download of " << name << " did not end within its bound";
  Drive(object, [&] { return object.abort(); });
  result.retrieve = -9999;
  return result;
}

// What the engine does after a download: finish a good one, abandon any
// other, and write the summary line.
inline void EndDownload(const DriveResult& result, dnld_rec* record, txstatus_rec* status) {
  const bool good = result.retrieve == 0 && result.driver >= 0;
  if (good)
    dnld_finish(record, false, true);
  else
    dnld_abandon(record);
  if (status != nullptr) txstatus_log_summary(status, good);
}
