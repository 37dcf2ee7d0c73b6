#include "scripting/SuspendedEvents.h"

#include "core/UCarbon.h"
#include "engine/ConnectionErrors.h"
#include "platform/CoreFoundation/CFRunLoop.h"
#include "scripting/AEDescriptors.h"

#include <deque>

bool scripting_starting_up = false;

namespace {

struct SuspendedEventRecord {
  AppleEvent event;
  AppleEvent reply;
  SRefCon refcon;
};

std::deque<SuspendedEventRecord>& PutAside() {
  static std::deque<SuspendedEventRecord> events;
  return events;
}

}  // namespace

OSErr SuspendEventWhileStarting(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  OSErr status = AESuspendTheCurrentEvent(event);
  if (status != noErr) return status;
  PutAside().push_back({*event, *reply, refcon});
  return noErr;
}

size_t SuspendedEventCount() { return PutAside().size(); }

void ResumeSuspendedEvents(Boolean dispatch) {
  size_t count = PutAside().size();
  for (size_t i = 0; i < count && !PutAside().empty(); ++i) {
    SuspendedEventRecord record = PutAside().front();
    PutAside().pop_front();
    AEResumeTheCurrentEvent(&record.event, &record.reply, dispatch ? kAEUseStandardDispatch : kAENoDispatch,
                            record.refcon);
  }
}

void CompleteScriptCommand(AppleEvent* event, AppleEvent* reply, AEEventHandlerUPP dispatcher, OSErr status) {
  AppleEvent held_event = *event;
  AppleEvent held_reply = *reply;
  AEInitializeDesc(event);
  AEInitializeDesc(reply);
  // The answer goes out on the next pass of the loop, after the caller's
  // own change of state.
  QuoltRunLoopPerform([held_event, held_reply, dispatcher, status]() mutable {
    AEResumeTheCurrentEvent(&held_event, &held_reply, dispatcher,
                            reinterpret_cast<SRefCon>(static_cast<intptr_t>(status)));
  });
}

void ResumeQuitEvent(AppleEvent* event, AppleEvent* reply, AEEventHandlerUPP dispatcher, OSErr status) {
  AEResumeTheCurrentEvent(event, reply, dispatcher, reinterpret_cast<SRefCon>(static_cast<intptr_t>(status)));
}

OSErr PutErrorString(AppleEvent* reply, OSErr status) {
  if (reply == nullptr || IsNullDesc(reply) || status == noErr) return noErr;
  // The command's own words, put by the engine as bytes, say more than the
  // status; they may be a server's, in UTF-8 or not.
  std::string text;
  AEDesc given;
  if (AEGetParamDesc(reply, keyErrorString, typeWildCard, &given) == noErr) {
    const Size size = UCarbon::AEGetDescDataSize(&given);
    text.resize(size_t(size > 0 ? size : 0));
    if (!text.empty() && UCarbon::AEGetDescData(&given, text.data(), size) != noErr) text.clear();
    ReleaseDesc(&given);
  }
  if (text.empty()) text = error_text_for_code(status, std::string());
  AEDesc desc;
  OSErr put = MakeStringDesc(text, typeChar, &desc);
  if (put == noErr) put = AEPutParamDesc(reply, keyErrorString, &desc);
  ReleaseDesc(&desc);
  return put;
}

OSErr ScriptReplyDispatcher(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
  OSErr status = OSErr(reinterpret_cast<intptr_t>(refcon));
  OSType event_class = 0;
  DescType type = 0;
  Size size = 0;
  AEGetAttributePtr(event, keyEventClassAttr, typeType, &type, &event_class, sizeof event_class, &size);
  if (event_class == FOUR_CHAR_CODE("Arch") && reply != nullptr && !IsNullDesc(reply)) {
    // These events answer their status as the result, never as an error:
    // the words the engine put for an error's text do not go with it.
    AEDeleteParam(reply, keyErrorString);
    SInt16 value = status;
    return AEPutParamPtr(reply, keyDirectObject, typeSInt16, &value, sizeof value) == noErr ? OSErr(noErr) : status;
  }
  PutErrorString(reply, status);
  return status;
}
