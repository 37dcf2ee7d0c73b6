// The program's window classes as scripts name them: the transcript and
// the Shortcuts window as one object each, transfer windows by title or
// host, their item counts, and the commands of each kind of window against
// a real server: refresh, upload, raw commands, save and print.
#include "tests/scripting/windows/window_scripts_support.h"

#include "app/MediaWindow.h"
#include "core/Transcript.h"
#include "engine/DownloadStates.h"
#include "engine/StartCommand.h"
#include "platform/Printing/Printing.h"
#include "remote/ShortcutRecord.h"
#include "shortcuts/ShortcutIteration.h"
#include "shortcuts/ShortcutListFile.h"
#include "shortcuts/ShortcutListParsing.h"
#include "shortcuts/ShortcutListSaving.h"
#include "shortcuts/ShortcutListWindow.h"
#include "tests/support/Process.h"

#include <QImage>
#include <QPrinter>

namespace {

using namespace window_scripts;

constexpr DescType kQWC = FOUR_CHAR_CODE("cQWC");
constexpr DescType kQWD = FOUR_CHAR_CODE("cQWD");
constexpr DescType kQWE = FOUR_CHAR_CODE("cQWE");
constexpr DescType kQWF = FOUR_CHAR_CODE("cQWF");
constexpr AEKeyword kFile = FOUR_CHAR_CODE("kfil");

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProgramWindowObjects : public WindowScripts {
 protected:
  void TearDown() override {
    QuoltSetPrintDialogAnswer(nullptr);
    WindowScripts::TearDown();
  }
  // A transfer window on the server as "localhost", retitled so that its
  // title and its host differ.
  TransferWindow* OpenRetitled(const testpeers::PyFtpServer& server, const char* title) {
    TransferWindow* tw = Open("ftp://test:secret@localhost:" + std::to_string(server.Port()) + "/");
    if (tw != nullptr) Utilities::WindowRef(WindowOfTransferWindow(tw)).SetTitle(title);
    return tw;
  }
  static WindowRef WindowOf(AEDesc specifier) {
    OSErr status = noErr;
    TokenRecord record = Resolved(specifier, &status);
    return status == noErr ? record.window : nullptr;
  }
  static OSErr ErrorOfResolving(AEDesc specifier) {
    OSErr status = noErr;
    Resolved(specifier, &status);
    return status;
  }
};

TEST_F(ProgramWindowObjects, TheTranscriptAndTheShortcutsWindowAreOneObjectEach) {
  TextWindowRef transcript = transcript_window();
  HideWindow(transcript.Get());
  TextWindow("viewed", true);
  // Any index names the transcript, hidden or not; every one only when shown.
  EXPECT_EQ(WindowOf(Indexed(kQWF, 2)), transcript.Get());
  EXPECT_EQ(CountResolved(Every(kQWF)), 0);
  transcript.Show();
  EXPECT_EQ(CountResolved(Every(kQWF)), 1);
  EXPECT_EQ(CountResolved(Every(kQWC)), 2);
  std::string lower = transcript.GetTitle();
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(WindowOf(Named(kQWF, lower)), transcript.Get());
  EXPECT_EQ(ErrorOfResolving(Named(kQWF, "viewed")), errAENoSuchObject);
  EXPECT_NE(WindowOf(Named(kQWC, "viewed")), nullptr);

  // The Shortcuts window goes by its localized name, whatever its title.
  ASSERT_EQ(open_shortcuts_window(), noErr);
  ASSERT_NE(sShortcutsWindow, nullptr);
  Utilities::WindowRef shortcuts(sShortcutsWindow);
  const std::string saved_title = shortcuts.GetTitle();
  shortcuts.SetTitle("My list");
  EXPECT_EQ(WindowOf(Named(kQWE, "QUOLT SHORTCUTS")), sShortcutsWindow);
  EXPECT_EQ(ErrorOfResolving(Named(kQWE, "My list")), errAENoSuchObject);
  EXPECT_EQ(ErrorOfResolving(Named(kQWE, "Quolt Shortcut")), errAENoSuchObject);
  EXPECT_EQ(WindowOf(Indexed(kQWE, 3)), sShortcutsWindow);
  // 'pvis' shows and hides it; every cQWE counts it only when shown.
  EXPECT_EQ(ErrorOf(Set(Property(FOUR_CHAR_CODE("pvis"), Named(cWindow, "My list")), Bool(true))), 0);
  EXPECT_TRUE(IsWindowVisible(sShortcutsWindow));
  EXPECT_EQ(CountResolved(Every(kQWE)), 1);
  EXPECT_EQ(ErrorOf(Set(Property(FOUR_CHAR_CODE("pvis"), Named(cWindow, "My list")), Bool(false))), 0);
  EXPECT_FALSE(IsWindowVisible(sShortcutsWindow));
  EXPECT_EQ(CountResolved(Every(kQWE)), 0);
  shortcuts.SetTitle(saved_title);
  dispose_shortcuts_window();
  EXPECT_EQ(ErrorOfResolving(Indexed(kQWE, 1)), errAENoSuchObject);
  // Other key forms are refused.
  EXPECT_EQ(ErrorOfResolving(Specifier(kQWF, App(), formUniqueID, Long(1))), errAEBadKeyForm);
}

TEST_F(ProgramWindowObjects, TransferWindowsGoByTitleOrHostAndCountTheirItems) {
  testpeers::PyFtpServer server;
  for (const char* folder : {"one", "two"}) ASSERT_EQ(mkdir((server.Root() + "/" + folder).c_str(), 0755), 0);
  for (const char* file : {"a.txt", "b.txt", "c.txt"}) WriteFile(server.Root() + "/" + file, file);
  TransferWindow* tw = OpenRetitled(server, "Work server");
  ASSERT_NE(tw, nullptr);
  WindowRef window = WindowOfTransferWindow(tw);

  EXPECT_EQ(WindowOf(Named(cQWA, "Work server")), window);
  // The host as the record keeps it, with its port.
  const std::string host = "LocalHost:" + std::to_string(server.Port());
  EXPECT_EQ(WindowOf(Named(cQWA, host)), window);
  EXPECT_EQ(ErrorOfResolving(Named(cQWA, "work server")), errAENoSuchObject);
  EXPECT_EQ(WindowOf(Indexed(cQWA, 1)), window);
  EXPECT_EQ(ErrorOfResolving(Indexed(cQWA, 2)), errAENoSuchObject);
  EXPECT_EQ(ErrorOfResolving(Named(kQWC, "Work server")), errAENoSuchObject);

  struct Case {
    DescType element;
    SInt64 count;
  };
  for (const Case& c : {Case{cQHC, 2}, Case{cQHB, 3}, Case{cQHA, 5}, Case{cShortcut, 0}}) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.element), 4));
    EXPECT_EQ(NumberOf(Send(Event(kCore, FOUR_CHAR_CODE("cnte"), Named(cQWA, host),
                                  {{FOUR_CHAR_CODE("kocl"), Code(typeType, c.element)}}))),
              c.count);
  }

  // Duplicate opens a second window on the server, answered by its title.
  const AppleEvent& copied = Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(cQWA, "Work server")));
  ASSERT_EQ(ErrorOf(copied), 0);
  EXPECT_EQ(ResultType(copied), typeObjectSpecifier);
  EXPECT_TRUE(RunLoopUntil([] { return CountWindows(9) == 2; }));
  WindowRef second = WindowByIndex(1, 9) == window ? WindowByIndex(2, 9) : WindowByIndex(1, 9);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(TransferWindowOfWindow(second)->host, tw->host);
  // It lists the same folder from a connection of its own.
  EXPECT_TRUE(Rests(TransferWindowOfWindow(second)));
  EXPECT_EQ(TransferWindowOfWindow(second)->file_list->count, tw->file_list->count);
  // The answer names the new window.
  AEDesc answered;
  ASSERT_EQ(AEGetParamDesc(&copied, keyDirectObject, typeWildCard, &answered), noErr);
  EXPECT_EQ(WindowOf(answered), second);
  // A text window has no duplicate.
  TextWindow("viewed", true);
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clon"), Named(kQWC, "viewed")))), errAEEventNotHandled);
}

