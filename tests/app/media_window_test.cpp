// Media windows: pictures, animated images, PDF documents, sound and video
// made by GStreamer; their sizes while resized, their printing read back
// with poppler, and the downloaded file going with the window.
#include "app/MediaWindow.h"

#include "app/AppStartup.h"
#include "core/StringUtilities.h"
#include "engine/Commands.h"
#include "engine/ConnectionStates.h"
#include "engine/ProtocolObjects.h"
#include "net/ItemRecords.h"
#include "platform/Media/MediaModule.h"
#include "platform/Media/MediaMovie.h"
#include "platform/Printing/Printing.h"
#include "prefs/Preference.h"
#include "prefs/Preferences.h"
#include "tests/app/window_shell_test_support.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestPeers.h"
#include "ui/WindowUtilities.h"

#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTest>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace window_shell_test;

namespace {

testing::Environment* const home = testing::AddGlobalTestEnvironment(new testpeers::TestHome("media-window-test"));

// A GIF of frames of one colour each (2 by 2 pixels). Each pixel is sent
// after a clear code, so every code stays 3 bits wide.
std::string AnimatedGif(int frames) {
  std::string gif = "GIF89a";
  auto u16 = [&](int v) {
    gif += char(v & 0xFF);
    gif += char(v >> 8);
  };
  u16(2);
  u16(2);
  gif += char(0xF1);  // global table of 4 colours
  gif += '\0';
  gif += '\0';
  const unsigned char colours[] = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};
  gif.append(reinterpret_cast<const char*>(colours), sizeof colours);
  gif += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
  u16(0);
  gif += '\0';
  for (int f = 0; f < frames; ++f) {
    gif += "\x21\xF9\x04";
    gif += '\0';
    u16(10);
    gif += '\0';
    gif += '\0';
    gif += ',';
    u16(0);
    u16(0);
    u16(2);
    u16(2);
    gif += '\0';
    gif += char(2);  // minimum code size
    std::vector<int> codes;
    for (int p = 0; p < 4; ++p) {
      codes.push_back(4);
      codes.push_back(f % 3);
    }
    codes.push_back(5);
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    for (int code : codes) {
      bits |= uint32_t(code) << count;
      count += 3;
      while (count >= 8) {
        data += char(bits & 0xFF);
        bits >>= 8;
        count -= 8;
      }
    }
    if (count > 0) data += char(bits & 0xFF);
    gif += char(data.size());
    gif += data;
    gif += '\0';
  }
  gif += ';';
  return gif;
}

Utilities::FileRef FolderRef(const std::string& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  return Utilities::FileRef(ref, false);
}

class MediaWindows : public WindowShellTest {
 protected:
  void SetUp() override {
    StartWindowShell();
    install_media_windows();
  }
  void TearDown() override {
    QuoltSetPrintDialogAnswer(nullptr);
    WindowShellTest::TearDown();
  }

  // Opens the file; its record.
  MediaWindow* Open(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    FSSpec spec{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    MediaWindow* record = nullptr;
    EXPECT_EQ(NewMediaWindow(spec, Rect{0, 0, 0, 0}, true, &record), noErr) << path;
    if (record != nullptr) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(QuoltWidgetOfWindow(MediaWindowOf(record).Get())));
    }
    return record;
  }

  static QSize ContentSize(MediaWindow* record) { return QuoltWidgetOfWindow(MediaWindowOf(record).Get())->size(); }

  // Makes a file with GStreamer; whether it could.
  bool Make(const std::string& pipeline) {
    return testpeers::RunProgram({"/bin/sh", "-c", "/usr/bin/gst-launch-1.0 -q " + pipeline}) == 0;
  }

  // Prints the window to a PDF file with the copies and pages given.
  std::string PrintToPdf(MediaWindow* record, int copies, int from, int to) {
    const std::string pdf = folder / "printed.pdf";
    QuoltSetPrintDialogAnswer([&](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      printer.setCopyCount(copies);
      if (from > 0) printer.setFromTo(from, to);
      return true;
    });
    PrintMediaWindow(record);
    return pdf;
  }

  static int PdfPages(const std::string& pdf) {
    testpeers::TempFolder out("pdfinfo");
    testpeers::RunProgram({"/bin/sh", "-c", "/usr/bin/pdfinfo " + pdf + " > " + out.Path() + "/info"});
    const std::string info = testpeers::ReadFile(out / "info");
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  }

  testpeers::TempFolder folder{"media"};
};

}  // namespace

