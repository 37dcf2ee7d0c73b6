// Macintosh files for the BinHex tests: made into BinHex by macutils'
// encoder, read back by its decoder, written by hand for hostile headers,
// and the files the download driver hands on, read with their forks.
#pragma once

#include "core/NumberUtilities.h"
#include "core/TextEncodings.h"
#include "files/FilesAndForks.h"
#include "tests/support/TempFolder.h"
#include "tests/transfer/transfer_test_support.h"
#include "transfer/Download.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace binhextest {

struct MacFile {
  std::string name;  // Mac OS Roman
  OSType type = 0, creator = 0;
  UInt16 flags = 0;
  std::string data, rsrc;
};

inline bool operator==(const MacFile& a, const MacFile& b) {
  return a.name == b.name && a.type == b.type && a.creator == b.creator && a.data == b.data && a.rsrc == b.rsrc;
}

inline std::ostream& operator<<(std::ostream& out, const MacFile& f) {
  return out << "'" << f.name << "' " << std::hex << f.type << "/" << f.creator << std::dec << " data " << f.data.size()
             << " rsrc " << f.rsrc.size();
}

// Bytes where no two neighbours are equal and 0x90 never occurs, so that a
// character of the text stands for a known byte.
inline std::string PlainBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    UInt8 c = UInt8(random());
    if (c == 0x90 || (!bytes.empty() && UInt8(bytes.back()) == c)) continue;
    bytes += char(c);
  }
  return bytes;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

inline void Put32(std::string& s, UInt32 v) {
  for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}
inline void Put16(std::string& s, UInt16 v) {
  s += char(v >> 8);
  s += char(v);
}

// The file as a MacBinary stream, the input macutils' encoder takes.
inline std::string MacBinaryOf(const MacFile& f) {
  std::string h(128, '\0');
  h[1] = char(f.name.size());
  h.replace(2, f.name.size(), f.name);
  std::string info;
  Put32(info, f.type);
  Put32(info, f.creator);
  h.replace(65, 8, info);
  h[73] = char(f.flags >> 8);
  std::string lengths;
  Put32(lengths, UInt32(f.data.size()));
  Put32(lengths, UInt32(f.rsrc.size()));
  h.replace(83, 8, lengths);
  h[101] = char(f.flags);
  auto padded = [](std::string s) { return s.append((128 - s.size() % 128) % 128, '\0'); };
  return h + padded(f.data) + padded(f.rsrc);
}

// macutils' BinHex of the file.
inline std::string CommonBinHex(const testpeers::TempFolder& folder, const MacFile& f) {
  const std::string in = folder / "common.bin", out = folder / "common.hqx";
  testpeers::WriteFile(in, MacBinaryOf(f));
  const std::string command = "binhex < '" + in + "' > '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(in.c_str());
  std::string text = testpeers::ReadFile(out);
  std::remove(out.c_str());
  return text;
}

inline UInt32 Get32(const std::string& s, size_t at) {
  UInt32 v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | UInt8(s[at + i]);
  return v;
}

inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What macutils' decoder makes of a text: each file's .info, .data and .rsrc.
inline std::vector<MacFile> CommonDecode(const testpeers::TempFolder& folder, const std::string& text) {
  const std::string work = folder / "common-decode";
  const std::string command =
      "rm -rf '" + work + "' && mkdir '" + work + "' && cd '" + work + "' && hexbin -3 < '" + work + ".hqx'";
  testpeers::WriteFile(work + ".hqx", text);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<MacFile> files;
  for (const std::string& name : Names(work)) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".info") != 0) continue;
    const std::string stem = work + "/" + name.substr(0, name.size() - 5);
    const std::string info = testpeers::ReadFile(stem + ".info");
    MacFile f;
    f.name = info.substr(2, size_t(UInt8(info[1])));
    f.type = Get32(info, 65);
    f.creator = Get32(info, 69);
    f.data = testpeers::ReadFile(stem + ".data");
    f.rsrc = testpeers::ReadFile(stem + ".rsrc");
    files.push_back(f);
  }
  std::system(("rm -rf '" + work + "' '" + work + ".hqx'").c_str());
  return files;
}