TEST_F(ProgramWindowObjects, RefreshRelistsAndPutUploadsIntoTheWindowsFolder) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/up").c_str(), 0755), 0);
  TransferWindow* tw = Open(Account(server) + "/up");
  ASSERT_NE(tw, nullptr);
  ASSERT_STREQ(tw->work_dir, "/up");

  WriteFile(server.Root() + "/up/late.txt", "late");
  EXPECT_LT(RowOf(tw, "late.txt"), 0);
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("Rfsh"), Indexed(cQWA, 1)))), 0);
  ASSERT_TRUE(Rests(tw));
  EXPECT_GT(RowOf(tw, "late.txt"), 0);
  EXPECT_STREQ(tw->work_dir, "/up");

  testpeers::TempFolder local{"local"};
  std::string bytes;
  for (int i = 0; i < 90000; ++i) bytes += char('a' + i % 23);
  WriteFile(local / "sent.bin", bytes);
  const size_t logged = server.Log().size();
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("PutI"), Indexed(cQWA, 1),
                               {{FOUR_CHAR_CODE("Itms"), Alias(local / "sent.bin")},
                                {FOUR_CHAR_CODE("Uniq"), Bool(true)},
                                {FOUR_CHAR_CODE("RsUp"), Bool(true)}}))),
            paramErr);
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("PutI"), Indexed(cQWA, 1)))), errAEParamMissed);
  EXPECT_EQ(tw->command, 0);
  EXPECT_EQ(server.Log().find("STOR", logged), std::string::npos);
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("PutI"), Indexed(cQWA, 1),
                               {{FOUR_CHAR_CODE("Itms"), ListOf({Alias(local / "sent.bin")})}}))),
            0);
  EXPECT_EQ(testpeers::Sha256OfFile(server.Root() + "/up/sent.bin"), testpeers::Sha256OfBytes(bytes));
  // Opening the window's parent folder goes up.
  ASSERT_TRUE(Rests(tw));
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"),
                               Property(FOUR_CHAR_CODE("pPDr"), Indexed(cQWA, 1))))),
            0);
  ASSERT_TRUE(Rests(tw));
  EXPECT_STREQ(tw->work_dir, "/");
  EXPECT_GT(RowOf(tw, "up"), 0);
  // Commands of transfer windows are not for other windows.
  TextWindow("viewed", true);
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("Rfsh"), Named(kQWC, "viewed")))), errAEEventNotHandled);
}

