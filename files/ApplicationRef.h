// One installed application: here, its desktop entry. The least the Launch
// Services wrappers and the launching code need; the file type registry
// gives it the rest (display name cache, version, icon, Info dictionary).
#pragma once

#include "FileRef.h"

#include <optional>
#include <string>

class ApplicationRef {
 public:
  // The application's file must exist.
  explicit ApplicationRef(const Utilities::FileRef& file);

  std::optional<Utilities::FileRef> GetFileRefIfExists() const;
  // Desktop entries carry no creator codes: 0 unless the entry's file has one.
  OSType GetSignature() const { return signature_; }
  // The entry's Name=, else its file name.
  std::string GetName() const;
  // The desktop file ID.
  std::string GetBundleID() const;

  // The application Launch Services gives for a file type, creator or
  // extension (Launch Services wrappers).
  static std::optional<ApplicationRef> ForTypeAndCreator(OSType type, OSType creator,
                                                         const std::optional<std::string>& extension);

  bool operator==(const ApplicationRef& other) const;
  bool operator!=(const ApplicationRef& other) const { return !(*this == other); }

 private:
  Utilities::FileRef file_;
  OSType signature_;
};
