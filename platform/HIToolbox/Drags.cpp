/*
 * Keeps the data of drags and brings Qt's drag events to controls and plain views. A drag is a
 * reference holding shared items, each a list of typed flavors whose bytes are either present or
 * promised, to be fetched through the item's send function at first need. Going out, the items are
 * wrapped as MIME data; coming in, MIME data becomes a new reference, sharing the sender's items
 * when the drag is the program's own. The event filters make that reference at the enter event,
 * note pointer and keys in it at each enter, move and drop, and dispose of it at leave or drop.
 */
#include "platform/HIToolbox/Drags.h"

#include "platform/HIToolbox/HIToolboxObjects.h"
#include "platform/HIToolbox/MacWindows.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

// The items of a drag. The program's own drags share them between the
// sender's reference, the MIME data handed to Qt and any drop made from it,
// so a promise kept once is kept for all.
struct QuoltDragState {
  // A flavor with no bytes and promised false is truly empty; with promised true its content is
  // not known yet.
  struct Flavor {
    FlavorType type;
    std::vector<char> bytes;
    FlavorFlags flags = 0;
    bool promised = false;  // no data until the item's send function gives it
  };
  struct Item {
    DragItemRef reference;
    std::vector<Flavor> flavors;
    QuoltDragSendFunction send;
  };
  std::vector<Item> items;
  QPointer<QWidget> source;  // the view a drag of the program started from
};

// The items are shared through state, while everything below state belongs to this one reference.
// Sender and receiver can therefore see the same data with different positions and keys.
struct OpaqueDragRef {
  std::shared_ptr<QuoltDragState> state = std::make_shared<QuoltDragState>();
  // What the receiver saw of the drag at its latest event.
  bool own = false;  // made from the program's own MIME data
  // Both views are held weakly and read as null once the widget is destroyed.
  QPointer<QWidget> receiver;
  QPointer<QWidget> qt_source;
  UInt32 modifiers = 0;
  QPoint global_mouse;
};

namespace {

// Item reference numbers are not positions: a caller that mixes the two up
// finds the wrong item at once.
constexpr DragItemRef kFirstItemReference = 0x1000;

// The first property sits on the view and the second on its window. DragFilter passes events on
// only while both are true.
constexpr const char* kTrackingProperty = "quoltDragTracking";
constexpr const char* kWindowTrackingProperty = "quoltAutomaticDragTracking";

std::vector<char> BytesOf(const QByteArray& data) { return std::vector<char>(data.begin(), data.end()); }

// Only a file on this machine becomes a file item: a URL naming another
// host, or nothing that exists, stays a URL.
bool LocalFileOf(const QUrl& url, QString& path) {
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return false;
  QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return false;
  path = url.path(QUrl::FullyDecoded);
  return path.startsWith(QLatin1Char('/'));
}

bool HFSFlavorOf(const QString& path, HFSFlavor& flavor) {
  QByteArray bytes = path.toUtf8();
  // The path is passed on as a C string, which a NUL would cut short, so it would name a different
  // file.
  if (bytes.contains('\0')) return false;
  FSRef ref;
  Boolean folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, &folder) != noErr) return false;
  FSCatalogInfo catalog{};
  flavor = HFSFlavor{};
  if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog, nullptr, &flavor.fileSpec, nullptr) != noErr) return false;
  FileInfo finder;
  std::memcpy(&finder, catalog.finderInfo, sizeof finder);
  // A folder's Finder information holds window bounds where a file's holds type and creator, so
  // those bytes are not used for a folder and the fixed codes stand in.
  flavor.fileType = folder ? FOUR_CHAR_CODE("fold") : finder.fileType;
  flavor.fileCreator = folder ? FOUR_CHAR_CODE("MACS") : finder.fileCreator;
  flavor.fdFlags = finder.finderFlags;
  return true;
}

// The pointer leads into the items vector and is good only until an item is added.
QuoltDragState::Item* ItemOf(DragRef drag, DragItemRef reference) {
  if (drag == nullptr) return nullptr;
  for (auto& item : drag->state->items)
    if (item.reference == reference) return &item;
  return nullptr;
}

