// Launchlet: opens the document that its Info.plist names under the key
// "DocumentName", lying in its own bundle folder, with the application the
// desktop chooses for it, and exits. No arguments are read.
#include "core/CFObject.h"
#include "core/Errors.h"
#include "platform/CoreFoundation/CFURL.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/LaunchServices/LaunchServices.h"

#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// The bundle is the folder of the executable itself, wherever it was
// started from.
std::string OwnFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) ThrowWithReport(OSError(fnfErr));
  return self.parent_path().string();
}

std::string CFStringText(CFStringRef text) { return Utilities::CFStringToUTF8(text); }

std::string TypeDescription(CFTypeID type) {
  Whisper::MCFObject<CFStringRef> description(CFCopyTypeIDDescription(type), true);
  return CFStringText(description.Get());
}

int Launch() {
  QuoltSetMainBundlePath(OwnFolder().c_str());
  CFBundleRef bundle = CFBundleGetMainBundle();
  // Belongs to the bundle: not released here.
  CFTypeRef value = ThrowIfNil(const_cast<void*>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("DocumentName"))));
  if (CFGetTypeID(value) != CFStringGetTypeID())
    ThrowWithReport(std::runtime_error("Cannot convert from " + TypeDescription(CFGetTypeID(value)) + " to " +
                                       TypeDescription(CFStringGetTypeID())));
  const std::string name = CFStringText(static_cast<CFStringRef>(value));
  // One component inside the bundle folder, never a way out of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    ThrowWithReport(OSError(paramErr));

  const std::string folder = QuoltBundleGetPath(bundle);
  Whisper::MCFObject<CFURLRef> bundleURL(
      CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(folder.c_str()),
                                              CFIndex(folder.size()), true),
      true);
  Whisper::MCFObject<CFURLRef> documentURL(
      CFURLCreateCopyAppendingPathComponent(nullptr, bundleURL.Get(), static_cast<CFStringRef>(value), false), true);

  const std::string url = CFStringText(CFURLGetString(documentURL.Get()));
  const std::string path = QUrl(QString::fromStdString(url)).toLocalFile().toStdString();
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) ThrowWithReport(OSError(fnfErr));
  // A document only: a program, script or desktop entry is never started.
  if (LSIsExecutableDocument(path)) ThrowWithReport(OSError(kLSNoExecutableErr));
  if (OSStatus status = LSOpenURL(url); status != noErr) ThrowWithReport(OSError(status));
  return 0;
}

}  // namespace

int main() {
  try {
    return Launch();
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  } catch (...) {
    std::cerr << "An unknown error has occurred." << std::endl;
  }
  return -1;
}
