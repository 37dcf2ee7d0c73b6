#include "platform/HIToolbox/Drags.h"

#include "platform/HIToolbox/HIToolboxObjects.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

struct OpaqueDragRef {
  struct Flavor {
    FlavorType type;
    std::vector<char> bytes;
  };
  struct Item {
    DragItemRef reference;
    std::vector<Flavor> flavors;
  };
  std::vector<Item> items;
};

namespace {

// Item reference numbers are not positions: a caller that mixes the two up
// finds the wrong item at once.
constexpr DragItemRef kFirstItemReference = 0x1000;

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
  if (bytes.contains('\0')) return false;
  FSRef ref;
  Boolean folder = false;
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, &folder) != noErr) return false;
  FSCatalogInfo catalog{};
  flavor = HFSFlavor{};
  if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &catalog, nullptr, &flavor.fileSpec, nullptr) != noErr) return false;
  FileInfo finder;
  std::memcpy(&finder, catalog.finderInfo, sizeof finder);
  flavor.fileType = folder ? FOUR_CHAR_CODE("fold") : finder.fileType;
  flavor.fileCreator = folder ? FOUR_CHAR_CODE("MACS") : finder.fileCreator;
  flavor.fdFlags = finder.finderFlags;
  return true;
}

const OpaqueDragRef::Item* ItemOf(DragRef drag, DragItemRef reference) {
  if (drag == nullptr) return nullptr;
  for (const auto& item : drag->items)
    if (item.reference == reference) return &item;
  return nullptr;
}

OSStatus FlavorOf(DragRef drag, DragItemRef reference, FlavorType type, const OpaqueDragRef::Flavor** flavor) {
  if (drag == nullptr) return badDragRefErr;
  const OpaqueDragRef::Item* item = ItemOf(drag, reference);
  if (item == nullptr) return badDragItemErr;
  for (const auto& candidate : item->flavors) {
    if (candidate.type == type) {
      *flavor = &candidate;
      return noErr;
    }
  }
  return badDragFlavorErr;
}

// The drag over each view that said it would take it, from its enter event
// to its leave or drop.
std::unordered_map<const QWidget*, DragRef>& CurrentDrags() {
  static std::unordered_map<const QWidget*, DragRef> drags;
  return drags;
}

void EndDrag(const QWidget* widget) {
  auto found = CurrentDrags().find(widget);
  if (found == CurrentDrags().end()) return;
  QuoltDisposeDrag(found->second);
  CurrentDrags().erase(found);
}

// Sends one of the four drag events to the view; whether a handler answered
// it and whether it would take the drop.
std::pair<bool, bool> SendDragEvent(ControlRef control, UInt32 kind, DragRef drag) {
  EventRef event = nullptr;
  CreateEvent(nullptr, kEventClassControl, kind, GetCurrentEventTime(), kEventAttributeNone, &event);
  SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof control, &control);
  SetEventParameter(event, kEventParamDragRef, typeDragRef, sizeof drag, &drag);
  OSStatus status = eventNotHandledErr;
  try {
    status = SendEventToEventTarget(event, &control->target);
  } catch (...) {
    hitoolbox::ReportEscapedException("a drag handler");
  }
  Boolean accepts = false;
  GetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, nullptr, sizeof accepts, nullptr, &accepts);
  ReleaseEvent(event);
  return {status == noErr, accepts != 0};
}

class DragFilter : public QObject {
 public:
  static DragFilter& Instance() {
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
        EndDrag(widget);
        DragRef drag = QuoltNewDragFromMimeData(enter->mimeData());
        CurrentDrags()[widget] = drag;
        auto [handled, accepts] = SendDragEvent(control, kEventControlDragEnter, drag);
        bool take = handled && accepts;
        if (!take) EndDrag(widget);
        enter->setAccepted(take);
        if (take) enter->acceptProposedAction();
        return true;
      }
      case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        auto found = CurrentDrags().find(widget);
        if (found == CurrentDrags().end()) return false;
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
      default: {
        auto* drop = static_cast<QDropEvent*>(event);
        auto found = CurrentDrags().find(widget);
        if (found == CurrentDrags().end()) return false;
        bool handled = SendDragEvent(control, kEventControlDragReceive, found->second).first;
        EndDrag(widget);
        drop->setAccepted(handled);
        if (handled) drop->acceptProposedAction();
        return true;
      }
    }
  }
};

}  // namespace

