// How events reach the program's own views: their class procedures, the Qt
// events raised as control events on each view's own target, and the draw
// binding the group box keeps on each view inside it.
#include "ui/ViewBindings.h"

#include "core/CFObject.h"
#include "core/Errors.h"
#include "platform/HIToolbox/Nibs.h"
#include "tests/ui/ui_test_support.h"
#include "ui/DataTag.h"
#include "ui/EventHandlers.h"
#include "ui/ProgressDonutView.h"
#include "ui/RoundedGroupBoxView.h"

#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Utilities::ControlRef;
using Utilities::Event;
using Utilities::EventRef;
using Utilities::ProgressDonutView;
using Utilities::RoundedGroupBoxView;

// Registers the class for this test program; another test file of the
// program may have done so first.
void RegisterClass(void (*registration)()) {
  ErrorReportSuppressor quiet;
  try {
    registration();
  } catch (const OSError& error) {
    if (error.Number() != hiObjectClassExistsErr) throw;
  }
}

void RegisterOnce() {
  static const bool registered = [] {
    RegisterClass([] { Utilities::RegisterRoundedGroupBoxView(0x1040); });
    RegisterClass(Utilities::RegisterProgressDonutView);
    return true;
  }();
  (void)registered;
}

Utilities::ControlPropertyTag<EventHandlerRef> ClipBinding(QWidget* subview) {
  return Utilities::ControlPropertyTag<EventHandlerRef>(ControlRef(QuoltControlFromWidget(subview)),
                                                        Utilities::kApplicationPropertyCreator,
                                                        RoundedGroupBoxView::kSubviewClipTag);
}

class ViewBindingsTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterOnce();
    top_ = std::make_unique<QWidget>();
    top_->resize(300, 200);
    QuoltWindowFromWidget(top_.get());
  }
  void TearDown() override {
    top_.reset();
    FlushDeletions();
  }

  ControlRef MakeView(const char* classID, const QRect& geometry) {
    auto* placeholder = new QWidget(top_.get());
    placeholder->setGeometry(geometry);
    HIViewRef view = nullptr;
    EXPECT_EQ(
        QuoltReplaceViewWithNewView(QuoltControlFromWidget(placeholder), Whisper::MakeCFString(classID).Get(), &view),
        noErr);
    return ControlRef(view);
  }

  // Sends the group box's subview event for the subview, as the toolbox
  // does when a view is embedded in it or leaves it.
  static void SendSubviewEvent(const ControlRef& box, UInt32 kind, QWidget* subview) {
    Event event = Event::Create(kEventClassControl, kind);
    event.SetControl(box);
    event.SetParameter<Utilities::eventParamControlSubview>(ControlRef(QuoltControlFromWidget(subview)));
    box.SendEvent(event);
  }

  // A draw of the subview as the toolbox sends it; true when it left the
  // subview clipped.
  static bool DrawLeavesClip(QWidget* subview) {
    subview->clearMask();
    ControlRef control(QuoltControlFromWidget(subview));
    Event draw = Event::Create(kEventClassControl, kEventControlDraw);
    draw.SetControl(control);
    control.SendEvent(draw);
    return !subview->mask().isEmpty();
  }

  std::unique_ptr<QWidget> top_;
};

TEST_F(ViewBindingsTest, InitializeIsPassedOnSoTheBaseClassInitialisesTheView) {
  Event initialize = Event::Create(kEventClassHIObject, kEventHIObjectInitialize);
  EXPECT_EQ(Utilities::ViewClassProcedure<RoundedGroupBoxView>(nullptr, initialize.Get(), nullptr), eventNotHandledErr);
  EXPECT_EQ(Utilities::ViewClassProcedure<ProgressDonutView>(nullptr, initialize.Get(), nullptr), eventNotHandledErr);

  // The base class's initialisation then reached the views' own handlers:
  // the box says it embeds views and draws their background.
  ControlRef box = MakeView(RoundedGroupBoxView::kClassID, QRect(10, 10, 200, 40));
  ControlRef ring = MakeView(ProgressDonutView::kClassID, QRect(10, 60, 64, 64));
  EXPECT_EQ(Utilities::GetViewFeatures(box),
            Utilities::kControlSupportsEmbedding | Utilities::kControlHasSpecialBackground);
  EXPECT_EQ(Utilities::GetViewFeatures(ring), 0u);
  EXPECT_NE(Utilities::ViewInstance<RoundedGroupBoxView>(box), nullptr);
  EXPECT_NE(Utilities::ViewInstance<ProgressDonutView>(ring), nullptr);
  EXPECT_EQ(Utilities::ViewInstance<ProgressDonutView>(box), nullptr);
}

