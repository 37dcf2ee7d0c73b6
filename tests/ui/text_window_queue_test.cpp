// Text appended to a hidden text window waits in the window and goes into
// the view in one insertion when the window shows, the selection kept.
#include "ui/TextWindow.h"

#include "core/Errors.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <string>
#include <vector>

namespace {

QPlainTextEdit* EditorOf(const TextWindowRef& window) {
  Utilities::ControlRef view = window.GetControlByID(Utilities::ControlID(1));
  return qobject_cast<QPlainTextEdit*>(QuoltWidgetOfControl(view.Get()));
}

std::string TextOf(const TextWindowRef& window) { return EditorOf(window)->toPlainText().toStdString(); }

// Counts the insertions the view's text receives.
class InsertionCounter {
 public:
  explicit InsertionCounter(QPlainTextEdit* editor) {
    QObject::connect(editor->document(), &QTextDocument::contentsChange, &guard_,
                     [this](int, int, int added) { insertions_ += added > 0 ? 1 : 0; });
  }
  int Count() const { return insertions_; }

 private:
  QObject guard_;
  int insertions_ = 0;
};

class TextWindowQueue : public testing::Test {
 protected:
  void SetUp() override { window_.emplace("Queue", std::nullopt); }
  void TearDown() override {
    DisposeWindow(window_->Get());
    FlushDeletions();
  }
  void Append(const std::string& bytes) { window_->AppendText(bytes.data(), bytes.size()); }

  std::optional<TextWindowRef> window_;
};

}  // namespace

TEST_F(TextWindowQueue, PiecesAppendedWhileHiddenGoInAsOneUnicodeInsertionOnShow) {
  window_->Show();
  Append("ab\n");
  window_->SetSelection(0, 1);
  window_->Hide();
  ASSERT_TRUE(window_->IsLocked());

  InsertionCounter insertions(EditorOf(*window_));
  // "é" is cut between the second and the third piece.
  Append("caf");
  Append("\xC3");
  Append("\xA9 ok\n");
  EXPECT_EQ(TextOf(*window_), "ab\n") << "nothing reaches the view while the window is hidden";
  EXPECT_EQ(insertions.Count(), 0);

  window_->Show();
  EXPECT_FALSE(window_->IsLocked());
  EXPECT_EQ(TextOf(*window_), "ab\ncaf\xC3\xA9 ok\n");
  EXPECT_EQ(insertions.Count(), 1);
  QTextCursor selection = EditorOf(*window_)->textCursor();
  EXPECT_EQ(selection.selectionStart(), 0);
  EXPECT_EQ(selection.selectionEnd(), 1);
}

TEST_F(TextWindowQueue, BytesThatAreNotCompleteUTF8GoInAsMacRoman) {
  const struct {
    const char* bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xE9", "caf\xC3\x88"},                        // Latin-1 é is Mac Roman È
      {"na\xEFve", "na\xC3\x94ve"},                      // Latin-1 ï is Mac Roman Ô
      {"cut \xC3", "cut \xE2\x88\x9A"},                  // half a character: Mac Roman √
      {"r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9"},  // complete UTF-8 stays itself
  };
  window_->Show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    window_->DeleteText(0, kTXNEndOffset);
    Append(c.bytes);
    EXPECT_EQ(TextOf(*window_), c.shown);
  }
}

TEST_F(TextWindowQueue, LocksNestSoTheQueueGoesInOnceWhenTheLastOneGoes) {
  window_->Show();
  window_->Hide();
  window_->Hide();  // a second hide changes nothing
  Append("once\n");
  window_->Lock();  // printing while hidden
  window_->Show();
  EXPECT_TRUE(window_->IsLocked());
  EXPECT_EQ(TextOf(*window_), "");
  window_->Show();
  window_->Unlock();
  EXPECT_FALSE(window_->IsLocked());
  EXPECT_EQ(TextOf(*window_), "once\n");

  window_->Hide();
  window_->Show();
  window_->Hide();
  window_->Show();
  EXPECT_FALSE(window_->IsLocked());
  EXPECT_EQ(TextOf(*window_), "once\n");
  EXPECT_THROW(window_->Unlock(), std::exception) << "an unlocked window cannot be unlocked";
}

TEST_F(TextWindowQueue, ANewWindowIsHiddenAndLockedUntilItShows) {
  EXPECT_FALSE(window_->IsVisible());
  EXPECT_TRUE(window_->IsLocked());
  Append("first\n");
  window_->SetSelection(0, 0);
  window_->ShowSelection();  // nothing while locked
  EXPECT_EQ(window_->GetDataSize(), 0u);
  window_->Show();
  EXPECT_EQ(window_->GetDataSize(), 6u * sizeof(UniChar));
  EXPECT_EQ(window_->GetData(0, 5), "first");
  window_->SetSelection(1, 4);
  EXPECT_EQ(window_->GetSelectedData(), "irs");
}
