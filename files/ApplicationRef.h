// The applications that open and edit files: ApplicationRef names one on
// disk; ApplicationSpec is what the type registry keeps to find one again.
#pragma once

#include "core/CFObject.h"
#include "files/FileRef.h"

#include <iosfwd>
#include <optional>
#include <string>

class ApplicationRef {
 public:
  // The file must exist (a programming error otherwise).
  explicit ApplicationRef(const Utilities::FileRef& file);

  // The application's file while it still exists.
  std::optional<Utilities::FileRef> GetFileRefIfExists() const;
  // The creator code read when the reference was made; 0 for none.
  OSType GetSignature() const { return signature_; }
  // Looked up once; empty when never found.
  std::string GetName();
  std::string GetBundleID();
  // Asked anew each time: the short version string, else the name.
  std::string GetVersion();
  // Asked anew each time: a desktop entry's keys, or a single program's
  // 'plst' 0 resource; nothing when there is none.
  std::optional<Whisper::MCFObject<CFDictionaryRef>> GetInfoDictionary();
  // The file's icon; the generic application icon once the file is gone.
  Utilities::Icon GetIcon() const;

  // The application Launch Services gives for a file type, creator or
  // extension (defined with the Launch Services wrappers).
  static std::optional<ApplicationRef> ForTypeAndCreator(OSType type, OSType creator,
                                                         const std::optional<std::string>& extension);

  // Both files exist and are one item, or both are gone.
  bool operator==(const ApplicationRef& other) const;
  bool operator!=(const ApplicationRef& other) const { return !(*this == other); }

 private:
  Utilities::FileRef file_;
  std::optional<std::string> name_;
  OSType signature_ = 0;
  std::optional<std::string> bundle_id_;
};

std::ostream& operator<<(std::ostream& stream, ApplicationRef application);

class ApplicationSpec {
 public:
  // 0 names nothing.
  explicit ApplicationSpec(OSType signature);
  ApplicationSpec(OSType signature, std::optional<std::string> bundle_id, std::optional<std::string> name);
  explicit ApplicationSpec(const Utilities::FileRef& file);
  explicit ApplicationSpec(const ApplicationRef& application);

  // Each first takes the held application's current facts.
  std::optional<OSType> GetSignature();
  std::optional<std::string> GetBundleID();
  std::optional<std::string> GetName();

  // The held application while its file exists; otherwise the one Launch
  // Services finds by signature, bundle identifier and name (asked again on
  // each call while nothing is found).
  std::optional<ApplicationRef> Resolve();

 private:
  std::optional<ApplicationRef> application_;
  std::optional<std::string> name_;
  std::optional<OSType> signature_;
  std::optional<std::string> bundle_id_;
};

std::ostream& operator<<(std::ostream& stream, ApplicationSpec& spec);
