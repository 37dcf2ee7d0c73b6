/*
 * Keeps the table of event classes and IDs that a script may send, and looks codes up in it. Both
 * checks read this one table, so a new event needs no more here than an entry in it.
 */
#include "tools/quolt-script/ScriptEvents.h"

#include <algorithm>

namespace {

// The first character lands in the highest byte: "core" gives 0x636F7265. A text that is not four
// characters long does not fit the array type and fails to compile.
constexpr FourCharCode Code(const char (&text)[5]) {
  return FourCharCode(static_cast<unsigned char>(text[0])) << 24 |
         FourCharCode(static_cast<unsigned char>(text[1])) << 16 |
         FourCharCode(static_cast<unsigned char>(text[2])) << 8 | FourCharCode(static_cast<unsigned char>(text[3]));
}

}  // namespace

const std::vector<ScriptEventClass>& script_event_classes() {
  // Built at the first call and then kept, so the returned reference stays good between calls.
  static const std::vector<ScriptEventClass> classes = {
      {Code("aevt"),
       {Code("oapp"), Code("rapp"), Code("odoc"), Code("pdoc"), Code("quit"), Code("rec1"), Code("rec0"),
        Code("pref")}},
      {Code("core"),
       {Code("getd"), Code("setd"), Code("cnte"), Code("doex"), Code("dsiz"), Code("delo"), Code("clon"),
        Code("move"), Code("clos"), Code("save"), Code("crel")}},
      {Code("misc"), {Code("slct")}},
      {Code("QuLT"),
       {Code("GInf"), Code("Dnld"), Code("Mror"), Code("PutI"), Code("VwFL"), Code("Rfsh"), Code("SndC"),
        Code("VwFi"), Code("VwAn"), Code("VwMd"), Code("EdFi"), Code("EdAn"), Code("EdIF"), Code("ImTr"),
        Code("ImIn")}},
      {Code("Arch"),
       {Code("MkDr"), Code("Rmve"), Code("Rena"), Code("Quol"), Code("Stor"), Code("List"), Code("SCmd"),
        Code("Indx"), Code("BBEd")}},
      {Code("GURL"), {Code("GURL")}},
      {Code("R*ch"), {Code("FMod"), Code("FCls")}},
  };
  return classes;
}

bool is_script_event_class(FourCharCode event_class) {
  const auto& classes = script_event_classes();
  return std::any_of(classes.begin(), classes.end(),
                     [&](const ScriptEventClass& known) { return known.event_class == event_class; });
}

bool is_script_event(FourCharCode event_class, FourCharCode event_id) {
  // The first entry of a class decides, so all IDs of a class must stand in one entry. An ID
  // counts under its own class only: core\getd is found, misc\getd is not.
  for (const ScriptEventClass& known : script_event_classes())
    if (known.event_class == event_class) return std::find(known.ids.begin(), known.ids.end(), event_id) != known.ids.end();
  return false;
}
