/*
 * Builds windows, menus and the menu bar from the nibs of the application's bundle, then carries
 * out instructions that the nibs hold as menu item texts. A window's instructions stand in a menu
 * of their own, named after the window, and each text is a row of fields separated by colons. A
 * menu's instructions stand among its ordinary items and are erased once applied. Nibs are looked
 * up by name in one cache, which is filled at the first request. An unknown window instruction
 * throws, while an unknown text in a menu is simply an item.
 */
#include "ui/IBNib.h"

#include "core/Assertions.h"
#include "core/CFObject.h"
#include "core/Errors.h"
#include "core/TextEncodings.h"
#include "platform/CoreFoundation/CFURL.h"
#include "platform/HIToolbox/DataBrowser.h"
#include "ui/CarbonStatus.h"
#include "ui/Control.h"
#include "ui/DataTag.h"

#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using Tokens = boost::tokenizer<boost::char_separator<char>>;

// Every nib of the bundle, opened once for the whole run.
class NibCache {
 public:
  // Gives null for a name the bundle has no nib for. If filling the cache throws, the static stays
  // unset and the next call tries again.
  static IBNibRef Find(const std::string& name) {
    // Kept for the whole run, references and all.
    static const NibCache* cache = new NibCache;
    auto found = cache->nibs_.find(name);
    return found == cache->nibs_.end() ? nullptr : found->second;
  }

 private:
  NibCache() {
    Whisper::MCFObject<CFArrayRef> urls(
        ThrowIfNil(CFBundleCopyResourceURLsOfType(CFBundleGetMainBundle(), CFSTR("nib"), nullptr)), true);
    // Collected in a local map because no destructor runs for a half-built cache: when a nib fails
    // to open, the handler below disposes the references gathered so far and passes the error on.
    std::map<std::string, IBNibRef> nibs;
    try {
      for (CFIndex i = 0; i < CFArrayGetCount(urls.Get()); ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(urls.Get(), i);
        Utilities::CheckCFType(element, CFURLGetTypeID());
        std::string name = NameOf(static_cast<CFURLRef>(element));
        IBNibRef nib = nullptr;
        Utilities::ThrowIfOSStatus(CreateNibReference(UTF8StringToCFString(name).Get(), &nib));
        nibs[name] = nib;
      }
    } catch (...) {
      for (auto& entry : nibs) DisposeNibReference(entry.second);
      throw;
    }
    nibs_ = std::move(nibs);
  }

  // The last path component without its extension.
  static std::string NameOf(CFURLRef url) {
    UInt8 path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path)) ThrowWithReport(OSError(paramErr));
    std::string name(reinterpret_cast<const char*>(path));
    // "Resources/Find.nib" becomes "Find.nib", then "Find". Without a slash rfind gives npos,
    // which plus one is 0, so the whole text is kept; without a dot the name stays as it is.
    name = name.substr(name.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
  }

  std::map<std::string, IBNibRef> nibs_;
};

// ---- Fields of the instructions -------------------------------------------------------

// A code written as "'" and up to four characters (Mac Roman, zero-padded),
// else a decimal number.
UInt32 NumberField(const std::string& field) {
  // Anything else that is neither a quoted code nor a number throws boost::bad_lexical_cast.
  if (field.empty()) return 0;
  if (field[0] == '\'') return StringToFourCharCode(field.substr(1));
  return boost::lexical_cast<UInt32>(field);
}

// Decimal only; a value outside the 16-bit range, such as "40000", throws instead of wrapping.
SInt16 ShortField(const std::string& field) { return boost::lexical_cast<SInt16>(field); }

// Takes "1" or "0"; a word such as "true" throws.
bool BoolField(const std::string& field) { return boost::lexical_cast<bool>(field); }

[[noreturn]] void ThrowUnknownType() { ThrowWithReport(std::runtime_error("Unknown data type in nib")); }

// Reads the fields of one instruction in order; a missing one fails the
// tokenizer's own check.
class Fields {
 public:
  // The tokenizer keeps iterators into text_, so the text is copied here and must stay declared
  // before tokens_. Empty fields are dropped: "a::b" has two fields, not three, so a value can't
  // be left blank, nor can it contain a colon.
  explicit Fields(const std::string& text) : text_(text), tokens_(text_, boost::char_separator<char>(":")) {
    next_ = tokens_.begin();
  }
  std::string Next() { return *next_++; }
  UInt32 Number() { return NumberField(Next()); }
  Utilities::ControlID ID() {
    // Read in a statement of its own: C++ doesn't fix the order in which arguments are evaluated,
    // and two reads inside the call could swap signature and number.
    OSType signature = Number();
    return Utilities::ControlID(signature, SInt32(Number()));
  }