DragRef QuoltNewDragFromMimeData(const QMimeData* data) {
  auto* drag = new OpaqueDragRef;
  if (data == nullptr) return drag;
  auto add = [drag](std::vector<OpaqueDragRef::Flavor> flavors) {
    drag->items.push_back({kFirstItemReference + DragItemRef(drag->items.size()), std::move(flavors)});
  };
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // Items are counted in 16 bits: the rest of a longer list cannot be named.
      if (drag->items.size() == 0xFFFF) break;
      std::vector<OpaqueDragRef::Flavor> flavors;
      flavors.push_back({kQuoltDragFlavorTypeURL, BytesOf(url.toEncoded())});
      QString path;
      HFSFlavor hfs;
      if (LocalFileOf(url, path) && HFSFlavorOf(path, hfs)) {
        auto bytes = reinterpret_cast<const char*>(&hfs);
        flavors.push_back({kDragFlavorTypeHFS, std::vector<char>(bytes, bytes + sizeof hfs)});
      }
      add(std::move(flavors));
    }
  } else if (data->hasText()) {
    add({{kQuoltDragFlavorTypeText, BytesOf(data->text().toUtf8())}});
  }
  return drag;
}

void QuoltDisposeDrag(DragRef drag) { delete drag; }

OSStatus CountDragItems(DragRef theDrag, UInt16* numItems) {
  if (theDrag == nullptr) return badDragRefErr;
  if (numItems == nullptr) return paramErr;
  *numItems = UInt16(theDrag->items.size());
  return noErr;
}

OSStatus GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef) {
  if (theDrag == nullptr) return badDragRefErr;
  if (theItemRef == nullptr) return paramErr;
  if (index < 1 || index > theDrag->items.size()) return badDragItemErr;
  *theItemRef = theDrag->items[index - 1].reference;
  return noErr;
}

OSStatus CountDragItemFlavors(DragRef theDrag, DragItemRef theItemRef, UInt16* numFlavors) {
  if (theDrag == nullptr) return badDragRefErr;
  const OpaqueDragRef::Item* item = ItemOf(theDrag, theItemRef);
  if (item == nullptr) return badDragItemErr;
  if (numFlavors == nullptr) return paramErr;
  *numFlavors = UInt16(item->flavors.size());
  return noErr;
}

OSStatus GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags) {
  const OpaqueDragRef::Flavor* flavor = nullptr;
  if (OSStatus status = FlavorOf(theDrag, theItemRef, theType, &flavor); status != noErr) return status;
  if (theFlags != nullptr) *theFlags = 0;
  return noErr;
}

OSStatus GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize) {
  const OpaqueDragRef::Flavor* flavor = nullptr;
  if (OSStatus status = FlavorOf(theDrag, theItemRef, theType, &flavor); status != noErr) return status;
  if (dataSize == nullptr) return paramErr;
  *dataSize = Size(flavor->bytes.size());
  return noErr;
}

OSStatus GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr, Size* dataSize,
                       UInt32 dataOffset) {
  const OpaqueDragRef::Flavor* flavor = nullptr;
  if (OSStatus status = FlavorOf(theDrag, theItemRef, theType, &flavor); status != noErr) return status;
  if (dataSize == nullptr || *dataSize < 0 || (*dataSize > 0 && dataPtr == nullptr)) return paramErr;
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
  widget->removeEventFilter(&DragFilter::Instance());
  if (tracks)
    widget->installEventFilter(&DragFilter::Instance());
  else
    EndDrag(widget);
  // A view that goes in the middle of a drag takes the drag with it.
  if (tracks && !widget->property("quoltDragWired").toBool()) {
    widget->setProperty("quoltDragWired", true);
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
