/*
 * Joins the folder and the file name of a save dialog's reply into one URL, which the caller must
 * release.
 */
#include "files/navigation/NavReplyFileURL.h"

#include "files/AppleEventFileURLs.h"
#include "platform/Files/FileURLs.h"

// The result is cleared before anything else can fail, so after the null check every error leaves
// NULL there.
OSStatus FileURLFromNavReply(CFAllocatorRef allocator, const NavReplyRecord* reply, CFURLRef* url) {
  if (reply == nullptr || url == nullptr) return paramErr;
  *url = nullptr;
  FSRef folder;
  OSStatus status = AEGetNthPtr(&reply->selection, 1, typeFSRef, nullptr, nullptr, &folder, sizeof folder, nullptr);
  if (status != noErr) return status;
  if (reply->saveFileName == nullptr) return coreFoundationUnknownErr;
  CFURLRef folder_url = CFURLCreateFromFSRef(allocator, &folder);
  if (folder_url == nullptr) return coreFoundationUnknownErr;
  *url = CFURLCreateCopyAppendingPathComponent(allocator, folder_url, reply->saveFileName, false);
  CFRelease(folder_url);
  return *url != nullptr ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
}
