// Local files with forks, comments and types for the upload tests, and a
// put that feeds the upload driver's bytes to a protocol object's store as
// the state machine does.
#pragma once

#include "files/FilesAndForks.h"
#include "files/Launching.h"
#include "net/protocol.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "platform/MemoryManager/MacMemory.h"
#include "tests/support/Sha256.h"
#include "tests/support/TempFolder.h"
#include "transfer/UploadDriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace uploadtest {

inline FSSpec SpecOf(const std::string& path) {
  FSRef ref;
  FSSpec spec{};
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), 0) << path;
  EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), 0) << path;
  return spec;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    UInt64 value = random();
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = char(value >> (8 * j));
  }
  return bytes;
}

// Every line end (CR LF, CR, LF) as nl; written apart from the encoder.
inline std::string WithLineEnds(const std::string& text, const std::string& nl) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += nl;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += nl;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Local files of 0 B, 1 B, 1 MiB and 100 MiB ("raw-<size>.dat" in the
// folder) of random bytes, each with its SHA-256.
struct SizedFile {
  size_t size;
  std::string name, sha;
  FSSpec spec;
};
inline std::vector<SizedFile> FilesOfEverySize(const testpeers::TempFolder& folder) {
  std::vector<SizedFile> files;
  for (size_t size : {size_t(0), size_t(1), size_t(1) << 20, size_t(100) << 20}) {
    SizedFile file{size, "raw-" + std::to_string(size) + ".dat", "", {}};
    const std::string bytes = RandomBytes(size, unsigned(size) + 3);
    file.sha = testpeers::Sha256OfBytes(bytes);
    testpeers::WriteFile(folder / file.name, bytes);
    file.spec = SpecOf(folder / file.name);
    files.push_back(file);
  }
  return files;
}

// A file with the given data fork and, when given, resource fork, comment,
// type and creator (kept by the file layer in the file's sidecar).
inline FSSpec MakeMacFile(const std::string& path, const std::string& data, const std::string& resource = "",
                          const std::string& comment = "", OSType type = 0, OSType creator = 0) {
  testpeers::WriteFile(path, data);
  FSSpec spec = SpecOf(path);
  if (!resource.empty()) {
    FSIORefNum ref = 0;
    EXPECT_EQ(openFork(&spec, true, fsRdWrPerm, &ref), 0);
    ByteCount count = resource.size();
    EXPECT_EQ(writeFork(ref, &count, resource.data()), 0);
    EXPECT_EQ(closeFork(ref), 0);
  }
  if (type != 0 || creator != 0) {
    FInfo info{};
    EXPECT_EQ(FSpGetFInfo(&spec, &info), 0);
    info.fdType = type;
    info.fdCreator = creator;
    EXPECT_EQ(FSpSetFInfo(&spec, &info), 0);
  }
  if (!comment.empty()) {
    EXPECT_EQ(setFinderComment(&spec, comment.c_str()), 0);
  }
  return spec;
}

// A handle of FSSpec records, as the command layer hands them over.
class SpecHandle {
 public:
  explicit SpecHandle(const std::vector<FSSpec>& specs) {
    handle_ = NewHandle(Size(specs.size() * sizeof(FSSpec)));
    if (!specs.empty()) std::memcpy(*handle_, specs.data(), specs.size() * sizeof(FSSpec));
  }
  ~SpecHandle() { DisposeHandle(handle_); }
  SpecHandle(const SpecHandle&) = delete;
  SpecHandle& operator=(const SpecHandle&) = delete;
  Handle get() const { return handle_; }

 private:
  Handle handle_;
};

// Runs the main loop until done answers true; false if it never does.
inline bool Until(const std::function<bool()>& done) {
  for (int i = 0; i < 12000; ++i) {
    if (done()) return true;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  }
  return done();
}

// Calls an operation of the protocol object until it stops answering 1.
inline SInt16 Drive(const std::function<SInt16()>& operation) {
  SInt16 status = 1;
  Until([&] {
    status = operation();
    return status != 1;
  });
  return status;
}

// Everything the encoder gives for the record's current item, capacity
// bytes at a time; the status of the last step.
inline SInt16 EncodeAll(upload_rec& rec, size_t capacity, std::string* bytes) {
  std::vector<UInt8> buffer(capacity);
  for (int calls = 0; calls < 10000000; ++calls) {
    UInt64 length = capacity;
    SInt16 status = upload(&rec, buffer.data(), &length);
    if (status < 0) return status;
    bytes->append(reinterpret_cast<const char*>(buffer.data()), size_t(length));
    if (status == 0) return 0;
  }
  return -9998;
}

// Stores the record's current item under name through the object, the
// driver filling a buffer of capacity bytes each time the object has sent
// what it was given.
inline SInt16 StoreItem(GFTP& object, upload_rec& rec, const std::string& name, bool binary, bool macbinary,
                        size_t capacity) {
  UInt64 offset = 0;
  SInt16 status = Drive([&] { return object.ftp_store_setup(name.c_str(), binary, macbinary, false, false, &offset); });
  if (status != 0) return status;
  std::vector<UInt8> buffer(capacity);
  char reply[4096];
  UInt32 permissions = 0;
  for (;;) {
    if (!Until([&] { return object.data_flushed(); })) return -9999;
    UInt64 length = capacity;
    SInt16 step = upload(&rec, buffer.data(), &length);
    if (step < 0) return step;
    if (length > 0) {
      status = object.transfer_done(buffer.data(), length, 0, false, reply, sizeof reply, &permissions);
      if (status != 1) return status;
    }
    if (step == 0) break;
  }
  upload_close_file(&rec);
  return Drive([&] { return object.transfer_done(nullptr, 0, 0, true, reply, sizeof reply, &permissions); });
}

// Standard output of a shell command.
inline std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

}  // namespace uploadtest