 private:
  std::string text_;
  Tokens tokens_;
  Tokens::iterator next_;
};

// ---- Window instructions ---------------------------------------------------------------

template <template <class> class Tag, class Container>
void SetTypedProperty(const Container& container, OSType creator, OSType tag, const std::string& type,
                      const std::string& value, bool boolAllowed) {
  // The type names are matched exactly. With boolAllowed false, "bool" ends in the error like an
  // unknown type.
  if (type == "UInt32")
    Tag<UInt32>(container, creator, tag).Set(NumberField(value));
  else if (type == "string")
    Tag<std::string>(container, creator, tag).Set(value);
  else if (type == "bool" && boolAllowed)
    Tag<bool>(container, creator, tag).Set(BoolField(value));
  else
    ThrowUnknownType();
}

// Callers start from the control's present style, change some fields and set it again, so the rest
// of the style is kept.
ControlFontStyleRec FontStyleOf(const Utilities::ControlRef& control) {
  ControlFontStyleRec style{};
  Utilities::ThrowIfOSStatus(QuoltGetControlFontStyle(control.Get(), &style));
  return style;
}

// Fields are read strictly from left to right, each into a variable or as the only read in its
// statement, because every read moves on. "Control font:'Quol:3:1:12" finds the control with
// signature 'Quol' and number 3, then sets font 1 and size 12.
void ApplyWindowInstruction(const Utilities::WindowRef& window, const std::string& text) {
  Fields fields(text);
  std::string kind = fields.Next();
  // This text carries no instruction; without the exception it would end in the error for unknown
  // items.
  if (kind == "Window workarounds (do not localize)") return;
  if (kind == "Control property") {
    Utilities::ControlRef control = window.GetControlByID(fields.ID());
    OSType creator = fields.Number();
    OSType tag = fields.Number();
    std::string type = fields.Next();
    std::string value = fields.Next();
    SetTypedProperty<Utilities::ControlPropertyTag>(control, creator, tag, type, value, true);
  } else if (kind == "Control data") {
    Utilities::ControlRef control = window.GetControlByID(fields.ID());
    // Only the low 16 bits count, so 65537 would mean part 1.
    auto part = ControlPartCode(fields.Number() & 0xFFFF);
    ResType tag = fields.Number();
    std::string type = fields.Next();
    std::string value = fields.Next();
    // Control data knows this one type, spelled differently from the "bool" of the properties.
    if (type != "Boolean") ThrowUnknownType();
    // SetData takes raw bytes and their size, so the value goes into a Boolean before its address
    // is passed.
    Boolean byte = BoolField(value);
    control.SetData(part, tag, sizeof byte, &byte);
  } else if (kind == "Control font") {
    Utilities::ControlRef control = window.GetControlByID(fields.ID());
    ControlFontStyleRec style = FontStyleOf(control);
    // Font and size take effect only with their mask bits set; or-ing them in keeps the bits of
    // the other fields.
    style.flags |= kControlUseFontMask | kControlUseSizeMask;
    style.font = ShortField(fields.Next());
    style.size = ShortField(fields.Next());
    Utilities::ThrowIfOSStatus(SetControlFontStyle(control.Get(), &style));
  } else if (kind == "Control text justification") {
    Utilities::ControlRef control = window.GetControlByID(fields.ID());
    ControlFontStyleRec style = FontStyleOf(control);
    style.flags |= kControlUseJustMask;
    style.just = ShortField(fields.Next());
    Utilities::ThrowIfOSStatus(SetControlFontStyle(control.Get(), &style));
  } else if (kind == "Junk column") {
    Utilities::ControlRef list = window.GetControlByID(fields.ID());
    DataBrowserPropertyID column = fields.Number();
    Utilities::ThrowIfOSStatus(RemoveDataBrowserTableViewColumn(list.Get(), column));
  } else if (kind == "Window property") {
    OSType creator = fields.Number();
    OSType tag = fields.Number();
    std::string type = fields.Next();
    std::string value = fields.Next();
    // Window properties take "UInt32" and "string", but not "bool".
    SetTypedProperty<Utilities::WindowPropertyTag>(window, creator, tag, type, value, false);
  } else if (kind == "Transparent grow box") {
    bool transparent = fields.Number() != 0;
    Utilities::ThrowIfOSStatus(QuoltSetWindowGrowBoxTransparent(window.Get(), transparent));
  } else if (kind == "HIView") {
    Utilities::ControlRef placeholder = window.GetControlByID(fields.ID());
    std::string classID = fields.Next();
    HIViewRef view = nullptr;
    Utilities::ThrowIfOSStatus(
        QuoltReplaceViewWithNewView(placeholder.Get(), UTF8StringToCFString(classID).Get(), &view));
  } else {
    // A misspelled instruction makes the creation of the window fail instead of being passed over.
    ThrowWithReport(std::runtime_error("Unknown window item in nib"));
  }
}