// The first match is the only one, since AddDragItemFlavor refuses a type the item already has.
QuoltDragState::Flavor* FindFlavor(QuoltDragState::Item& item, FlavorType type) {
  for (auto& candidate : item.flavors)
    if (candidate.type == type) return &candidate;
  return nullptr;
}

// The three errors tell a missing drag, item and flavor apart, tested in that order. *flavor is
// written only on success and, like the result of ItemOf, does not survive a change to the
// vectors.
OSStatus FlavorOf(DragRef drag, DragItemRef reference, FlavorType type, const QuoltDragState::Flavor** flavor) {
  if (drag == nullptr) return badDragRefErr;
  QuoltDragState::Item* item = ItemOf(drag, reference);
  if (item == nullptr) return badDragItemErr;
  if (FindFlavor(*item, type) == nullptr) return badDragFlavorErr;
  *flavor = FindFlavor(*item, type);
  return noErr;
}

// A promised flavor's data, asked of the item's send function the first
// time a receiver wants it.
OSStatus KeptFlavorOf(DragRef drag, DragItemRef reference, FlavorType type, const QuoltDragState::Flavor** flavor) {
  if (OSStatus status = FlavorOf(drag, reference, type, flavor); status != noErr) return status;
  // Data already present is handed out at once, so a kept promise does not call the send function
  // again.
  if (!(*flavor)->promised) return noErr;
  QuoltDragSendFunction send = ItemOf(drag, reference)->send;  // a copy: the function may change the items
  if (!send) return cantGetFlavorErr;
  // The value that stands if the function throws, so an exception reads as a promise not kept.
  OSStatus status = cantGetFlavorErr;
  try {
    status = send(type, reference, drag);
  } catch (...) {
    hitoolbox::ReportEscapedException("a drag's send function");
  }
  // The items may have moved while the function added to them.
  if (OSStatus found = FlavorOf(drag, reference, type, flavor); found != noErr) return found;
  if (status != noErr) return status;
  // The function must have stored data through SetDragItemFlavorData, which clears promised. One
  // that returns noErr without doing so still counts as a failure, and the next request asks it
  // again.
  return (*flavor)->promised ? OSStatus(cantGetFlavorErr) : OSStatus(noErr);
}

// The drag over each view that said it would take it, from its enter event
// to its leave or drop.
std::unordered_map<const QWidget*, DragRef>& CurrentDrags() {
  static std::unordered_map<const QWidget*, DragRef> drags;
  return drags;
}

// Does nothing for a view without a current drag, so callers need not check first.
void EndDrag(const QWidget* widget) {
  auto found = CurrentDrags().find(widget);
  if (found == CurrentDrags().end()) return;
  QuoltDisposeDrag(found->second);
  CurrentDrags().erase(found);
}

// Sends one of the four drag events to the view; whether a handler answered
// it and whether it would take the drop.
// What the drag event tells of the drag: over which view, from which, with
// which keys, where.
void NoteDragEvent(DragRef drag, QWidget* widget, const QDropEvent* event) {
  drag->receiver = widget;
  // The source is null for a drag from another program. An event without a source widget leaves
  // the one noted earlier in place.
  if (auto* source = qobject_cast<QWidget*>(event->source())) drag->qt_source = source;
  drag->modifiers = hitoolbox::KeyModifiersOf(event->modifiers());
  // Qt gives the position in the view's own coordinates; GetDragMouse reports global ones.
  drag->global_mouse = widget->mapToGlobal(event->position().toPoint());
}

// The first of the pair says that a handler returned noErr, the second that it set the
// would-accept parameter to true.
std::pair<bool, bool> SendDragEvent(ControlRef control, UInt32 kind, DragRef drag) {
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassControl, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  SetEventParameter(event, kEventParamDragRef, typeDragRef, sizeof drag, &drag);
  // Preset so that a handler that throws counts as not having answered. The exception stops here
  // because it must not pass through Qt's event dispatch.
  OSStatus status = eventNotHandledErr;
  try {
    status = SendEventToEventTarget(event, &control->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a drag handler");
  }
  // Stays false when no handler sets the parameter, so taking a drag needs an explicit yes.
  Boolean accepts = false;
  GetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, nullptr, sizeof accepts, nullptr, &accepts);
  ReleaseEvent(event);
  return {status == noErr, accepts != 0};
}

