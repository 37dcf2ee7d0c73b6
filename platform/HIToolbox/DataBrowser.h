// The list view: a flat list of items, each known by a 32-bit item ID, shown
// in columns known by property IDs. What a cell shows comes from the
// browser's item data callback; the order from its compare callback. The
// column widths, their order and the sort column are the header's state.
#pragma once

#include "platform/HIToolbox/Controls.h"

class QImage;
class QWidget;
class QString;

typedef UInt32 DataBrowserItemID;
typedef UInt32 DataBrowserPropertyID;
typedef UInt32 DataBrowserPropertyType;
typedef UInt32 DataBrowserPropertyFlags;
typedef UInt32 DataBrowserTableViewColumnIndex;
typedef UInt32 DataBrowserTableViewRowIndex;
typedef UInt16 DataBrowserSortOrder;
typedef UInt32 DataBrowserItemState;
typedef UInt32 DataBrowserRevealOptions;
typedef UInt32 DataBrowserSetOption;
typedef OSType DataBrowserViewStyle;
typedef OSType DataBrowserPropertyPart;
typedef struct OpaqueDataBrowserItemDataRef* DataBrowserItemDataRef;

enum : DataBrowserItemID { kDataBrowserNoItem = 0 };
enum : DataBrowserPropertyID { kDataBrowserItemNoProperty = 0 };
enum : DataBrowserViewStyle { kDataBrowserListView = FOUR_CHAR_CODE("lstv") };
enum : DataBrowserSortOrder {
  kDataBrowserOrderUndefined = 0,
  kDataBrowserOrderIncreasing = 1,
  kDataBrowserOrderDecreasing = 2,
};
enum : DataBrowserPropertyType {
  kDataBrowserTextType = FOUR_CHAR_CODE("text"),
  kDataBrowserIconAndTextType = FOUR_CHAR_CODE("ticn"),
  kDataBrowserDateTimeType = FOUR_CHAR_CODE("date"),
  kDataBrowserIconType = FOUR_CHAR_CODE("icnr"),
};
// Properties the browser asks the item data callback about, besides the
// columns': a cell of a mutable column is edited only when the item answers
// true for kDataBrowserItemIsEditableProperty (or does not answer).
enum : DataBrowserPropertyID {
  kDataBrowserItemIsActiveProperty = 1,
  kDataBrowserItemIsEditableProperty = 3,
  kDataBrowserItemIsContainerProperty = 4,
};
enum : DataBrowserPropertyFlags {
  kDataBrowserDefaultPropertyFlags = 0,
  kDataBrowserPropertyIsMutable = 1u << 3,
};
enum : DataBrowserItemState {
  kDataBrowserItemNoState = 0,
  kDataBrowserItemIsSelected = 1u << 0,
  kDataBrowserItemAnyState = 0xFFFFFFFFu,
};
enum : DataBrowserRevealOptions {
  kDataBrowserRevealOnly = 0,
  kDataBrowserRevealAndCenterInView = 1u << 0,
  kDataBrowserRevealWithoutSelecting = 1u << 1,
};
enum : DataBrowserSetOption {
  kDataBrowserItemsAdd = 0,
  kDataBrowserItemsAssign = 1,
  kDataBrowserItemsToggle = 2,
  kDataBrowserItemsRemove = 3,
};
enum : DataBrowserPropertyPart {
  kDataBrowserPropertyEnclosingPart = 0,
  kDataBrowserPropertyContentPart = FOUR_CHAR_CODE("----"),
};
enum : OSStatus {
  errDataBrowserNotConfigured = -4970,
  errDataBrowserItemNotFound = -4971,
  errDataBrowserItemNotAdded = -4975,
  errDataBrowserPropertyNotFound = -4972,
  errDataBrowserInvalidPropertyPart = -4973,
  errDataBrowserInvalidPropertyData = -4974,
  errDataBrowserPropertyNotSupported = -4979,
};

struct DataBrowserPropertyDesc {
  DataBrowserPropertyID propertyID;
  DataBrowserPropertyType propertyType;
  DataBrowserPropertyFlags propertyFlags;
};
typedef DataBrowserPropertyDesc DataBrowserTableViewColumnDesc;

enum : UInt32 { kDataBrowserListViewLatestHeaderDesc = 0 };

struct DataBrowserListViewHeaderDesc {
  UInt32 version;
  UInt16 minimumWidth;
  UInt16 maximumWidth;
  SInt16 titleOffset;
  CFStringRef titleString;  // retained by the browser; copied out retained
  DataBrowserSortOrder initialOrder;
};

struct DataBrowserListViewColumnDesc {
  DataBrowserTableViewColumnDesc propertyDesc;
  DataBrowserListViewHeaderDesc headerBtnDesc;
};

// Asked for a cell's contents (setValue false: the callback sets the text or
// icon of itemData) or told of the user's edit of one (setValue true: the
// edited text is in itemData).
typedef OSStatus (*DataBrowserItemDataProcPtr)(ControlRef browser, DataBrowserItemID item,
                                               DataBrowserPropertyID property, DataBrowserItemDataRef itemData,
                                               Boolean setValue);
