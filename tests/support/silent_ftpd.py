#!/usr/bin/python3
"""An FTP server on loopback that logs in anyone and then fails in one way.

    silent_ftpd.py MODE

It listens on 127.0.0.1 with a port the kernel picks (found by the test from
its socket), serves one control connection (the log-in modes: one after
another), and prints "ACCEPT" for each connection and every command line it
reads ("CMD <line>") on standard output. MODE says how it fails:

  partial-listing        LIST: sends some entries, then nothing; ABOR unanswered
  partial-listing-abor   LIST: sends some entries, then nothing; ABOR answered
  junk-listing           LIST: 8 MiB of junk, then nothing; ABOR unanswered
  active-150             PORT accepted, LIST answered 150, no connection made;
                         ABOR answered
  no-greeting            accepts and never greets
  endless-greeting       a greeting of continuation lines without end
  greeting-flood         a greeting of one endless line
  endless-syst           SYST answered by continuation lines without end
  slow-endless-syst      the same, one line every half second
  partial-file           RETR: sends half the file's bytes, then nothing;
                         ABOR unanswered
  half-file-data-closed  RETR: sends half the file's bytes and closes the
                         data connection, then no final reply; ABOR unanswered
  short-file             RETR: sends half the file's bytes, closes the data
                         connection and answers 226
  stalled-file-once      RETR: sends half the file's bytes, then nothing, in
                         the first session; the sessions after it get whole
                         files, answered 226
  dropped-listing-once   LIST: sends some entries and half of the next, then
                         resets the data and the control connection, in the
                         first session; the sessions after it answer "530
                         Please login" to every command before a log-in and
                         list whole
  stalled-store          LIST refused; STOR: takes the data connection and
                         stops reading (prints "STALLED"); ABOR closes it,
                         answered
  stalled-store-silent   the same; ABOR unanswered

In the file modes a listing comes whole, and every file is FILE_SIZE bytes
by SIZE, without MDTM. In
the store modes the data socket's receive buffer is made small, so that the
client's writes soon block.
"""
import select
import socket
import struct
import sys
import threading

mode = sys.argv[1]
# A mode ending in "-bin" names its files .bin rather than .txt, so that
# clients move them unchanged (binary), and otherwise behaves as the mode.
suffix = ".txt"
if mode.endswith("-bin"):
    mode, suffix = mode[:-len("-bin")], ".bin"
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
held = []  # connections kept open, silent


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def listing_lines(count):
    return "".join("-rw-r--r--   1 user  group  %8d Jan  1  2020 entry%05d%s\r\n" % (i, i, suffix)
                   for i in range(count)).encode()


def reset(connection):
    """Closes with a reset, as a server that drops a connection does."""
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


def drop_listing(data_listener, control):
    data, _ = data_listener.accept()
    try:
        data.sendall(listing_lines(5) + b"-rw-r--r--   1 user  group  ")
    except OSError:
        pass
    reset(data)
    reset(control)
    log("DROPPED")


def serve_whole_listing(data_listener, control, payload):
    data, _ = data_listener.accept()
    try:
        data.sendall(payload)
        data.close()
        control.sendall(b"226 Transfer complete.\r\n")
    except OSError:
        pass


def serve_data(data_listener, control, payload):
    data, _ = data_listener.accept()
    held.append(data)
    try:
        data.sendall(payload)
    except OSError:
        pass
    # Then nothing: the connection stays open and silent.


FILE_SIZE = 2 * 1024 * 1024
FILE_MODES = ("partial-file", "half-file-data-closed", "short-file", "stalled-file-once", "whole-file")
STORE_MODES = ("stalled-store", "stalled-store-silent")