// Pop-ups and bevel buttons anywhere in the view tree, subviews first.
void CollectViewMenus(const Utilities::ControlRef& view, std::vector<::MenuRef>& menus) {
  // Subcontrols are numbered from 1, so the count itself is the last valid index.
  for (UInt16 i = 1; i <= view.CountSubControls(); ++i) CollectViewMenus(view.GetSubControl(i), menus);
  Utilities::ControlKind kind = view.GetKind();
  ::MenuRef menu = nullptr;
  if (kind == Utilities::ControlKind(kControlKindPopupButton) ||
      kind == Utilities::ControlKind(kControlKindPopupGroupBox))
    view.GetData(kControlEntireControl, kControlPopupButtonMenuRefTag, sizeof menu, &menu);
  else if (kind == Utilities::ControlKind(kControlKindBevelButton))
    view.GetData(kControlEntireControl, kControlBevelButtonMenuRefTag, sizeof menu, &menu);
  // Still null for views of other kinds, which therefore add nothing.
  if (menu != nullptr) menus.push_back(menu);
}

// Must run after the instructions, so that the search for menus walks the view tree as they left
// it, with replaced views in place.
void FinishWindow(const Utilities::WindowRef& window) {
  // The double-click collapse work-around was for systems before 10.3;
  // this one is newer.
  window.SetModified(false);
  std::vector<::MenuRef> menus;
  CollectViewMenus(window.GetRootView(), menus);
  for (::MenuRef menu : menus) Utilities::InstallMenuEnablingShortcut(Utilities::MenuRef(menu));
}

// ---- Menu instructions -------------------------------------------------------------------

constexpr const char* kMenuCommandWorkaround = "MenuCommand workaround (do not localize)";
constexpr const char* kHiddenWorkaround = "kMenuAttrHidden workaround (do not localize)";
constexpr const char* kDynamicWorkaround = "kMenuItemAttrDynamic workaround (do not localize)";
constexpr const char* kCmdKeyMatchingWorkaround = "kMenuItemAttrIncludeInCmdKeyMatching workaround (do not localize)";
constexpr const char* kKeyWorkaroundPrefix = "MenuItemKey workaround (do not localize): ";

// "command+shift+f2" clears the no-command bit, adds shift and takes key code 0x78. "control+k"
// keeps the no-command bit, adds control and takes the character 'k'. The order of the words
// doesn't matter, and "+" can't be the key itself because it separates them.
void ApplyKeySpecification(const Utilities::MenuItemRef& item, const std::string& specification) {
  struct NamedKey {
    const char* name;
    UInt16 key;
  };
  static constexpr NamedKey kNamedKeys[] = {
      {"return", 0x24}, {"enter", 0x4C},         {"up", 0x7E}, {"down", 0x7D},
      {"delete", 0x33}, {"forwarddelete", 0x75}, {"f2", 0x78},
  };
  // A menu shortcut includes the Command key unless this bit is set, so it starts set and only the
  // word "command" clears it.
  UInt8 modifiers = kMenuNoCommandModifier;
  bool isVirtual = false;
  UInt16 key = 0;
  for (const std::string& token : Tokens(specification, boost::char_separator<char>("+"))) {
    const NamedKey* named = nullptr;
    for (const NamedKey& entry : kNamedKeys)
      if (token == entry.name) named = &entry;
    if (token == "command")
      modifiers &= UInt8(~kMenuNoCommandModifier);
    else if (token == "option")
      modifiers |= kMenuOptionModifier;
    else if (token == "shift")
      modifiers |= kMenuShiftModifier;
    else if (token == "control")
      modifiers |= kMenuControlModifier;
    else if (named != nullptr) {
      isVirtual = true;
      key = named->key;
    } else if (token.size() == 1)
      key = UInt8(token[0]);
    else
      ThrowWithReport(std::runtime_error("Unknown token in menu item command key"));
  }
  // Tells the menu how to read the key number: 0x24 is Return as a virtual key code, but "$" as a
  // character.
  item.SetAttributes(kMenuItemAttrUseVirtualKey, isVirtual);
  item.SetCommandKey(key);
  item.SetModifiers(modifiers);
}

