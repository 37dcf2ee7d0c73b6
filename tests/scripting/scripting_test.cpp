// The scripting foundation in one process: descriptor readers and makers,
// positions and generic accessors, resolution of nested specifiers through a
// test class, the dispatch of object events, events put aside while
// starting, answers of scripted commands, and recording of events sent to
// self.
#include "files/FileUtilities.h"
#include "platform/AppleEvents/AEDispatch.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/SelfEvents.h"
#include "scripting/SuspendedEvents.h"
#include "scripting/Tokens.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The test class routes as shortcuts do.
constexpr DescType kTestClass = FOUR_CHAR_CODE("cBmk");
constexpr DescType kBool = FOUR_CHAR_CODE("bool");

AEDesc Long(SInt32 v) {
  AEDesc d;
  AECreateDesc(typeSInt32, &v, sizeof v, &d);
  return d;
}
AEDesc Code(DescType type, OSType v) {
  AEDesc d;
  AECreateDesc(type, &v, sizeof v, &d);
  return d;
}
AEDesc Text(const std::string& s, DescType type = typeChar) {
  AEDesc d;
  AECreateDesc(type, s.data(), Size(s.size()), &d);
  return d;
}
AEDesc ListOf(std::vector<AEDesc> items) {
  AEDesc list;
  AECreateList(nullptr, 0, false, &list);
  for (AEDesc& item : items) {
    AEPutDesc(&list, 0, &item);
    AEDisposeDesc(&item);
  }
  return list;
}

OSType SpecifierCode(const AEDesc& specifier, AEKeyword keyword) {
  OSType code = 0;
  DescType type = 0;
  Size size = 0;
  AEGetParamPtr(&specifier, keyword, typeWildCard, &type, &code, sizeof code, &size);
  return size == Size(sizeof code) ? code : 0;
}

TEST(Descriptors, AFileObjectSpecifierNamesTheFileByAnAliasThatResolvesToIt) {
  testpeers::TempFolder folder("alias");
  const std::string path = folder / "caf\xC3\xA9 notes.txt";
  std::ofstream(path) << "notes";
  FSRef ref;
  FSSpec spec;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
  ASSERT_EQ(FSGetCatalogInfo(&ref, 0, nullptr, nullptr, &spec, nullptr), noErr);

  AEDesc application;
  AEInitializeDesc(&application);
  AEDesc specifier;
  ASSERT_EQ(make_file_object_specifier(&spec, &application, &specifier), noErr);
  EXPECT_EQ(specifier.descriptorType, typeObjectSpecifier);
  EXPECT_EQ(SpecifierCode(specifier, keyAEDesiredClass), typeAlias);
  EXPECT_EQ(SpecifierCode(specifier, keyAEKeyForm), formAbsolutePosition);
  AEDesc container;
  ASSERT_EQ(AEGetParamDesc(&specifier, keyAEContainer, typeWildCard, &container), noErr);
  EXPECT_EQ(container.descriptorType, typeNull);
  AEDesc key;
  ASSERT_EQ(AEGetParamDesc(&specifier, keyAEKeyData, typeWildCard, &key), noErr);
  EXPECT_EQ(key.descriptorType, typeAlias);
  FSSpec resolved;
  ASSERT_EQ(GetFSSpecFromDesc(&key, &resolved), noErr);
  FSRef resolved_ref;
  UInt8 resolved_path[4096] = {};
  ASSERT_EQ(FSpMakeFSRef(&resolved, &resolved_ref), noErr);
  ASSERT_EQ(FSRefMakePath(&resolved_ref, resolved_path, sizeof resolved_path), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(resolved_path)), path);
  AEDisposeDesc(&key);
  AEDisposeDesc(&container);
  AEDisposeDesc(&specifier);

  // A file URL names the same file, its escapes undone.
  AEDesc url = Text("file://" + folder.Path() + "/caf%C3%A9%20notes.txt", typeFileURL);
  FSSpec from_url;
  ASSERT_EQ(GetFSSpecFromDesc(&url, &from_url), noErr);
  EXPECT_EQ(from_url.parID, spec.parID);
  EXPECT_EQ(std::memcmp(from_url.name, spec.name, spec.name[0] + 1), 0);
  AEDisposeDesc(&url);

  // A file that is gone has no alias: the failure, and no descriptor.
  std::remove(path.c_str());
  AEDesc none;
  EXPECT_NE(make_alias_descriptor(&spec, &none), noErr);
  EXPECT_EQ(none.dataHandle, nullptr);
  EXPECT_NE(make_file_object_specifier(&spec, &application, &none), noErr);
  EXPECT_EQ(none.dataHandle, nullptr);
}

