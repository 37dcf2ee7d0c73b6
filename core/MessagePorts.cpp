#include "core/MessagePorts.h"

#include "core/LocalizedText.h"

#include <boost/format.hpp>

#include <cstring>

void ThrowIfMessagePortFolderUnsafe() {
  std::string folder;
  int error_number = 0;
  QuoltMessagePortFolderState state = QuoltMessagePortFolderCheck(&folder, &error_number);
  if (state == kQuoltMessagePortFolderSafe) return;
  std::string explanation;
  switch (state) {
    case kQuoltMessagePortFolderNotMade:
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
    default:
      explanation = (boost::format(Localize("Other users may open the folder \xE2\x80\x9C%1%\xE2\x80\x9D and read the "
                                            "passwords passed through it. Remove it, or set XDG_RUNTIME_DIR, and try "
                                            "again.",
                                            "Message port folder error: %1% = the folder")) %
                     folder)
                        .str();
      break;
  }
  ThrowWithReport(Error(Localize("the folder for messages between Quolt and its helpers is not safe",
                                 "Message port folder error message"),
                        explanation));
}