// One filter serves every tracked control; what differs from view to view is kept in CurrentDrags
// and in the widget's properties. Returning false leaves an event to Qt's usual handling.
class DragFilter : public QObject {
 public:
  static DragFilter& Instance() {
    // Never deleted, so views destroyed late in the program's exit can still reach it.
    static auto* filter = new DragFilter;
    return *filter;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop)
      return false;
    auto* widget = qobject_cast<QWidget*>(object);
    ControlRef control = widget ? hitoolbox::ExistingControlOf(widget) : nullptr;
    if (control == nullptr || control->disposing || !widget->property(kTrackingProperty).toBool() ||
        !widget->window()->property(kWindowTrackingProperty).toBool())
      return false;
    switch (type) {
      // A view that does not take the drag when it enters hears no more of
      // it, as Qt sends it no more.
      case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        // An enter may come without a leave before it. Overwriting the map entry would then lose
        // the older reference.
        EndDrag(widget);
        DragRef drag = QuoltNewDragFromMimeData(enter->mimeData());
        CurrentDrags()[widget] = drag;
        NoteDragEvent(drag, widget, enter);
        auto [handled, accepts] = SendDragEvent(control, kEventControlDragEnter, drag);
        // Entering needs both an answer and consent; an answered event that leaves the parameter
        // unset is a refusal.
        bool take = handled && accepts;
        if (!take) EndDrag(widget);
        enter->setAccepted(take);
        if (take) enter->acceptProposedAction();
        // Returned for a refusal too, so the widget's own drag handling does not get to accept the
        // event after all.
        return true;
      }
      case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        auto found = CurrentDrags().find(widget);
        if (found == CurrentDrags().end()) return false;
        NoteDragEvent(found->second, widget, move);
        // The result is not used: the decision made at the enter event holds until the drag leaves
        // or drops.
        SendDragEvent(control, kEventControlDragWithin, found->second);
        move->acceptProposedAction();
        return true;
      }
      case QEvent::DragLeave: {
        auto found = CurrentDrags().find(widget);
        if (found == CurrentDrags().end()) return false;
        SendDragEvent(control, kEventControlDragLeave, found->second);
        EndDrag(widget);
        return true;
      }
      // Only Drop gets here, as the first test let four types through and three have their own
      // case.
      default: {
        auto* drop = static_cast<QDropEvent*>(event);
        auto found = CurrentDrags().find(widget);
        if (found == CurrentDrags().end()) return false;
        NoteDragEvent(found->second, widget, drop);
        // At the drop it counts only that a handler returned noErr; the would-accept parameter is
        // not consulted.
        bool handled = SendDragEvent(control, kEventControlDragReceive, found->second).first;
        // The reference ends with the drop, so a handler must read all it needs before it returns.
        EndDrag(widget);
        drop->setAccepted(handled);
        if (handled) drop->acceptProposedAction();
        return true;
      }
    }
  }
};

