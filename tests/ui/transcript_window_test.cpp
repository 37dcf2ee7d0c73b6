#include "ui/TranscriptWindow.h"

#include "core/Transcript.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "remote/ServerEncoding.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"

#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QPlainTextEdit* Editor() {
  Utilities::ControlRef view = transcript_window().GetControlByID(Utilities::ControlID(1));
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(view.Get()));
}

std::string WindowText() { return Editor()->toPlainText().toStdString(); }

class TranscriptWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetTranscriptSink({});
    InstallTranscriptWindow();
    // A hidden transcript keeps its entries back until it shows.
    transcript_window().Show();
    Editor()->clear();
  }
  void TearDown() override {
    SetTranscriptSink(previous_);
    FlushDeletions();
  }

 private:
  TranscriptSink previous_;
};

}  // namespace

TEST_F(TranscriptWindowTest, SecretsOfCommandsNeverReachTheWindow) {
  const std::pair<const char*, const char*> cases[] = {
      {"PASS s3cret-one\n", "PASS"},  {"pass s3cret-two\r\n", "pass"},    {"Acct s3cret-three\n", "Acct"},
      {"ADAT s3cret-four\n", "ADAT"}, {"PASSWORD s3cret-five\n", "PASS"},
  };
  for (const auto& [line, shown] : cases) {
    SCOPED_TRACE(line);
    Editor()->clear();
    transcript_printf("USER anonymous\n");
    transcript_printf("%s", line);
    transcript_printf("230 Logged in.\n");
    // The masked entry ends with its one carriage return, which the text view shows as a line end.
    EXPECT_EQ(std::string("USER anonymous\n") + shown + "\n230 Logged in.\n", WindowText());
    EXPECT_EQ(std::string::npos, WindowText().find("s3cret"));
  }
}

TEST_F(TranscriptWindowTest, TextOfAnyEncodingShowsAsTheCharactersItWas) {
  PrefULong encoding = PreferredEncoding.Get();
  PreferredEncoding.Set(PrefULong(kCFStringEncodingISOLatin1));
  transcript_printf("150 Opening %s\n", "caf\xC3\xA9.txt");                              // UTF-8 from the program
  transcript_printf("226 Sent %s\n", ServerEncodingToUTF8("r\xE9sum\xE9.txt").c_str());  // Latin 1 from a server
  transcript_printf("done\r");
  PreferredEncoding.Set(encoding);
  EXPECT_EQ("150 Opening caf\xC3\xA9.txt\n226 Sent r\xC3\xA9sum\xC3\xA9.txt\ndone\n", WindowText());
}

// Entries written one after another go into the window together, yet each
// reads as it would alone: whole UTF-8 as UTF-8, anything else as Mac Roman,
// even where the bytes of two entries together would make one character.
TEST_F(TranscriptWindowTest, EntriesWrittenTogetherReadAsEachWouldAlone) {
  const struct {
    std::vector<std::string> entries;
    std::string shown;
  } cases[] = {
      {{"\xC3", "\xA9\n"}, "\xE2\x88\x9A\xC2\xA9\n"},                 // two halves of one UTF-8 character
      {{"r\xE9sum\xE9 ", "caf\xC3\xA9\n"}, "r\xC3\x88sum\xC3\x88 caf\xC3\xA9\n"},  // Mac Roman, then UTF-8
      {{"caf\xC3\xA9 ", "ok ", "r\xE9sum\xE9\n"}, "caf\xC3\xA9 ok r\xC3\x88sum\xC3\x88\n"},
      {{"USER a\n", "\xE2\x82\xAC\n", "PASV\n"}, "USER a\n\xE2\x82\xAC\nPASV\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Editor()->clear();
    for (const std::string& entry : c.entries) AppendTranscriptEntry(entry);
    EXPECT_EQ(c.shown, WindowText());
  }
}

// A shown transcript gets its entries when the loop comes back, without
// anybody asking for the window.
TEST_F(TranscriptWindowTest, AShownTranscriptGetsItsEntriesWhenTheLoopComesBack) {
  QPlainTextEdit* editor = Editor();
  for (int i = 0; i < 3; ++i) transcript_printf("line %d\n", i);
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor->toPlainText() == "line 0\nline 1\nline 2\n"; }, 10000))
      << editor->toPlainText().toStdString();
}

TEST_F(TranscriptWindowTest, LongTextIsCutBackAtALineEnd) {
  std::string line(99, 'x');
  for (int i = 0; i < 1001; ++i) transcript_printf("%s\n", line.c_str());  // 100,100 characters
  ASSERT_GT(transcript_window().GetDataSize() / sizeof(UniChar), kTranscriptMaximumLength);
  transcript_printf("last\n");
  // Everything up to the first line end at or after 2,000 characters from the end went.
  std::string text = WindowText();
  EXPECT_EQ(1900u + 5u, text.size());  // the first line end at or after 98,100 is at 98,199
  EXPECT_EQ(line + "\n", text.substr(0, 100));
  EXPECT_EQ("last\n", text.substr(text.size() - 5));
}

