// The Mirror window's own steps, shared by its source files: laying it out,
// starting a mirror, the stray-items warning and saving mirror documents.
#pragma once

#include "files/FileRef.h"
#include "remote/ItemAccessSpec.h"
#include "ui/Control.h"
#include "ui/Window.h"

#include <string>

// Lays the window out again around the auto-size pass (MirrorLayout.cpp).
void LayOutMirrorWindow(const Utilities::WindowRef& window);

// 'ok  ': hands the mirror to the engine; the window stays open.
bool StartMirrorCommand(const Utilities::WindowRef& window);
void StartMirrorUpload(const Utilities::FileRef& local, const ItemAccessSpec& remote, bool deleteStrays);
void StartMirrorDownload(const ItemAccessSpec& remote, const Utilities::FileRef& local, bool deleteStrays);
void StartServerToServerMirror(const ItemAccessSpec& source, const ItemAccessSpec& destination, bool deleteStrays);
// The stray-items check box turned on by the user: the warning sheet.
bool DeleteStraysChanged(const Utilities::WindowRef& window, const Utilities::ControlRef& box);

// 'svas': the save sheet, then the document (MirrorDocumentWriter.cpp).
bool SaveMirrorDocumentCommand(const Utilities::WindowRef& window);
// Writes the document of the window's setup under name in folder; the
// custom area's item 3 saves the password (in the keyring), item 4 starts
// the mirror when the document is opened.
void WriteMirrorDocument(const Utilities::WindowRef& window, const Utilities::FileRef& folder, const std::string& name,
                         bool deleteStrays, const Utilities::ControlRef& customArea);
// The folder as a colon-separated path from its volume's name, ending in a
// colon.
std::string MirrorHFSPath(const Utilities::FileRef& folder);
// The document's lines that name the local folder: which mounted file
// system its volume is, then the colon-separated path.
std::string MirrorPathLines(const Utilities::FileRef& folder);

// Below the sides: what the setup's mirror replaces at its destination
// (MirrorPreview.cpp). Shown again for the setup as it is now, ending a
// reading of the server's folder.
void ShowMirrorPreview(const Utilities::WindowRef& window);
// 'MRcp': Compare reads the server's folder the preview needs over a
// connection window; while it reads, the button stops it.
bool CompareMirrorCommand(const Utilities::WindowRef& window);
// A connection window changed its state: a reading for the preview may be
// done.
struct TransferWindow;
void note_mirror_preview_connection(TransferWindow* tw);

// Whether the program itself is setting the window's controls ('SPDW').
bool mirror_window_being_configured(const Utilities::WindowRef& window);
