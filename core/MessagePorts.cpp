/*
 * Turns a message port that could not be made into an error the user can act on.
 * ThrowMessagePortNotMade looks for the cause in steps: first the folder that holds the ports,
 * then whoever holds the name, and last a general message about the socket. The folder check also
 * stands alone, either as a text from MessagePortFolderProblem or as an exception from
 * ThrowIfMessagePortFolderUnsafe. Each text passes through Localize before its placeholders are
 * filled, so the tables are keyed by the pattern and not by the finished sentence.
 */
#include "core/MessagePorts.h"

#include "core/LocalizedText.h"
#include "platform/CoreFoundation/CFMessagePortControl.h"

#include <boost/format.hpp>

#include <cstring>

std::string MessagePortFolderProblem() {
  std::string folder;
  int error_number = 0;
  QuoltMessagePortFolderState state = QuoltMessagePortFolderCheck(&folder, &error_number);
  // An empty result means no problem, and ThrowIfMessagePortFolderUnsafe relies on that, so each
  // case below must set a text.
  if (state == kQuoltMessagePortFolderSafe) return {};
  std::string explanation;
  switch (state) {
    case kQuoltMessagePortFolderNotMade:
      // The escapes are the UTF-8 bytes of curly quotes. A hex escape runs on over any hex digits
      // after it, so a letter from a to f straight after one needs a break in the literal. The
      // numbered placeholders let a translation change their order.
      explanation = (boost::format(Localize("The folder \xE2\x80\x9C%1%\xE2\x80\x9D could not be made: %2%.",
                                            "Message port folder error: %1% = the folder; %2% = the system's reason")) %
                     folder % std::strerror(error_number))
                        .str();
      break;
    case kQuoltMessagePortFolderNotAFolder:
      explanation =
          (boost::format(Localize("\xE2\x80\x9C%1%\xE2\x80\x9D is a link or a file, not a folder of your own. "
                                  "Remove it, or set XDG_RUNTIME_DIR, and try again.",
                                  "Message port folder error: %1% = the folder")) %
           folder)
              .str();
      break;
    case kQuoltMessagePortFolderOtherOwner:
      explanation = (boost::format(Localize("The folder \xE2\x80\x9C%1%\xE2\x80\x9D belongs to another user, who could "
                                            "read the passwords passed through it. Remove it, or set XDG_RUNTIME_DIR, "
                                            "and try again.",
                                            "Message port folder error: %1% = the folder")) %
                     folder)
                        .str();
      break;
    // Takes each state not named above, so a newly added state would show this text about other
    // users until it gets a case of its own.
    default:
      explanation = (boost::format(Localize("Other users may open the folder \xE2\x80\x9C%1%\xE2\x80\x9D and read the "
                                            "passwords passed through it. Remove it, or set XDG_RUNTIME_DIR, and try "
                                            "again.",
                                            "Message port folder error: %1% = the folder")) %
                     folder)
                        .str();
      break;
  }
  return explanation;
}

void ThrowIfMessagePortFolderUnsafe() {
  const std::string explanation = MessagePortFolderProblem();
  if (explanation.empty()) return;
  ThrowWithReport(Error(Localize("the folder for messages between Quolt and its helpers is not safe",
                                 "Message port folder error message"),
                        explanation));
}

// Call this only once making the port has failed: the last statement throws even when the checks
// find no cause.
void ThrowMessagePortNotMade(const std::string& name) {
  // The folder comes first because its problem affects every port in it, whatever the name; when
  // it has one, this call throws and the holder is not looked up.
  ThrowIfMessagePortFolderUnsafe();
  // Starting from a free name means that, if the CFString cannot be made, the holder stays unknown
  // and the general socket message below is used.
  QuoltMessagePortHolder holder = kQuoltMessagePortNameFree;
  if (CFStringRef cf_name = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8)) {
    holder = QuoltMessagePortHolderOf(cf_name);
    CFRelease(cf_name);
  }
  if (holder == kQuoltMessagePortHeldHere)
    ThrowWithReport(Error(Localize("the message port is already open in Quolt", "Message port error message"),
                          (boost::format(Localize("The message port \xE2\x80\x9C%1%\xE2\x80\x9D is already open in "
                                                  "this copy of Quolt.",
                                                  "Message port error: %1% = the port's name")) %
                           name)
                              .str()));
  if (holder == kQuoltMessagePortHeldElsewhere)
    ThrowWithReport(Error(Localize("the message port is held by another process", "Message port error message"),
                          (boost::format(Localize("Another process already listens on the message port "
                                                  "\xE2\x80\x9C%1%\xE2\x80\x9D. Quit it, or the other copy of Quolt, "
                                                  "and try again.",
                                                  "Message port error: %1% = the port's name")) %
                           name)
                              .str()));
  // Reached when the folder passed its check and no holder was reported, so the text names both
  // port and folder as the places to look.
  ThrowWithReport(Error(Localize("the message port could not be made", "Message port error message"),
                        (boost::format(Localize("The socket of the message port \xE2\x80\x9C%1%\xE2\x80\x9D could not "
                                                "be made in \xE2\x80\x9C%2%\xE2\x80\x9D.",
                                                "Message port error: %1% = the port's name; %2% = the folder")) %
                         name % QuoltMessagePortFolder())
                            .str()));
}
