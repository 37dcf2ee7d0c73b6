/*
 * Builds Apple events addressed to the application itself and sends them in a mode that records
 * them without running them. A Record function hands a Create function to BuildAndSend, which
 * supplies an empty event, has it filled, sends it through SendEventForRecording and releases it.
 * The Create functions from CreateSelfEvent up to CreateSelfEvent2Params are layered, each calling
 * the shorter one and adding one parameter, and they stop at the first error. RecordOpenDocument
 * and RecordOpenURL test CanRecord themselves; the other Record functions leave that test to their
 * caller.
 */
#include "scripting/SelfEvents.h"

#include "scripting/AEDescriptors.h"

#include <string>

// Both start out so that CanRecord answers false until startup code has stored the real values.
long apple_event_manager_version = 0;
bool has_object_support = false;

namespace {

constexpr AEKeyword kClassKeyword = FOUR_CHAR_CODE("kocl");
constexpr AEKeyword kInsertHere = FOUR_CHAR_CODE("insh");
constexpr AEKeyword kData = FOUR_CHAR_CODE("data");
constexpr AEKeyword kProperties = FOUR_CHAR_CODE("prdt");
// kAEDontExecute is what keeps the event from being carried out a second time: the user's action
// has already happened, and the event is only there to be recorded.
constexpr AESendMode kRecordingMode = AESendMode(kAENoReply) | AESendMode(kAECanInteract) | AESendMode(kAEDontExecute);

// The event is made null before the build, so releasing it is valid even when the build fails
// before creating anything. A build that fails halfway leaves a partly filled event, which is
// released here too and not sent.
template <class Build>
OSErr BuildAndSend(Build build) {
  AppleEvent event;
  InitNullDesc(&event);
  OSErr status = build(&event);
  if (status == noErr) status = SendEventForRecording(&event);
  ReleaseDesc(&event);
  return status;
}

// The URL as recorded: any password between "//" and "@" is left out.
std::string WithoutPassword(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return url;
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last "@" ends the login, so a password that itself contains "@" is removed whole.
  size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, start) + authority.substr(0, colon) + authority.substr(at) +
         (end == std::string::npos ? std::string() : url.substr(end));
}

}  // namespace

Boolean CanRecord() { return apple_event_manager_version >= 0x01010000 && has_object_support; }

OSErr PutParam(AppleEvent* event, AEKeyword keyword, const AEDesc* desc) {
  return AEPutParamDesc(event, keyword, desc);
}

