// Windows driven by the engine's own log-in, folder and listing states, for
// tests that start a window in CONNECTING and let the states do the rest.
#pragma once

#include "engine/ConnectionEngine.h"
#include "engine/ConnectionStates.h"
#include "engine/FolderStates.h"
#include "engine/LoginStates.h"

#include <vector>

// Installs the log-in and folder states for its life, and gives every state
// its handler of before afterwards.
class LoginStatesInstalled {
 public:
  LoginStatesInstalled() {
    for (SInt16 state = 0; state <= kLastState; ++state) {
      StateHandler handler = SetStateHandler(state, nullptr);
      SetStateHandler(state, handler);
      saved_.push_back(handler);
    }
    install_login_states();
    install_folder_states();
  }
  ~LoginStatesInstalled() {
    for (SInt16 state = 0; state <= kLastState; ++state) SetStateHandler(state, saved_[size_t(state)]);
  }
  LoginStatesInstalled(const LoginStatesInstalled&) = delete;
  LoginStatesInstalled& operator=(const LoginStatesInstalled&) = delete;

 private:
  static constexpr SInt16 kLastState = kLastConnectionState;
  std::vector<StateHandler> saved_;
};