// The drags of a view that is no control, handed to its one function.
class ViewDragFilter : public QObject {
 public:
  ViewDragFilter(QWidget* view, QuoltViewDragFunction function)
      : QObject(view), view_(view), function_(std::move(function)) {
    setObjectName(QStringLiteral("quoltViewDragFilter"));
    view->installEventFilter(this);
  }
  ~ViewDragFilter() override { End(); }
  void SetFunction(QuoltViewDragFunction function) { function_ = std::move(function); }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != view_) return false;
    // The function may remove itself through QuoltSetViewDragFunction, which deletes this filter
    // during the call. After each Call the members may be used only while self is still set.
    QPointer<ViewDragFilter> self(this);
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        End();
        drag_ = QuoltNewDragFromMimeData(enter->mimeData());
        NoteDragEvent(drag_, view_, enter);
        const bool take = Call(kEventControlDragEnter);
        if (!self) return true;
        if (!take) End();
        enter->setAccepted(take);
        if (take) enter->acceptProposedAction();
        return true;
      }
      case QEvent::DragMove: {
        // Null means the drag was refused at its enter or has ended, so the event is none of the
        // function's business.
        if (drag_ == nullptr) return false;
        auto* move = static_cast<QDragMoveEvent*>(event);
        NoteDragEvent(drag_, view_, move);
        Call(kEventControlDragWithin);
        move->acceptProposedAction();
        return true;
      }
      case QEvent::DragLeave: {
        if (drag_ == nullptr) return false;
        Call(kEventControlDragLeave);
        if (self) End();
        return true;
      }
      case QEvent::Drop: {
        if (drag_ == nullptr) return false;
        auto* drop = static_cast<QDropEvent*>(event);
        NoteDragEvent(drag_, view_, drop);
        const bool taken = Call(kEventControlDragReceive);
        if (self) End();
        drop->setAccepted(taken);
        if (taken) drop->acceptProposedAction();
        return true;
      }
      default: return false;
    }
  }

 private:
  // False for an empty function and for one that throws, which callers treat as a refusal.
  bool Call(UInt32 kind) {
    QuoltViewDragFunction function = function_;  // a copy: the function may replace itself
    if (!function) return false;
    try {
      return function(kind, drag_);
    } catch (...) {
      hitoolbox::ReportEscapedException("a view's drag function");
      return false;
    }
  }
  void End() {
    // The member is cleared before the disposal, so a further End finds nothing to dispose of.
    DragRef drag = drag_;
    drag_ = nullptr;
    if (drag != nullptr) QuoltDisposeDrag(drag);
  }

  QWidget* view_;
  QuoltViewDragFunction function_;
  DragRef drag_ = nullptr;
};

}  // namespace

namespace {

bool Visible(const QuoltDragState::Flavor& flavor) { return (flavor.flags & flavorSenderOnly) == 0; }

// What other programs see of one of the program's drags. The state is the
// drag's own, so a drop inside the program reads every flavor.
class QuoltDragMimeData : public QMimeData {
 public:
  explicit QuoltDragMimeData(std::shared_ptr<QuoltDragState> state) : state_(std::move(state)) {}
  const std::shared_ptr<QuoltDragState>& State() const { return state_; }

  // Reads only types and flags and keeps no promise, so a program that merely looks at the formats
  // causes no file to be made.
  QStringList formats() const override {
    QStringList formats;
    bool text = false, files = false;
    for (QuoltDragState::Item& item : state_->items) {
      for (const QuoltDragState::Flavor& flavor : item.flavors) {
        if (!Visible(flavor)) continue;
        if (flavor.type == kQuoltDragFlavorTypeText) text = true;
        if (flavor.type == flavorTypePromiseHFS) files = true;
      }
    }
    if (files) formats << QStringLiteral("text/uri-list");
    if (text) formats << QStringLiteral("text/plain") << QStringLiteral("text/plain;charset=utf-8");
    return formats;
  }

  bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

 protected:
  // Here the data is really wanted, and asking for the file list has the promised files made.
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (!hasFormat(mimeType)) return QVariant();
    if (mimeType == QLatin1String("text/uri-list")) {
      QList<QVariant> urls;
      for (const QUrl& url : PromisedFiles()) urls << QVariant(url);
      // A caller wanting raw bytes gets one encoded URL per line, each closed by a carriage return
      // and line feed; others get a list of URL values.
      if (type.id() == QMetaType::QByteArray) {
        QByteArray list;
        for (const QVariant& url : urls) list += url.toUrl().toEncoded() + "\r\n";
        return list;
      }
      return urls;
    }
    QByteArray text;
    for (QuoltDragState::Item& item : state_->items) {
      for (const QuoltDragState::Flavor& flavor : item.flavors) {
        if (flavor.type != kQuoltDragFlavorTypeText || !Visible(flavor) || flavor.promised) continue;
        // Texts of several items are joined by line breaks: "a" and "b" become "a\nb".
        if (!text.isEmpty()) text += '\n';
        text += QByteArray(flavor.bytes.data(), qsizetype(flavor.bytes.size()));
      }
    }
    if (type.id() == QMetaType::QByteArray) return text;
    return QString::fromUtf8(text);
  }