// True when itemOne sorts before itemTwo by the property.
typedef Boolean (*DataBrowserItemCompareProcPtr)(ControlRef browser, DataBrowserItemID itemOne,
                                                 DataBrowserItemID itemTwo, DataBrowserPropertyID sortProperty);

// What the user did to the list, told to the item notification callback
// (item kDataBrowserNoItem for a change of the selection as a whole).
typedef UInt32 DataBrowserItemNotification;
enum : DataBrowserItemNotification {
  kDataBrowserEditStarted = 3,
  kDataBrowserItemDoubleClicked = 7,
  kDataBrowserSelectionSetChanged = 14,
};
typedef void (*DataBrowserItemNotificationProcPtr)(ControlRef browser, DataBrowserItemID item,
                                                   DataBrowserItemNotification message);

// A contextual click on the list (the right button, Control with the left
// one, or the menu key) asks for the menu to show: the callback makes it
// and hands it over, or leaves it null for none. The help item is always
// left out here (no help item is added to the menu); helpType and
// helpItemString are answered for the callers' sake and not used.
typedef void (*DataBrowserGetContextualMenuProcPtr)(ControlRef browser, MenuRef* menu, UInt32* helpType,
                                                    CFStringRef* helpItemString);
// Once the menu closed, after the chosen item's command went out and any
// modal dialog it opened has closed: the callback owns the menu and
// disposes of it. menuItem is the chosen item's
// index, 0 when the menu closed without a choice.
typedef void (*DataBrowserSelectContextualMenuProcPtr)(ControlRef browser, MenuRef menu, UInt32 selectionType,
                                                       SInt16 menuID, MenuItemIndex menuItem);
enum : UInt32 {
  kCMHelpItemRemoveHelp = 3,
  kCMNothingSelected = 0,
  kCMMenuItemSelected = 1,
  kCMShowHelpSelected = 3,
};

enum : UInt32 { kDataBrowserLatestCallbacks = 0 };

struct DataBrowserCallbacks {
  UInt32 version;
  union {
    struct {
      DataBrowserItemDataProcPtr itemDataCallback;
      DataBrowserItemCompareProcPtr itemCompareCallback;
      DataBrowserItemNotificationProcPtr itemNotificationCallback;
      DataBrowserGetContextualMenuProcPtr getContextualMenuCallback;
      DataBrowserSelectContextualMenuProcPtr selectContextualMenuCallback;
    } v1;
  } u;
};

OSStatus InitDataBrowserCallbacks(DataBrowserCallbacks* callbacks);

// A new list view in the window's content, at the bounds.
OSStatus CreateDataBrowserControl(WindowRef window, const Rect* bounds, DataBrowserViewStyle style,
                                  ControlRef* outControl);
OSStatus SetDataBrowserCallbacks(ControlRef browser, const DataBrowserCallbacks* callbacks);
// Of this substitute: a list view with these columns and no parent yet, for
// a nib's registry of view classes (QuoltRegisterViewClass) to put in place
// of a placeholder. Null when a column cannot be added.
QWidget* QuoltNewDataBrowserView(const DataBrowserListViewColumnDesc* columns, UInt32 count);

// Columns. A column's index is its place from the left, 0 first;
// kDataBrowserListViewAppendColumn puts a new one last.
enum : DataBrowserTableViewColumnIndex { kDataBrowserListViewAppendColumn = 0xFFFFFFFFu };
OSStatus AddDataBrowserListViewColumn(ControlRef browser, DataBrowserListViewColumnDesc* column,
                                      DataBrowserTableViewColumnIndex position);
OSStatus RemoveDataBrowserTableViewColumn(ControlRef browser, DataBrowserPropertyID column);
OSStatus GetDataBrowserTableViewColumnCount(ControlRef browser, UInt32* numColumns);
OSStatus GetDataBrowserTableViewColumnProperty(ControlRef browser, DataBrowserTableViewColumnIndex column,
                                               DataBrowserPropertyID* property);
OSStatus GetDataBrowserTableViewColumnPosition(ControlRef browser, DataBrowserPropertyID column,
                                               DataBrowserTableViewColumnIndex* position);
OSStatus SetDataBrowserTableViewColumnPosition(ControlRef browser, DataBrowserPropertyID column,
                                               DataBrowserTableViewColumnIndex position);
OSStatus GetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column, UInt16* width);
// Kept within the column's minimum and maximum widths.
OSStatus SetDataBrowserTableViewNamedColumnWidth(ControlRef browser, DataBrowserPropertyID column, UInt16 width);
OSStatus GetDataBrowserListViewHeaderDesc(ControlRef browser, DataBrowserPropertyID column,
                                          DataBrowserListViewHeaderDesc* desc);
OSStatus SetDataBrowserListViewHeaderDesc(ControlRef browser, DataBrowserPropertyID column,
                                          DataBrowserListViewHeaderDesc* desc);
