/*
 * Reads the desktop's Internet settings into one cached snapshot and writes the helper records for
 * ftp and sftp. StartInternetConfig must come first, since filling the snapshot without an
 * instance throws. The getters fill it on first use and then answer from memory; the two helpers
 * have a later reading of their own. Registering a helper writes its record, restarts the instance
 * and puts the new choice into the snapshot.
 */
#include "prefs/InternetConfig.h"

#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/LocalizedText.h"
#include "core/TextEncodings.h"
#include "platform/MemoryManager/MacMemory.h"

#include <cstring>
#include <string>

namespace {

constexpr OSType kCreator = FOUR_CHAR_CODE("QuLT");

ICInstance instance = nullptr;

// The number beside a field is the N of GetInternetConfigValue that returns it. An empty field
// means that no usable record was found, which differs from a stored false.
struct Snapshot {
  bool taken = false;
  std::optional<std::string> screen_font_name;      // 13
  std::optional<SInt16> screen_font_size;           // 14
  std::optional<Utilities::Alias> download_folder;  // 17
  std::optional<bool> use_ftp_proxy;                // 35
  std::optional<UInt32> editor_creator;             // 82
  std::optional<std::string> editor_name;           // 83
  std::optional<UInt32> image_editor_creator;       // 84
  std::optional<std::string> image_editor_name;     // 85
  // The helpers of ftp and sftp URLs are asked of the desktop only when first
  // wanted (Preferences, scripts): the question runs a shell script per
  // scheme, too slow for every start.
  bool helpers_taken = false;
  std::optional<ICAppSpec> ftp_helper;
  std::optional<ICAppSpec> sftp_helper;
};
Snapshot snapshot;

// Pascal string keys in Mac Roman; 0xA5 is the bullet.
struct Key {
  // The array holds the length byte and up to 63 characters, so a key must be no longer than that.
  explicit Key(const char* text) {
    bytes[0] = UInt8(std::strlen(text));
    std::memcpy(bytes + 1, text, bytes[0]);
  }
  unsigned char bytes[64];
};

// The buffer is zeroed first, so bytes that ICGetPref does not write read as zero.
bool GetRecord(const char* key, UInt8* buffer, long size) {
  long got = size;
  std::memset(buffer, 0, size_t(size));
  return ICGetPref(instance, Key(key).bytes, nullptr, buffer, &got) == noErr;
}

// The creator is big-endian: bytes 51 75 4C 54 give 0x51754C54. The name's length byte is cut to
// 63, all that its 64-byte field can hold.
ICAppSpec AppSpecOf(const UInt8* bytes) {
  ICAppSpec spec{};
  spec.fCreator = OSType(bytes[0]) << 24 | OSType(bytes[1]) << 16 | OSType(bytes[2]) << 8 | bytes[3];
  std::memcpy(spec.name, bytes + 4, 64);
  if (spec.name[0] > 63) spec.name[0] = 63;
  return spec;
}

ICAppSpec MakeAppSpec(OSType creator, std::string name) {
  ICAppSpec spec{};
  spec.fCreator = creator;
  if (name.size() > 63) name.resize(63);
  spec.name[0] = UInt8(name.size());
  std::memcpy(spec.name + 1, name.data(), name.size());
  return spec;
}

OSErr RegisterAsHelper(const ICAppSpec& spec, const char* key, const char* extra_key, std::optional<ICAppSpec>& entry) {
  UInt8 bytes[kICAppSpecSize];
  // Most significant byte first, as AppSpecOf reads it back: shifts of 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i) bytes[i] = UInt8(spec.fCreator >> (24 - 8 * i));
  std::memcpy(bytes + 4, spec.name, 64);
  // Without an instance this stays paramErr, which the caller gets even if the start below
  // succeeds.
  OSStatus stored = paramErr;
  if (instance != nullptr) {
    stored = ICSetPref(instance, Key(key).bytes, kICAttrNoChange, bytes, kICAppSpecSize);
    UInt8 extra[4] = {0, 0, 0, 0};
    long size = 4;
    ICGetPref(instance, Key(extra_key).bytes, nullptr, extra, &size);
    // Byte 2 holds bits 8 to 15 of the big-endian flags, so 00 00 01 02 becomes 00 00 00 02 and
    // the other bits stay.
    extra[2] &= ~UInt8(0x01);  // the bit of value 0x100
    ICSetPref(instance, Key(extra_key).bytes, kICAttrNoChange, extra, 4);
    ICEnd(instance);
    ICStop(instance);
  }
  OSErr status = OSErr(ICStart(&instance, kCreator));
  if (status != noErr) instance = nullptr;
  // A helper that was not registered is not shown as the helper.
  if (stored != noErr) return OSErr(stored);
  // The record is stored by now, so the snapshot follows it even when the restart failed; the
  // status then tells of the restart.
  entry = spec;
  return status;
}

}  // namespace

