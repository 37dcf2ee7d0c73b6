// What travels between a second start and the running copy: the events a
// command line turns into, their flattened form (which a running copy reads
// from any process of its user, so a damaged one is refused whole), and the
// check of the sender's user.
#include "app/OneRunningCopy.h"
#include "platform/AppleEvents/AEFlatten.h"
#include "platform/CoreFoundation/CFMessagePort.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Code(OSType code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char(code >> shift);
  return text;
}

OSType TypeParam(const AppleEvent& event, AEKeyword keyword) {
  AEDesc desc;
  OSType value = 0;
  EXPECT_EQ(AEGetParamDesc(&event, keyword, typeType, &desc), noErr);
  AEGetDescData(&desc, &value, sizeof value);
  AEDisposeDesc(&desc);
  return value;
}

// "GURL/GURL ftp://h/", "aevt/odoc /a /b", "aevt/rapp".
std::string Describe(const AppleEvent& event) {
  std::string text =
      Code(TypeParam(event, FOUR_CHAR_CODE("evcl"))) + "/" + Code(TypeParam(event, FOUR_CHAR_CODE("evid")));
  AEDesc direct;
  if (AEGetParamDesc(&event, FOUR_CHAR_CODE("----"), typeWildCard, &direct) != noErr) return text;
  long count = 0;
  if (AECountItems(&direct, &count) == noErr) {
    for (long i = 1; i <= count; ++i) {
      FSRef ref;
      DescType type = 0;
      Size size = 0;
      EXPECT_EQ(AEGetNthPtr(&direct, i, typeFSRef, nullptr, &type, &ref, Size(sizeof ref), &size), noErr);
      text += " " + ref.path;
    }
  } else {
    std::string bytes(size_t(AEGetDescDataSize(&direct)), '\0');
    AEGetDescData(&direct, bytes.data(), Size(bytes.size()));
    text += " " + bytes;
  }
  AEDisposeDesc(&direct);
  return text;
}

std::vector<UInt8> Flatten(const AEDesc& desc) {
  Size size = AESizeOfFlattenedDesc(&desc);
  std::vector<UInt8> bytes(static_cast<size_t>(size));
  Size actual = 0;
  EXPECT_EQ(AEFlattenDesc(&desc, reinterpret_cast<Ptr>(bytes.data()), size, &actual), noErr);
  EXPECT_EQ(actual, size);
  return bytes;
}

