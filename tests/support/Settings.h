// Preferences for the life of a test. Settings that fall back to the
// desktop's proxy configuration need it started, as the application does at
// start-up; the tests then begin with no proxy of any kind, whatever the
// machine says.
#pragma once

#include "prefs/InternetConfig.h"
#include "prefs/Preferences.h"

inline void ReadyTestSettings() {
  static const bool ready = [] {
    StartInternetConfig();
    UseProxyServer.Set(false);
    UseSocksGateway.Set(false);
    return true;
  }();
  (void)ready;
}

// Sets a preference for the life of the object.
template <class T>
class Setting {
 public:
  Setting(Preference<T>& preference, const T& value) : preference_(preference) {
    ReadyTestSettings();
    saved_ = preference.Get();
    preference_.Set(value);
  }
  ~Setting() { preference_.Set(saved_); }

 private:
  Preference<T>& preference_;
  T saved_{};
};