def serve_file(data_listener, control):
    data, _ = data_listener.accept()
    whole = mode == "whole-file"
    try:
        data.sendall(bytes(i % 251 for i in range(FILE_SIZE if whole else FILE_SIZE // 2)))
    except OSError:
        pass
    if mode in ("partial-file", "stalled-file-once"):
        held.append(data)
        return
    data.close()
    if mode in ("short-file", "whole-file"):
        control.sendall(b"226 Transfer complete.\r\n")


def endless(control, line):
    try:
        while True:
            control.sendall(line)
    except OSError:
        pass


def paced(control, line):
    """Sends the line every half second until the client goes (its end
    makes the socket readable)."""
    try:
        while not select.select([control], [], [], 0.5)[0]:
            control.sendall(line)
    except OSError:
        pass


def fail_log_in(control):
    """The log-in modes: returns when the client has gone."""
    if mode == "no-greeting":
        while control.recv(4096):
            pass
    elif mode == "endless-greeting":
        control.sendall(b"220-Welcome\r\n")
        endless(control, b"220-and more\r\n")
    elif mode == "greeting-flood":
        control.sendall(b"220 ")
        endless(control, b"x" * 65536)
    else:
        control.sendall(b"220 ready\r\n")
        pending = b""
        while True:
            chunk = control.recv(4096)
            if not chunk:
                return
            pending += chunk
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                verb = line.decode("latin-1").split(" ")[0].upper()
                log("CMD " + line.decode("latin-1"))
                if verb == "USER":
                    control.sendall(b"331 password please\r\n")
                elif verb == "PASS":
                    control.sendall(b"230 logged in\r\n")
                elif verb == "SYST":
                    control.sendall(b"215-UNIX\r\n")
                    if mode == "slow-endless-syst":
                        paced(control, b"215-and more\r\n")
                    else:
                        endless(control, b"215-and more\r\n")
                    return
                else:
                    control.sendall(b"502 not here\r\n")


control, _ = listener.accept()
log("ACCEPT")
if mode in ("no-greeting", "endless-greeting", "greeting-flood", "endless-syst", "slow-endless-syst"):
    # Every attempt fails alike; the next is served once the last has gone.
    while True:
        try:
            fail_log_in(control)
        except OSError:
            pass
        control.close()
        control, _ = listener.accept()
        log("ACCEPT")

def serve_session(control, require_log_in=False):
    global data_listener, held
    pending = b""
    logged_in = False
    control.sendall(b"220 ready\r\n")
    while True:
        chunk = control.recv(4096)
        if not chunk:
            break
        pending += chunk
        while b"\r\n" in pending:
            line, pending = pending.split(b"\r\n", 1)
            text = line.decode("latin-1")
            # Telnet interrupt bytes may precede ABOR.
            verb = text.lstrip("\xff\xf4\xf2").split(" ")[0].upper()
            log("CMD " + text.lstrip("\xff\xf4\xf2"))
            if require_log_in and not logged_in and verb not in ("USER", "PASS", "QUIT"):
                reply = b"530 Please login with USER and PASS.\r\n"
            elif verb == "USER":
                reply = b"331 password please\r\n"
            elif verb == "PASS":
                logged_in = True
                reply = b"230 logged in\r\n"
            elif verb == "SYST":
                if mode == "endless-syst":
                    control.sendall(b"215-UNIX\r\n")
                    endless(control, b"215-and more\r\n")
                    sys.exit(0)
                reply = b"215 UNIX Type: L8\r\n"
            elif verb in ("PWD", "XPWD"):
                reply = b'257 "/" is the current folder\r\n'
            elif verb in ("TYPE", "MODE", "STRU", "CWD"):
                reply = b"200 ok\r\n"
            elif verb == "PORT":
                reply = b"200 PORT ok\r\n"
            elif verb == "PASV":
                data_listener = socket.socket()
                if mode in STORE_MODES:
                    data_listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                data_listener.bind(("127.0.0.1", 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                reply = ("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255)).encode()
            elif verb in ("LIST", "NLST") and mode not in STORE_MODES:
                if mode == "active-150":
                    reply = b"150 Opening data connection\r\n"
                else:
                    if mode in FILE_MODES:
                        control.sendall(b"150 Here comes the listing\r\n")
                        threading.Thread(target=serve_whole_listing, args=(data_listener, control, listing_lines(40)),
                                         daemon=True).start()
                        continue
                    if mode == "dropped-listing-once":
                        control.sendall(b"150 Here comes the listing\r\n")
                        drop_listing(data_listener, control)
                        return
                    if mode == "junk-listing":
                        payload = bytes((i * 7 + 13) % 256 for i in range(65536)) * 128
                    else:
                        payload = listing_lines(40)
                    threading.Thread(target=serve_data, args=(data_listener, control, payload), daemon=True).start()
                    reply = b"150 Here comes the listing\r\n"
            elif verb == "SIZE" and mode in FILE_MODES:
                reply = b"213 %d\r\n" % FILE_SIZE
            elif verb == "RETR" and mode in FILE_MODES:
                control.sendall(b"150 Here comes the file\r\n")
                threading.Thread(target=serve_file, args=(data_listener, control), daemon=True).start()
                reply = b""
            elif verb in ("STOR", "APPE", "STOU") and mode in STORE_MODES:
                control.sendall(b"150 Ok to send data\r\n")
                data, _ = data_listener.accept()
                held.append(data)
                log("STALLED")
                reply = b""
            elif verb == "ABOR":
                if mode == "stalled-store":
                    for data in held:
                        data.close()
                    held = []
                if mode in ("partial-listing-abor", "active-150", "stalled-store"):
                    reply = b"426 Transfer aborted\r\n226 ABOR done\r\n"
                else:
                    reply = b""
            elif verb == "QUIT":
                control.sendall(b"221 bye\r\n")
                sys.exit(0)
            else:
                reply = b"502 not here\r\n"
            if reply:
                control.sendall(reply)


data_listener = None
try:
    serve_session(control)
except OSError:
    pass
if mode in ("stalled-file-once", "dropped-listing-once"):
    # A client that comes back finds a server that works, and that wants
    # the log-in of every session.
    require_log_in = mode == "dropped-listing-once"
    mode = "whole-file"
    while True:
        control, _ = listener.accept()
        log("ACCEPT")
        try:
            serve_session(control, require_log_in)
        except OSError:
            pass