TEST(OneCopyEvents, ACommandLineBecomesURLEventsThenOneOpenDocumentsEventOrAReopen) {
  testpeers::TempFolder folder("args");
  std::ofstream(folder / "a b.txt") << "a";
  std::ofstream(folder / "c.txt") << "c";
  const std::string cwd = folder.Path();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> events;
    std::vector<std::string> missing;
  } cases[] = {
      {{}, {"aevt/rapp"}, {}},
      {{"-platform", "offscreen", "-reverse", "--style=fusion"}, {"aevt/rapp"}, {}},
      {{"ftp://127.0.0.1:2121/pub/", "SFTP://me@host/x"},
       {"GURL/GURL ftp://127.0.0.1:2121/pub/", "GURL/GURL SFTP://me@host/x"},
       {}},
      {{"a b.txt", cwd + "/c.txt", "file://" + cwd + "/a%20b.txt"},
       {"aevt/odoc " + cwd + "/a b.txt " + cwd + "/c.txt " + cwd + "/a b.txt"},
       {}},
      // Files first on the line still come after the URLs; the missing one
      // is named, and nothing is reopened when something was asked for.
      {{"c.txt", "none.txt", "file://elsewhere/c.txt", "ftp://h/"},
       {"GURL/GURL ftp://h/", "aevt/odoc " + cwd + "/c.txt"},
       {"none.txt", "file://elsewhere/c.txt"}},
      {{"none.txt"}, {}, {"none.txt"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> missing;
    std::vector<AppleEvent> events = events_for_arguments(c.arguments, cwd, &missing);
    std::vector<std::string> described;
    for (AppleEvent& event : events) {
      // What the running copy reads is what was sent.
      std::vector<UInt8> bytes = Flatten(event);
      AppleEvent read;
      ASSERT_EQ(AEUnflattenDesc(bytes.data(), Size(bytes.size()), &read), noErr);
      EXPECT_EQ(read.descriptorType, FOUR_CHAR_CODE("aevt"));
      EXPECT_EQ(Describe(read), Describe(event));
      EXPECT_EQ(Flatten(read), bytes);
      described.push_back(Describe(read));
      AEDisposeDesc(&read);
      AEDisposeDesc(&event);
    }
    EXPECT_EQ(described, c.events);
    EXPECT_EQ(missing, c.missing);
  }
}

TEST(OneCopyEvents, AFlattenedEventCutShortLengthenedOrNestedTooDeepIsRefusedWhole) {
  std::vector<AppleEvent> events = events_for_arguments({"ftp://host/pub/"}, "/", nullptr);
  ASSERT_EQ(events.size(), 1u);
  std::vector<UInt8> good = Flatten(events[0]);
  AEDisposeDesc(&events[0]);
  for (size_t length = 0; length < good.size(); ++length) {
    AEDesc read;
    EXPECT_NE(AEUnflattenDesc(good.data(), Size(length), &read), noErr) << length;
    EXPECT_EQ(read.dataHandle, nullptr) << length;
  }
  std::vector<UInt8> longer = good;
  longer.push_back(0);
  AEDesc read;
  EXPECT_EQ(AEUnflattenDesc(longer.data(), Size(longer.size()), &read), errAECorruptData);

  // A list claiming more items than its bytes could hold.
  std::vector<UInt8> huge = {'l', 'i', 's', 't', 1, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(AEUnflattenDesc(huge.data(), Size(huge.size()), &read), errAECorruptData);

  // Lists inside lists, one level deeper than allowed, then within the limit.
  for (int depth : {kAEFlattenMaxDepth + 1, kAEFlattenMaxDepth}) {
    std::vector<UInt8> nested;
    for (int i = 0; i <= depth; ++i) {
      if (i > 0) nested.insert(nested.end(), {0, 0, 0, 0});  // the item's keyword
      nested.insert(nested.end(), {'l', 'i', 's', 't', 1, 0, 0, 0, UInt8(i < depth ? 1 : 0)});
    }
    OSErr status = AEUnflattenDesc(nested.data(), Size(nested.size()), &read);
    EXPECT_EQ(status, depth > kAEFlattenMaxDepth ? OSErr(errAECorruptData) : OSErr(noErr)) << depth;
    AEDisposeDesc(&read);
  }
}

TEST(OneCopyEvents, OnlyTheUsersOwnProcessesMayHandArguments) {
  struct Case {
    uid_t sender, own;
    bool allowed;
  } cases[] = {{1000, 1000, true}, {0, 0, true}, {1001, 1000, false}, {0, 1000, false}, {1000, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(handed_event_sender_allowed(c.sender, c.own), c.allowed) << c.sender << " to " << c.own;
}

TEST(OneCopyEvents, APortOfThisProcessCannotBeWaitedForAnAnswer) {
  testpeers::TempFolder runtime("runtime");
  std::string saved = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "";
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  CFStringRef name = CFStringCreateWithCString(nullptr, "answer-test", kCFStringEncodingUTF8);
  CFMessagePortRef local = CFMessagePortCreateLocal(
      nullptr, name, [](CFMessagePortRef, SInt32, CFDataRef, void*) -> CFDataRef { return nullptr; }, nullptr, nullptr);
  ASSERT_NE(local, nullptr);
  CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, name);
  ASSERT_NE(remote, nullptr);
  CFDataRef answer = nullptr;
  EXPECT_EQ(CFMessagePortSendRequest(remote, 1, nullptr, 1, 1, kCFRunLoopDefaultMode, &answer),
            kCFMessagePortIsInvalid);
  EXPECT_EQ(answer, nullptr);
  CFRelease(remote);
  CFMessagePortInvalidate(local);
  CFRelease(local);
  CFRelease(name);
  if (saved.empty())
    unsetenv("XDG_RUNTIME_DIR");
  else
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
