#include "ui/ScriptRecorders.h"

ScriptRecorders& script_recorders() {
  static ScriptRecorders recorders;
  return recorders;
}

void RecordWindowSavedAs(WindowRef window, const Utilities::FileRef& folder, const std::string& name) {
  if (!script_recorders().window_save) return;
  try {
    script_recorders().window_save(window, Utilities::FileRef(folder, name, false).GetFSSpec());
  } catch (...) {
    // A save that cannot be recorded is still a save.
  }
}
