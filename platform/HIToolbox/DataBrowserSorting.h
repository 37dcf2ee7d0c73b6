// Of this substitute: a list's owner that can order many items at once, by
// keys made once per item, sorts them itself instead of the list comparing
// them one pair at a time.
#pragma once

#include "platform/HIToolbox/DataBrowser.h"

// Sorts the items in place as a stable sort by the compare callback would
// (decreasing: with the items' places swapped in every comparison). False
// when it cannot, the items untouched: the list then sorts by the compare
// callback.
typedef Boolean (*QuoltDataBrowserSortItemsProcPtr)(ControlRef browser, DataBrowserItemID* items, UInt32 count,
                                                    DataBrowserPropertyID sortProperty, Boolean decreasing);

// Lists whose item compare callback is `compare` sort with `sort` (null: by
// the comparisons again).
void QuoltSetDataBrowserSortItemsCallback(DataBrowserItemCompareProcPtr compare, QuoltDataBrowserSortItemsProcPtr sort);
