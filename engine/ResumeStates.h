// The states that continue an interrupted download from its partial local
// file: RESTART_START takes up the file's resume record and tells the
// protocol object what the remote file was; RESTART_RETRIEVING receives the
// rest, or the whole file again when the server's file has changed.
#pragma once

void install_resume_states();
// The server sends the whole file instead of its rest (its file changed
// since the partial file was written): the partial file is emptied and the
// download counts from byte 0. False when that failed; the download is then
// stopped with the failure reported.
struct TransferWindow;
bool resume_start_over(TransferWindow* tw);
