// Recording of the user's connection commands: every command the engine
// queues, and every transfer the windows start between two places, is sent
// to the application itself as the scripting command that does the same, so
// that a recording script editor writes it. Nothing is built while the
// recording gate is closed; a failure only ends the recording of that
// command, never the command. No password ever goes into a recorded event.
#pragma once

#include "core/RecordList.h"
#include "engine/TransferWindow.h"
#include "platform/MemoryManager/MacMemory.h"

#include <string>

// One queued command: the window it was given (or null), the URL of its
// connection composed without password, its item records, the handle of
// local FSSpec records (or null) and its command word.
void RecordItemCommand(SInt32 cmd, TransferWindow* window, const std::string& url, const RecordList* names,
                       Handle files, UInt32 word);

// A transfer of the listed items from a source (a connected window, else
// the source URL) to a destination (the destination URL when it is one,
// else the destination window), as duplicate or, with the mirror flag of
// the word, mirror events.
void RecordItemsTransfer(TransferWindow* source, const std::string& source_url, const RecordList* names,
                         TransferWindow* destination, const std::string& destination_url, UInt32 word);

// The making of a folder of that name in the front transfer window.
OSErr RecordMakeRemoteFolder(const std::string& name);

// Fills the engine's recording hooks with the recorders above.
void InstallConnectionRecorders();
