// Preferences of a home of their own for the remote tests, and the
// settings the name and encoding rules read, restored after each test.
#pragma once

#include "core/Transcript.h"
#include "prefs/Preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ServerSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    encoding_ = PreferredEncoding.Get();
    encoded_ = EncodedNames.Get();
    previous_ = SetTranscriptSink([this](const std::string& entry) { transcript.push_back(entry); });
  }
  void TearDown() override {
    PreferredEncoding.Set(encoding_);
    EncodedNames.Set(encoded_);
    SetTranscriptSink(previous_);
  }
  void UseEncoding(CFStringEncoding encoding) { PreferredEncoding.Set(PrefULong(encoding)); }

  std::vector<std::string> transcript;

 private:
  PrefULong encoding_ = 0;
  bool encoded_ = false;
  TranscriptSink previous_;
};
