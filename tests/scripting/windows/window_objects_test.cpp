// Windows as scripts name them ('cwin'): which windows every window and
// window N give, names matched exactly, the window list reordered by index,
// bounds, zoom and visibility set, and closing by script left unrecorded.
#include "tests/scripting/windows/window_scripts_support.h"

#include "app/QuitSequence.h"
#include "ui/Alert.h"

namespace {

using namespace window_scripts;

class WindowObjects : public WindowScripts {
 protected:
  const AppleEvent& GetProp(DescType code, AEDesc window) { return Get(Property(code, window)); }
  const AppleEvent& SetProp(DescType code, AEDesc window, AEDesc value) { return Set(Property(code, window), value); }
};

TEST_F(WindowObjects, EveryWindowIsAVisibleProgramWindowWhileIndicesCountEveryVisibleWindow) {
  // Front to back: alpha, beta, plain (no program window); hidden is hidden.
  WindowRef plain = TextWindow("plain", true);
  SetWindowKind(plain, 3);
  TextWindow("beta", true);
  WindowRef alpha = TextWindow("alpha", true);
  TextWindow("hidden", false);

  EXPECT_EQ(TextsOf(GetProp(FOUR_CHAR_CODE("pnam"), Every(cWindow))), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(TextOf(GetProp(FOUR_CHAR_CODE("pnam"), Indexed(cWindow, 3))), "plain");
  EXPECT_EQ(TextOf(GetProp(FOUR_CHAR_CODE("pnam"), Indexed(cWindow, -1))), "plain");
  EXPECT_EQ(ErrorOf(GetProp(FOUR_CHAR_CODE("pnam"), Indexed(cWindow, 4))), errAENoSuchObject);
  // By title: exactly, and hidden windows too, which no index reaches.
  EXPECT_EQ(ErrorOf(GetProp(FOUR_CHAR_CODE("pnam"), Named(cWindow, "ALPHA"))), errAENoSuchObject);
  EXPECT_EQ(ErrorOf(GetProp(FOUR_CHAR_CODE("pnam"), Named(cWindow, "plain"))), errAENoSuchObject);
  EXPECT_FALSE(BoolOf(GetProp(FOUR_CHAR_CODE("pvis"), Named(cWindow, "hidden"))));
  EXPECT_EQ(NumberOf(GetProp(FOUR_CHAR_CODE("pidx"), Named(cWindow, "hidden"))), 0);
  // Its size, and a type it cannot be given as.
  EXPECT_EQ(
      NumberOf(Send(Event(kCore, FOUR_CHAR_CODE("dsiz"), Property(FOUR_CHAR_CODE("pnam"), Named(cWindow, "beta"))))),
      4);
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("getd"), Property(FOUR_CHAR_CODE("pnam"), Named(cWindow, "beta")),
                               {{FOUR_CHAR_CODE("rtyp"), Code(typeType, typeSInt32)}}))),
            errAECantSupplyType);
  // A window by itself is its specifier by name.
  const AppleEvent& itself = Get(Named(cWindow, "beta"));
  EXPECT_EQ(ResultType(itself), typeObjectSpecifier);

  // A sheet on alpha is counted by indices but never given by one.
  auto sheet = Utilities::CreateStandardSheet(kAlertCautionAlert, "Sure?", std::nullopt,
                                              Utilities::AlertParams("OK", std::nullopt, std::nullopt, {}, 1, 0));
  sheet.Show(Utilities::WindowRef(alpha));
  ASSERT_TRUE(RunLoopUntil([&] { return IsWindowVisible(sheet.Get()); }));
  EXPECT_EQ(NumberOf(GetProp(FOUR_CHAR_CODE("pidx"), Named(cWindow, "beta"))), 3);
  for (SInt32 index = 1; index <= 3; ++index) {
    SCOPED_TRACE(index);
    EXPECT_NE(TextOf(GetProp(FOUR_CHAR_CODE("pnam"), Indexed(cWindow, index))), "Sure?");
  }
  EXPECT_EQ(TextsOf(GetProp(FOUR_CHAR_CODE("pnam"), Every(cWindow))), (std::vector<std::string>{"alpha", "beta"}));
  sheet.Hide();
  // Read-only properties, and others, refuse a change.
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pnam"), Named(cWindow, "beta"), Text("gamma"))), errAENotModifiable);
  EXPECT_EQ(ErrorOf(Set(Named(cWindow, "beta"), Text("gamma"))), errAENotModifiable);
  EXPECT_EQ(ErrorOf(GetProp(FOUR_CHAR_CODE("xxxx"), Named(cWindow, "beta"))), errAENoSuchObject);
  EXPECT_EQ(NumberOf(Send(Event(kCore, FOUR_CHAR_CODE("cnte"), Named(cWindow, "beta"),
                                {{FOUR_CHAR_CODE("kocl"), Code(typeType, cQHA)}}))),
            0);
  EXPECT_EQ(TitleOf(alpha), "alpha");
  // The application's selection is the front window's, when that is a
  // program window.
  SelectWindow(plain);
  ASSERT_TRUE(RunLoopUntil([&] { return FrontWindow() == plain; }));
  EXPECT_EQ(ErrorOf(Get(Property(FOUR_CHAR_CODE("sele"), App()))), errAENoSuchObject);
  SelectWindow(alpha);
  ASSERT_TRUE(RunLoopUntil([&] { return FrontWindow() == alpha; }));
  EXPECT_NE(ErrorOf(Get(Property(FOUR_CHAR_CODE("sele"), App()))), errAENoSuchObject);
}