 private:
  // Each promised file, made by its item's send function the first time.
  QList<QUrl> PromisedFiles() const {
    QList<QUrl> urls;
    // A temporary reference around the shared items, so the ordinary flavor calls work here and a
    // promise kept through it stays kept for the sender too. Send functions receive its address
    // and must not hold on to it.
    OpaqueDragRef drag;
    drag.state = state_;
    // Goes by index and rereads the size each time, because a send function may add items and so
    // move the vector. For the same reason the reference number is copied out first.
    for (size_t index = 0; index < state_->items.size(); ++index) {
      DragItemRef reference = state_->items[index].reference;
      PromiseHFSFlavor promise{};
      Size size = sizeof promise;
      FlavorFlags flags = 0;
      // The first of two steps: this flavor only describes the promise, and its promisedFlavor
      // names the flavor that holds the file. Fewer bytes than the structure needs make the item
      // be skipped.
      if (GetFlavorFlags(&drag, reference, flavorTypePromiseHFS, &flags) != noErr || (flags & flavorSenderOnly) != 0 ||
          GetFlavorData(&drag, reference, flavorTypePromiseHFS, &promise, &size, 0) != noErr ||
          size != Size(sizeof promise))
        continue;
      FSSpec spec{};
      size = sizeof spec;
      // Asking for the named flavor is what makes the send function create the file and store its
      // FSSpec.
      if (GetFlavorData(&drag, reference, promise.promisedFlavor, &spec, &size, 0) != noErr ||
          size != Size(sizeof spec))
        continue;
      FSRef ref;
      UInt8 path[4096];
      // A file that cannot be resolved to a path is left out, and the other items still go
      // through.
      if (FSpMakeFSRef(&spec, &ref) != noErr || FSRefMakePath(&ref, path, sizeof path) != noErr) continue;
      urls << QUrl::fromLocalFile(QString::fromUtf8(reinterpret_cast<const char*>(path)));
    }
    return urls;
  }

  std::shared_ptr<QuoltDragState> state_;
};

}  // namespace

OSErr NewDrag(DragRef* theDrag) {
  if (theDrag == nullptr) return paramErr;
  *theDrag = new OpaqueDragRef;
  return noErr;
}

// Frees the reference only. The items live on while MIME data or another reference shares them.
OSErr DisposeDrag(DragRef theDrag) {
  if (theDrag == nullptr) return badDragRefErr;
  delete theDrag;
  return noErr;
}

// Adds to the item of that reference number and makes the item when there is none yet, so there is
// no separate call to create one.
OSErr AddDragItemFlavor(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr, Size dataSize,
                        FlavorFlags theFlags) {
  if (theDrag == nullptr) return badDragRefErr;
  if (dataSize < 0 || (dataPtr == nullptr && dataSize > 0)) return paramErr;
  QuoltDragState::Item* item = ItemOf(theDrag, theItemRef);
  if (item == nullptr) {
    theDrag->state->items.push_back({theItemRef, {}, {}});
    item = &theDrag->state->items.back();
  }
  if (FindFlavor(*item, theType) != nullptr) return duplicateFlavorErr;
  // A null dataPtr makes a promise, a non-null one with size 0 an empty flavor. Null with a size
  // above 0 was refused above.
  QuoltDragState::Flavor flavor{theType, {}, theFlags, dataPtr == nullptr};
  if (dataPtr != nullptr)
    flavor.bytes.assign(static_cast<const char*>(dataPtr), static_cast<const char*>(dataPtr) + dataSize);
  item->flavors.push_back(std::move(flavor));
  return noErr;
}

