#include "core/LocalMessageRecipient.h"

MainThreadPort& TheMainThreadPort() {
  static MainThreadPort* port = new MainThreadPort;  // kept for the run, never torn down mid-post
  return *port;
}
