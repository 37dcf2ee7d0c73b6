// Small utilities that the older window modules call around the toolkit:
// window and dialog items, control hiliting, modifier keys, screens, the
// clipboard, fonts by name, a caution alert, the help book, and keeping a
// window's bounds in a preference. They hold no state; main thread only.
#pragma once

#include "platform/HIToolbox/DataBrowser.h"
#include "platform/HIToolbox/DesktopServices.h"
#include "platform/HIToolbox/Dialogs.h"
#include "platform/HIToolbox/Drags.h"
#include "remote/ShortcutRecord.h"
#include "ui/Window.h"

#include <optional>
#include <string>

class QWidget;
template <class T>
class Preference;
class RemoteItemSpec;
namespace Utilities {
struct DataBrowserLayout;
}

// Whether the application is behind other applications' windows; the
// application shell keeps it.
extern bool ApplicationInBackground;

void delayTicks(UInt32 ticks);
::WindowRef frontNonFloatingWindowRef();
void selectWindowRef(::WindowRef window);
Rect* getWindowGlobalPortBounds(::WindowRef window, Rect* bounds);
// The window's reference value: a pointer-sized word of the caller's.
intptr_t getWindowRefCon(::WindowRef window);
void setWindowRefCon(::WindowRef window, intptr_t value);

// A movie controller is the controller bar of a media window's movie; null
// for a movie without one (a still image, a document).
bool isMovieControllerVisible(const QWidget* controller);
// The height of its controller bar, measured on a bar of its own so that
// the layout around it does not change it; 0 for none.
SInt16 movieControllerHeight(const QWidget* controller);

// Keeps the rectangle's top-left corner and brings its size within the
// window's minimum and maximum sizes (what the window answers when asked,
// else its views' own limits), the maximum no larger than the desktop. A
// failure on the way is logged and leaves the rectangle as it was.
void constrain_window_rect(::WindowRef window, Rect& rect);

// The item's control, or null when the dialog has no such control.
ControlRef getDialogItemControl(DialogRef dialog, SInt16 item);
void setControlHilite(ControlRef control, ControlPartCode hilite);
void hiliteDialogItem(DialogRef dialog, SInt16 item, ControlPartCode hilite);
void flashDialogItem(DialogRef dialog, SInt16 item);

bool isOptionKeyDown();
bool isShiftKeyDown();
bool isCommandKeyDown();

// The first active screen whose rectangle holds the point, or null.
GDHandle screenDeviceAt(Point point);
bool isDialogOrAppWindow(::WindowRef window);
bool isAppWindow(::WindowRef window);
// Edges may touch.
bool rectInsideRect(const Rect& inner, const Rect& outer);

// Reads at most *size bytes of the item's flavor, from offset on, into the
// buffer; *size becomes the number read. Never more than the flavor holds
// past the offset.
OSStatus getFlavorDataBounded(DragRef drag, DragItemRef item, FlavorType type, void* buffer, Size* size, UInt32 offset);

// The standard caution alert with OK and Cancel; true for OK.
bool cautionAlert(ConstStr255Param message);
bool cautionAlertC(const char* message);

// The clipboard's 'TEXT' bytes, or nothing; throws OSError when the data
// cannot be read.
void clipboardText(std::optional<std::string>& text);
// The clipboard's first line as a remote item URL, or nothing.
void clipboardURL(std::optional<RemoteItemSpec>& spec);
OSStatus setClipboardText(const std::string& text);
OSStatus currentScrap(ScrapRef& scrap);
bool scrapHasFlavor(ScrapRef scrap, ScrapFlavorType flavor);

// The installed font whose unique, full or family name it is, else the
// desktop's application font; OSError -8796 when there is none.
ATSUFontID findFontByName(const std::string& name);
FMFontFamily fontFamilyByName(const std::string& name);
FMFontFamily fontFamilyByName(const char* name);
// The name bytes of that code; throws OSError.
std::string getFontName(ATSUFontID font, FontNameCode code);

// Opens the anchor of the help book "Quolt Help"; its status.
OSStatus openHelpAnchor(const std::string& anchor);
// Lets the help button of a URL parse error open its page of the help
// book; the application calls it at start-up.
void InstallURLErrorHelp();

// Whether a shortcut's connection kind can be used here: 0 (FTP) and 3
// (SFTP) always, 1 with GSS-API, 2 with a Kerberos IV client; any other never.
bool isAuthenticationKindAvailable(const ShortcutRecord& record);

// From now on moving, resizing or activating the window stores its bounds
// in the preference.
void bindWindowBoundsToPreference(const Utilities::WindowRef& window, Preference<Rect>& preference);

// ---- List views ----
// The rows that fit below the header (and above a horizontal scroll bar);
// 0 when the list cannot tell.
UInt16 countVisibleDataBrowserRows(ControlRef browser);
// Its items in any state; 0 when it cannot tell.
UInt32 countDataBrowserItems(ControlRef browser);
// The selected item in the lowest row, or kDataBrowserNoItem.
DataBrowserItemID firstSelectedDataBrowserItem(ControlRef browser);
// Scrolls the item into the middle of the list when revealing it left it
// out of view; the status of the first failure.
OSStatus revealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                               DataBrowserRevealOptions options);
// From now on a change of the list's bounds and the closing of its window
// store its column layout in the preference.
OSStatus bindListLayoutToPreference(ControlRef browser, Preference<Utilities::DataBrowserLayout>& preference);