TEST(MediaSizes, IdealSizeKeepsTheBarAndFitsTheScreen) {
  struct Case {
    const char* what;
    SInt16 height, width, bar, available_height, available_width;
    MediaSize ideal;
  } cases[] = {
      {"fits", 120, 160, 20, 700, 1000, {140, 160, 20}},
      {"sound alone", 0, 0, 20, 700, 1000, {20, 160, 20}},
      {"still picture", 300, 400, 0, 700, 1000, {300, 400, 0}},
      // Too wide: by the width, the bar keeping its height.
      {"too wide", 600, 2000, 20, 700, 1000, {320, 1000, 20}},
      // Too high: (H - K) / (AH - K) decides.
      {"too high", 1380, 400, 20, 700, 1000, {700, 197, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSize ideal = MediaIdealSize(c.height, c.width, c.bar, c.available_height, c.available_width);
    EXPECT_EQ(ideal.height, c.ideal.height);
    EXPECT_EQ(ideal.width, c.ideal.width);
    EXPECT_EQ(ideal.controller, c.ideal.controller);
  }
}

TEST(MediaSizes, AResizeKeepsTheAspectRatioAndTheWidthOf100) {
  const MediaSize movie{120 + 20, 160, 20};  // 4:3 with a bar of 20
  const Rect screens{0, 0, 2000, 2000};
  struct Case {
    const char* what;
    Rect bounds;
    UInt32 attributes;
    Rect expected;
  } cases[] = {
      {"wider than 4:3", Rect{100, 100, 420, 900}, 2, Rect{100, 100, 420, 500}},
      {"higher than 4:3", Rect{100, 100, 900, 500}, 4, Rect{100, 100, 420, 500}},
      {"under 100 wide", Rect{100, 100, 150, 160}, 2, Rect{100, 100, 195, 200}},
      {"a move and a resize", Rect{100, 100, 900, 500}, 6, Rect{100, 100, 900, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rect b = ConstrainMediaBounds(c.bounds, c.attributes, movie, screens);
    EXPECT_EQ(b.top, c.expected.top);
    EXPECT_EQ(b.left, c.expected.left);
    EXPECT_EQ(b.bottom, c.expected.bottom);
    EXPECT_EQ(b.right, c.expected.right);
  }
}

TEST_F(MediaWindows, APictureHasNoZoomOrBarAndAnAnimatedImageHasBoth) {
  const std::string png = folder / "picture.png";
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(png)));
  MediaWindow* still = Open(png);
  ASSERT_NE(still, nullptr);
  Utilities::WindowRef window = MediaWindowOf(still);
  EXPECT_EQ(window.GetKind(), kMediaWindowKind);
  EXPECT_EQ(window.GetTitle(), "picture.png");
  EXPECT_FALSE(window.HasAttributes(kWindowHorizontalZoomAttribute));
  EXPECT_FALSE(window.HasAttributes(kWindowVerticalZoomAttribute));
  EXPECT_FALSE(isMovieControllerVisible(MediaWindowController(still)));
  EXPECT_EQ(ContentSize(still), QSize(300, 200));
  QuoltWidgetOfWindow(window.Get())->grab().save(QString::fromStdString(ScreenshotPath("media-window-png.png")));

  const std::string gif = folder / "moving.gif";
  testpeers::WriteFile(gif, AnimatedGif(3));
  MediaWindow* animated = Open(gif);
  ASSERT_NE(animated, nullptr);
  EXPECT_TRUE(MediaWindowOf(animated).HasAttributes(kWindowHorizontalZoomAttribute));
  EXPECT_TRUE(isMovieControllerVisible(MediaWindowController(animated)));
  const int bar = movieControllerHeight(MediaWindowController(animated));
  EXPECT_EQ(bar, QuoltMovieControllerHeight());
  EXPECT_EQ(ContentSize(animated), QSize(kMediaMinimumWidth, 2 + bar)) << "2 pixels wide, widened to the least width";

  // Closing deletes the downloaded file.
  DisposeWindow(window.Get());
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_EQ(MediaWindowRecord(window.Get()), nullptr);
}

TEST_F(MediaWindows, AVideoOpensAtItsSizeWithTheBarAndKeeps4To3WhenResized) {
  const std::string video = folder / "clip.ogv";
  ASSERT_TRUE(
      Make("videotestsrc num-buffers=20 ! video/x-raw,width=160,height=120,framerate=10/1 ! theoraenc ! "
           "oggmux ! filesink location=" +
           video));
  MediaWindow* record = Open(video);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(isMovieControllerVisible(MediaWindowController(record)));
  const int bar = movieControllerHeight(MediaWindowController(record));
  EXPECT_EQ(ContentSize(record), QSize(160, 120 + bar));
  QWidget* widget = QuoltWidgetOfWindow(MediaWindowOf(record).Get());
  // Settled where it was put, as a window manager's placement leaves it;
  // then the user drags its corner.
  widget->move(widget->x() + 10, widget->y() + 10);
  QCoreApplication::processEvents();
  widget->resize(400, 200);
  // The window manager's resize comes back at the movie's shape.
  RunLoopUntil([&] { return widget->width() != 400; }, 3000);
  EXPECT_NEAR(double(widget->height() - bar) / widget->width(), 0.75, 0.02)
      << widget->width() << "x" << widget->height();

  const std::string sound = folder / "sound.ogg";
  ASSERT_TRUE(Make("audiotestsrc num-buffers=20 ! vorbisenc ! oggmux ! filesink location=" + sound));
  MediaWindow* heard = Open(sound);
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(ContentSize(heard), QSize(160, bar));
}

TEST_F(MediaWindows, APictureTwiceThePageWidePrintsTheChosenTilesOfEachCopy) {
  // Half red, half blue, as wide as two pages and one page high.
  const QRectF page = QPrinter(QPrinter::HighResolution).pageLayout().paintRect(QPageLayout::Point);
  QImage image(int(page.width()) * 2, int(page.height()), QImage::Format_RGB32);
  image.fill(Qt::red);
  QPainter(&image).fillRect(QRect(int(page.width()), 0, int(page.width()), image.height()), Qt::blue);
  const std::string png = folder / "wide.png";
  ASSERT_TRUE(image.save(QString::fromStdString(png)));
  MediaWindow* record = Open(png);
  ASSERT_NE(record, nullptr);
  const std::string pdf = PrintToPdf(record, 2, 2, 3);
  ASSERT_EQ(PdfPages(pdf), 2);
  ASSERT_EQ(testpeers::RunProgram({"/usr/bin/pdftoppm", "-r", "20", "-png", pdf, folder / "page"}), 0);
  // Page 2 of copy 1 is the right half, page 3 (copy 2's first) the left.
  QImage first(QString::fromStdString(folder / "page-1.png")), second(QString::fromStdString(folder / "page-2.png"));
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  const QPoint middle(first.width() / 2, first.height() / 2);
  auto near = [](QColor seen, QColor wanted) {
    return std::abs(seen.red() - wanted.red()) < 40 && std::abs(seen.green() - wanted.green()) < 40 &&
           std::abs(seen.blue() - wanted.blue()) < 40;
  };
  EXPECT_TRUE(near(first.pixelColor(middle), Qt::blue)) << first.pixelColor(middle).name().toStdString();
  EXPECT_TRUE(near(second.pixelColor(middle), Qt::red)) << second.pixelColor(middle).name().toStdString();
}

TEST_F(MediaWindows, AThreePagePdfPrintsThreePages) {
  const std::string source = folder / "three.pdf";
  {
    QPdfWriter writer(QString::fromStdString(source));
    QPainter painter(&writer);
    for (int page = 1; page <= 3; ++page) {
      if (page > 1) writer.newPage();
      painter.setFont(QFont("DejaVu Sans", 40));
      painter.drawText(QPointF(500, 1500), QString("Document page %1").arg(page));
    }
  }
  MediaWindow* record = Open(source);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(isMovieControllerVisible(MediaWindowController(record)));
  const std::string pdf = PrintToPdf(record, 1, 0, 0);
  EXPECT_EQ(PdfPages(pdf), 3);
}

TEST_F(MediaWindows, APictureViewedFromAServerOpensAsMediaAndItsFileGoesWithTheWindow) {
  UseProxyServer.Set(false);
  UseSocksGateway.Set(false);
  testpeers::PyFtpServer pyftpd;
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(pyftpd.Root() + "/photo.png")));
  const std::string url = "ftp://test:secret@127.0.0.1:" + std::to_string(pyftpd.Port()) + "/";
  TransferWindow* tw = nullptr;
  ASSERT_EQ(noErr, issue_command(CMD_REFRESH, nullptr, url.c_str(), nullptr, nullptr, kWordNotRecorded, nullptr,
                                 nullptr, &tw, true));
  ASSERT_NE(tw, nullptr);
  ASSERT_TRUE(RunLoopUntil(
      [&] { return tw->quolt_state == IDLE && tw->command == 0 && tw->file_list_valid && ftp_idle(tw); }, 30000));

  RecordList* names = nullptr;
  new_item_list(&names);
  item_rec item;
  init_item(&item);
  copyCStringBounded(item.name, "photo.png", sizeof item.name);
  item.code = kItemFile;
  append_item(names, &item, nullptr);
  TransferWindow* chosen = nullptr;
  EXPECT_EQ(noErr, issue_command(CMD_VIEW, tw, url.c_str(), names, nullptr, kWordNotRecorded | kWordViewAsMedia,
                                 nullptr, nullptr, &chosen, false));
  dispose_item_list(&names);

  std::optional<Utilities::WindowRef> shown;
  ASSERT_TRUE(RunLoopUntil([&] {
    shown = Utilities::FindFrontWindowOfKind(kMediaWindowKind, true);
    return shown.has_value();
  }));
  EXPECT_EQ(shown->GetTitle(), "photo.png");
  MediaWindow* record = MediaWindowRecord(shown->Get());
  ASSERT_NE(record, nullptr);
  const std::string downloaded = MediaWindowFile(record);
  EXPECT_EQ(QImage(QString::fromStdString(downloaded)).pixelColor(1, 1), QColor(Qt::darkGreen));
  // 64 by 48, widened to the least width at its shape.
  EXPECT_EQ(ContentSize(record), QSize(kMediaMinimumWidth, 75));

  // A copy keeps the bytes; a name that is not one component is refused.
  EXPECT_EQ(CopyMediaFile(record, FolderRef(folder.Path()), "kept.png"), noErr);
  EXPECT_EQ(testpeers::ReadFile(folder / "kept.png"), testpeers::ReadFile(pyftpd.Root() + "/photo.png"));
  EXPECT_EQ(CopyMediaFile(record, FolderRef(folder.Path()), "../escaped.png"), bdNamErr);

  ASSERT_TRUE(RunLoopUntil([&] { return tw->quolt_state == IDLE && tw->command == 0; }));
  DisposeWindow(shown->Get());
  EXPECT_FALSE(std::filesystem::exists(downloaded));
}

