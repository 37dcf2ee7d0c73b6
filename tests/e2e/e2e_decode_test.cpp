// A BinHex file whose text the server keeps in two items, part1.hqx and
// part2.hqx: the first part got from the window's list (clicked, then
// File > Get's key) gives the whole decoded file in the download folder.
//
// A StuffIt archive downloaded as a person gets one: its ftp URL handed to
// the running program, as a browser or xdg-open hands it on, with
// "expand" on for StuffIt archives (the setting's own default). With unar
// installed, the Desktop (the download folder) ends up holding what the
// archive held, and the archive is gone; on a PATH without unar, an alert
// says that the archive engine for StuffIt archives is not installed, and
// the archive stays as it came. The built program runs on the tests'
// display with a window manager against pyftpdlib on 127.0.0.1.
#include "tests/e2e/e2e_support.h"
#include "tests/support/StuffItArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef QUOLT_BINARY
#error "QUOLT_BINARY must name the built program"
#endif

namespace {

constexpr const char* kPassword = "Pw-e2e-decode-8r";

testpeers::XSession& X() { return e2e::Display(); }

using e2e::Joined;
using e2e::LocalNames;



using e2e::AlertText;

// A folder of links to every program of the system's folders but unar and
// lsar: a PATH on which the program finds all it uses but those.
std::string PathWithoutUnar(const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (const char* system : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(system, error)) {
      const std::string name = entry.path().filename().string();
      if (name == "unar" || name == "lsar") continue;
      std::error_code exists;
      std::filesystem::create_symlink(entry.path(), std::filesystem::path(folder) / name, exists);
    }
  }
  return folder;
}

// PATH for the programs started in one scope.
class PathScope {
 public:
  explicit PathScope(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathScope() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// The running program is handed the URL by a second start, as the desktop
// does; that start may wait for the running copy's answer.
std::unique_ptr<testpeers::Process> OpenURL(const e2e::QuoltProgram& quolt, const std::string& url) {
  return std::make_unique<testpeers::Process>(std::vector<std::string>{QUOLT_BINARY, url}, quolt.Environment(),
                                              quolt.Home() + "/opener.log");
}

// CRC-16/XMODEM, the check BinHex keeps after its header and each fork.
unsigned Crc16(const std::string& bytes) {
  unsigned crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= unsigned(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return crc;
}

std::string WithCrc(const std::string& bytes) {
  const unsigned crc = Crc16(bytes);
  return bytes + char(crc >> 8) + char(crc & 0xFF);
}

std::string Big32(unsigned value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += char((value >> shift) & 0xFF);
  return bytes;
}

// BinHex 4.0 of a file with a data fork only (bytes without 0x90, so no run
// needs its marker): header, fork and checks in six-bit characters, lines of
// 64 between colons.
std::string BinHexOf(const std::string& name, const std::string& data) {
  std::string header = std::string(1, char(name.size())) + name + '\0' + "TEXTttxt" + std::string(2, '\0') +
                       Big32(unsigned(data.size())) + Big32(0);
  const std::string decoded = WithCrc(header) + WithCrc(data) + WithCrc("");
  static const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string chars = ":";
  unsigned bits = 0;
  int count = 0;
  for (char c : decoded) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      chars += alphabet[(bits >> (count - 6)) & 0x3F];
      count -= 6;
    }
  }
  if (count > 0) chars += alphabet[(bits << (6 - count)) & 0x3F];
  chars += ':';
  std::string text = "(This file must be converted with BinHex 4.0)\n\n";
  for (size_t i = 0; i < chars.size(); i += 64) text += chars.substr(i, 64) + "\n";
  return text;
}

// Text bytes of many lines, none of them 0x90.
std::string Prose(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "Line " + std::to_string(line) + " of the split file.\r";
  text.resize(size);
  return text;
}

}  // namespace

