// Opening URLs and finding applications. Launch Services' statuses become
// OSError, except those that only mean that nothing was found, which give an
// empty result.
#pragma once

#include "core/Bundle.h"
#include "files/ApplicationRef.h"

#include <optional>
#include <string>
#include <vector>

typedef UInt32 LSRolesMask;

// Opens the URL with its default application; a text that is not a URL
// throws through ThrowIfNil before anything is asked.
void OpenURL(const std::string& url);

// Tries the creator with the identifier and the name, the creator alone
// (and the running processes), the identifier alone, the name alone.
std::optional<ApplicationRef> FindApplication(OSType creator, const std::optional<std::string>& bundleID,
                                              const std::optional<std::string>& name);
std::optional<ApplicationRef> FindApplicationByCreator(OSType creator);
std::optional<ApplicationRef> FindApplicationByCreatorOrProcess(OSType creator);
// Every application for the URL that has a file, in the system's order;
// where the system cannot list them, only its default application.
std::vector<ApplicationRef> ApplicationsForURL(const std::string& url, LSRolesMask roles);

// The system's list of applications for a URL, looked up by name.
using ApplicationURLsFunction = Utilities::BundleFunction<CFArrayRef(CFURLRef, LSRolesMask)>;
ApplicationURLsFunction& LSCopyApplicationURLsForURLFunction();
// The same with another holder of that function.
std::vector<ApplicationRef> ApplicationsForURL(const std::string& url, LSRolesMask roles,
                                               ApplicationURLsFunction& copyApplicationURLs);
// The applications of files of a MIME type: every installed copy where the
// system can list them (the holder above is present), else the default one.
std::vector<ApplicationRef> ApplicationsForMIMEType(const std::string& mimeType, LSRolesMask roles);
std::vector<ApplicationRef> ApplicationsForMIMEType(const std::string& mimeType, LSRolesMask roles,
                                                    ApplicationURLsFunction& copyApplicationURLs);
