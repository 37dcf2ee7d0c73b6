// Opening URLs and finding applications. Launch Services' statuses become
// OSError, except those that only mean that nothing was found, which give an
// empty result.
#pragma once

#include "ApplicationRef.h"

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
// Every application that has a file, in the system's order.
std::vector<ApplicationRef> GetApplicationsForURL(const std::string& url, LSRolesMask roles);