OSStatus GetDataBrowserListViewHeaderBtnHeight(ControlRef browser, UInt16* height);
// Of this substitute: the image a column's header shows at its start (a null
// image shows none), and whether its title is centred.
OSStatus QuoltSetDataBrowserListViewHeaderImage(ControlRef browser, DataBrowserPropertyID column, const QImage& image,
                                                Boolean centred);

// Sorting: a click on a column's header sorts by it, a second click turns
// the order around.
OSStatus GetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID* property);
OSStatus SetDataBrowserSortProperty(ControlRef browser, DataBrowserPropertyID property);
OSStatus GetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder* order);
OSStatus SetDataBrowserSortOrder(ControlRef browser, DataBrowserSortOrder order);

// Scrolling in pixels; a position past the end stops at the end.
OSStatus GetDataBrowserScrollPosition(ControlRef browser, UInt32* top, UInt32* left);
OSStatus SetDataBrowserScrollPosition(ControlRef browser, UInt32 top, UInt32 left);
OSStatus GetDataBrowserHasScrollBars(ControlRef browser, Boolean* horizontal, Boolean* vertical);
OSStatus SetDataBrowserHasScrollBars(ControlRef browser, Boolean horizontal, Boolean vertical);
OSStatus GetDataBrowserTableViewRowHeight(ControlRef browser, UInt16* height);
OSStatus SetDataBrowserTableViewRowHeight(ControlRef browser, UInt16 height);

// Items (the container is always kDataBrowserNoItem: the list is flat).
OSStatus AddDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                             const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
// numItems 0 removes every item.
OSStatus RemoveDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty);
// Shows the items' data again (asks the callbacks anew) and sorts again.
OSStatus UpdateDataBrowserItems(ControlRef browser, DataBrowserItemID container, UInt32 numItems,
                                const DataBrowserItemID* items, DataBrowserPropertyID preSortProperty,
                                DataBrowserPropertyID propertyID);
OSStatus GetDataBrowserItemCount(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                                 DataBrowserItemState state, UInt32* numItems);
// The items in row order into the handle (resized to hold them).
OSStatus GetDataBrowserItems(ControlRef browser, DataBrowserItemID container, Boolean recurse,
                             DataBrowserItemState state, Handle items);
OSStatus SetDataBrowserSelectedItems(ControlRef browser, UInt32 numItems, const DataBrowserItemID* items,
                                     DataBrowserSetOption operation);
Boolean IsDataBrowserItemSelected(ControlRef browser, DataBrowserItemID item);
OSStatus GetDataBrowserTableViewItemRow(ControlRef browser, DataBrowserItemID item, DataBrowserTableViewRowIndex* row);
// Moves the item to the 0-based row (the last row at most); a sorted list
// sorts it back into its place.
OSStatus SetDataBrowserTableViewItemRow(ControlRef browser, DataBrowserItemID item, DataBrowserTableViewRowIndex row);
// Scrolls until the item's row shows.
OSStatus RevealDataBrowserItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                               DataBrowserRevealOptions options);
// The cell's rectangle in the window's coordinates (the column's; the whole
// row for kDataBrowserItemNoProperty).
OSStatus GetDataBrowserItemPartBounds(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                                      DataBrowserPropertyPart part, Rect* bounds);

// In-place editing of a mutable cell. Ending it (kDataBrowserNoItem) keeps
// the text typed so far: the item data callback is told of it first.
OSStatus SetDataBrowserEditItem(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property);
OSStatus GetDataBrowserEditItem(ControlRef browser, DataBrowserItemID* item, DataBrowserPropertyID* property);

// A cell's contents, inside the item data callback. The text is copied (the
// caller keeps its reference); a text got is the caller's to release.
OSStatus SetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef text);
OSStatus GetDataBrowserItemDataText(DataBrowserItemDataRef itemData, CFStringRef* text);
// The image shown before the text; the browser keeps its own copy of it.
OSStatus QuoltSetDataBrowserItemDataImage(DataBrowserItemDataRef itemData, const QImage& image);
// The answer to a yes-or-no property (is editable...).
OSStatus SetDataBrowserItemDataBooleanValue(DataBrowserItemDataRef itemData, Boolean value);
// A date-time cell: seconds since 1904 in local time, shown in the locale's
// short form.
OSStatus SetDataBrowserItemDataLongDateTime(DataBrowserItemDataRef itemData, const SInt64* date);
// The text a date-time cell shows for the date.
QString QuoltDataBrowserDateText(SInt64 localSeconds);
OSStatus GetDataBrowserItemDataProperty(DataBrowserItemDataRef itemData, DataBrowserPropertyID* property);

// The width in pixels of the text in the lists' font.
UInt16 QuoltDataBrowserTextWidth(CFStringRef text);
// A date (seconds since 1904, local time) as the lists' date columns show
// it, in the locale's short form; a new string the caller releases.
CFStringRef QuoltDataBrowserCopyDateText(SInt64 localSeconds);
