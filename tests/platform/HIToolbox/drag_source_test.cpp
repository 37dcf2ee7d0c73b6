// Drags the program starts: items made by their flavors, data set later at
// an offset, promised flavors kept by the item's send function (once, or
// refused when it cannot), and sender-only flavors that MIME data never
// shows.
#include "platform/HIToolbox/Drags.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Reads a flavor of up to 64 bytes and checks the status. When an error is expected the result is
// empty, so such callers can ignore it.
std::string Data(DragRef drag, DragItemRef item, FlavorType type, OSStatus expected = noErr) {
  char bytes[64] = {};
  // Goes in as the room in the buffer and comes back as the number of bytes delivered.
  Size size = sizeof bytes;
  EXPECT_EQ(expected, GetFlavorData(drag, item, type, bytes, &size, 0));
  return expected == noErr ? std::string(bytes, size_t(size)) : std::string();
}

struct DragDeleter {
  void operator()(DragRef drag) const { DisposeDrag(drag); }
};

// Hands the drag over with its owner, so it is disposed of even when a failed ASSERT leaves the
// test early.
std::unique_ptr<OpaqueDragRef, DragDeleter> MakeDrag() {
  DragRef drag = nullptr;
  EXPECT_EQ(noErr, NewDrag(&drag));
  return std::unique_ptr<OpaqueDragRef, DragDeleter>(drag);
}

}  // namespace

TEST(DragSource, ItemsFlavorsAndTheirData) {
  auto drag = MakeDrag();
  EXPECT_EQ(noErr, AddDragItemFlavor(drag.get(), 40, FOUR_CHAR_CODE("aaaa"), "one", 3, 0));
  EXPECT_EQ(noErr, AddDragItemFlavor(drag.get(), 12, FOUR_CHAR_CODE("bbbb"), "two", 3, flavorSenderOnly));
  // No bytes but a valid pointer: this is an empty flavor and not a promise, so reading it below
  // gives "" without a send function.
  EXPECT_EQ(noErr, AddDragItemFlavor(drag.get(), 40, FOUR_CHAR_CODE("cccc"), "", 0, 0));
  EXPECT_EQ(duplicateFlavorErr, AddDragItemFlavor(drag.get(), 40, FOUR_CHAR_CODE("aaaa"), "x", 1, 0));
  // A null pointer is accepted as a promise only together with size 0; with size 5 there are bytes
  // missing.
  EXPECT_EQ(paramErr, AddDragItemFlavor(drag.get(), 40, FOUR_CHAR_CODE("dddd"), nullptr, 5, 0));
  EXPECT_EQ(badDragRefErr, AddDragItemFlavor(nullptr, 40, FOUR_CHAR_CODE("dddd"), "x", 1, 0));

  UInt16 count = 0;
  ASSERT_EQ(noErr, CountDragItems(drag.get(), &count));
  // Three flavors were added under two item numbers: an unknown number makes a new item, a known
  // one extends it.
  EXPECT_EQ(count, 2);
  DragItemRef first = 0, second = 0;
  ASSERT_EQ(noErr, GetDragItemReferenceNumber(drag.get(), 1, &first));
  ASSERT_EQ(noErr, GetDragItemReferenceNumber(drag.get(), 2, &second));
  // Positions count from 1 and follow the order in which items were first added, not their
  // numbers, so 40 comes before 12.
  EXPECT_EQ(first, 40u);
  EXPECT_EQ(second, 12u);
  FlavorFlags flags = 0;
  ASSERT_EQ(noErr, GetFlavorFlags(drag.get(), 12, FOUR_CHAR_CODE("bbbb"), &flags));
  EXPECT_EQ(flags, FlavorFlags(flavorSenderOnly));
  EXPECT_EQ(Data(drag.get(), 40, FOUR_CHAR_CODE("cccc")), "");

  // Data set later lands at its offset, growing the flavor.
  EXPECT_EQ(noErr, SetDragItemFlavorData(drag.get(), 40, FOUR_CHAR_CODE("aaaa"), "XY", 2, 5));
  // "one" fills bytes 0 to 2 and "XY" lands at 5 and 6, so the flavor grows to 7 bytes and the gap
  // at 3 and 4 is filled with zeros.
  EXPECT_EQ(Data(drag.get(), 40, FOUR_CHAR_CODE("aaaa")), std::string("one\0\0XY", 7));
  // Setting data never adds anything: a missing flavor and a missing item are refused, each with
  // its own error.
  EXPECT_EQ(badDragFlavorErr, SetDragItemFlavorData(drag.get(), 40, FOUR_CHAR_CODE("zzzz"), "x", 1, 0));
  EXPECT_EQ(badDragItemErr, SetDragItemFlavorData(drag.get(), 41, FOUR_CHAR_CODE("aaaa"), "x", 1, 0));
}

