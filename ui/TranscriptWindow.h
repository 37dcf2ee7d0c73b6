// The transcript window: one read-only text window for the whole run, made on
// first use, which closing only hides. transcript_printf (Transcript.h) writes its entries here once the window is
// installed; while no window was asked for and it would start hidden, they
// wait for it.
#pragma once

#include "ui/TextWindow.h"

TextWindowRef transcript_window();
// Whether the window shows, without making it.
bool transcript_window_visible();
// Whether the window is the transcript, without making it.
bool is_transcript_window(::WindowRef window);
// From now on the entries of transcript_printf go to the window, which is
// made with the first of them when it starts shown. The application does
// this at start-up.
void InstallTranscriptWindow();
// Appends one finished entry as transcript_printf does: cuts the text back
// when it has grown too long, keeps the user's selection, else follows the end.
void AppendTranscriptEntry(const std::string& entry);

// The window's text is cut back when it grows beyond this many characters,
// to about the last kTranscriptKeptLength of them.
constexpr TXNOffset kTranscriptMaximumLength = 100000;
constexpr TXNOffset kTranscriptKeptLength = 2000;
