#!/usr/bin/python3
"""An FTP server on loopback for what no real server does.

    scripted_ftpd.py MODE

It listens on 127.0.0.1 with a port the kernel picks, serves control
connections one after another, and prints "ACCEPT" for each connection and
every command line it reads ("CMD <line>") on standard output. The folder is
"/" with three files. MODE:

  account        PASS is answered 332: an account is needed; ACCT logs in
  lost-list      the first listing fails: at its PASV the control connection
                 closes unanswered; the next connection lists
  lost-list-always  every listing fails so
  otp PHRASE     USER is answered with the one-time password challenge
                 "otp-md5 99 seed"; PASS logs in only with the response
                 that PHRASE gives (hexadecimal, in either case)
"""
import hashlib
import socket
import sys

mode = sys.argv[1]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
LISTING = b"".join(b"-rw-r--r--   1 user  group  %8d Jan  1  2020 file%d.txt\r\n" % (i, i) for i in range(3))


def otp_md5(seed, phrase, count):
    """The one-time password: MD5 folded to 64 bits, then count more times."""

    def fold(data):
        digest = hashlib.md5(data).digest()
        return bytes(a ^ b for a, b in zip(digest[:8], digest[8:]))

    key = fold((seed.lower() + phrase).encode())
    for _ in range(count):
        key = fold(key)
    return key.hex().upper()


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve(control, number):
    control.sendall(b"220 ready\r\n")
    data_listener = None
    pending = b""
    while True:
        chunk = control.recv(4096)
        if not chunk:
            return
        pending += chunk
        while b"\r\n" in pending:
            line, pending = pending.split(b"\r\n", 1)
            text = line.decode("latin-1")
            verb = text.split(" ")[0].upper()
            log("CMD " + text)
            if verb == "USER" and mode == "otp":
                reply = b"331 Response to otp-md5 99 seed required\r\n"
            elif verb == "PASS" and mode == "otp":
                given = text[5:].replace(" ", "").upper()
                right = given == otp_md5("seed", sys.argv[2], 99)
                reply = b"230 logged in\r\n" if right else b"530 wrong response\r\n"
            elif verb == "USER":
                reply = b"331 password please\r\n"
            elif verb == "PASS":
                reply = b"332 account please\r\n" if mode == "account" else b"230 logged in\r\n"
            elif verb == "ACCT":
                reply = b"230 logged in with the account\r\n"
            elif verb == "SYST":
                reply = b"215 UNIX Type: L8\r\n"
            elif verb in ("PWD", "XPWD"):
                reply = b'257 "/" is the current folder\r\n'
            elif verb in ("TYPE", "MODE", "STRU", "CWD", "NOOP"):
                reply = b"200 ok\r\n"
            elif verb == "PASV" and (mode == "lost-list-always" or (mode == "lost-list" and number == 1)):
                # The connection goes before the data connection is set up.
                control.close()
                return
            elif verb == "PASV":
                data_listener = socket.socket()
                data_listener.bind(("127.0.0.1", 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                reply = ("227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port >> 8, port & 255)).encode()
            elif verb in ("LIST", "NLST"):
                control.sendall(b"150 Here comes the listing\r\n")
                data, _ = data_listener.accept()
                data.sendall(LISTING)
                data.close()
                reply = b"226 done\r\n"
            elif verb == "QUIT":
                control.sendall(b"221 bye\r\n")
                control.close()
                return
            else:
                reply = b"502 not here\r\n"
            control.sendall(reply)


number = 0
while True:
    connection, _ = listener.accept()
    number += 1
    log("ACCEPT")
    try:
        serve(connection, number)
    except OSError:
        pass
    try:
        connection.close()
    except OSError:
        pass
