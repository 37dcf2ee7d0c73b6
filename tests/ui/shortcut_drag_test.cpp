// Shortcuts dragged out of a window: the flavors of the drag item, what
// other programs can read of it (text and a promised shortcut document,
// never a password), and a drop inside the program, which gets the records
// whole.
#include "ui/ShortcutDrag.h"

#include "core/TextEncodings.h"
#include "files/FilesAndForks.h"
#include "remote/Protocol.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ui_test_support.h"
#include "ui/Control.h"
#include "ui/Drag.h"
#include "ui/EventHandlers.h"
#include "ui/Window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include <memory>
#include <string>
#include <vector>

using namespace Utilities;

namespace {

using SO = SessionOptions;

const EncodingList kUTF8 = MakeEncodingList(kCFStringEncodingUTF8);

class ShortcutDragTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(noErr, NewDrag(&drag)); }
  void TearDown() override {
    DisposeDrag(drag);
    FlushDeletions();
  }

  std::string FlavorBytes(FlavorType type, DragItemRef item = 1) {
    Size size = 0;
    EXPECT_EQ(noErr, GetFlavorDataSize(drag, item, type, &size)) << FourCharCodeToString(type);
    std::string bytes(size_t(size), '\0');
    EXPECT_EQ(noErr, GetFlavorData(drag, item, type, bytes.data(), &size, 0));
    return bytes;
  }
  FlavorFlags Flags(FlavorType type) {
    FlavorFlags flags = 0xFFFF;
    EXPECT_EQ(noErr, GetFlavorFlags(drag, 1, type, &flags)) << FourCharCodeToString(type);
    return flags;
  }

  ::DragRef drag = nullptr;
  // With a password, which only the program's own flavors may hold.
  std::vector<ItemAccessSpec> specs = {
      ItemAccessSpec(RemoteItemSpec("ftp://anna:secret@h.example/pub/", kUTF8),
                     SO(SO::kAuthGSSAPI, SO::kProtectionBoth, 2)),
      ItemAccessSpec(RemoteItemSpec("sftp://bob:hidden@k.example:2222/notes.txt", kUTF8), SO()),
  };
};

std::string Record(const ItemAccessSpec& spec, const std::string& name) {
  ShortcutRecord record;
  Shortcut(name, spec).ToShortcutRecord(record, true);
  return std::string(reinterpret_cast<const char*>(&record), size_t(shortcut_record_size(&record)));
}

}  // namespace

TEST_F(ShortcutDragTest, TheItemHasItsFlavorsInOrderWithTheirFlags) {
  AddItemAccessSpecsToDragItem(specs, drag, 1, true, true);
  UInt16 count = 0;
  ASSERT_EQ(noErr, CountDragItems(drag, &count));
  EXPECT_EQ(count, 1);
  UInt16 flavors = 0;
  ASSERT_EQ(noErr, CountDragItemFlavors(drag, 1, &flavors));
  EXPECT_EQ(flavors, 7);

  PromiseHFSFlavor promise{};
  std::string phfs = FlavorBytes(flavorTypePromiseHFS);
  ASSERT_EQ(phfs.size(), 14u);
  std::memcpy(&promise, phfs.data(), sizeof promise);
  // Copied out of the packed record before they are compared.
  OSType type = promise.fileType, creator = promise.fileCreator;
  UInt16 finder_flags = promise.fdFlags;
  FlavorType promised = promise.promisedFlavor;
  EXPECT_EQ(type, FOUR_CHAR_CODE("????"));
  EXPECT_EQ(creator, FOUR_CHAR_CODE("????"));
  EXPECT_EQ(finder_flags, 0);
  EXPECT_EQ(promised, kDragPromisedFlavor);

  EXPECT_EQ(Flags(flavorTypePromiseHFS), 0u);
  EXPECT_EQ(Flags(kDragPromisedFlavor), 0u);
  EXPECT_EQ(Flags(kQuoltDragFlavorTypeText), 0u);
  for (FlavorType own :
       {kShortcutRecordFlavor, kShortcutRecordCopyFlavor, kShortcutStripFlavor, kShortcutRecordListFlavor})
    EXPECT_EQ(Flags(own), FlavorFlags(flavorSenderOnly)) << FourCharCodeToString(own);

  EXPECT_EQ(FlavorBytes(kShortcutRecordFlavor), Record(specs[0], "pub"));
  EXPECT_EQ(FlavorBytes(kShortcutRecordCopyFlavor), Record(specs[0], "pub"));
  EXPECT_EQ(FlavorBytes(kShortcutStripFlavor), "");
  EXPECT_EQ(FlavorBytes(kShortcutRecordListFlavor), Record(specs[0], "pub") + Record(specs[1], "notes.txt"));
  EXPECT_NE(FlavorBytes(kShortcutRecordListFlavor).find("anna:secret@"), std::string::npos);
  EXPECT_EQ(FlavorBytes(kQuoltDragFlavorTypeText),
            "<ftp://anna:@h.example/pub/>\r<sftp://bob:@k.example:2222/notes.txt>");

  // Without the optional flavors.
  ::DragRef plain = nullptr;
  ASSERT_EQ(noErr, NewDrag(&plain));
  AddShortcutsToDragItem({Shortcut("Mine", specs[1])}, plain, 7, false, false);
  ASSERT_EQ(noErr, CountDragItemFlavors(plain, 7, &flavors));
  EXPECT_EQ(flavors, 5);
  FlavorFlags flags;
  EXPECT_EQ(badDragFlavorErr, GetFlavorFlags(plain, 7, kShortcutRecordCopyFlavor, &flags));
  EXPECT_EQ(badDragFlavorErr, GetFlavorFlags(plain, 7, kShortcutStripFlavor, &flags));
  DisposeDrag(plain);
}