TEST(Descriptors, ReadersTakeWhatTheyAcceptAndRefuseTheRest) {
  // Rects from a bounds list; a list of three numbers is refused.
  {
    AEDesc bounds = ListOf({Long(10), Long(20), Long(110), Long(220)});
    Rect r{};
    ASSERT_EQ(GetRectFromDesc(&bounds, &r), noErr);
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}), (std::vector<int>{20, 10, 220, 110}));
    AEDisposeDesc(&bounds);
    AEDesc three = ListOf({Long(1), Long(2), Long(3)});
    EXPECT_EQ(GetRectFromDesc(&three, &r), errAEWrongDataType);
    AEDisposeDesc(&three);
  }
  // A date past 32 bits reads as -1 when read as a long; 70000 as a short
  // keeps its low 16 bits.
  {
    SInt64 big = SInt64(1) << 33;
    AEDesc date;
    AECreateDesc(typeLongDateTime, &big, sizeof big, &date);
    SInt32 value = 0;
    EXPECT_EQ(GetLongFromDesc(&date, &value), noErr);
    EXPECT_EQ(value, -1);
    AEDisposeDesc(&date);
    AEDesc n = Long(70000);
    SInt16 low = 0;
    EXPECT_EQ(GetShortFromDesc(&n, &low), noErr);
    EXPECT_EQ(low, 4464);
    AEDisposeDesc(&n);
  }
  // International text: a Roman one is its text alone, any other script is
  // refused.
  {
    std::string roman("\0\0\0\0name", 8), other("\0\1\0\0name", 8);
    AEDesc a = Text(roman, typeIntlText), b = Text(other, typeIntlText);
    std::string text;
    EXPECT_EQ(GetTextFromDesc(&a, &text), noErr);
    EXPECT_EQ(text, "name");
    EXPECT_EQ(GetTextFromDesc(&b, &text), errAEEventFailed);
    AEDisposeDesc(&a);
    AEDisposeDesc(&b);
  }
  // Names: CR, LF and CR LF separate, empty lines go; a text over 255 bytes
  // is refused, never cut into another name.
  {
    AEDesc names = Text("one\r\rtwo\nthree\r\nfour");
    std::vector<std::string> list;
    EXPECT_EQ(GetNameListFromDesc(&names, &list), noErr);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "two", "three", "four"}));
    AEDisposeDesc(&names);
    AEDesc longer = Text(std::string(256, 'a'));
    char buffer[256];
    EXPECT_EQ(GetCStringFromDesc(&longer, buffer), errAEWrongDataType);
    list.clear();
    EXPECT_EQ(GetNameListFromDesc(&longer, &list), errAEWrongDataType);
    EXPECT_TRUE(list.empty());
    AEDisposeDesc(&longer);
    AEDesc exact = Text(std::string(255, 'b'));
    EXPECT_EQ(GetCStringFromDesc(&exact, buffer), noErr);
    EXPECT_EQ(std::strlen(buffer), 255u);
    AEDisposeDesc(&exact);
  }
  // Booleans and codes coerce; a number is no code.
  {
    AEDesc t = Code(typeTrue, 0);
    AEDesc one = Long(1);
    Boolean b = false;
    EXPECT_EQ(GetBooleanFromDesc(&one, &b), noErr);
    EXPECT_TRUE(b);
    AEDesc number = Long(5);
    OSType code = 0;
    EXPECT_EQ(GetOSTypeFromDesc(&number, &code), errAECantSupplyType);
    AEDisposeDesc(&t);
    AEDisposeDesc(&one);
    AEDisposeDesc(&number);
  }
}