OSErr StartInternetConfig() { return OSErr(ICStart(&instance, kCreator)); }

bool InternetConfigStarted() { return instance != nullptr; }

void StopInternetConfig() {
  if (instance != nullptr) ICStop(instance);
  instance = nullptr;
}

ICInstance GetInternetConfigInstance() { return instance; }

void TakeInternetConfigSnapshot() {
  if (snapshot.taken) return;
  // A failure throws with taken still false, so the next getter tries again.
  OSStatus status = instance != nullptr ? ICBegin(instance, icReadOnlyPerm) : OSStatus(paramErr);
  if (status != noErr) ThrowWithReport(OSError(status));

  Handle folder = NewHandle(0);
  if (folder != nullptr) {
    // The alias begins at byte 106, so a 300-byte record hands 194 bytes to FromRecord. A short
    // record or a zero size field leaves the folder empty.
    if (ICGetPrefHandle(instance, Key("DownloadFolder").bytes, nullptr, folder) == noErr) {
      const auto* bytes = reinterpret_cast<const UInt8*>(*folder);
      Size size = GetHandleSize(folder);
      // The alias's size field lies at byte 110; a shorter record has none.
      if (size >= 112 && (bytes[110] | bytes[111]) != 0)
        snapshot.download_folder = Utilities::Alias::FromRecord(bytes + 106, size_t(size - 106));
    }
    DisposeHandle(folder);
  }
  // Two bytes of size, two that are skipped and a Pascal string of up to 256 bytes make 260. Size
  // bytes 00 0C give 12.
  UInt8 font[260];
  if (GetRecord("ScreenFont", font, sizeof font)) {
    snapshot.screen_font_size = SInt16(font[0] << 8 | font[1]);
    snapshot.screen_font_name = PascalToUTF8String(font + 4);
  }
  UInt8 flag = 0;
  if (GetRecord("UseFTPProxy", &flag, 1)) snapshot.use_ftp_proxy = flag != 0;
  UInt8 app[kICAppSpecSize];
  // The literal is split because a hex escape takes every hex digit that follows, and the f of ftp
  // is one.
  if (GetRecord("Helper\xA5"
                "ftp-editor",
                app, kICAppSpecSize)) {
    snapshot.editor_creator = AppSpecOf(app).fCreator;
    snapshot.editor_name = PascalToUTF8String(app + 4);
  }
  if (GetRecord("Helper\xA5"
                "ftp-image-editor",
                app, kICAppSpecSize)) {
    snapshot.image_editor_creator = AppSpecOf(app).fCreator;
    snapshot.image_editor_name = PascalToUTF8String(app + 4);
  }
  ICEnd(instance);
  snapshot.taken = true;
}

// The entry is chosen at compile time, so only the branch for N has to convert to the wanted type.
template <class T, SInt16 N>
std::optional<T> GetInternetConfigValue() {
  TakeInternetConfigSnapshot();
  if constexpr (N == 13)
    return snapshot.screen_font_name;
  else if constexpr (N == 14)
    return snapshot.screen_font_size;
  else if constexpr (N == 17)
    return snapshot.download_folder;
  else if constexpr (N == 35)
    return snapshot.use_ftp_proxy;
  else if constexpr (N == 82)
    return snapshot.editor_creator;
  else if constexpr (N == 83)
    return snapshot.editor_name;
  else if constexpr (N == 84)
    return snapshot.image_editor_creator;
  else if constexpr (N == 85)
    return snapshot.image_editor_name;
  else
    return std::nullopt;  // 3 and 24: never filled
}