// Qt Multimedia and Qt Pdf would cost megabytes of memory in every run: they
// come with the media module, loaded when the first movie opens, and
// pictures, PDF documents and sounds open through it.
TEST_F(MediaWindows, QtMultimediaAndPdfAreLoadedOnlyWhenAMovieOpens) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string png = folder / "picture.png", pdf = folder / "paper.pdf", wav = folder / "tone.wav";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkRed);
  ASSERT_TRUE(image.save(QString::fromStdString(png)));
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    QPainter painter(&writer);
    painter.drawText(QPointF(500, 1500), "A page");
  }
  ASSERT_EQ(testpeers::RunProgram({"/bin/sh", "-c",
                                   "/usr/bin/gst-launch-1.0 -q audiotestsrc num-buffers=20 ! wavenc ! filesink "
                                   "location=" +
                                       wav}),
            0);
  auto check = [&] {
    auto mapped = [](const char* library) {
      std::ifstream maps("/proc/self/maps");
      for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
      return false;
    };
    auto fail = [](const std::string& what) {
      std::fprintf(stderr, "%s\n", what.c_str());
      std::_Exit(1);
    };
    for (const char* library : {"/libQt6Multimedia.so", "/libQt6Pdf.so", "/quolt-media.so"})
      if (mapped(library)) fail(std::string(library) + " before any movie");
    struct Case {
      std::string path;
      QuoltMovie::Kind kind;
      QSize size;
    };
    const Case cases[] = {
        {png, QuoltMovie::Kind::StillImage, QSize(40, 30)},
        {pdf, QuoltMovie::Kind::PDF, QSize(595, 842)},
        {wav, QuoltMovie::Kind::Playable, QSize()},
    };
    for (const Case& c : cases) {
      std::unique_ptr<QuoltMovie> movie;
      const OSStatus status = QuoltMovie::Open(c.path, movie);
      if (status != noErr || movie == nullptr) fail(c.path + " did not open: " + std::to_string(status));
      if (movie->GetKind() != c.kind || movie->NaturalSize() != c.size) fail(c.path + " opened as something else");
    }
    for (const char* library : {"/libQt6Multimedia.so", "/libQt6Pdf.so", "/quolt-media.so"})
      if (!mapped(library)) fail(std::string(library) + " not loaded with the movies");
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

// The module is the first file looked at that is one of this version; a
// file that is not says why, and a missing one is only named when none is.
TEST(MediaModule, OnlyAModuleOfThisVersionIsTakenAndWhyNoneWasIsSaid) {
  const QuoltMediaModule* loaded = QuoltLoadMediaModule();
  ASSERT_NE(loaded, nullptr);
  Dl_info module{}, qt_core{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(loaded->open_movie), &module), 0);
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&qVersion), &qt_core), 0);
  testpeers::TempFolder folder("media-module");
  const std::string missing = folder / "missing.so", text = folder / "text.so";
  testpeers::WriteFile(text, "no library\n");
  struct Case {
    std::vector<std::filesystem::path> candidates;
    const QuoltMediaModule* expected;
    std::vector<std::string> said, unsaid;
  };
  const Case cases[] = {
      {{missing}, nullptr, {"none of " + missing}, {}},
      {{missing, text}, nullptr, {text}, {missing}},
      {{qt_core.dli_fname, text}, nullptr, {std::string(qt_core.dli_fname) + ": not a media module", text}, {}},
      {{missing, text, qt_core.dli_fname, module.dli_fname}, loaded, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidates.front());
    std::string why;
    EXPECT_EQ(QuoltLoadMediaModuleFrom(c.candidates, why), c.expected);
    for (const std::string& part : c.said) EXPECT_NE(why.find(part), std::string::npos) << why;
    for (const std::string& part : c.unsaid) EXPECT_EQ(why.find(part), std::string::npos) << why;
  }
}
