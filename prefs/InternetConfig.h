// The Internet settings that some preferences fall back to, read once per
// run (the URL helpers when first asked for), and the registration of this program as the helper of ftp and sftp
// URLs.
#pragma once

#include "prefs/PreferenceTypes.h"

#include "platform/InternetConfig/InternetConfig.h"

#include <optional>
#include <string>

OSErr StartInternetConfig();
bool InternetConfigStarted();
void StopInternetConfig();
ICInstance GetInternetConfigInstance();
void TakeInternetConfigSnapshot();

// Entry N of the snapshot (13, 14, 17, 35, 82, 83, 84, 85, 3, 24).
template <class T, SInt16 N>
std::optional<T> GetInternetConfigValue();

std::optional<ICAppSpec> GetInternetConfigFTPHelper();
std::optional<ICAppSpec> GetInternetConfigSFTPHelper();
OSErr RegisterAsFTPHelper(OSType creator);
OSErr RegisterAsSFTPHelper(OSType creator);
// Another application, by its desktop file ID, becomes the helper; its
// record then has creator 0 and the ID as its name.
OSErr RegisterFTPHelper(const std::string& desktop_id);
OSErr RegisterSFTPHelper(const std::string& desktop_id);

// Forgets the snapshot, as a new run would (for tests).
void ResetInternetConfigSnapshot();
