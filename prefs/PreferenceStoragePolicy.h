// The places a preference's value may come from: the user's preferences
// domain, resources of the old preferences file or of the application,
// the Internet settings snapshot, a compiled-in constant, or nothing.
#pragma once

#include "core/CFObject.h"
#include "prefs/PreferenceTypes.h"

#include <optional>
#include <string>
#include <vector>

template <class T>
class PreferenceStoragePolicy {
 public:
  virtual ~PreferenceStoragePolicy() = default;
  virtual std::optional<T> Read() = 0;
  virtual void Write(const T& value) = 0;
  // The storage in the notation of the settings table ("CF Key", "P 22+16").
  virtual std::string Describe() const = 0;
  // Whether a preference whose chain starts here is read only when its
  // value is first asked for, not with the others at start-up.
  virtual bool ReadWhenAsked() const { return false; }
};

// Fails the assertion "false" in "Write" of a read-only storage.
[[noreturn]] void FailReadOnlyWrite(const char* file);

template <class T>
class CoreFoundationPreferenceStorage : public PreferenceStoragePolicy<T> {
 public:
  explicit CoreFoundationPreferenceStorage(const std::string& key) : key_(Whisper::MakeCFString(key)), key_text_(key) {}
  std::optional<T> Read() override;
  void Write(const T& value) override;
  std::string Describe() const override { return "CF " + key_text_; }

 private:
  Whisper::MCFObject<CFStringRef> key_;
  std::string key_text_;
};

template <class T>
class ResourcePreferenceStorage : public PreferenceStoragePolicy<T> {
 public:
  ResourcePreferenceStorage(ResType type, SInt16 id, bool old_file_only)
      : ResourcePreferenceStorage(type, id, 0, old_file_only) {}
  ResourcePreferenceStorage(ResType type, SInt16 id, UInt32 offset, bool old_file_only)
      : type_(type), id_(id), offset_(offset), old_file_only_(old_file_only) {}
  std::optional<T> Read() override;
  void Write(const T&) override { FailReadOnlyWrite("PreferenceStoragePolicy"); }
  std::string Describe() const override;

 protected:
  // The resource's bytes; nothing when it is absent.
  std::optional<std::vector<UInt8>> ReadBytes() const;

  ResType type_;
  SInt16 id_;
  UInt32 offset_;
  bool old_file_only_;
};

// Entry N of the Internet settings snapshot.
template <class T, SInt16 N>
class InternetConfigPreferenceStorage : public PreferenceStoragePolicy<T> {
 public:
  std::optional<T> Read() override;
  void Write(const T&) override { FailReadOnlyWrite("PreferenceStoragePolicy"); }
  std::string Describe() const override { return "IC " + std::to_string(N); }
};

template <class T>
class ConstantDefaultPreferenceStorage : public PreferenceStoragePolicy<T> {
 public:
  explicit ConstantDefaultPreferenceStorage(T value) : value_(std::move(value)) {}
  std::optional<T> Read() override { return value_; }
  void Write(const T&) override { FailReadOnlyWrite("PreferenceStoragePolicy"); }
  std::string Describe() const override;

 private:
  T value_;
};

// Holds nothing: a preference whose chain starts here keeps a set value for
// the run only.
template <class T>
class TransientPreferenceStorage : public PreferenceStoragePolicy<T> {
 public:
  std::optional<T> Read() override { return std::nullopt; }
  void Write(const T&) override {}
  std::string Describe() const override { return "T"; }
};

// A secret kept with the other passwords in the keychain, never in the
// preferences file. Without a secret store it stays in this process's
// memory, so a secret set in a run lasts for that run, and the user is told.
class SecretPreferenceStorage : public PreferenceStoragePolicy<std::string> {
 public:
  explicit SecretPreferenceStorage(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> Read() override;
  void Write(const std::string& value) override;
  std::string Describe() const override { return "Secret " + name_; }
  // Reading opens the secret store, which most runs never need.
  bool ReadWhenAsked() const override { return true; }

 private:
  std::string name_;
};

// The download folder of old releases: a volume name and a folder ID.
class DownloadFolderPreferenceStorage : public PreferenceStoragePolicy<Utilities::Alias> {
 public:
  DownloadFolderPreferenceStorage(ResType type, SInt16 volume_name_id, SInt16 directory_id_id, bool old_file_only)
      : volume_name_(type, volume_name_id, old_file_only), directory_id_(type, directory_id_id, old_file_only) {}
  std::optional<Utilities::Alias> Read() override;
  void Write(const Utilities::Alias&) override { FailReadOnlyWrite("Preferences"); }
  std::string Describe() const override;

 private:
  ResourcePreferenceStorage<std::string> volume_name_;
  ResourcePreferenceStorage<SInt32> directory_id_;
};

// The proxy password in its old scrambled form.
class ProxyPasswordPreferenceStorage : public ResourcePreferenceStorage<std::string> {
 public:
  ProxyPasswordPreferenceStorage(ResType type, SInt16 id, bool old_file_only)
      : ResourcePreferenceStorage<std::string>(type, id, old_file_only) {}
  std::optional<std::string> Read() override;
  void Write(const std::string&) override { FailReadOnlyWrite("Preferences"); }
  std::string Describe() const override;
};

// Byte i XOR (i + a fixed constant): applying it twice gives the input back.
std::string unscrambleStoredPassword(const std::string& text);

// Says once per run, on standard error, that passwords live in memory only
// because no secret store can be reached.
void ReportSecretsNotSaved();