OSErr SetDragItemFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                            Size dataSize, UInt32 dataOffset) {
  if (theDrag == nullptr) return badDragRefErr;
  QuoltDragState::Item* item = ItemOf(theDrag, theItemRef);
  if (item == nullptr) return badDragItemErr;
  QuoltDragState::Flavor* flavor = FindFlavor(*item, theType);
  if (flavor == nullptr) return badDragFlavorErr;
  if (dataSize < 0 || (dataPtr == nullptr && dataSize > 0)) return paramErr;
  // Writes into the flavor at an offset, so data can come in pieces. The flavor grows as needed
  // and never shrinks: 4 bytes at offset 8 of an empty flavor give 12 bytes, the first 8 of them
  // zero.
  size_t end = size_t(dataOffset) + size_t(dataSize);
  if (flavor->bytes.size() < end) flavor->bytes.resize(end);
  if (dataSize > 0) std::memcpy(flavor->bytes.data() + dataOffset, dataPtr, size_t(dataSize));
  // Cleared even for a size of 0, which lets a send function deliver an empty flavor as a kept
  // promise.
  flavor->promised = false;
  return noErr;
}

// The item must exist already, so its first flavor has to be added before this call. An empty
// function leaves the item's promises impossible to keep, and reading them gives cantGetFlavorErr.
OSErr QuoltSetDragItemSendFunction(DragRef theDrag, DragItemRef theItemRef, QuoltDragSendFunction send) {
  if (theDrag == nullptr) return badDragRefErr;
  QuoltDragState::Item* item = ItemOf(theDrag, theItemRef);
  if (item == nullptr) return badDragItemErr;
  item->send = std::move(send);
  return noErr;
}

// The MIME object is the caller's and shares the items, so theDrag may be disposed of while Qt
// still uses it.
QMimeData* QuoltNewMimeDataFromDrag(DragRef theDrag) {
  if (theDrag == nullptr) return nullptr;
  return new QuoltDragMimeData(theDrag->state);
}

// Gives a reference in every case, with no items when data is null or holds neither URLs nor text.
// The caller disposes of it.
DragRef QuoltNewDragFromMimeData(const QMimeData* data) {
  auto* drag = new OpaqueDragRef;
  if (data == nullptr) return drag;
  // One of the program's own drags: the sender's items as they are.
  if (auto* own = dynamic_cast<const QuoltDragMimeData*>(data)) {
    drag->state = own->State();
    drag->own = true;
    return drag;
  }
  // Numbers the items from 0x1000 on: the first is 0x1000, the second 0x1001.
  auto add = [drag](std::vector<QuoltDragState::Flavor> flavors) {
    drag->state->items.push_back(
        {kFirstItemReference + DragItemRef(drag->state->items.size()), std::move(flavors), {}});
  };
  // URLs win over text: data offering both becomes URL items only, as many sources add the address
  // as text as well.
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // Items are counted in 16 bits: the rest of a longer list cannot be named.
      if (drag->state->items.size() == 0xFFFF) break;
      std::vector<QuoltDragState::Flavor> flavors;
      flavors.push_back({kQuoltDragFlavorTypeURL, BytesOf(url.toEncoded()), 0, false});
      QString path;
      HFSFlavor hfs;
      // An existing local file carries both flavors in one item, and any other URL just the URL
      // flavor.
      if (LocalFileOf(url, path) && HFSFlavorOf(path, hfs)) {
        auto bytes = reinterpret_cast<const char*>(&hfs);
        flavors.push_back({kDragFlavorTypeHFS, std::vector<char>(bytes, bytes + sizeof hfs), 0, false});
      }
      add(std::move(flavors));
    }
  } else if (data->hasText()) {
    add({{kQuoltDragFlavorTypeText, BytesOf(data->text().toUtf8()), 0, false}});
  }
  return drag;
}

void QuoltDisposeDrag(DragRef drag) { delete drag; }

OSStatus CountDragItems(DragRef theDrag, UInt16* numItems) {
  if (theDrag == nullptr) return badDragRefErr;
  if (numItems == nullptr) return paramErr;
  *numItems = UInt16(theDrag->state->items.size());
  return noErr;
}

OSStatus GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef) {
  if (theDrag == nullptr) return badDragRefErr;
  if (theItemRef == nullptr) return paramErr;
  // Indexes count from 1, so index 1 gives items[0], while 0 is out of range.
  if (index < 1 || index > theDrag->state->items.size()) return badDragItemErr;
  *theItemRef = theDrag->state->items[index - 1].reference;
  return noErr;
}