// A hidden transcript keeps back only what the cut would leave, whatever
// the window held before it was hidden: it shows the same text as a window
// that was shown all along.
TEST_F(TranscriptWindowTest, AHiddenTranscriptKeepsOnlyWhatTheCutLeaves) {
  const std::string line(99, 'x');
  for (const char* before : {"", "held before hiding\n"}) {
    SCOPED_TRACE(before);
    TextWindowRef window = transcript_window();
    Editor()->clear();
    transcript_printf("%s", before);
    ASSERT_EQ(before, WindowText());
    window.Hide();
    for (int i = 0; i < 1001; ++i) transcript_printf("%s\n", line.c_str());
    transcript_printf("last\n");
    EXPECT_EQ(before, WindowText());
    window.Show();
    const std::string text = WindowText();
    EXPECT_EQ(1900u + 5u, text.size());
    EXPECT_EQ(line + "\n", text.substr(0, 100));
    EXPECT_EQ("last\n", text.substr(text.size() - 5));
  }
}

// The window's text is all it holds: nothing of the lines the cut dropped
// stays behind for an undo that text windows do not offer.
TEST_F(TranscriptWindowTest, LinesCutAwayLeaveNoRecordBehind) {
  const std::string line(99, 'x');
  for (int i = 0; i < 1002; ++i) transcript_printf("%s\n", line.c_str());
  ASSERT_LT(WindowText().size(), size_t(kTranscriptMaximumLength));
  EXPECT_FALSE(Editor()->document()->isUndoAvailable());
}

TEST_F(TranscriptWindowTest, TheUsersSelectionStaysWhileEntriesArrive) {
  transcript_printf("first line\n");
  transcript_window().SetSelection(0, 5);
  transcript_printf("second line\n");
  EXPECT_EQ("first", Editor()->textCursor().selectedText().toStdString());
  transcript_window().SetSelection(kTXNEndOffset, kTXNEndOffset);
  transcript_printf("third line\n");
  EXPECT_TRUE(transcript_window().IsSelectionEmpty());
  EXPECT_EQ(transcript_window().GetDataSize() / sizeof(UniChar), ByteCount(Editor()->textCursor().position()));
}

TEST_F(TranscriptWindowTest, ClosingHidesTheOneWindow) {
  TextWindowRef window = transcript_window();
  EXPECT_EQ(10, window.GetKind());
  EXPECT_EQ("Quolt Transcript", window.GetTitle());
  window.Show();
  QuoltWidgetOfWindow(window.Get())->close();
  FlushDeletions();
  EXPECT_FALSE(window.IsVisible());
  transcript_printf("after close\n");
  EXPECT_EQ(window, transcript_window());
  EXPECT_EQ("", WindowText());
  window.Show();
  EXPECT_EQ("after close\n", WindowText());
}

TEST_F(TranscriptWindowTest, MovingTheWindowKeepsItsBoundsInThePreference) {
  TextWindowRef window = transcript_window();
  window.Show();
  Rect moved{120, 140, 420, 640};
  window.SetBounds(kWindowGlobalPortRgn, moved);
  QCoreApplication::processEvents();
  Rect stored = TranscriptWindowPosition.Get();
  EXPECT_EQ(moved.top, stored.top);
  EXPECT_EQ(moved.left, stored.left);
  EXPECT_EQ(moved.bottom, stored.bottom);
  EXPECT_EQ(moved.right, stored.right);
  EXPECT_TRUE(TranscriptWindowPosition.IsChanged());
  window.Hide();
}

// What a person sees after logging in: the password line shows only its command word.
TEST_F(TranscriptWindowTest, ScreenshotOfALogin) {
  transcript_printf("Connecting to ftp.example.org port 21\n");
  transcript_printf("220 ftp.example.org FTP server ready.\n");
  transcript_printf("USER alice\n");
  transcript_printf("331 Password required for alice.\n");
  transcript_printf("PASS %s\n", "correct-horse-battery");
  transcript_printf("230 User alice logged in.\n");
  transcript_printf("CWD /pub/caf\xC3\xA9\n");
  TextWindowRef window = transcript_window();
  window.SetBounds(kWindowGlobalPortRgn, Rect{60, 40, 300, 600});
  window.Show();
  QWidget* top = QuoltWidgetOfWindow(window.Get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
  QImage image = top->grab().toImage();
  std::string path = "transcript-window.png";
  if (const char* folder = std::getenv("QUOLT_SCREENSHOT_DIR")) path = std::string(folder) + "/transcript-window.png";
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  std::printf("Screenshot: %s\n", path.c_str());
  EXPECT_NE(std::string::npos, WindowText().find("\nPASS\n230 User alice"));
  EXPECT_EQ(std::string::npos, WindowText().find("correct-horse"));
  window.Hide();
}