TEST_F(ShortcutDragTest, OtherProgramsReadTextAndAPromisedDocumentWithoutPasswords) {
  AddItemAccessSpecsToDragItem(specs, drag, 1, true, true);
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));
  // The sender is done with its reference; the data keeps the drag's items.
  DisposeDrag(drag);
  drag = nullptr;

  EXPECT_TRUE(data->hasText());
  EXPECT_EQ(data->text().toStdString(), "<ftp://anna:@h.example/pub/>\r<sftp://bob:@k.example:2222/notes.txt>");
  ASSERT_TRUE(data->hasUrls());
  QList<QUrl> urls = data->urls();
  ASSERT_EQ(urls.size(), 1);
  ASSERT_TRUE(urls[0].isLocalFile());
  std::string path = urls[0].toLocalFile().toStdString();
  EXPECT_EQ(path.substr(path.rfind('/') + 1).substr(0, 3), "pub");
  EXPECT_EQ(testpeers::ReadFile(path),
            "DIR ftp://anna:@h.example/pub/\rAUTH GSSAPI BOTH\rQLT sftp://bob:@k.example:2222/notes.txt");
  FSRef ref;
  ASSERT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr));
  FSSpec spec;
  ASSERT_EQ(noErr, FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
  OSType type = 0, creator = 0;
  ASSERT_EQ(noErr, getFileTypeAndCreator(&spec, &type, &creator));
  EXPECT_EQ(type, kShortcutDocumentType);
  EXPECT_EQ(creator, kShortcutDocumentCreator);
  // The private temporary folder: nobody else may look in.
  struct stat folder;
  ASSERT_EQ(0, stat(path.substr(0, path.rfind('/')).c_str(), &folder));
  EXPECT_EQ(folder.st_mode & 077, 0u);

  // The promise is kept once, however often it is asked for.
  EXPECT_EQ(data->urls(), urls);

  // Nothing another program can ask for holds a password.
  EXPECT_EQ(data->formats(), (QStringList{"text/uri-list", "text/plain", "text/plain;charset=utf-8"}));
  for (const QString& format : data->formats()) {
    QByteArray bytes = data->data(format);
    EXPECT_FALSE(bytes.isEmpty()) << format.toStdString();
    EXPECT_FALSE(bytes.contains("secret")) << format.toStdString();
    EXPECT_FALSE(bytes.contains("hidden")) << format.toStdString();
  }
  EXPECT_EQ(data->data("text/uri-list").toStdString(), urls[0].toEncoded().toStdString() + "\r\n");
  EXPECT_FALSE(data->hasFormat("application/x-qt-image"));
  std::remove(path.c_str());
}

TEST_F(ShortcutDragTest, ADropInsideTheProgramGetsTheWholeRecords) {
  AddItemAccessSpecsToDragItem(specs, drag, 1, false, false);
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag));

  auto* top = new QWidget;
  auto* target = new QWidget(top);
  Window window(QuoltWindowFromWidget(top));
  Utilities::ControlRef control(QuoltControlFromWidget(target));
  control.SetDragTrackingEnabled(true);
  window.SetAutomaticDragTracking();
  InstallDragEnterHandler(control, [](Utilities::ControlRef, Utilities::DragRef) { return true; });
  std::vector<Shortcut> dropped;
  InstallDragReceiveHandler(control, [&](Utilities::ControlRef, Utilities::DragRef received) {
    dropped = ShortcutsOfDrag(received.Get());
    return true;
  });

  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());

  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0], Shortcut("pub", specs[0]));
  // SFTP records keep no session options of their own.
  EXPECT_EQ(dropped[1].GetName(), "notes.txt");
  EXPECT_EQ(dropped[1].Spec().GetRemoteItemSpec(), specs[1].GetRemoteItemSpec());
  EXPECT_EQ(dropped[0].Spec().GetRemoteItemSpec().GetPassword(), "secret");
  EXPECT_EQ(dropped[1].Spec().GetRemoteItemSpec().GetPassword(), "hidden");
  EXPECT_EQ(dropped[0].Spec().GetSessionOptions(), specs[0].GetSessionOptions());

  // Text from another program brings no shortcuts.
  QMimeData foreign;
  foreign.setText("ftp://anna:secret@h.example/pub/");
  std::unique_ptr<OpaqueDragRef, OSErr (*)(::DragRef)> other(QuoltNewDragFromMimeData(&foreign), DisposeDrag);
  EXPECT_TRUE(ShortcutsOfDrag(other.get()).empty());
}
