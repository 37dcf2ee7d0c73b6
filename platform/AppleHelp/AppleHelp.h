// Help books: folders of HTML pages in a bundle's localized resources,
// shown in the desktop's web browser.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "platform/Files/Files.h"

#include <functional>
#include <string>

enum : OSStatus {
  kAHInternalErr = -10790,
  // No browser could be started.
  kAHInternetConfigPrefErr = -10791,
};

// Registers the help book of the bundle in that folder: the Info.plist keys
// CFBundleHelpBookName (the book's name) and CFBundleHelpBookFolder (its
// folder in English.lproj). paramErr for a bundle without both.
OSStatus AHRegisterHelpBook(const FSRef* appBundleRef);

// Opens a page of a registered book, its path relative to the book's folder;
// without a path the book's start page, "index.html". With an anchor the
// browser goes to that place of the page.
OSStatus AHGotoPage(CFStringRef bookname, CFStringRef path, CFStringRef anchor);

// Opens the page of a registered book that holds the anchor (an element
// named or identified by it), at the anchor. kAHInternalErr when the book is
// not registered or no page holds the anchor.
OSStatus AHLookupAnchor(CFStringRef bookname, CFStringRef anchor);

// The command line that opens a URL: each entry of $BROWSER in turn (a
// "%s" in it stands for the URL, else the URL goes last), else xdg-open.
// kAHInternetConfigPrefErr when none could be started; xdg-open's own
// failure (no browser on the desktop) comes later, to the handler below.
OSStatus QuoltOpenInBrowser(const std::string& url);

// Called on the main loop when xdg-open ends without having opened the URL
// it was given; none by default.
void QuoltSetBrowserFailureHandler(std::function<void(const std::string& url)> handler);

// The folder of a registered help book's pages; empty for a book not
// registered.
std::string QuoltHelpBookFolder(CFStringRef bookname);