// The template's body is visible only here, so a pair of type and number used elsewhere needs its
// own line or the program does not link.
template std::optional<std::string> GetInternetConfigValue<std::string, 13>();
template std::optional<SInt16> GetInternetConfigValue<SInt16, 14>();
template std::optional<Utilities::Alias> GetInternetConfigValue<Utilities::Alias, 17>();
template std::optional<bool> GetInternetConfigValue<bool, 35>();
template std::optional<UInt32> GetInternetConfigValue<UInt32, 82>();
template std::optional<std::string> GetInternetConfigValue<std::string, 83>();
template std::optional<UInt32> GetInternetConfigValue<UInt32, 84>();
template std::optional<std::string> GetInternetConfigValue<std::string, 85>();
template std::optional<UInt32> GetInternetConfigValue<UInt32, 3>();
template std::optional<UInt32> GetInternetConfigValue<UInt32, 24>();

namespace {

void TakeHelpers() {
  TakeInternetConfigSnapshot();
  if (snapshot.helpers_taken) return;
  // Unlike the snapshot, a failure here is silent: the helpers stay empty and the next call asks
  // again.
  if (ICBegin(instance, icReadOnlyPerm) != noErr) return;
  UInt8 app[kICAppSpecSize];
  if (GetRecord("Helper\xA5"
                "ftp",
                app, kICAppSpecSize))
    snapshot.ftp_helper = AppSpecOf(app);
  if (GetRecord("Helper\xA5"
                "sftp",
                app, kICAppSpecSize))
    snapshot.sftp_helper = AppSpecOf(app);
  ICEnd(instance);
  snapshot.helpers_taken = true;
}

}  // namespace

std::optional<ICAppSpec> GetInternetConfigFTPHelper() {
  TakeHelpers();
  return snapshot.ftp_helper;
}

std::optional<ICAppSpec> GetInternetConfigSFTPHelper() {
  TakeHelpers();
  return snapshot.sftp_helper;
}

OSErr RegisterAsFTPHelper(OSType creator) {
  TakeHelpers();  // what the desktop has must not later stand over this choice
  return RegisterAsHelper(MakeAppSpec(creator, Localize("Quolt", "Application name for setting IC FTP helper")),
                          "Helper\xA5"
                          "ftp",
                          "HelperExtra\xA5"
                          "ftp",
                          snapshot.ftp_helper);
}

OSErr RegisterAsSFTPHelper(OSType creator) {
  TakeHelpers();  // what the desktop has must not later stand over this choice
  return RegisterAsHelper(MakeAppSpec(creator, Localize("Quolt", "Application name for setting IC SFTP helper")),
                          "Helper\xA5"
                          "sftp",
                          "HelperExtra\xA5"
                          "sftp",
                          snapshot.sftp_helper);
}

OSErr RegisterFTPHelper(const std::string& desktop_id) {
  // Refused here because MakeAppSpec would cut the ID at 63 bytes, and a shortened ID no longer
  // names the same application.
  if (desktop_id.size() > 63) return paramErr;
  TakeHelpers();
  return RegisterAsHelper(MakeAppSpec(0, desktop_id),
                          "Helper\xA5"
                          "ftp",
                          "HelperExtra\xA5"
                          "ftp",
                          snapshot.ftp_helper);
}

OSErr RegisterSFTPHelper(const std::string& desktop_id) {
  if (desktop_id.size() > 63) return paramErr;
  TakeHelpers();
  return RegisterAsHelper(MakeAppSpec(0, desktop_id),
                          "Helper\xA5"
                          "sftp",
                          "HelperExtra\xA5"
                          "sftp",
                          snapshot.sftp_helper);
}

// The instance stays as it is; the next getter reads through it again.
void ResetInternetConfigSnapshot() { snapshot = Snapshot(); }