OSErr SendEventForRecording(const AppleEvent* event) {
  AppleEvent reply;
  InitNullDesc(&reply);
  OSErr status = AESend(event, &reply, kRecordingMode, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
  ReleaseDesc(&reply);
  return status;
}

// The target is this process, given as a process serial number. The new event holds its own copy
// of the target, so the descriptor is released at once. On success the caller owns the event and
// must release it.
OSErr CreateSelfEvent(AEEventClass event_class, AEEventID event_id, AppleEvent* event) {
  const UInt32 psn[2] = {0, UInt32(kCurrentProcess)};
  AEDesc target;
  OSErr status = AECreateDesc(typeProcessSerialNumber, psn, sizeof psn, &target);
  if (status != noErr) return status;
  status = AECreateAppleEvent(event_class, event_id, &target, kAutoGenerateReturnID, kAnyTransactionID, event);
  ReleaseDesc(&target);
  return status;
}

OSErr CreateSelfEventWithObject(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AppleEvent* event) {
  OSErr status = CreateSelfEvent(event_class, event_id, event);
  if (status == noErr) status = PutParam(event, keyDirectObject, object);
  return status;
}

OSErr CreateSelfEvent1Param(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                            const AEDesc* v1, AppleEvent* event) {
  OSErr status = CreateSelfEventWithObject(event_class, event_id, object, event);
  if (status == noErr) status = PutParam(event, k1, v1);
  return status;
}

OSErr CreateSelfEvent2Params(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                             const AEDesc* v1, AEKeyword k2, const AEDesc* v2, AppleEvent* event) {
  OSErr status = CreateSelfEvent1Param(event_class, event_id, object, k1, v1, event);
  if (status == noErr) status = PutParam(event, k2, v2);
  return status;
}

// The location is put in unconditionally, while data and properties are left out when the pointer
// is null or the descriptor is empty, so the recorded line does not mention them.
OSErr CreateMakeNewEvent(DescType new_class, const AEDesc* location, const AEDesc* data, const AEDesc* properties,
                         AppleEvent* event) {
  OSErr status = CreateSelfEvent(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("crel"), event);
  if (status == noErr) status = AEPutParamPtr(event, kClassKeyword, typeType, &new_class, sizeof new_class);
  if (status == noErr) status = PutParam(event, kInsertHere, location);
  if (status == noErr && data != nullptr && !IsNullDesc(data)) status = PutParam(event, kData, data);
  if (status == noErr && properties != nullptr && !IsNullDesc(properties))
    status = PutParam(event, kProperties, properties);
  return status;
}

OSErr CreateSetDataEvent(const AEDesc* object, const AEDesc* data, AppleEvent* event) {
  return CreateSelfEvent1Param(FOUR_CHAR_CODE("core"), FOUR_CHAR_CODE("setd"), object, kData, data, event);
}

OSErr RecordEvent(AEEventClass event_class, AEEventID event_id, const AEDesc* object) {
  return BuildAndSend([&](AppleEvent* e) { return CreateSelfEventWithObject(event_class, event_id, object, e); });
}

OSErr RecordEvent1Param(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                        const AEDesc* v1) {
  return BuildAndSend([&](AppleEvent* e) { return CreateSelfEvent1Param(event_class, event_id, object, k1, v1, e); });
}

OSErr RecordEvent2Params(AEEventClass event_class, AEEventID event_id, const AEDesc* object, AEKeyword k1,
                         const AEDesc* v1, AEKeyword k2, const AEDesc* v2) {
  return BuildAndSend(
      [&](AppleEvent* e) { return CreateSelfEvent2Params(event_class, event_id, object, k1, v1, k2, v2, e); });
}

OSErr RecordMakeNew(DescType new_class, const AEDesc* location, const AEDesc* data, const AEDesc* properties) {
  return BuildAndSend([&](AppleEvent* e) { return CreateMakeNewEvent(new_class, location, data, properties, e); });
}

OSErr RecordSetData(const AEDesc* object, const AEDesc* data) {
  return BuildAndSend([&](AppleEvent* e) { return CreateSetDataEvent(object, data, e); });
}

void RecordOpenDocument(const FSSpec& spec) {
  if (!CanRecord()) return;
  AEDesc alias;
  AEDesc list;
  InitNullDesc(&list);
  // Each step needs the one before it, so the chain stops at the first failure and nothing is
  // recorded. Index 0 appends to the list. The list is needed because the event carries its files
  // as a list, even for one file.
  if (MakeFileDesc(spec, typeAlias, &alias) == noErr && !IsNullDesc(&alias) &&
      AECreateList(nullptr, 0, false, &list) == noErr && AEPutDesc(&list, 0, &alias) == noErr)
    RecordEvent(FOUR_CHAR_CODE("aevt"), FOUR_CHAR_CODE("odoc"), &list);
  ReleaseDesc(&alias);
  ReleaseDesc(&list);
}

void RecordOpenURL(const char* url) {
  if (!CanRecord() || url == nullptr) return;
  AEDesc text;
  if (MakeStringDesc(WithoutPassword(url), typeChar, &text) == noErr)
    RecordEvent(FOUR_CHAR_CODE("GURL"), FOUR_CHAR_CODE("GURL"), &text);
  ReleaseDesc(&text);
}