// Promised flavors count as well, and none of them is fetched by asking.
OSStatus CountDragItemFlavors(DragRef theDrag, DragItemRef theItemRef, UInt16* numFlavors) {
  if (theDrag == nullptr) return badDragRefErr;
  const QuoltDragState::Item* item = ItemOf(theDrag, theItemRef);
  if (item == nullptr) return badDragItemErr;
  if (numFlavors == nullptr) return paramErr;
  *numFlavors = UInt16(item->flavors.size());
  return noErr;
}

// Uses FlavorOf and not KeptFlavorOf, so a receiver can look for a type without making the sender
// produce it. With a null theFlags the status alone answers whether the flavor is there.
OSStatus GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags) {
  const QuoltDragState::Flavor* flavor = nullptr;
  if (OSStatus status = FlavorOf(theDrag, theItemRef, theType, &flavor); status != noErr) return status;
  if (theFlags != nullptr) *theFlags = flavor->flags;
  return noErr;
}

// The size of a promised flavor is known only from its data, so this call already makes the send
// function run.
OSStatus GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize) {
  const QuoltDragState::Flavor* flavor = nullptr;
  if (OSStatus status = KeptFlavorOf(theDrag, theItemRef, theType, &flavor); status != noErr) return status;
  if (dataSize == nullptr) return paramErr;
  *dataSize = Size(flavor->bytes.size());
  return noErr;
}

OSStatus GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr, Size* dataSize,
                       UInt32 dataOffset) {
  const QuoltDragState::Flavor* flavor = nullptr;
  if (OSStatus status = KeptFlavorOf(theDrag, theItemRef, theType, &flavor); status != noErr) return status;
  if (dataSize == nullptr || *dataSize < 0 || (*dataSize > 0 && dataPtr == nullptr)) return paramErr;
  // dataSize is the buffer's room going in and the bytes copied coming out. With 10 bytes stored,
  // offset 8 and room for 4, available is 2 and *dataSize becomes 2. An offset at or past the end
  // copies nothing and still returns noErr.
  size_t available = dataOffset < flavor->bytes.size() ? flavor->bytes.size() - dataOffset : 0;
  size_t count = std::min<size_t>(available, size_t(*dataSize));
  if (count > 0) std::memcpy(dataPtr, flavor->bytes.data() + dataOffset, count);
  *dataSize = Size(count);
  return noErr;
}

OSStatus SetControlDragTrackingEnabled(ControlRef theControl, Boolean tracks) {
  if (!hitoolbox::IsLiveControl(theControl) || theControl->widget == nullptr) return controlHandleInvalidErr;
  QWidget* widget = theControl->widget;
  widget->setProperty(kTrackingProperty, bool(tracks));
  widget->setAcceptDrops(tracks);
  // Removed before it is installed again, so repeated calls leave the filter on the view once.
  widget->removeEventFilter(&DragFilter::Instance());
  if (tracks)
    widget->installEventFilter(&DragFilter::Instance());
  else
    EndDrag(widget);
  // A view that goes in the middle of a drag takes the drag with it.
  if (tracks && !widget->property("quoltDragWired").toBool()) {
    widget->setProperty("quoltDragWired", true);
    // By the time destroyed is sent the widget part of the object is gone, so the captured pointer
    // may serve only as the map's key.
    QObject::connect(widget, &QObject::destroyed, &DragFilter::Instance(), [widget] { EndDrag(widget); });
  }
  return noErr;
}

OSStatus IsControlDragTrackingEnabled(ControlRef theControl, Boolean* tracks) {
  if (!hitoolbox::IsLiveControl(theControl) || theControl->widget == nullptr) return controlHandleInvalidErr;
  if (tracks == nullptr) return paramErr;
  *tracks = theControl->widget->property(kTrackingProperty).toBool();
  return noErr;
}

// Sets the property on the window alone; DragFilter reads it at each event, so it may be set
// before or after the views' own tracking.
OSStatus SetAutomaticControlDragTrackingEnabledForWindow(WindowRef theWindow, Boolean tracks) {
  QWidget* widget = QuoltWidgetOfWindow(theWindow);
  if (widget == nullptr) return errInvalidWindowRef;
  widget->setProperty(kWindowTrackingProperty, bool(tracks));
  return noErr;
}

