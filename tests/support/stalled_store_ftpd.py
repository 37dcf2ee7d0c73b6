#!/usr/bin/python3
"""An FTP server on loopback that takes a STOR and then stops reading.

    stalled_store_ftpd.py MODE

It listens on 127.0.0.1 with a port the kernel picks (found by the test from
its socket), serves one control connection, and prints "ACCEPT", every
command line it reads ("CMD <line>") and "STALLED" once the data connection
of a STOR is open and no longer read, on standard output. The data socket's
receive buffer is made small, so that the client's writes soon block. MODE:

  abor-answered   ABOR closes the data connection and is answered 426, 226
  abor-silent     ABOR is never answered
"""
import socket
import sys

mode = sys.argv[1]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
held = []


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


control, _ = listener.accept()
log("ACCEPT")
control.sendall(b"220 ready\r\n")
data_listener = None
pending = b""
while True:
    chunk = control.recv(4096)
    if not chunk:
        break
    pending += chunk
    while b"\r\n" in pending:
        line, pending = pending.split(b"\r\n", 1)
        text = line.decode("latin-1").lstrip("\xff\xf4\xf2")
        verb = text.split(" ")[0].upper()
        log("CMD " + text)
        if verb == "USER":
            reply = b"331 password please\r\n"
        elif verb == "PASS":
            reply = b"230 logged in\r\n"
        elif verb == "SYST":
            reply = b"215 UNIX Type: L8\r\n"
        elif verb in ("PWD", "XPWD"):
            reply = b'257 "/" is the current folder\r\n'
        elif verb in ("TYPE", "MODE", "STRU", "CWD"):
            reply = b"200 ok\r\n"
        elif verb == "PASV":
            data_listener = socket.socket()
            data_listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            port = data_listener.getsockname()[1]
            reply = ("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255)).encode()
        elif verb in ("STOR", "APPE", "STOU"):
            control.sendall(b"150 Ok to send data\r\n")
            data, _ = data_listener.accept()
            held.append(data)
            log("STALLED")
            reply = b""
        elif verb == "ABOR":
            if mode == "abor-answered":
                for data in held:
                    data.close()
                held = []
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
