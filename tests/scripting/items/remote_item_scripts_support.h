// Scripts' events on transfer windows of real servers: object specifiers
// and events built in the test, dispatched as the message port dispatches
// them, and their answers, which a connection command gives when it ends.
#pragma once

#include "tests/windows/transfer_live_support.h"

#include "engine/ConnectionErrors.h"
#include "files/FileRef.h"
#include "net/sftpobj.h"
#include "platform/AppleEvents/AEInteraction.h"
#include "scripting/AEDescriptors.h"
#include "scripting/AppleEventDispatch.h"
#include "scripting/RemoteItemObjects.h"
#include "tests/support/SSHServer.h"
#include "tests/support/Sha256.h"
#include "windows/transfer/ItemIteration.h"

#include <sys/stat.h>

#include <deque>
#include <utility>

namespace remote_item_scripts {

constexpr AEEventClass kCore = FOUR_CHAR_CODE("core");
constexpr AEEventClass kSuite = FOUR_CHAR_CODE("QuLT");
constexpr DescType kBool = FOUR_CHAR_CODE("bool");

inline AEDesc App() {
  AEDesc none;
  AEInitializeDesc(&none);
  return none;
}
inline AEDesc Long(SInt32 v) {
  AEDesc d;
  AECreateDesc(typeSInt32, &v, sizeof v, &d);
  return d;
}
inline AEDesc Code(DescType type, OSType v) {
  AEDesc d;
  AECreateDesc(type, &v, sizeof v, &d);
  return d;
}
inline AEDesc Bool(bool v) {
  Boolean b = v;
  AEDesc d;
  AECreateDesc(kBool, &b, 1, &d);
  return d;
}
inline AEDesc Text(const std::string& s) {
  AEDesc d;
  AECreateDesc(typeChar, s.data(), Size(s.size()), &d);
  return d;
}
inline AEDesc ListOf(std::vector<AEDesc> items) {
  AEDesc list;
  AECreateList(nullptr, 0, false, &list);
  for (AEDesc& item : items) {
    AEPutDesc(&list, 0, &item);
    AEDisposeDesc(&item);
  }
  return list;
}
inline AEDesc RecordOf(std::vector<std::pair<AEKeyword, AEDesc>> fields) {
  AEDesc record;
  AECreateList(nullptr, 0, true, &record);
  for (auto& [key, value] : fields) {
    AEPutParamDesc(&record, key, &value);
    AEDisposeDesc(&value);
  }
  return record;
}
inline AEDesc Specifier(DescType object_class, AEDesc container, DescType form, AEDesc key) {
  AEDesc specifier;
  CreateObjSpecifier(object_class, &container, form, &key, true, &specifier);
  return specifier;
}
inline AEDesc Named(DescType object_class, const std::string& name, AEDesc container = App()) {
  return Specifier(object_class, container, formName, Text(name));
}
inline AEDesc Indexed(DescType object_class, SInt32 index, AEDesc container = App()) {
  return Specifier(object_class, container, formAbsolutePosition, Long(index));
}
inline AEDesc Every(DescType object_class, AEDesc container = App()) {
  return Specifier(object_class, container, formAbsolutePosition, Code(typeAbsoluteOrdinal, kAEAll));
}
inline AEDesc Property(DescType code, AEDesc container) {
  return Specifier(cProperty, container, formPropertyID, Code(typeType, code));
}
// A transfer window as its token, the container a window specifier gives.
inline AEDesc WindowOf(TransferWindow* tw) {
  TokenRecord record;
  record.object_class = cQWA;
  record.window = WindowOfTransferWindow(tw);
  record.window_kind = 9;
  AEDesc token;
  MakeToken(record, &token);
  return token;
}
inline AEDesc Alias(const std::string& path) {
  FSRef ref;
  AEDesc alias;
  AEInitializeDesc(&alias);
  if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) return alias;
  MakeFileDesc(Utilities::FileRef(ref, false).GetFSSpec(), typeAlias, &alias);
  return alias;
}
inline AEDesc InsertionAt(DescType position, AEDesc object) {
  return RecordOf({{FOUR_CHAR_CODE("kobj"), object}, {FOUR_CHAR_CODE("kpos"), Code(typeEnumerated, position)}});
}