TEST(EndToEndDecode, TheFirstPartOfABinHexFileSplitInTwoGetsTheWholeFile) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  const std::string data = Prose(20000);
  const std::string text = BinHexOf("Split file", data);
  // Cut after a whole line near the middle.
  const size_t cut = text.find('\n', text.size() / 2) + 1;
  testpeers::WriteFile(server.Root() + "/pub/part1.hqx", text.substr(0, cut));
  testpeers::WriteFile(server.Root() + "/pub/part2.hqx", text.substr(cut));
  e2e::ConnectedProgram p;
  ASSERT_NO_FATAL_FAILURE(p.Connect(X(), QUOLT_BINARY, server));

  X().Activate(p.window);
  X().Click(e2e::Row(p.place, 0));
  X().Key("ctrl+g");
  const std::string desktop = p.quolt->Desktop();
  const std::string local = desktop + "/Split file";
  EXPECT_TRUE(testpeers::WaitFor(
      [&] { return testpeers::ReadFile(local) == data && !e2e::FileOpenIn(p.quolt->Pid(), local); }, 120))
      << "the Desktop holds:" << Joined(LocalNames(desktop)) << " (" << e2e::FileSize(local) << " of " << data.size()
      << " bytes)\n"
      << server.Log() << p.quolt->Log();
  e2e::KeepScreen(X(), "e2e-decode-binhex-parts.png");
  // Both parts were fetched, and nothing else was kept or said.
  EXPECT_EQ(server.Commands("RETR"), 2u) << server.Log();
  EXPECT_EQ(Joined(LocalNames(desktop)), " Split file");
  EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an alert shows after the parts were decoded";
  p.quolt->End();
}

TEST(EndToEndDecode, AStuffItArchiveExpandsWithUnarAndWithoutItTheAlertSaysSo) {
  ASSERT_TRUE(X().Ready()) << X().Log();
  ASSERT_EQ(::access("/usr/bin/unar", X_OK), 0) << "the package unar is not installed";
  e2e::PacedFtpServer server(0, kPassword);
  std::filesystem::create_directories(server.Root() + "/pub");
  using stuffit_fixture::Entry;
  const std::string archive = stuffit_fixture::Archive(
      {Entry{"read me.txt", "What the archive held\r", "", "TEXT", "ttxt", 0}, Entry{"Stuff", "", "", "", "", 32},
       Entry{"picture.dat", e2e::PatternedBytes(40000, 5), "a resource", "BINA", "QuLT", 0},
       Entry{"Stuff", "", "", "", "", 33}},
      2);
  testpeers::WriteFile(server.Root() + "/pub/old.sit", archive);
  const std::string url = std::string("ftp://") + server.User() + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/pub/old.sit";

  {
    SCOPED_TRACE("with unar");
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
    ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << "Quolt shows no window\n" << quolt.Log();
    auto opener = OpenURL(quolt, url);
    const std::string desktop = quolt.Desktop();
    EXPECT_TRUE(testpeers::WaitFor(
        [&] {
          return LocalNames(desktop) == std::vector<std::string>{"old"} &&
                 testpeers::ReadFile(desktop + "/old/Stuff/picture.dat") == e2e::PatternedBytes(40000, 5);
        },
        120))
        << "the Desktop holds:" << Joined(LocalNames(desktop)) << "\n"
        << server.Log() << quolt.Log();
    EXPECT_EQ(Joined(LocalNames(desktop + "/old")), " Stuff read me.txt");
    EXPECT_EQ(testpeers::ReadFile(desktop + "/old/read me.txt"), "What the archive held\r");
    EXPECT_TRUE(e2e::Alerts(X()).empty()) << "an expansion that worked shows an alert";
    opener->Wait();
    quolt.End();
  }
  {
    SCOPED_TRACE("without unar");
    testpeers::TempFolder tools("e2e-no-unar");
    PathScope path(PathWithoutUnar(tools / "bin"));
    e2e::QuoltProgram quolt(X(), QUOLT_BINARY);
    ASSERT_FALSE(e2e::WaitForFirstWindow(X()).empty()) << "Quolt shows no window\n" << quolt.Log();
    auto opener = OpenURL(quolt, url);
    const std::string alert = e2e::WaitForAlert(X(), 120);
    ASSERT_FALSE(alert.empty()) << "nothing says the archive was not expanded\n" << server.Log() << quolt.Log();
    e2e::KeepScreen(X(), "e2e-decode-no-unar.png");
    const std::string text = AlertText(alert);
    EXPECT_NE(text.find("could not be decoded"), std::string::npos) << text;
    EXPECT_NE(text.find("StuffIt archives is not installed"), std::string::npos) << text;
    // The download is kept as it came, and nothing else was written.
    const std::string desktop = quolt.Desktop();
    EXPECT_EQ(Joined(LocalNames(desktop)), " old.sit");
    EXPECT_EQ(testpeers::ReadFile(desktop + "/old.sit"), archive);
    X().Activate(alert);
    X().Key("Return");
    EXPECT_TRUE(e2e::WaitForNoAlert(X(), 30));
    opener->Wait();
    quolt.End();
  }
}