TEST_F(ProgramWindowObjects, SentCommandsViewTheListGoRawOrSearch) {
  testpeers::PyFtpServer server;
  // The listing's text window, as the application makes it, keeps its text here.
  struct ListingWindows {
    StartCommandHooks saved_start = start_command_hooks();
    DownloadStateHooks saved_download = download_state_hooks();
    std::vector<std::string> texts;
    ListingWindows() {
      start_command_hooks().make_listing_window = [this](TransferWindow*, const std::string&) {
        texts.emplace_back();
        return std::optional<WindowRef>(reinterpret_cast<WindowRef>(texts.size()));
      };
      download_state_hooks().append_text = [this](WindowRef window, const std::string& text) {
        texts.at(reinterpret_cast<size_t>(window) - 1) += text;
      };
      download_state_hooks().show_text_from_start = [](WindowRef) {};
    }
    ~ListingWindows() {
      start_command_hooks() = saved_start;
      download_state_hooks() = saved_download;
    }
  } listings;
  WriteFile(server.Root() + "/listed.txt", "x");
  TransferWindow* tw = Open(Account(server) + "/");
  ASSERT_NE(tw, nullptr);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  // What went to the server, as the transcript shows it.
  std::string transcript;
  TranscriptSink saved_sink = SetTranscriptSink([&](const std::string& entry) { transcript += entry; });
  struct Case {
    AEEventID event;
    std::vector<std::string> texts;
    SInt32 command;
    const char* logged;  // what the server's log then shows, if anything
    const char* sent;    // the line the transcript then shows, if any
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE("SndC"), {"list -al"}, CMD_VIEW_FILE_LIST, "listing command LIST -al", nullptr},
      {FOUR_CHAR_CODE("SndC"), {"LISTX"}, CMD_SEND_COMMAND, nullptr, "LISTX\n"},
      {FOUR_CHAR_CODE("SndC"), {"site index foo"}, CMD_SEARCH, nullptr, "SITE INDEX foo\n"},
      {FOUR_CHAR_CODE("SndC"), {"NOOP", "SYST"}, CMD_SEND_COMMAND, nullptr, "SYST\n"},
      {FOUR_CHAR_CODE("VwFL"), {}, CMD_VIEW_FILE_LIST, "listing command LIST", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.empty() ? std::string("view") : c.texts.front());
    ASSERT_TRUE(Rests(tw));
    const size_t logged = server.Log().size();
    const size_t seen = transcript.size();
    std::vector<std::pair<AEKeyword, AEDesc>> parameters;
    if (!c.texts.empty()) {
      std::vector<AEDesc> texts;
      for (const std::string& text : c.texts) texts.push_back(Text(text));
      parameters.push_back({FOUR_CHAR_CODE("Cmds"), c.texts.size() == 1 ? texts.front() : ListOf(texts)});
    }
    const AppleEvent& answer = Send(Event(kSuite, c.event, Named(cQWA, host), parameters));
    EXPECT_NE(ErrorOf(answer), errAEEventNotHandled);
    EXPECT_EQ(tw->commands.running_command, c.command);
    if (c.sent != nullptr) {
      EXPECT_TRUE(RunLoopUntil([&] { return transcript.find(c.sent, seen) != std::string::npos; }, 30000))
          << transcript.substr(seen);
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(RunLoopUntil([&] { return server.Log().find(c.logged, logged) != std::string::npos; }, 30000))
          << server.Log().substr(logged);
    }
  }
  // The search looks for the text after "site index".
  ASSERT_TRUE(Rests(tw));
  ASSERT_EQ(listings.texts.size(), 2u);
  EXPECT_NE(listings.texts[0].find("listed.txt"), std::string::npos) << listings.texts[0];
  EXPECT_EQ(
      ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("SndC"), Named(cQWA, host), {{FOUR_CHAR_CODE("Cmds"), Text("\r")}}))),
      errAEParamMissed);
  EXPECT_EQ(ErrorOf(Send(Event(kSuite, FOUR_CHAR_CODE("SndC"), Named(cQWA, host)))), errAEParamMissed);
  SetTranscriptSink(saved_sink);
}