TEST(Descriptors, TextLeavesAsUTF8OnlyWhenItIsNotASCII) {
  for (auto [text, type] : {std::pair<std::string, DescType>{"plain.txt", typeChar},
                            std::pair<std::string, DescType>{"caf\xC3\xA9.txt", typeUTF8Text},
                            // Not UTF-8: Mac Roman bytes stay as they are.
                            std::pair<std::string, DescType>{"caf\x8E.txt", typeChar}}) {
    SCOPED_TRACE(text);
    AEDesc desc;
    ASSERT_EQ(MakeCStringDesc(text.c_str(), typeChar, &desc), noErr);
    EXPECT_EQ(desc.descriptorType, type);
    std::string back;
    EXPECT_EQ(GetUTF8StringFromDesc(&desc, &back), noErr);
    EXPECT_EQ(back, type == typeChar && text.back() == 't' && text.find('\x8E') != std::string::npos
                        ? std::string("caf\xC3\xA9.txt")
                        : text);
    AEDisposeDesc(&desc);
  }
}

TEST(Positions, OrdinalsAndNumbersNameAnElementOrNothing) {
  struct Case {
    AEDesc key;
    long count;
    OSErr status;
    long index;
    bool all;
  } cases[] = {
      {Long(-1), 5, noErr, 5, false},
      {Long(-5), 5, noErr, 1, false},
      {Long(6), 5, errAENoSuchObject, 0, false},
      {Code(typeAbsoluteOrdinal, kAEMiddle), 5, noErr, 3, false},
      {Code(typeAbsoluteOrdinal, kAEMiddle), 4, noErr, 2, false},
      {Code(typeAbsoluteOrdinal, kAELast), 4, noErr, 4, false},
      {Code(typeAbsoluteOrdinal, kAEAll), 0, noErr, 1, true},
      {Long(0), 5, errAENoSuchObject, 0, false},
      {Long(-6), 5, errAENoSuchObject, 0, false},
      {Code(typeAbsoluteOrdinal, kAEMiddle), 0, errAENoSuchObject, 0, false},
      {Code(typeAbsoluteOrdinal, kAEAny), 0, errAENoSuchObject, 0, false},
      {Code(typeAbsoluteOrdinal, FOUR_CHAR_CODE("next")), 5, errAEBadKeyForm, 0, false},
      {Text("x"), 5, errAEBadKeyForm, 0, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " status " << c.status << " index " << c.index);
    long index = 0;
    Boolean all = false;
    EXPECT_EQ(ResolveAbsolutePosition(&c.key, c.count, &index, &all), c.status);
    if (c.status == noErr) {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(bool(all), c.all);
    }
    AEDisposeDesc(&c.key);
  }
}

// A test class of five numbered objects, elements of the application and of
// each other ("item 2 of item 3"), each with a name property.
int g_accessor_calls = 0;
std::vector<std::string> g_resolved;

OSErr TestAccessor(DescType, const AEDesc* container, DescType container_class, DescType form, const AEDesc* key,
                   AEDesc* value, SRefCon) {
  ++g_accessor_calls;
  if (form != formAbsolutePosition) return errAEBadKeyForm;
  long index = 0;
  Boolean all = false;
  OSErr status = ResolveAbsolutePosition(key, 5, &index, &all);
  if (status != noErr) return status;
  TokenRecord record;
  if (container_class == kTestClass) GetTokenRecord(container, &record);
  int parent = container_class == kTestClass ? record.index : 0;
  record = TokenRecord{};
  record.object_class = kTestClass;
  record.index = SInt16(parent * 10 + index);
  g_resolved.push_back(std::to_string(record.index));
  if (!all) return MakeToken(record, value);
  AECreateList(nullptr, 0, false, value);
  for (int i = 1; i <= 5; ++i) {
    record.index = SInt16(parent * 10 + i);
    AppendTokenToList(record, value);
  }
  return noErr;
}

AEDesc Item(AEDesc key, AEDesc container) {
  AEDesc spec;
  CreateObjSpecifier(kTestClass, &container, formAbsolutePosition, &key, true, &spec);
  return spec;
}
AEDesc Property(OSType code, AEDesc container) {
  AEDesc key = Code(typeType, code);
  AEDesc spec;
  CreateObjSpecifier(cProperty, &container, formPropertyID, &key, true, &spec);
  return spec;
}
AEDesc App() {
  AEDesc none;
  AEInitializeDesc(&none);
  return none;
}

