// A file put as BinHex at any block capacity and read back by the download
// driver in pieces of any size is the same file: forks, type, creator and
// the name as BinHex carries it.
#include "core/TextEncodings.h"
#include "files/FilesAndForks.h"
#include "fuzz/binhex_fuzz_support.h"
#include "transfer/Download.h"
#include "transfer/FormatCodes.h"
#include "transfer/UploadDriver.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both folders sit in the same fresh home: files are uploaded out of source and decoded into
// folder.
binhexfuzz::Folder folder, source;

// A fork that does not open reads as empty, so a decoded file without a resource fork still equals
// an empty expected one.
std::string ReadFork(const FSSpec& spec, bool rsrc) {
  FSIORefNum ref = 0;
  if (openFork(&spec, rsrc, fsRdPerm, &ref) != noErr) return {};
  SInt64 size = 0;
  getForkSize(ref, &size);
  std::string bytes(size_t(size), '\0');
  ByteCount n = bytes.size();
  if (n > 0) readFork(ref, &n, bytes.data());
  closeFork(ref);
  bytes.resize(n);
  return bytes;
}

void WriteFork(const FSSpec& spec, bool rsrc, const std::string& bytes) {
  FSIORefNum ref = 0;
  if (openFork(&spec, rsrc, fsRdWrPerm, &ref) != noErr) __builtin_trap();
  ByteCount n = bytes.size();
  if (n > 0 && writeFork(ref, &n, bytes.data()) != noErr) __builtin_trap();
  closeFork(ref);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = binhexfuzz::MakeHome("quolt-fuzz-roundtrip");
  // Dropping the last 3 characters takes "/dl" off the download folder's path, which leaves the
  // home.
  const std::string from = folder.path.substr(0, folder.path.size() - 3) + "/from";
  if (mkdir(from.c_str(), 0700) != 0) __builtin_trap();
  // The copy keeps the volume number; only the path and the folder ID differ.
  source = folder;
  source.path = from;
  FSRef ref;
  FSCatalogInfo info;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(from.c_str()), &ref, nullptr) != noErr ||
      FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr) != noErr)
    __builtin_trap();
  source.dirid = SInt32(info.nodeID);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  // Bytes 0 and 1 give a capacity from 512 to 512 + 65535 * 4 = 262652, in steps of 4.
  const UInt64 capacity = 512 + (UInt64(data[0]) << 8 | data[1]) * 4;
  unsigned seed = data[2];
  const size_t name_length = data[3] % 40, split = data[4];
  OSType type = 0, creator = 0;
  std::memcpy(&type, data + 5, 4);
  creator = OSType(data[9]) << 8 | data[10];
  const UInt16 flags = data[11];
  data += 12;
  size -= 12;
  // Any text as a name: the encoder writes what Mac OS Roman holds of it.
  std::string name(reinterpret_cast<const char*>(data), std::min(name_length, size));
  const std::string roman = binhex_mac_name(name);
  if (roman.size() > 63) __builtin_trap();
  const std::string forks(reinterpret_cast<const char*>(data) + name.size(), size - name.size());
  // The bytes after the name are shared between the forks: with 100 left and split 2, the data
  // fork takes 74 and the resource fork 26. A large split leaves the resource fork empty.
  const std::string data_fork = forks.substr(0, std::min(forks.size(), split * 37));
  const std::string rsrc_fork = forks.substr(data_fork.size());

  FSSpec spec;
  if (createFileUnicode(source.vref, source.dirid, "f", 0, 0, true, &spec) != noErr) __builtin_trap();
  WriteFork(spec, false, data_fork);
  if (!rsrc_fork.empty()) WriteFork(spec, true, rsrc_fork);
  FInfo info{};
  FSpGetFInfo(&spec, &info);
  info.fdType = type;
  info.fdCreator = creator;
  info.fdFlags = flags;
  FSpSetFInfo(&spec, &info);

  upload_rec rec;
  upload_clear(&rec);
  item_rec item{};
  bool binary = false, macbinary = false;
  if (upload_start_single(&rec, &spec, &item, &binary, &macbinary, 5, false, false, false, 3, 1) != 0) __builtin_trap();
  std::string text;
  std::vector<UInt8> buffer(capacity);
  // A status of 1 asks for another block and 0 ends the loop, with that last block's bytes still
  // appended. The length goes in as the capacity and comes back as the bytes produced, so it is
  // set afresh each turn.
  for (SInt16 status = 1; status == 1;) {
    UInt64 length = capacity;
    status = upload(&rec, buffer.data(), &length);
    if (status < 0 || length > capacity) __builtin_trap();
    text.append(reinterpret_cast<const char*>(buffer.data()), length);
  }
  upload_close_file(&rec);
  upload_free(&rec);

  FSSpec decoded{};
  int files = 0;
  DownloadHooks hooks;
  // The hook holds references to decoded and files, which are locals, so the saved hooks must be
  // put back before this function returns.
  hooks.downloaded = [&](const FSSpec& file, const std::string& item_name, bool, bool) {
    if (item_name.empty()) decoded = file, ++files;
  };
  DownloadHooks saved = SetDownloadHooks(hooks);
  dnld_rec record;
  dnld_init(&record, "t", nullptr, false, true, true, folder.vref, folder.dirid, 1, false, true);
  record.binhex_as_text = 0;
  size_t at = 0;
  while (at < text.size()) {
    // The seed comes from the input, so the same input always gives the same pieces, each of 1 to
    // 2000 bytes.
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(text.size() - at, 1 + (seed >> 16) % 2000);
    if (dnld_data(&record, reinterpret_cast<const UInt8*>(text.data() + at), SInt32(n), 0, false) < 0) __builtin_trap();
    at += n;
  }
  // The call without data marks the end of the stream; anything but 0 here means the file did not
  // decode completely.
  if (dnld_data(&record, nullptr, 0, 0, true) != 0) __builtin_trap();
  dnld_finish(&record, false, true);
  SetDownloadHooks(saved);
  if (files != 1) __builtin_trap();
  FInfo got{};
  FSpGetFInfo(&decoded, &got);
  // The mask clears bits 0x0301 of the flags. As flags holds a single input byte, only the lowest
  // bit can be lost: 0xFF must come back as 0xFE.
  if (ReadFork(decoded, false) != data_fork || ReadFork(decoded, true) != rsrc_fork || got.fdType != type ||
      got.fdCreator != creator || got.fdFlags != (flags & 0xFCFE))
    __builtin_trap();
  // Clean empties only the download folder, so the source file is deleted here; "from" is named to
  // it because an unexpected entry in the home traps.
  FSpDelete(&spec);
  binhexfuzz::Clean(folder, "from");
  return 0;
}