TEST_F(ProgramWindowObjects, SaveWritesEachKindsDocumentAndTextWindowsPrint) {
  testpeers::PyFtpServer server;
  ASSERT_EQ(mkdir((server.Root() + "/pub").c_str(), 0755), 0);
  testpeers::TempFolder into{"saved"};
  TransferWindow* tw = Open(Account(server) + "/pub");
  ASSERT_NE(tw, nullptr);

  // A transfer window: a shortcut document for where it is, no password.
  EXPECT_EQ(
      ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Indexed(cQWA, 1), {{kFile, Text(into / "server shortcut")}}))),
      0);
  std::vector<ShortcutRecord> read;
  parse_shortcut_document(Read(into / "server shortcut"), "server shortcut", read);
  ASSERT_EQ(read.size(), 1u);
  const std::string url = shortcut_record_url(&read[0]);
  EXPECT_NE(url.find("127.0.0.1:" + std::to_string(server.Port()) + "/"), std::string::npos) << url;
  EXPECT_NE(url.find("pub/"), std::string::npos) << url;
  EXPECT_EQ(url.find("secret"), std::string::npos) << url;
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Indexed(cQWA, 1)))), errAEParamMissed);

  // A shortcut list: its list file, which reads back as the same shortcuts.
  BookmarkWindow* list = nullptr;
  ASSERT_EQ(new_shortcut_list_window(&list), noErr);
  ShortcutRecord work;
  shortcut_record_from_url("Work", "ftp://example.net:2121/pub/", &work);
  add_shortcut_record(&work, list);
  Utilities::WindowRef(list->window).Show();
  const std::string list_title = Utilities::WindowRef(list->window).GetTitle();
  EXPECT_EQ(NumberOf(Send(Event(kCore, FOUR_CHAR_CODE("cnte"), Named(kQWD, list_title),
                                {{FOUR_CHAR_CODE("kocl"), Code(typeType, cShortcut)}}))),
            1);
  EXPECT_EQ(
      ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Named(kQWD, list_title), {{kFile, Text(into / "work list")}}))),
      0);
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((into / "work list").c_str()), &ref, nullptr), noErr);
  BookmarkWindow* reopened = nullptr;
  ASSERT_EQ(read_shortcut_list(Utilities::FileRef(ref, false).GetFSSpec(), false, &reopened), noErr);
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(record_list_count(reopened->shortcuts), 1);
  ShortcutRecord back;
  ASSERT_TRUE(shortcut_record_at_row(1, &back, reopened));
  EXPECT_STREQ(shortcut_record_name(&back), "Work");
  EXPECT_STREQ(shortcut_record_url(&back), "ftp://example.net:2121/pub/");
  close_shortcut_list_window(reopened);
  close_shortcut_list_window(list);

  // A text window: its text as Unicode text, and printed.
  const std::string text = "Grüße aus dem Transkript\nzweite Zeile ✓\n";
  TextWindow("notes", true, text);
  EXPECT_EQ(
      ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Named(kQWC, "notes"), {{kFile, Text(into / "notes.txt")}}))),
      0);
  EXPECT_EQ(Read(into / "notes.txt"), text);
  const std::string pdf = into / "notes.pdf";
  QuoltSetPrintDialogAnswer([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("pdoc"), Named(kQWC, "notes")))), 0);
  ASSERT_TRUE(testpeers::WaitFor([&] { return !Read(pdf).empty(); }));
  const std::string out = into / "notes-pdf.txt";
  ASSERT_EQ(testpeers::RunProgram({"/usr/bin/pdftotext", pdf, out}), 0);
  EXPECT_NE(Read(out).find("Transkript"), std::string::npos) << Read(out);
  EXPECT_NE(Read(out).find("zweite Zeile"), std::string::npos) << Read(out);
  // A transfer window does not print.
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("pdoc"), Indexed(cQWA, 1)))),
            errAEEventNotHandled);
  // Open shows a hidden window.
  WindowRef hidden = TextWindow("hidden", false);
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), Named(kQWC, "hidden")))), 0);
  EXPECT_TRUE(IsWindowVisible(hidden));
}

