// Plays arbitrary bytes back as a stream log: whatever the log holds, a
// player never writes past the room a call gives it.
#include "net/StreamTranscript.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  char path[] = "/tmp/quolt-stream-log-fuzz-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool written = size == 0 || write(fd, data, size) == ssize_t(size);
  close(fd);
  FSRef ref;
  FSSpec spec{};
  if (written && FSPathMakeRef(reinterpret_cast<const UInt8*>(path), &ref, nullptr) == noErr &&
      FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr) {
    auto log = std::make_shared<CStreamLogFile>(spec);
    auto* player = new CStreamLogPlayback;
    player->Init(0);
    player->AttachLog(0, log);
    // Each buffer is exactly the room given: the sanitizer sees any byte past it.
    char* small = static_cast<char*>(std::malloc(16));
    UInt32 length = 16;
    player->Connect("127.0.0.1", 21, 0, true, 0);
    player->Connected();
    player->Read(small, &length);
    if (length > 16) __builtin_trap();
    player->Write("PASS secret\r\n", 13, false);
    player->RemoteAddrText();
    char* name = static_cast<char*>(std::calloc(CStream::kCanonicalNameSize, 1));
    player->CanonicalName(0x7F000001, name);
    if (strnlen(name, CStream::kCanonicalNameSize) >= CStream::kCanonicalNameSize) __builtin_trap();
    length = 0;
    player->Read(small, &length);
    if (length != 0) __builtin_trap();
    player->Release();
    player->Destroy();
    std::free(name);
    std::free(small);
  }
  unlink(path);
  return 0;
}