AppleEvent Event(AEEventClass c, AEEventID id, const AEDesc* direct) {
  AppleEvent event;
  AECreateAppleEvent(c, id, nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
  if (direct != nullptr) AEPutParamDesc(&event, keyDirectObject, direct);
  return event;
}
AppleEvent Reply() {
  AppleEvent reply;
  AECreateList(nullptr, 0, true, &reply);
  reply.descriptorType = typeAppleEvent;
  return reply;
}

SInt16 ErrorNumber(const AppleEvent& reply) {
  SInt16 n = 0;
  DescType type = 0;
  Size size = 0;
  AEGetParamPtr(&reply, keyErrorNumber, typeSInt16, &type, &n, sizeof n, &size);
  return n;
}

struct Handled {
  AEEventClass event_class;
  AEEventID event_id;
  DescType handler;
  TokenRecord record;
  std::vector<SInt32> indexes;  // of every token given
};

class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    ApplicationEventHandlers none;
    InstallAppleEventHandlers(none);
    AEInstallObjectAccessor(kTestClass, typeNull, TestAccessor, nullptr, false);
    AEInstallObjectAccessor(kTestClass, kTestClass, TestAccessor, nullptr, false);
    for (DescType c : {DescType(cApplication), DescType(cQWA), kTestClass})
      class_handlers()[c] = [this, c](const AppleEvent*, AppleEvent* reply, AEEventClass ec, AEEventID id,
                                      const AEDesc* token, SInt32) {
        Handled h{ec, id, c, {}, {}};
        GetFirstTokenRecord(token, &h.record);
        long count = 1;
        if (token->descriptorType == typeAEList) AECountItems(token, &count);
        for (long i = 1; i <= count; ++i) {
          AEDesc one;
          InitNullDesc(&one);
          TokenRecord each;
          if (token->descriptorType == typeAEList) AEGetNthDesc(token, i, typeWildCard, nullptr, &one);
          GetTokenRecord(token->descriptorType == typeAEList ? &one : token, &each);
          h.indexes.push_back(each.index);
          AEDisposeDesc(&one);
        }
        handled_.push_back(h);
        // The application knows no event of the program's suite.
        if (c == cApplication && ec == cScriptingSuite) return OSErr(errAENoSuchObject);
        if (id == FOUR_CHAR_CODE("getd")) {
          SInt32 v = h.record.index;
          return AEPutParamPtr(reply, keyDirectObject, typeSInt32, &v, sizeof v);
        }
        return OSErr(noErr);
      };
    g_resolved.clear();
    saved_sink_ = AESetReplySink([this](const AppleEvent&, const AppleEvent& reply) {
      AppleEvent copy;
      AEDuplicateDesc(&reply, &copy);
      answers_.push_back(copy);
    });
  }
  void TearDown() override {
    AESetReplySink(saved_sink_);
    class_handlers().clear();
    front_transfer_window_token() = nullptr;
    for (AppleEvent& a : answers_) AEDisposeDesc(&a);
    scripting_starting_up = false;
  }
  // Dispatches like the port does: the reply goes to the sink unless the
  // event is suspended.
  OSErr Send(AppleEvent event, bool wants_reply = true) {
    AppleEvent* held_event = new AppleEvent(event);
    AppleEvent* reply = new AppleEvent(wants_reply ? Reply() : AppleEvent{typeNull, nullptr});
    OSErr status = QuoltAEDispatchAppleEvent(held_event, reply, kAECanInteract, nullptr);
    delete held_event;
    delete reply;
    return status;
  }
  void ClearAnswers() {
    for (AppleEvent& a : answers_) AEDisposeDesc(&a);
    answers_.clear();
  }
  std::vector<Handled> handled_;
  std::vector<AppleEvent> answers_;
  AEReplySink saved_sink_;
};

TEST_F(Dispatch, NestedSpecifiersResolveOutsideInAndReachTheirClass) {
  AEDesc spec = Item(Long(2), Item(Long(-1), App()));  // item 2 of last item
  AppleEvent get = Event(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("getd"), &spec);
  EXPECT_EQ(Send(get), noErr);
  EXPECT_EQ(g_resolved, (std::vector<std::string>{"5", "52"}));
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].record.index, 52);
  ASSERT_EQ(answers_.size(), 1u);
  AEDesc value;
  ASSERT_EQ(AEGetParamDesc(&answers_[0], keyDirectObject, typeSInt32, &value), noErr);
  SInt32 v = 0;
  AEGetDescData(&value, &v, 4);
  EXPECT_EQ(v, 52);
  AEDisposeDesc(&value);
  AEDisposeDesc(&spec);
  // GetObjectValue asks the class for the value the same way.
  AEDesc item = Item(Long(3), App());
  AEDesc got;
  EXPECT_EQ(GetObjectValue(&item, &got), noErr);
  SInt32 three = 0;
  AEGetDescData(&got, &three, 4);
  EXPECT_EQ(three, 3);
  AEDisposeDesc(&got);
  AEDisposeDesc(&item);
}