inline std::string ReadFork(const FSSpec& spec, bool rsrc) {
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

// A local file as the files layer keeps it; its name in Mac OS Roman.
inline MacFile ReadLocal(const FSSpec& spec) {
  MacFile f;
  Str255 name;
  std::memcpy(name, spec.name, sizeof name);
  PascalUTF8ToMacRomanInPlace(name, sizeof name);
  f.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  FInfo info{};
  FSpGetFInfo(&spec, &info);
  f.type = info.fdType;
  f.creator = info.fdCreator;
  f.flags = info.fdFlags;
  f.data = ReadFork(spec, false);
  f.rsrc = ReadFork(spec, true);
  return f;
}

// The files the driver hands on while it lives: those decoded out of a
// text (no item name) apart from the text itself.
class HandedOn {
 public:
  HandedOn() {
    DownloadHooks hooks;
    hooks.downloaded = [this](const FSSpec& spec, const std::string& name, bool, bool) {
      (name.empty() ? decoded : texts).push_back(spec);
    };
    saved_ = SetDownloadHooks(hooks);
  }
  ~HandedOn() { SetDownloadHooks(saved_); }
  std::vector<FSSpec> decoded, texts;

 private:
  DownloadHooks saved_;
};

// The text fed to the driver in pieces of random sizes (seed 0: whole).
inline SInt16 Feed(dnld_rec* record, const std::string& text, unsigned seed, size_t largest = 200) {
  std::mt19937 random(seed);
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = seed == 0 ? text.size() : std::min(text.size() - at, 1 + random() % largest);
    SInt16 status = dnld_data(record, reinterpret_cast<const UInt8*>(text.data() + at), SInt32(n), 0, false);
    if (status < 0) return status;
    at += n;
  }
  return dnld_data(record, nullptr, 0, 0, true);
}

// ---- BinHex written by hand, for headers no encoder writes ----

inline std::string Header(const std::string& name_with_length, OSType type, OSType creator, UInt16 flags,
                          UInt32 data_length, UInt32 rsrc_length) {
  std::string h = name_with_length;
  h += '\0';
  Put32(h, type);
  Put32(h, creator);
  Put16(h, flags);
  Put32(h, data_length);
  Put32(h, rsrc_length);
  Put16(h, crc16Update(h.data(), h.size(), 0));
  return h;
}

inline std::string WithCRC(const std::string& part) {
  std::string s = part;
  Put16(s, crc16Update(part.data(), part.size(), 0));
  return s;
}

// The BinHex text of decoded bytes: 0x90 escaped, six bits a character,
// lines of 64 between colons.
inline std::string Hqx(const std::string& decoded) {
  static const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string escaped;
  for (char c : decoded) {
    escaped += c;
    if (UInt8(c) == 0x90) escaped += '\0';
  }
  std::string chars = ":";
  UInt32 bits = 0;
  int count = 0;
  for (char c : escaped) {
    bits = bits << 8 | UInt8(c);
    count += 8;
    while (count >= 6) {
      chars += alphabet[(bits >> (count - 6)) & 0x3F];
      count -= 6;
    }
  }
  if (count > 0) chars += alphabet[(bits << (6 - count)) & 0x3F];
  chars += ':';
  std::string text = "(This file must be converted with BinHex 4.0)\r\n\r\n";
  for (size_t i = 0; i < chars.size(); i += 64) text += chars.substr(i, 64) + "\r\n";
  return text;
}

inline std::string HqxOf(const MacFile& f) {
  return Hqx(Header(std::string(1, char(f.name.size())) + f.name, f.type, f.creator, f.flags, UInt32(f.data.size()),
                    UInt32(f.rsrc.size())) +
             WithCRC(f.data) + WithCRC(f.rsrc));
}

}  // namespace binhextest
