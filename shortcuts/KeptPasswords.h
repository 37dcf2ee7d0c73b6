// Keeping a typed password in the keychain for a form whose "Add to
// Keychain" box is on, without letting a desktop that has no keyring to
// keep it in stop the form.
#pragma once

#include "remote/ItemAccessSpec.h"

#include <string>

// Stores the description's password for exactly its server, account, port
// and protocol. When there is no secret store, or it has no default keyring,
// an alert says so and asks whether to go on without keeping the password
// (its default button carries go_on_text): true when stored or when the
// user goes on, false when the user cancels. Other failures throw.
bool KeepPasswordOrAsk(const ItemAccessSpec& spec, const std::string& go_on_text);