// {item 2, item 4, every item of item 1} as the direct object: one event for
// the tokens of all of them; an item that names nothing fails the event.
TEST_F(Dispatch, AListOfSeparateSpecifiersReachesTheClassAsTheirTokens) {
  AEDesc list = ListOf(
      {Item(Long(2), App()), Item(Long(4), App()), Item(Code(typeAbsoluteOrdinal, kAEAll), Item(Long(1), App()))});
  EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("delo"), &list)), noErr);
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].handler, kTestClass);
  EXPECT_EQ(handled_[0].indexes, (std::vector<SInt32>{2, 4, 11, 12, 13, 14, 15}));
  AEDisposeDesc(&list);

  AEDesc missing = ListOf({Item(Long(2), App()), Item(Long(9), App())});
  ClearAnswers();
  EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("delo"), &missing)), errAENoSuchObject);
  EXPECT_EQ(handled_.size(), 1u);
  AEDisposeDesc(&missing);
}

TEST_F(Dispatch, ExistsIsFalseForAMissingObjectAndPositionsOutsideAnswerNoSuchObject) {
  struct Case {
    AEDesc key;
    bool exists;
  } cases[] = {{Long(3), true}, {Long(6), false}, {Long(0), false}, {Long(-6), false}};
  for (Case& c : cases) {
    AEDesc spec = Item(c.key, App());
    AppleEvent exists = Event(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("doex"), &spec);
    AppleEvent get = Event(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("getd"), &spec);
    ClearAnswers();
    EXPECT_EQ(Send(exists), noErr);
    EXPECT_EQ(Send(get), c.exists ? OSErr(noErr) : OSErr(errAENoSuchObject));
    ASSERT_EQ(answers_.size(), 2u);
    Boolean b = !c.exists;
    AEDesc value;
    ASSERT_EQ(AEGetParamDesc(&answers_[0], keyDirectObject, kBool, &value), noErr);
    AEGetDescData(&value, &b, 1);
    EXPECT_EQ(bool(b), c.exists);
    EXPECT_EQ(ErrorNumber(answers_[1]), c.exists ? 0 : int(errAENoSuchObject));
    AEDisposeDesc(&value);
    AEDisposeDesc(&spec);
  }
}

TEST_F(Dispatch, PropertiesOfEveryElementAndLiteralLists) {
  // name of every item: one property token per item.
  AEDesc every = Property(FOUR_CHAR_CODE("pnam"), Item(Code(typeAbsoluteOrdinal, kAEAll), App()));
  AEDesc token;
  ASSERT_EQ(AEResolve(&every, 0, &token), noErr);
  long count = 0;
  ASSERT_EQ(AECountItems(&token, &count), noErr);
  EXPECT_EQ(count, 5);
  TokenRecord record;
  AEDesc fourth;
  AEGetNthDesc(&token, 4, typeWildCard, nullptr, &fourth);
  GetTokenRecord(&fourth, &record);
  EXPECT_TRUE(record.is_property);
  EXPECT_EQ(record.property_code, FOUR_CHAR_CODE("pnam"));
  EXPECT_EQ(record.index, 4);
  AEDisposeDesc(&fourth);
  AEDisposeDesc(&token);
  AEDisposeDesc(&every);
  // No property of a property.
  AEDesc twice = Property(FOUR_CHAR_CODE("pnam"), Property(FOUR_CHAR_CODE("pnam"), Item(Long(1), App())));
  EXPECT_EQ(AEResolve(&twice, 0, &token), errAENoSuchObject);
  AEDisposeDesc(&twice);
  // Elements of a literal list: by number, never by name.
  AEDesc list = ListOf({Text("a"), Text("b")});
  AEDesc second;
  EXPECT_EQ(ListElementAccessor(cObject, &list, typeAEList, formAbsolutePosition, &(token = Long(2)), &second, nullptr),
            noErr);
  AEDisposeDesc(&token);
  std::string text(size_t(AEGetDescDataSize(&second)), '\0');
  AEGetDescData(&second, text.data(), Size(text.size()));
  EXPECT_EQ(text, "b");
  AEDisposeDesc(&second);
  AEDesc name = Text("a");
  EXPECT_EQ(ListElementAccessor(cObject, &list, typeAEList, formName, &name, &second, nullptr), errAENoSuchObject);
  EXPECT_EQ(ListElementAccessor(cObject, &list, typeAEList, formAbsolutePosition, &name, &second, nullptr),
            errAENoSuchObject);
  AEDisposeDesc(&name);
  AEDisposeDesc(&list);
}