OSStatus IsAutomaticControlDragTrackingEnabledForWindow(WindowRef theWindow, Boolean* tracks) {
  QWidget* widget = QuoltWidgetOfWindow(theWindow);
  if (widget == nullptr) return errInvalidWindowRef;
  if (tracks == nullptr) return paramErr;
  *tracks = widget->property(kWindowTrackingProperty).toBool();
  return noErr;
}

OSErr GetDragAttributes(DragRef theDrag, DragAttributes* flags) {
  if (theDrag == nullptr) return badDragRefErr;
  if (flags == nullptr) return paramErr;
  *flags = 0;
  // No sender window means a drag from another program, or one whose source is unknown or gone,
  // and the flags stay 0.
  WindowRef sender = QuoltDragSenderWindow(theDrag);
  if (sender == nullptr) return noErr;
  *flags |= kDragInsideSenderApplication;
  // With no receiver noted, or one that has since been destroyed, the drag counts as having left
  // the sender's window.
  QWidget* over = theDrag->receiver ? theDrag->receiver->window() : nullptr;
  if (over != nullptr && QuoltWindowFromWidget(over) == sender)
    *flags |= kDragInsideSenderWindow;
  else
    *flags |= kDragHasLeftSenderWindow;
  return noErr;
}

// All three outputs get the keys held at the latest noted event, and any of them may be null.
OSErr GetDragModifiers(DragRef theDrag, SInt16* modifiers, SInt16* mouseDownModifiers, SInt16* mouseUpModifiers) {
  if (theDrag == nullptr) return badDragRefErr;
  for (SInt16* out : {modifiers, mouseDownModifiers, mouseUpModifiers})
    if (out != nullptr) *out = SInt16(theDrag->modifiers);
  return noErr;
}

OSErr GetDragMouse(DragRef theDrag, Point* mouse, Point* globalPinnedMouse) {
  if (theDrag == nullptr) return badDragRefErr;
  // Point puts the vertical coordinate first, so a pointer at x 300 and y 40 becomes {40, 300}.
  Point at{SInt16(theDrag->global_mouse.y()), SInt16(theDrag->global_mouse.x())};
  if (mouse != nullptr) *mouse = at;
  if (globalPinnedMouse != nullptr) *globalPinnedMouse = at;
  return noErr;
}

OSErr QuoltSetDragSource(DragRef theDrag, QWidget* source) {
  if (theDrag == nullptr) return badDragRefErr;
  // Kept with the shared items, so the receiver's reference to the same drag finds it too.
  theDrag->state->source = source;
  return noErr;
}

WindowRef QuoltDragSenderWindow(DragRef theDrag) {
  if (theDrag == nullptr || !theDrag->own) return nullptr;
  // Qt's own account of the source comes first, and the view set by QuoltSetDragSource serves when
  // no event has named one.
  QWidget* source = theDrag->qt_source ? theDrag->qt_source.data() : theDrag->state->source.data();
  return source != nullptr ? QuoltWindowFromWidget(source->window()) : nullptr;
}

OSStatus QuoltSetViewDragFunction(QWidget* view, QuoltViewDragFunction function) {
  if (view == nullptr) return paramErr;
  // The class declares no Q_OBJECT, so the object name is what picks the filter out among the
  // view's children. It must match the name set in the constructor.
  auto* filter = view->findChild<ViewDragFilter*>(QStringLiteral("quoltViewDragFilter"), Qt::FindDirectChildrenOnly);
  if (!function) {
    // Deleting the filter also takes it off the view and disposes of a drag in progress; a null
    // filter is no matter.
    delete filter;
    view->setAcceptDrops(false);
    return noErr;
  }
  // An existing filter only gets the new function, so a drag already over the view goes on and its
  // next event reaches that function.
  if (filter != nullptr)
    filter->SetFunction(std::move(function));
  else
    new ViewDragFilter(view, std::move(function));
  view->setAcceptDrops(true);
  return noErr;
}
