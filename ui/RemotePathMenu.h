// The remote path pop-up: a remote item, each folder above it up to the
// root, and its server. Choosing a folder sends kRemotePathItemCommand from
// the item, whose kRemotePathItemSpecTag value says which folder.
#pragma once

#include "remote/ItemAccessSpec.h"
#include "ui/DataTag.h"
#include "ui/Menu.h"

#include <optional>

constexpr MenuCommand kRemotePathItemCommand = FOUR_CHAR_CODE("PPI!");
constexpr OSType kRemotePathItemSpecTag = FOUR_CHAR_CODE("PPXS");
// The folder of a path menu item, with the session options of the item the
// menu shows.
using RemotePathItemSpecTag =
    Utilities::MenuItemPropertyTag<Utilities::kApplicationPropertyCreator, kRemotePathItemSpecTag, ItemAccessSpec>;

// Replaces the menu's items. A folder equal to home shows the home icon.
// Server names are shown as they are, without metacharacters.
void FillRemotePathMenu(const Utilities::MenuRef& menu, const ItemAccessSpec& item,
                        const std::optional<RemoteItemSpec>& home);