TEST_F(Dispatch, RequestedTypesAreMetOrRefused) {
  AEDesc value = Long(7);
  AEDesc any = ListOf({Code(typeType, typeWildCard)});
  AEDesc result;
  EXPECT_EQ(CoerceToRequestedType(&value, &any, &result), noErr);
  EXPECT_EQ(result.descriptorType, typeSInt32);
  AEDisposeDesc(&result);
  AEDesc rect = Code(typeType, FOUR_CHAR_CODE("qdrt"));
  EXPECT_EQ(CoerceToRequestedType(&value, &rect, &result), errAECantSupplyType);
  EXPECT_TRUE(IsNullDesc(&result));
  for (AEDesc* d : {&value, &any, &rect}) AEDisposeDesc(d);
}

TEST_F(Dispatch, AnEventTheApplicationDoesNotKnowGoesToTheFrontTransferWindow) {
  AppleEvent refresh = Event(cScriptingSuite, FOUR_CHAR_CODE("Rfsh"), nullptr);
  AppleEvent copy;
  AEDuplicateDesc(&refresh, &copy);
  EXPECT_EQ(Send(refresh), errAENoSuchObject);
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].handler, DescType(cApplication));
  front_transfer_window_token() = [](TokenRecord* record) {
    record->window = reinterpret_cast<WindowRef>(0x1234);
    return true;
  };
  EXPECT_EQ(Send(copy), noErr);
  ASSERT_EQ(handled_.size(), 3u);
  EXPECT_EQ(handled_[2].handler, DescType(cQWA));
  EXPECT_EQ(handled_[2].record.object_class, DescType(cQWA));
  EXPECT_EQ(handled_[2].record.window_kind, 9);
}

TEST_F(Dispatch, AnEmptyListOfObjectsAnswersWithoutAnyClass) {
  // every item of an empty list: get answers the empty list, size 0, count
  // nothing.
  AEDesc empty = ListOf({});
  AEDesc all = Code(typeAbsoluteOrdinal, kAEAll);
  AEDesc spec;
  CreateObjSpecifier(cObject, &empty, formAbsolutePosition, &all, true, &spec);
  for (AEEventID id : {FOUR_CHAR_CODE("getd"), FOUR_CHAR_CODE("dsiz"), FOUR_CHAR_CODE("cnte")}) {
    ClearAnswers();
    EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("core"), id, &spec)), noErr);
    ASSERT_EQ(answers_.size(), 1u);
    AEDesc value;
    OSErr found = AEGetParamDesc(&answers_[0], keyDirectObject, typeWildCard, &value);
    if (id == FOUR_CHAR_CODE("cnte")) {
      EXPECT_EQ(found, errAEDescNotFound);
    } else {
      ASSERT_EQ(found, noErr);
      EXPECT_EQ(value.descriptorType, id == FOUR_CHAR_CODE("getd") ? DescType(typeAEList) : DescType(typeSInt32));
    }
    AEDisposeDesc(&value);
  }
  EXPECT_TRUE(handled_.empty());
  AEDisposeDesc(&spec);
}