TEST_F(ViewBindingsTest, ASubviewAddedTwiceGetsOneDrawBindingAndANewOneAfterItLeft) {
  ControlRef box = MakeView(RoundedGroupBoxView::kClassID, QRect(10, 10, 200, 40));
  QWidget* boxWidget = QuoltWidgetOfControl(box.Get());
  auto* field = new QWidget(boxWidget);
  field->setGeometry(0, 0, 200, 40);
  ASSERT_TRUE(ClipBinding(field).Exists());
  EventHandlerRef first = ClipBinding(field).GetValue();
  EXPECT_TRUE(DrawLeavesClip(field));

  // Added again without leaving: the binding it has stays the only one.
  SendSubviewEvent(box, kEventControlAddedSubControl, field);
  EXPECT_EQ(ClipBinding(field).GetValue(), first);
  // So one removal leaves no binding that would clip it.
  SendSubviewEvent(box, kEventControlRemovingSubControl, field);
  EXPECT_FALSE(ClipBinding(field).Exists());
  EXPECT_FALSE(DrawLeavesClip(field));

  // Added again after it left: a binding of its own again.
  SendSubviewEvent(box, kEventControlAddedSubControl, field);
  ASSERT_TRUE(ClipBinding(field).Exists());
  EXPECT_NE(ClipBinding(field).GetValue(), first);
  EXPECT_TRUE(DrawLeavesClip(field));

  // The same through Qt: moved out of the box and back.
  field->setParent(top_.get());
  EXPECT_FALSE(ClipBinding(field).Exists());
  EXPECT_FALSE(DrawLeavesClip(field));
  field->setParent(boxWidget);
  EXPECT_TRUE(ClipBinding(field).Exists());
  EXPECT_TRUE(DrawLeavesClip(field));
}

// Each view's Qt events arrive as control events on its own target, the
// view itself their direct object.
TEST_F(ViewBindingsTest, QtEventsReachTheViewsOwnTargetAsControlEvents) {
  using namespace Utilities;
  ControlRef ring = MakeView(ProgressDonutView::kClassID, QRect(10, 10, 64, 64));
  QWidget* widget = QuoltWidgetOfControl(ring.Get());
  widget->hide();
  std::vector<std::string> seen;
  std::vector<ControlRef> subviews;
  auto note = [&](const std::string& what) {
    return [&, what](const ControlRef& control, EventRef event) {
      if (control != ring) return false;
      if (event.GetKind() == kEventControlDraw &&
          event.GetOptionalParameter<eventParamCGContextRef>().value_or(nullptr) == nullptr)
        return false;
      if (event.GetKind() == kEventControlAddedSubControl || event.GetKind() == kEventControlRemovingSubControl)
        subviews.push_back(event.GetParameter<eventParamControlSubview>());
      seen.push_back(what);
      return false;
    };
  };
  InstallTypedEventHandler<kEventClassControl, kEventControlVisibilityChanged>(ring, note("visibility"));
  InstallTypedEventHandler<kEventClassControl, kEventControlSetData>(ring, note("set data"));
  InstallTypedEventHandler<kEventClassControl, kEventControlValueFieldChanged>(ring, note("value"));
  InstallTypedEventHandler<kEventClassControl, kEventControlDraw>(ring, note("draw with a context"));
  InstallTypedEventHandler<kEventClassControl, kEventControlAddedSubControl>(ring, note("added"));
  InstallTypedEventHandler<kEventClassControl, kEventControlRemovingSubControl>(ring, note("removed"));

  QWidget* sub = nullptr;
  struct Step {
    const char* expected;
    std::function<void()> action;
  } steps[] = {
      {"visibility",
       [&] {
         top_->show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(top_.get()));
         seen.clear();
         widget->show();
       }},
      {"draw with a context", [&] { widget->update(); }},
      {"visibility", [&] { widget->hide(); }},
      {"set data",
       [&] {
         float alpha = 0.5f;
         ring.SetData(kControlEntireControl, kProgressDonutAlphaTag, sizeof alpha, &alpha);
       }},
      {"value",
       [&] {
         ring.SetMaximum(10);
         seen.clear();
         ring.SetValue(3);
       }},
      {"added", [&] { sub = new QWidget(widget); }},
      {"removed", [&] { sub->setParent(top_.get()); }},
  };
  for (const Step& step : steps) {
    seen.clear();
    step.action();
    // A paint comes when the event loop runs; the others at once.
    EXPECT_TRUE(RunLoopUntil([&] { return !seen.empty(); })) << step.expected;
    for (const std::string& what : seen) EXPECT_EQ(what, step.expected);
    if (std::string(step.expected) != "draw with a context") {
      EXPECT_EQ(seen.size(), 1u) << step.expected;
    }
  }
  ControlRef subview(QuoltControlFromWidget(sub));
  EXPECT_EQ(subviews, (std::vector<ControlRef>{subview, subview}));
}

}  // namespace