TEST_F(WindowObjects, IndexOneSelectsAndAPositionPastTheCountSendsToTheBack) {
  TextWindow("gamma", true);
  TextWindow("beta", true);
  TextWindow("alpha", true);
  auto order = [&] { return TextsOf(GetProp(FOUR_CHAR_CODE("pnam"), Every(cWindow))); };
  ASSERT_EQ(order(), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  struct Case {
    const char* window;
    SInt16 index;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"gamma", 1, {"gamma", "alpha", "beta"}}, {"gamma", 1, {"gamma", "alpha", "beta"}},  // the front one stays
      {"gamma", 2, {"alpha", "gamma", "beta"}}, {"alpha", 99, {"gamma", "beta", "alpha"}},
      {"alpha", 2, {"gamma", "alpha", "beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " to " + std::to_string(c.index));
    EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pidx"), Named(cWindow, c.window), Long(c.index))), 0);
    EXPECT_EQ(order(), c.order);
  }
  EXPECT_EQ(TextOf(GetProp(FOUR_CHAR_CODE("pnam"), Indexed(cWindow, 1))), "gamma");
}

TEST_F(WindowObjects, BoundsAndZoomChangeOnlyWindowsThatAllowThem) {
  WindowRef fixed = TextWindow("fixed", true);
  ChangeWindowAttributes(fixed, 0, kWindowResizableAttribute | kWindowFullZoomAttribute);
  WindowRef sized = TextWindow("sized", true);
  ChangeWindowAttributes(sized, kWindowResizableAttribute | kWindowFullZoomAttribute, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return ContentOf(sized).right > ContentOf(sized).left; }));

  // A window that cannot be resized is not moved either.
  const Rect fixed_before = ContentOf(fixed);
  EXPECT_FALSE(BoolOf(GetProp(FOUR_CHAR_CODE("prsz"), Named(cWindow, "fixed"))));
  Rect elsewhere{SInt16(fixed_before.top + 30), SInt16(fixed_before.left + 30), SInt16(fixed_before.bottom + 30),
                 SInt16(fixed_before.right + 30)};
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pbnd"), Named(cWindow, "fixed"), RectDesc(elsewhere))), errAENotModifiable);
  RunLoopUntil([] { return false; }, 50);
  EXPECT_EQ(ContentOf(fixed).top, fixed_before.top);
  EXPECT_EQ(ContentOf(fixed).left, fixed_before.left);
  // No zoom box: no zoom state to read or set.
  EXPECT_EQ(ErrorOf(GetProp(FOUR_CHAR_CODE("pzum"), Named(cWindow, "fixed"))), errAENoSuchObject);
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pzum"), Named(cWindow, "fixed"), Bool(true))), errAENotModifiable);

  // A new position alone moves without resizing; a new size resizes.
  const Rect before = ContentOf(sized);
  const int width = before.right - before.left, height = before.bottom - before.top;
  Rect moved{SInt16(before.top + 20), SInt16(before.left + 25), SInt16(before.top + 20 + height),
             SInt16(before.left + 25 + width)};
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pbnd"), Named(cWindow, "sized"), RectDesc(moved))), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return ContentOf(sized).top == moved.top && ContentOf(sized).left == moved.left; }))
      << ContentOf(sized).top << "," << ContentOf(sized).left;
  EXPECT_EQ(ContentOf(sized).right - ContentOf(sized).left, width);
  EXPECT_EQ(ContentOf(sized).bottom - ContentOf(sized).top, height);
  Rect smaller{moved.top, moved.left, SInt16(moved.top + 250), SInt16(moved.left + 300)};
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pbnd"), Named(cWindow, "sized"), RectDesc(smaller))), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return ContentOf(sized).right - ContentOf(sized).left == 300; }));
  EXPECT_EQ(ContentOf(sized).bottom - ContentOf(sized).top, 250);
  const AppleEvent& bounds = GetProp(FOUR_CHAR_CODE("pbnd"), Named(cWindow, "sized"));
  EXPECT_EQ(ResultType(bounds), kRectType);

  // Zooming in and out through the window's own zoom.
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pzum"), Named(cWindow, "sized"), Bool(true))), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return BoolOf(GetProp(FOUR_CHAR_CODE("pzum"), Named(cWindow, "sized"))); }));
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pzum"), Named(cWindow, "sized"), Bool(false))), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return !BoolOf(GetProp(FOUR_CHAR_CODE("pzum"), Named(cWindow, "sized"))); }));
  EXPECT_EQ(ContentOf(sized).right - ContentOf(sized).left, 300);
}

