// File system references and names for the tests of the File Manager calls.
#pragma once

#include "platform/Files/Files.h"

#include <gtest/gtest.h>

#include <string>

inline FSRef RefFor(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)) << path;
  return ref;
}

inline HFSUniStr255 UniName(const std::u16string& text) {
  HFSUniStr255 name;
  name.length = UInt16(text.size());
  for (size_t i = 0; i < text.size(); ++i) name.unicode[i] = text[i];
  return name;
}