TEST(DragSource, PromisesAreKeptOnceOrRefused) {
  auto drag = MakeDrag();
  ASSERT_EQ(noErr, AddDragItemFlavor(drag.get(), 1, FOUR_CHAR_CODE("kept"), nullptr, 0, 0));
  ASSERT_EQ(noErr, AddDragItemFlavor(drag.get(), 1, FOUR_CHAR_CODE("fail"), nullptr, 0, 0));
  ASSERT_EQ(noErr, AddDragItemFlavor(drag.get(), 2, FOUR_CHAR_CODE("none"), nullptr, 0, 0));
  int calls = 0;
  ASSERT_EQ(noErr, QuoltSetDragItemSendFunction(drag.get(), 1, [&](FlavorType type, DragItemRef item, DragRef of) {
              ++calls;
              // The cast gives both return statements the same type, which a lambda without a
              // declared result needs.
              if (type == FOUR_CHAR_CODE("fail")) return OSErr(ioErr);
              // A promise is kept by setting the data on the very flavor that was asked for; the
              // read that led here then delivers it.
              return SetDragItemFlavorData(of, item, type, "made", 4, 0);
            }));
  EXPECT_EQ(Data(drag.get(), 1, FOUR_CHAR_CODE("kept")), "made");
  Size size = 0;
  EXPECT_EQ(noErr, GetFlavorDataSize(drag.get(), 1, FOUR_CHAR_CODE("kept"), &size));
  EXPECT_EQ(size, 4);
  // The data and then the size were asked for, but the first request stored the bytes, so the
  // second did not need the send function.
  EXPECT_EQ(calls, 1);
  // The error from the send function reaches the reader unchanged.
  Data(drag.get(), 1, FOUR_CHAR_CODE("fail"), ioErr);
  // An item without a send function cannot keep its promise.
  Data(drag.get(), 2, FOUR_CHAR_CODE("none"), cantGetFlavorErr);
  EXPECT_EQ(badDragItemErr, QuoltSetDragItemSendFunction(drag.get(), 3, nullptr));
}

TEST(DragSource, MimeDataShowsOnlyWhatOtherProgramsMaySee) {
  auto drag = MakeDrag();
  ASSERT_EQ(noErr, AddDragItemFlavor(drag.get(), 1, kQuoltDragFlavorTypeText, "private", 7, flavorSenderOnly));
  ASSERT_EQ(noErr, AddDragItemFlavor(drag.get(), 2, kQuoltDragFlavorTypeText, "shown", 5, 0));
  std::unique_ptr<QMimeData> data(QuoltNewMimeDataFromDrag(drag.get()));
  // Both formats come from item 2. The text of item 1 has the same flavor type but is marked for
  // the sender only.
  EXPECT_EQ(data->formats(), (QStringList{"text/plain", "text/plain;charset=utf-8"}));
  EXPECT_EQ(data->text().toStdString(), "shown");
  EXPECT_FALSE(data->hasUrls());

  // A drop inside the program reads the sender's items, the private one too.
  drag.reset();
  DragRef dropped = QuoltNewDragFromMimeData(data.get());
  // The drag that made the MIME data is already disposed of, so the data must carry the items
  // itself, including the private one.
  EXPECT_EQ(Data(dropped, 1, kQuoltDragFlavorTypeText), "private");
  // This drag came from MIME data and is not held by the owner type above, so it is released by
  // hand.
  QuoltDisposeDrag(dropped);

  auto only_private = MakeDrag();
  ASSERT_EQ(noErr, AddDragItemFlavor(only_private.get(), 1, flavorTypePromiseHFS, "x", 1, flavorSenderOnly));
  std::unique_ptr<QMimeData> none(QuoltNewMimeDataFromDrag(only_private.get()));
  // When the sender-only flavor is the sole one, no format is announced at all, and asking for
  // text yields nothing.
  EXPECT_TRUE(none->formats().isEmpty());
  EXPECT_TRUE(none->data("text/plain").isEmpty());
}