TEST_F(ProgramWindowObjects, AMediaWindowSavesACopyOfItsFileAndPrintsItsPicture) {
  testpeers::TempFolder media{"media"};
  QImage image(240, 120, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const std::string viewed = media / "viewed.png";
  ASSERT_TRUE(image.save(QString::fromStdString(viewed), "PNG"));
  const std::string original = Read(viewed);
  FSRef ref;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(viewed.c_str()), &ref, nullptr), noErr);
  MediaWindow* record = nullptr;
  ASSERT_EQ(NewMediaWindow(Utilities::FileRef(ref, false).GetFSSpec(), Rect{0, 0, 0, 0}, true, &record), noErr);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return CountWindows(12) == 1; }));

  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("save"), Indexed(FOUR_CHAR_CODE("cQWG"), 1),
                               {{kFile, Text(media / "copy.png")}}))),
            0);
  EXPECT_EQ(Read(media / "copy.png"), original);
  const std::string pdf = media / "picture.pdf";
  QuoltSetPrintDialogAnswer([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("pdoc"), Indexed(FOUR_CHAR_CODE("cQWG"), 1)))),
            0);
  ASSERT_TRUE(testpeers::WaitFor([&] { return Read(pdf).rfind("%PDF", 0) == 0; }));
  const std::string info = media / "info.txt";
  ASSERT_EQ(testpeers::RunProgram({"/bin/sh", "-c", "/usr/bin/pdfinfo '" + pdf + "' > '" + info + "'"}), 0);
  const std::string text = Read(info);
  const size_t pages = text.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << text;
  EXPECT_EQ(std::stoi(text.substr(pages + 6)), 1) << text;
  DisposeMediaWindow(record);
}

}  // namespace