void ApplyMenuInstructions(const Utilities::MenuRef& menu, const std::optional<Utilities::MenuItemRef>& parentItem) {
  // Before any ordinary item, an instruction addresses the place after the last.
  Utilities::MenuItemRef previous = menu.end();
  // The count is asked again each round because erasing shrinks the menu. With "Open", an
  // instruction and "Close", index 1 keeps "Open", index 2 applies the instruction to it and
  // erases it, and "Close" is then read at index 2.
  for (MenuItemIndex index = 1; index <= menu.CountItems();) {
    Utilities::MenuItemRef item = menu.GetItem(index);
    // An item with a submenu is never taken as an instruction and doesn't become the previous
    // item. What is meant for it stands inside its submenu.
    if (item.HasSubmenu()) {
      ApplyMenuInstructions(item.GetSubmenu(), item);
      ++index;
      continue;
    }
    std::string text = item.GetText();
    if (text == kMenuCommandWorkaround && parentItem) {
      // The command ID is the instruction item's own, handed up to the item that opens this
      // submenu. In a top-level menu, which has no parent item, the text is kept as an ordinary
      // item.
      parentItem->SetCommandID(item.GetCommandID());
    } else if (text == kHiddenWorkaround) {
      // Hides the whole menu being walked, not the item before.
      menu.ChangeAttributes(kMenuAttrHidden, 0);
    } else if (text == kDynamicWorkaround) {
      previous.ChangeAttributes(kMenuItemAttrDynamic, 0);
    } else if (text == kCmdKeyMatchingWorkaround) {
      previous.ChangeAttributes(kMenuItemAttrIncludeInCmdKeyMatching, 0);
    } else if (text.compare(0, std::strlen(kKeyWorkaroundPrefix), kKeyWorkaroundPrefix) == 0) {
      ApplyKeySpecification(previous, text.substr(std::strlen(kKeyWorkaroundPrefix)));
    } else {
      // Only kept items get here, so several instructions in a row all address the same item.
      previous = item;
      ++index;
      continue;
    }
    // The following item moves up to this index.
    menu.erase(item);
  }
}

}  // namespace

// The reference belongs to the cache and is shared by every IBNib of that name, so it must not be
// disposed through one of them.
IBNib::IBNib(const std::string& name) : mIBNibRef(NibCache::Find(name)) { QUOLT_ASSERT(mIBNibRef); }

Utilities::Window IBNib::CreateWindow(const std::string& name) const {
  ::WindowRef raw = nullptr;
  Utilities::ThrowIfOSStatus(CreateWindowFromNib(mIBNibRef, UTF8StringToCFString(name).Get(), &raw));
  Utilities::Window window(raw);
  // Both forms of a window share one set of instructions.
  static const std::string kNonCompositing = "Non-compositing ";
  // "Non-compositing Find Window" and "Find Window" both lead to the menu "Find Window
  // Workarounds".
  std::string base =
      name.compare(0, kNonCompositing.size(), kNonCompositing) == 0 ? name.substr(kNonCompositing.size()) : name;
  ::MenuRef rawMenu = nullptr;
  // Having no such menu is no error: the window is returned as the nib made it, without the
  // finishing step.
  if (CreateMenuFromNib(mIBNibRef, UTF8StringToCFString(base + " Workarounds").Get(), &rawMenu) != noErr) return window;
  Utilities::Menu workarounds(rawMenu);
  // Instructions run in menu order, so a later one meets the controls as the earlier ones left
  // them.
  for (Utilities::MenuItemRef item = workarounds.begin(); item != workarounds.end(); ++item)
    ApplyWindowInstruction(window, item.GetText());
  FinishWindow(window);
  return window;
}

Utilities::Menu IBNib::CreateMenu(const std::string& name) const {
  ::MenuRef raw = nullptr;
  Utilities::ThrowIfOSStatus(CreateMenuFromNib(mIBNibRef, UTF8StringToCFString(name).Get(), &raw));
  Utilities::Menu menu(raw);
  ApplyMenuInstructions(menu, std::nullopt);
  Utilities::InstallMenuEnablingShortcut(menu);
  return menu;
}

Utilities::Menu IBNib::SetMenuBar(const std::string& name) const {
  // The instructions are applied before the menu becomes the root menu; if one throws, the present
  // menu bar stays.
  Utilities::Menu menu = CreateMenu(name);
  Utilities::ThrowIfOSStatus(SetRootMenu(menu.Get()));
  return menu;
}
