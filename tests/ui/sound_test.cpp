#include "core/Errors.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/SoundPlayback.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Half a second of 8 kHz 16-bit mono silence as a WAV file.
std::string WriteWave(const std::string& path) {
  const uint32_t samples = 4000, dataSize = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + dataSize);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  out << "data";
  u32(dataSize);
  out << std::string(dataSize, '\0');
  return path;
}

struct BadSound {
  const char* name;
  const char* content;  // null: no file
  OSStatus status;
};

TEST(SoundPlayback, FilesThatCannotPlayThrowAndLeaveNoTimer) {
  ErrorReportSuppressor quiet;
  const BadSound cases[] = {
      {"missing.aiff", nullptr, fnfErr},
      {"notes.aiff", "just some text, not a sound\n", kSoundNotASoundFile},
  };
  testpeers::TempFolder folder("sound");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = folder / c.name;
    if (c.content) std::ofstream(path) << c.content;
    try {
      playSoundFile(path);
      ADD_FAILURE() << "no exception";
    } catch (const OSError& error) {
      EXPECT_EQ(error.Number(), c.status);
    }
    EXPECT_EQ(soundsPlaying(), 0);
  }
}

TEST(SoundPlayback, ASoundPlaysToItsEndOrIsSilentWithoutOutput) {
  testpeers::TempFolder folder("sound");
  std::string path = WriteWave(folder / "notice.wav");
  playSoundFile(path);
  playSoundFile(path);  // over each other, each with its own record
  if (!QuoltHasAudioOutput()) {
    EXPECT_EQ(soundsPlaying(), 0);  // no device: nothing plays, nothing fails
  } else {
    EXPECT_EQ(soundsPlaying(), 2);
    EXPECT_TRUE(RunLoopUntil([] { return soundsPlaying() == 0; }));
  }
}

}  // namespace
