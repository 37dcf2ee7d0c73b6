#include "ui/ViewBindings.h"

#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace Utilities {

CGContextRef ContextOfPainter(QPainter* painter) { return reinterpret_cast<CGContextRef>(painter); }
QPainter* PainterOfContext(CGContextRef context) { return reinterpret_cast<QPainter*>(context); }

namespace {

// The widget of every view of a registered class: it owns the object its
// class procedure made, and turns its Qt events into the view's events.
class CustomView final : public QWidget {
 public:
  CustomView(const char* classID, view_class::ClassProcedure procedure) : classID_(classID), procedure_(procedure) {}

  ~CustomView() override {
    live_ = false;
    for (const QPointer<QWidget>& subview : subviews_)
      if (subview) subview->removeEventFilter(this);
    if (instance_ == nullptr) return;
    Event destruct = Event::Create(kEventClassHIObject, kEventHIObjectDestruct);
    view_class::SetInstance(destruct, instance_);
    instance_ = nullptr;
    procedure_(nullptr, destruct.Get(), nullptr);
  }

  void Construct() {
    ControlRef view(QuoltControlFromWidget(this));
    Event construct = Event::Create(kEventClassHIObject, kEventHIObjectConstruct);
    construct.SetControl(view);
    ThrowIfOSStatus(procedure_(nullptr, construct.Get(), nullptr));
    instance_ = view_class::GetInstance(construct);

    Event initialize = Event::Create(kEventClassHIObject, kEventHIObjectInitialize);
    initialize.SetControl(view);
    OSStatus status = procedure_(nullptr, initialize.Get(), nullptr);
    if (status == eventNotHandledErr) {
      // The base class's part: the view initialises and says what it can do.
      Event controlInit = Event::Create(kEventClassControl, kEventControlInitialize);
      controlInit.SetControl(view);
      controlInit.SetParameter<eventParamControlFeatures>(0);
      view.SendEvent(controlInit);
      features_ = controlInit.GetOptionalParameter<eventParamControlFeatures>().value_or(0);
    } else {
      ThrowIfOSStatus(status);
    }
    live_ = true;
    // Children the widget got before it had a record.
    for (QObject* child : children()) Added(child);
  }

  const char* ClassID() const { return classID_; }
  void* Instance() const { return instance_; }
  UInt32 Features() const { return features_; }

 protected:
  bool event(QEvent* event) override {
    if (live_) {
      switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide: Send(kEventControlVisibilityChanged); break;
        case QEvent::Polish: Send(kEventControlApplyBackground); break;
        case QEvent::ChildAdded: Added(static_cast<QChildEvent*>(event)->child()); break;
        case QEvent::ChildRemoved: Removed(static_cast<QChildEvent*>(event)->child()); break;
        default: break;
      }
    }
    return QWidget::event(event);
  }

  void paintEvent(QPaintEvent*) override {
    if (!live_) return;
    QPainter painter(this);
    Event draw = ViewEvent(kEventControlDraw, ControlRef(QuoltControlFromWidget(this)));
    draw.SetParameter<eventParamCGContextRef>(ContextOfPainter(&painter));
    SendTo(ControlRef(QuoltControlFromWidget(this)), draw);
  }