inline AppleEvent Event(AEEventClass event_class, AEEventID id, AEDesc direct,
                        std::vector<std::pair<AEKeyword, AEDesc>> parameters = {}) {
  AppleEvent event;
  AECreateAppleEvent(event_class, id, nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
  if (direct.descriptorType != typeNull) AEPutParamDesc(&event, keyDirectObject, &direct);
  AEDisposeDesc(&direct);
  for (auto& [key, value] : parameters) {
    AEPutParamDesc(&event, key, &value);
    AEDisposeDesc(&value);
  }
  return event;
}

inline SInt16 ErrorOf(const AppleEvent& reply) {
  SInt16 n = 0;
  DescType type = 0;
  Size size = 0;
  AEGetParamPtr(&reply, keyErrorNumber, typeSInt16, &type, &n, sizeof n, &size);
  return n;
}
inline DescType ResultType(const AppleEvent& reply) {
  AEDesc d;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return typeNull;
  DescType type = d.descriptorType;
  AEDisposeDesc(&d);
  return type;
}
inline SInt64 NumberOf(const AppleEvent& reply) {
  AEDesc d;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return -999999;
  SInt64 value = -999999;
  if (d.descriptorType == FOUR_CHAR_CODE("comp") && AEGetDescDataSize(&d) == 8) {
    AEGetDescData(&d, &value, 8);
  } else if (GetWideFromDesc(&d, &value) != noErr) {
    SInt32 small = 0;
    if (GetLongFromDesc(&d, &small) == noErr) value = small;
  }
  AEDisposeDesc(&d);
  return value;
}
inline std::string TextOf(const AppleEvent& reply) {
  AEDesc d;
  std::string text = "<none>";
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return text;
  GetUTF8StringFromDesc(&d, &text);
  AEDisposeDesc(&d);
  return text;
}
inline OSType CodeOf(const AppleEvent& reply) {
  AEDesc d;
  OSType code = 0;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return 0;
  GetOSTypeFromDesc(&d, &code);
  AEDisposeDesc(&d);
  return code;
}
inline bool BoolOf(const AppleEvent& reply) {
  AEDesc d;
  Boolean value = false;
  if (AEGetParamDesc(&reply, keyDirectObject, typeWildCard, &d) != noErr) return false;
  GetBooleanFromDesc(&d, &value);
  AEDisposeDesc(&d);
  return value;
}

inline std::string ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%o", unsigned(st.st_mode & 07777));
  return text;
}
inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class RemoteItemScripts : public LiveWindowTest {
 protected:
  void SetUp() override {
    LiveWindowTest::SetUp();
    saved_completer_ = SetScriptCommandCompleter(nullptr);
    InstallAppleEventHandlers(ApplicationEventHandlers{});
    saved_sink_ = AESetReplySink([this](const AppleEvent&, const AppleEvent& reply) {
      AppleEvent copy;
      AEDuplicateDesc(&reply, &copy);
      answers_.push_back(copy);
    });
  }
  void TearDown() override {
    LiveWindowTest::TearDown();
    AESetReplySink(saved_sink_);
    SetScriptCommandCompleter(saved_completer_);
    for (AppleEvent& answer : answers_) AEDisposeDesc(&answer);
  }

  // Dispatches the event as the message port does, and waits for its
  // answer: at once for what needs no connection, when the command ends
  // for the rest.
  const AppleEvent& Send(AppleEvent event, int limit_ms = 30000) {
    size_t before = answers_.size();
    Dispatch(event);
    if (!RunLoopUntil([&] { return answers_.size() > before; }, limit_ms)) {
      ADD_FAILURE() << "no answer";
      AppleEvent none;
      AECreateList(nullptr, 0, true, &none);
      answers_.push_back(none);
    }
    return answers_[before];
  }
  // Dispatches without waiting; the answer comes later or was given.
  void Dispatch(AppleEvent event) {
    AppleEvent reply;
    AECreateList(nullptr, 0, true, &reply);
    reply.descriptorType = typeAppleEvent;
    auto* held_event = new AppleEvent(event);
    auto* held_reply = new AppleEvent(reply);
    QuoltAEDispatchAppleEvent(held_event, held_reply, kAECanInteract, nullptr);
    delete held_event;
    delete held_reply;
  }
  const AppleEvent& Get(AEDesc property) { return Send(Event(kCore, FOUR_CHAR_CODE("getd"), property)); }
  const AppleEvent& Set(AEDesc property, AEDesc value) {
    return Send(Event(kCore, FOUR_CHAR_CODE("setd"), property, {{FOUR_CHAR_CODE("data"), value}}));
  }

  static std::string Account(const testpeers::PyFtpServer& server) {
    return "ftp://test:secret@127.0.0.1:" + std::to_string(server.Port());
  }
  static std::string Account(const testpeers::Vsftpd& server) {
    return "ftp://" + std::string(server.User()) + ":" + server.Password() +
           "@127.0.0.1:" + std::to_string(server.Port());
  }
  // The names a window shows, in the order shown.
  static std::vector<std::string> Shown(TransferWindow* tw, bool folders) {
    std::vector<std::string> names;
    for (SInt32 row = 1;; ++row) {
      item_rec item;
      if (!get_item_at_view_row(row, &item, tw)) break;
      if ((item.code == 1) == folders) names.push_back(item.name);
    }
    return names;
  }
  static SInt32 RowOf(TransferWindow* tw, const std::string& name) {
    for (SInt32 row = 1;; ++row) {
      item_rec item;
      if (!get_item_at_view_row(row, &item, tw)) return -1;
      if (name == item.name) return row;
    }
  }

  std::deque<AppleEvent> answers_;

 private:
  AEReplySink saved_sink_;
  ScriptCommandCompleter saved_completer_;
};

// SFTP through the server's own ssh configuration, for the life of the object.
struct SFTPThrough {
  explicit SFTPThrough(const testpeers::SSHServer& sshd) {
    SFTP::SetProgramPath(sshd.SSHProgram());
    SFTP::SetPromptToolPath(sshd.PromptTool());
  }
};

}  // namespace remote_item_scripts
