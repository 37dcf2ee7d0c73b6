// A window's items leaving the program: on the X clipboard for another
// program (xclip) to read, in a shortcut document saved through the sheet,
// and printed to PDF, read back with pdftotext.
#include "tests/windows/desktop/desktop_session.h"
#include "tests/windows/transfer_window_support.h"

#include "engine/ShortcutDocuments.h"
#include "files/FileRef.h"
#include "remote/Shortcut.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "windows/transfer/ItemIteration.h"
#include "windows/transfer/TransferCopyPrint.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kPassword[] = "pw-never-copied";
const std::string kShortcutMimeType = "application/x-quolt-flavor-53544354";  // 'STCT'

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program while the event loop goes on: the clipboard's owner is
// this process, and it must answer the program.
std::string Output(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  testpeers::TempFolder folder("output");
  const std::string log = folder / "out";
  testpeers::Process process(argv, env, log);
  EXPECT_TRUE(RunLoopUntil([&] { return !process.Running(); }, 30000)) << argv.front();
  return ReadAll(log);
}

std::string Clipboard(const std::string& target = "") {
  std::vector<std::string> argv{"/usr/bin/xclip", "-o", "-selection", "clipboard"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", target});
  return Output(argv, {{"DISPLAY", desktoptest::Display().Display()}});
}

class CopyPrintTest : public TransferWindowTest {
 protected:
  void SetUp() override {
    TransferWindowTest::SetUp();
    make_window_table();
    tw_ = Open();
    set_window_password(tw_, kPassword);
    std::strcpy(tw_->list_dir, "/home/user");
    tw_->work_dir_valid = 1;
  }
  void Select(const std::vector<SInt32>& rows) {
    for (SInt32 row : rows) select_item_at_row(true, row, tw_);
  }
  QFileDialog* Sheet() {
    QFileDialog* found = nullptr;
    RunLoopUntil([&] {
      for (QFileDialog* dialog : WidgetOf(tw_)->findChildren<QFileDialog*>())
        if (dialog->isVisible()) found = dialog;
      return found != nullptr;
    });
    return found;
  }

  TransferWindow* tw_ = nullptr;
};

const std::vector<FixtureItem> kItems = {
    {"alpha.txt", 0, 10, kFixtureDate}, {"beta.bin", 0, 20, kFixtureDate}, {"gamma.txt", 0, 30, kFixtureDate}};

TEST_F(CopyPrintTest, CopyGivesAnotherProgramTheURLsAndShortcutsWithoutThePassword) {
  Fill(tw_, kItems);
  // One URL a line in the plain text, each line ended by CR LF in the
  // text/uri-list; no password nor its mark, no angle brackets. The window
  // has no connection that says how the server writes paths, so each path is
  // written from the root (the end-to-end test shows the login folder's).
  struct Case {
    const char* folder;
    std::vector<SInt32> rows;
    bool bracketed_item;
    std::vector<std::string> urls;
  } cases[] = {
      {"/home/user", {}, false, {"ftp://user@ftp.example.com/%2Fhome/user/"}},
      {"/home/user",
       {1, 3},
       false,
       {"ftp://user@ftp.example.com/%2Fhome/user/alpha.txt", "ftp://user@ftp.example.com/%2Fhome/user/gamma.txt"}},
      {"/home/user",
       {1, 2, 3},
       true,
       {"ftp://user@ftp.example.com/%2Fhome/user/alpha.txt", "ftp://user@ftp.example.com/%2Fhome/user/beta.bin",
        "ftp://user@ftp.example.com/%2Fhome/user/gamma.txt"}},
      {"/srv/data", {2}, false, {"ftp://user@ftp.example.com/%2Fsrv/data/beta.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.rows.size()));
    std::strcpy(tw_->list_dir, c.folder);
    Select(c.rows);
    copy_item_urls(tw_, c.bracketed_item, false);
    std::string plain, list;
    for (const std::string& url : c.urls) {
      plain += (plain.empty() ? "" : "\n") + url;
      list += url + "\r\n";
    }
    EXPECT_EQ(Clipboard(), plain);
    EXPECT_EQ(Clipboard("text/uri-list"), list);
    EXPECT_NE(Clipboard("TARGETS").find(kShortcutMimeType), std::string::npos);
    const std::string shortcuts = Clipboard(kShortcutMimeType);
    for (const std::string& url : c.urls) {
      if (c.rows.empty()) continue;  // the folder: its path is the stream's
      const std::string name = url.substr(url.rfind('/') + 1);
      EXPECT_NE(shortcuts.find(name), std::string::npos) << name;
    }
    for (const std::string& target : {std::string(), std::string("text/uri-list"), kShortcutMimeType})
      EXPECT_EQ(Clipboard(target).find(kPassword), std::string::npos) << target;
    for (SInt32 row = 1; row <= 3; ++row) select_item_at_row(false, row, tw_);
  }
  std::strcpy(tw_->list_dir, "/home/user");

  // Not connected: nothing is copied.
  QGuiApplication::clipboard()->setText("left alone");
  ASSERT_TRUE(RunLoopUntil([] { return Clipboard() == "left alone"; }));
  tw_->quolt_state = kNotConnected;
  copy_item_urls(tw_, false, false);
  EXPECT_EQ(Clipboard(), "left alone");
}

TEST_F(CopyPrintTest, SaveShortcutProposesANameAndWritesADocumentThatOpensThePlaceAgain) {
  Fill(tw_, kItems);
  testpeers::TempFolder folder("shortcuts", 0700);
  struct Case {
    std::vector<SInt32> rows;
    std::string proposed;
    std::vector<std::string> paths;
  } cases[] = {{{2}, "beta.bin shortcut", {"/home/user/beta.bin"}},
               {{1, 3}, "ftp.example.com shortcut", {"/home/user/alpha.txt", "/home/user/gamma.txt"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed);
    for (SInt32 row = 1; row <= 3; ++row) select_item_at_row(false, row, tw_);
    Select(c.rows);
    show_save_shortcut_sheet(tw_);
    QFileDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    auto* name = sheet->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), c.proposed);
    bool captioned = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) captioned |= label->text() == "Save shortcut as:";
    EXPECT_TRUE(captioned);
    sheet->setDirectory(QString::fromStdString(folder.Path()));
    static_cast<QDialog*>(sheet)->accept();
    const std::string path = folder / c.proposed;
    ASSERT_TRUE(RunLoopUntil([&] { return !ReadAll(path).empty(); })) << path;

    const std::string text = ReadAll(path);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    EXPECT_EQ(Utilities::FileRef(ref, false).GetType(), kShortcutDocumentType);
    // Opened again, each line names its item on the same server.
    std::vector<std::string> paths;
    for (const std::string& line : document_lines(text))
      if (std::optional<RemoteItemSpec> spec = parse_document_url(line.substr(4))) {
        EXPECT_EQ(spec->GetHost(), "ftp.example.com");
        paths.push_back(spec->GetPath());
      }
    EXPECT_EQ(paths, c.paths);
  }
}

// The names of a PDF's pages, as pdftotext reads them.
std::vector<std::vector<std::string>> PageNames(const std::string& pdf) {
  const std::string text = Output({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  std::vector<std::vector<std::string>> pages(1);
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c == '\f' || c == '\n') {
      std::istringstream words(line);
      std::string word;
      while (words >> word)
        if (word.rfind("item-", 0) == 0) pages.back().push_back(word);
      line.clear();
      if (c == '\f') pages.emplace_back();
    } else {
      line += c;
    }
  }
  while (!pages.empty() && pages.back().empty()) pages.pop_back();
  return pages;
}

TEST_F(CopyPrintTest, PrintingContinuesWithTheFirstRowThatDidNotFitAndARangePrintsItsOwnRows) {
  std::vector<std::string> names;
  for (int i = 1; i <= 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "item-%03d.dat", i);
    names.push_back(name);
  }
  std::vector<FixtureItem> items;
  for (const std::string& name : names) items.push_back({name.c_str(), 0, 100, kFixtureDate});
  Fill(tw_, items);
  testpeers::TempFolder folder("print");

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(folder / "all.pdf"));
  ASSERT_EQ(print_items(tw_, printer), noErr);
  const auto pages = PageNames(folder / "all.pdf");
  ASSERT_GE(pages.size(), 3u) << Output({"/usr/bin/pdftotext", "-layout", folder / "all.pdf", "-"});
  std::vector<std::string> printed;
  for (const auto& page : pages) printed.insert(printed.end(), page.begin(), page.end());
  EXPECT_EQ(printed, names);  // each once, in the rows' order
  ASSERT_FALSE(pages[1].empty());
  EXPECT_EQ(pages[1].front(), names[pages[0].size()]);

  QPrinter third(QPrinter::HighResolution);
  third.setOutputFormat(QPrinter::PdfFormat);
  third.setOutputFileName(QString::fromStdString(folder / "third.pdf"));
  third.setFromTo(3, 3);
  ASSERT_EQ(print_items(tw_, third), noErr);
  const auto only = PageNames(folder / "third.pdf");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0], pages[2]);
}

}  // namespace