TEST_F(WindowObjects, OnlyTheTranscriptAmongTextWindowsShowsAndHides) {
  WindowRef transcript = transcript_window().Get();
  const std::string title = TitleOf(transcript);
  WindowRef other = TextWindow("other", true);
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pvis"), Named(cWindow, title), Bool(true))), 0);
  EXPECT_TRUE(IsWindowVisible(transcript));
  EXPECT_TRUE(BoolOf(GetProp(FOUR_CHAR_CODE("pvis"), Named(cWindow, title))));
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pvis"), Named(cWindow, title), Bool(false))), 0);
  EXPECT_FALSE(IsWindowVisible(transcript));
  EXPECT_EQ(ErrorOf(SetProp(FOUR_CHAR_CODE("pvis"), Named(cWindow, "other"), Bool(false))), errAENotModifiable);
  EXPECT_TRUE(IsWindowVisible(other));
}

TEST_F(WindowObjects, ClosingByScriptRecordsNothingWhileTheUsersCloseIsRecorded) {
  std::vector<std::string> heard;
  const RecordingHooks saved = recording_hooks();
  recording_hooks().sender_port = [](const AppleEvent*) { return std::string("recorder"); };
  recording_hooks().send_recorded = [&](const std::string&, const AppleEvent& event) {
    OSType id = 0;
    DescType type = 0;
    Size size = 0;
    AEGetAttributePtr(&event, keyEventIDAttr, typeType, &type, &id, 4, &size);
    heard.push_back({char(id >> 24), char(id >> 16), char(id >> 8), char(id)});
    return true;
  };
  ASSERT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("rec1"), App()))), 0);

  TextWindowRef transcript = transcript_window();
  const std::string title = transcript.GetTitle();
  // The user's close of the transcript is recorded ...
  transcript.Show();
  request_window_close(transcript, kSaveOptionAsk, true, nullptr, nullptr);
  ASSERT_TRUE(RunLoopUntil([&] { return !transcript.IsVisible(); }));
  ASSERT_TRUE(RunLoopUntil([&] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<std::string>{"clos"});
  heard.clear();
  // ... a script's is not, with or without a save option.
  transcript.Show();
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clos"), Named(cWindow, title)))), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return !transcript.IsVisible(); }));
  transcript.Show();
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clos"), Named(cWindow, title),
                               {{FOUR_CHAR_CODE("savo"), Code(typeEnumerated, kSaveOptionNo)}}))),
            0);
  EXPECT_TRUE(RunLoopUntil([&] { return !transcript.IsVisible(); }));
  // Delete closes a text window for good.
  WindowRef other = TextWindow("other", true);
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("delo"), Named(cWindow, "other")))), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return !IsValidWindowPtr(other) || !IsWindowVisible(other); }));
  FlushEvents();
  EXPECT_EQ(ErrorOf(Send(Event(kCore, FOUR_CHAR_CODE("clos"), Named(cWindow, "other")))), errAENoSuchObject);
  EXPECT_EQ(ErrorOf(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("rec0"), App()))), 0);
  EXPECT_TRUE(heard.empty()) << heard.front();
  recording_hooks() = saved;
}

}  // namespace