// The put-aside events of start-up are replayed in order, answered once
// each; a command without a reply runs and answers nothing.
TEST_F(Dispatch, EventsOfStartUpRunInOrderAfterIt) {
  scripting_starting_up = true;
  for (SInt32 i = 1; i <= 3; ++i) {
    AEDesc spec = Item(Long(i), App());
    EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("getd"), &spec), i != 2), OSErr(noErr));
    AEDisposeDesc(&spec);
  }
  EXPECT_EQ(SuspendedEventCount(), 3u);
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(answers_.empty());
  scripting_starting_up = false;
  ResumeSuspendedEvents(true);
  ASSERT_EQ(handled_.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handled_[size_t(i)].record.index, i + 1);
  EXPECT_EQ(answers_.size(), 2u) << "the event sent without a reply is answered";
  EXPECT_EQ(SuspendedEventCount(), 0u);
}

bool RunLoopUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
  return done();
}

TEST_F(Dispatch, AScriptedCommandIsAnsweredWithItsStatusAndText) {
  AEInstallEventHandler(
      FOUR_CHAR_CODE("Test"), FOUR_CHAR_CODE("susp"),
      [](const AppleEvent* event, AppleEvent* reply, SRefCon) -> OSErr {
        AESuspendTheCurrentEvent(event);
        AppleEvent* e = new AppleEvent(*event);
        AppleEvent* r = new AppleEvent(*reply);
        CompleteScriptCommand(e, r, ScriptReplyDispatcher, -43);
        delete e;
        delete r;
        return noErr;
      },
      nullptr, false);
  EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("Test"), FOUR_CHAR_CODE("susp"), nullptr)), noErr);
  EXPECT_TRUE(answers_.empty()) << "answered on the next pass of the loop, not at once";
  ASSERT_TRUE(RunLoopUntil([&] { return !answers_.empty(); }));
  EXPECT_EQ(ErrorNumber(answers_[0]), -43);
  std::string text;
  AEDesc errs;
  ASSERT_EQ(AEGetParamDesc(&answers_[0], keyErrorString, typeWildCard, &errs), noErr);
  EXPECT_EQ(GetUTF8StringFromDesc(&errs, &text), noErr);
  EXPECT_FALSE(text.empty());
  AEDisposeDesc(&errs);
  AERemoveEventHandler(FOUR_CHAR_CODE("Test"), FOUR_CHAR_CODE("susp"), nullptr, false);
}

TEST_F(Dispatch, ARecorderHearsEventsSentToSelfWhichNeverRunUntilItStops) {
  std::vector<std::string> heard;
  recording_hooks().sender_port = [](const AppleEvent*) { return std::string("recorder"); };
  recording_hooks().send_recorded = [&](const std::string& port, const AppleEvent& event) {
    OSType id = 0;
    DescType type = 0;
    Size size = 0;
    AEGetAttributePtr(&event, keyEventIDAttr, typeType, &type, &id, 4, &size);
    AEDesc direct;
    std::string text;
    if (AEGetParamDesc(&event, keyDirectObject, typeWildCard, &direct) == noErr) GetUTF8StringFromDesc(&direct, &text);
    AEDisposeDesc(&direct);
    heard.push_back(port + " " + std::string(reinterpret_cast<char*>(&id), 4) + " " + text);
    return true;
  };
  bool ran = false;
  AEInstallEventHandler(
      FOUR_CHAR_CODE("GURL"), FOUR_CHAR_CODE("GURL"),
      [](const AppleEvent*, AppleEvent*, SRefCon ran) -> OSErr {
        *static_cast<bool*>(ran) = true;
        return noErr;
      },
      &ran, false);
  RecordOpenURL("ftp://nobody@127.0.0.1/before/");
  EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("rec1"), nullptr)), noErr);
  RecordOpenURL("ftp://alice:s3cret@127.0.0.1:2121/pub/");
  EXPECT_EQ(Send(Event(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("rec0"), nullptr)), noErr);
  RecordOpenURL("ftp://127.0.0.1/after/");
  EXPECT_FALSE(ran) << "a recorded event was executed";
  EXPECT_EQ(heard, std::vector<std::string>{"recorder LRUG ftp://alice@127.0.0.1:2121/pub/"});
  recording_hooks() = {};
  AERemoveEventHandler(FOUR_CHAR_CODE("GURL"), FOUR_CHAR_CODE("GURL"), nullptr, false);
  // Without a 1.1 Apple Event Manager nothing is recorded.
  long saved = apple_event_manager_version;
  apple_event_manager_version = 0x01008000;
  EXPECT_FALSE(CanRecord());
  apple_event_manager_version = saved;
}

}  // namespace