  // A plain child's paint is its draw event; views of ours raise their own.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (live_ && event->type() == QEvent::Paint) {
      auto* subview = qobject_cast<QWidget*>(watched);
      if (subview != nullptr && subview->parentWidget() == this && dynamic_cast<CustomView*>(subview) == nullptr) {
        ControlRef control(QuoltControlFromWidget(subview));
        SendTo(control, ViewEvent(kEventControlDraw, control));
      }
    }
    return false;
  }

 private:
  static Event ViewEvent(UInt32 kind, const ControlRef& control) {
    Event event = Event::Create(kEventClassControl, kind);
    event.SetControl(control);
    return event;
  }

  // Handlers report their own failures under their captured error
  // handlers; the answer is only whether one handled the event.
  static void SendTo(const ControlRef& target, const EventRef& event) {
    SendEventToEventTarget(event.Get(), target.GetEventTarget());
  }

  void Send(UInt32 kind) {
    ControlRef view(QuoltControlFromWidget(this));
    SendTo(view, ViewEvent(kind, view));
  }

  // Windows and Qt's own helpers are not subviews.
  static QWidget* SubviewOf(QObject* child) {
    auto* subview = qobject_cast<QWidget*>(child);
    if (subview == nullptr || subview->isWindow() || subview->objectName().startsWith(QLatin1String("qt_")))
      return nullptr;
    return subview;
  }

  void Added(QObject* child) {
    QWidget* subview = SubviewOf(child);
    if (subview == nullptr) return;
    auto known = std::find(subviews_.begin(), subviews_.end(), subview);
    if (known == subviews_.end()) subviews_.emplace_back(subview);
    subview->installEventFilter(this);
    ControlRef view(QuoltControlFromWidget(this));
    Event added = ViewEvent(kEventControlAddedSubControl, view);
    added.SetParameter<eventParamControlSubview>(ControlRef(QuoltControlFromWidget(subview)));
    SendTo(view, added);
  }

  void Removed(QObject* child) {
    // A child being destroyed is no longer a widget to speak of; its
    // handlers go with it.
    auto known = std::find_if(subviews_.begin(), subviews_.end(),
                              [child](const QPointer<QWidget>& subview) { return subview.data() == child; });
    if (known == subviews_.end()) {
      subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(),
                                     [](const QPointer<QWidget>& subview) { return subview.isNull(); }),
                      subviews_.end());
      return;
    }
    QWidget* subview = known->data();
    subviews_.erase(known);
    subview->removeEventFilter(this);
    ControlRef view(QuoltControlFromWidget(this));
    Event removing = ViewEvent(kEventControlRemovingSubControl, view);
    removing.SetParameter<eventParamControlSubview>(ControlRef(QuoltControlFromWidget(subview)));
    SendTo(view, removing);
  }

  const char* classID_;
  view_class::ClassProcedure procedure_;
  void* instance_ = nullptr;
  UInt32 features_ = 0;
  bool live_ = false;
  std::vector<QPointer<QWidget>> subviews_;
};

CustomView* CustomViewOf(const ControlRef& view) { return dynamic_cast<CustomView*>(QuoltWidgetOfControl(view.Get())); }

}  // namespace

namespace view_class {

// Where a new view waits for its place: a view's record is made as it is
// constructed, and a widget without a parent would count as a window.
QWidget* Nursery() {
  static QWidget* nursery = new QWidget;
  return nursery;
}

QWidget* MakeView(const char* classID, ClassProcedure procedure) {
  auto view = std::make_unique<CustomView>(classID, procedure);
  view->setParent(Nursery());
  view->Construct();
  return view.release();
}

void Register(const char* classID, QWidget* (*maker)()) {
  OSStatus status = QuoltRegisterViewClass(classID, maker);
  // The registry answers paramErr for a taken ID.
  if (status == paramErr) status = hiObjectClassExistsErr;
  ThrowIfOSStatus(status);
}

void* Instance(const ControlRef& view, const char* classID) {
  CustomView* widget = CustomViewOf(view);
  if (widget == nullptr || std::string(widget->ClassID()) != classID) return nullptr;
  return widget->Instance();
}

void SetInstance(const EventRef& event, void* instance) {
  ThrowIfOSStatus(SetEventParameter(event.Get(), kEventParamHIObjectInstance, typeVoidPtr, sizeof instance, &instance));
}

void* GetInstance(const EventRef& event) {
  void* instance = nullptr;
  ThrowIfOSStatus(GetEventParameter(event.Get(), kEventParamHIObjectInstance, typeVoidPtr, nullptr, sizeof instance,
                                    nullptr, &instance));
  return instance;
}

}  // namespace view_class

UInt32 GetViewFeatures(const ControlRef& view) {
  CustomView* widget = CustomViewOf(view);
  return widget != nullptr ? widget->Features() : 0;
}

}  // namespace Utilities
