#!/usr/bin/python3
# An FTP server with RFC 2228 security over GSS-API, for the tests:
#   ftpd_gss.py ROOT PORTFILE LOG [switches]
# The Kerberos environment (KRB5_CONFIG, KRB5_KTNAME, KRB5RCACHEDIR) comes
# from the caller. It serves one client at a time on 127.0.0.1, a port the
# kernel picks (written to PORTFILE once it listens), logs what it did to
# LOG, and has switches for the ways a server can misbehave:
#   --wrong-bindings     expect other channel bindings than the connection's
#   --clear-after-adat   answer in the clear once the exchange is done
#   --pbsz N             answer PBSZ with "200 PBSZ=N" (a smaller buffer)
#   --split-blocks       send every data block in three pieces, apart in time
#   --join-blocks        send data blocks two at a time in one write
#   --oversized-block    announce a block longer than the protection buffer
#   --integrity-replies  protect replies with MIC (631) instead of ENC (632)
#   --clear-reply VERB   answer the first VERB of each session in the clear,
#                        as if the reply had lost its protection on the way
#   --ipv6               listen on ::1 instead, and bind the channel to the
#                        connection's IPv6 addresses (address type 24)
# A NOOP is answered with a two-line reply protected as one token.
import base64
import fcntl
import os
import select
import socket
import struct
import sys
import termios
import time
import traceback

import gssapi
import gssapi.raw as graw
from gssapi.raw.types import AddressType, RequirementFlag

root, portfile, logpath = sys.argv[1:4]
switches = sys.argv[4:]
FAMILY, HOST = (socket.AF_INET6, "::1") if "--ipv6" in switches else (socket.AF_INET, "127.0.0.1")


def deliver(conn, piece, limit=10.0):
    """Sends the piece and returns once the client's side has acknowledged
    every byte of it (the send queue is empty), so that the next piece
    travels apart from it."""
    conn.sendall(piece)
    deadline = time.monotonic() + limit
    while struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0] > 0:
        if time.monotonic() > deadline:
            raise RuntimeError("the client stopped reading")
        select.select([], [], [], 0.001)


def switch(name):
    return name in switches


def switch_value(name, default=None):
    if name in switches:
        return switches[switches.index(name) + 1]
    return default


logfile = open(logpath, "a", buffering=1)


def log(text):
    logfile.write(text + "\n")


class Session:
    def __init__(self, conn):
        self.conn = conn
        self.pending = b""
        self.ctx = None
        self.secure = False
        self.prot = "C"
        self.pbsz = 0
        self.data_listener = None
        self.cwd = root
        self.verb = ""
        self.cleared = False
        self.creds = gssapi.Credentials(usage="accept")

    # ---- Control connection ----
    def readline(self):
        while b"\r\n" not in self.pending:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line.decode("latin-1")

    def send_raw(self, text):
        self.conn.sendall(text.encode("latin-1"))

    def reply(self, text):
        """Sends reply text (one or more lines joined by CRLF)."""
        clear_once = (not self.cleared and self.verb != ""
                      and self.verb == (switch_value("--clear-reply") or "").upper())
        if clear_once:
            self.cleared = True
            log("CLEAR REPLY %s" % self.verb)
        if self.secure and not switch("--clear-after-adat") and not clear_once:
            integrity = switch("--integrity-replies")
            wrapped = self.ctx.wrap(text.encode("latin-1"), encrypt=not integrity)
            code = "631" if integrity else "632"
            self.send_raw("%s %s\r\n" % (code, base64.b64encode(wrapped.message).decode()))
        else:
            self.send_raw(text + "\r\n")

    # ---- Security ----
    def bindings(self):
        client = self.conn.getpeername()[0]
        local = self.conn.getsockname()[0]
        if switch("--ipv6"):
            if switch("--wrong-bindings"):
                client, local = "fd00::7", "fd00::6"
            return graw.ChannelBindings(initiator_address_type=24,
                                        initiator_address=socket.inet_pton(socket.AF_INET6, client),
                                        acceptor_address_type=24,
                                        acceptor_address=socket.inet_pton(socket.AF_INET6, local))
        if switch("--wrong-bindings"):
            client, local = "10.9.8.7", "10.9.8.6"
        return graw.ChannelBindings(initiator_address_type=AddressType.ip,
                                    initiator_address=socket.inet_aton(client),
                                    acceptor_address_type=AddressType.ip,
                                    acceptor_address=socket.inet_aton(local))

    def adat(self, arg):
        try:
            token = base64.b64decode(arg, validate=True)
            if self.ctx is None:
                self.ctx = gssapi.SecurityContext(creds=self.creds, usage="accept",
                                                  channel_bindings=self.bindings())
            out = self.ctx.step(token)
            complete = self.ctx.complete  # a failed step raises here
        except Exception as error:  # a failed exchange is the client's to see
            log("ADAT failed: %s" % error)
            self.ctx = None
            self.send_raw("535 Security data rejected\r\n")
            return
        if complete:
            flags = self.ctx.actual_flags
            log("authenticated %s" % self.ctx.initiator_name)
            log("channel_bound=%s" % ("yes" if RequirementFlag.channel_bound in flags else "no"))
            log("delegated=%s" % ("yes" if self.ctx.delegated_creds is not None else "no"))
            data = " ADAT=" + base64.b64encode(out).decode() if out else ""
            self.send_raw("235%s\r\n" % (data if data else " Security exchange done"))
            self.secure = True
        else:
            self.send_raw("335 ADAT=%s\r\n" % base64.b64encode(out or b"").decode())

    def unprotect(self, line):
        """The plain command of a protected line, or None."""
        verb, _, arg = line.partition(" ")
        if verb not in ("MIC", "ENC", "CONF"):
            return None
        result = self.ctx.unwrap(base64.b64decode(arg))
        log("%s %s" % (verb, "encrypted" if result.encrypted else "signed"))
        return result.message.decode("latin-1")

    # ---- Data connections ----
    def open_listener(self):
        if self.data_listener is not None:
            self.data_listener.close()
        listener = socket.socket(FAMILY)
        listener.bind((HOST, 0))
        listener.listen(1)
        self.data_listener = listener
        return listener.getsockname()[1]

    def accept_data(self):
        if self.data_listener is None:
            return None
        self.data_listener.settimeout(20)
        try:
            conn, _ = self.data_listener.accept()
        except socket.timeout:
            return None
        finally:
            self.data_listener.close()
            self.data_listener = None
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn

    def blocks(self, data):
        """The protected blocks of data at the data level, the empty one last."""
        limit = self.ctx.get_wrap_size_limit(self.pbsz, encrypted=self.prot == "P")
        pieces = [data[i:i + limit] for i in range(0, len(data), limit)] + [b""]
        out = []
        for piece in pieces:
            token = self.ctx.wrap(piece, encrypt=self.prot == "P").message
            length = len(token)
            if switch("--oversized-block") and not out:
                length = self.pbsz + 1000
            out.append(struct.pack(">I", length) + token)
        return out

    def send_data(self, conn, data):
        if self.prot == "C":
            conn.sendall(data)
            return
        blocks = self.blocks(data)
        if switch("--join-blocks"):
            for i in range(0, len(blocks), 2):
                deliver(conn, b"".join(blocks[i:i + 2]))
        elif switch("--split-blocks"):
            for block in blocks:
                third = max(1, len(block) // 3)
                for piece in (block[:2], block[2:third], block[third:]):
                    if piece:
                        deliver(conn, piece)
        else:
            for block in blocks:
                conn.sendall(block)

    def receive_data(self, conn):
        raw = b""
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            raw += chunk
        if self.prot == "C":
            return raw
        data, at, ended = b"", 0, False
        while at + 4 <= len(raw):
            (length,) = struct.unpack(">I", raw[at:at + 4])
            if length > self.pbsz:
                raise ValueError("block of %d bytes over PBSZ %d" % (length, self.pbsz))
            result = self.ctx.unwrap(raw[at + 4:at + 4 + length])
            if self.prot == "P" and not result.encrypted:
                raise ValueError("an unencrypted block at PROT P")
            at += 4 + length
            if not result.message:
                ended = True
                break
            data += result.message
        if not ended:
            raise ValueError("no end-of-data block")
        return data

    def path(self, name):
        return os.path.join(self.cwd, name) if name else self.cwd

    def listing(self, name):
        folder = self.path(name)
        lines = []
        for entry in sorted(os.listdir(folder)):
            st = os.stat(os.path.join(folder, entry))
            kind = "d" if os.path.isdir(os.path.join(folder, entry)) else "-"
            lines.append("%srw-r--r--   1 alice    users    %10d Jan 02  2020 %s\r\n" % (kind, st.st_size, entry))
        return "".join(lines).encode("latin-1")

    # ---- Commands ----
    def run(self):
        self.send_raw("220 GSS test server ready\r\n")
        while True:
            line = self.readline()
            if line is None:
                log("CLIENT CLOSED")
                return
            if self.secure:
                try:
                    plain = self.unprotect(line)
                except Exception as error:
                    log("unwrap failed: %s" % error)
                    self.send_raw("535 Failed security check\r\n")
                    continue
                if plain is None:
                    log("CLEAR %s" % line.split(" ")[0])
                    self.send_raw("533 Command protection level denied for paranoid reasons\r\n")
                    continue
                line = plain
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            log("CMD %s" % (verb if verb == "ADAT" else line))
            self.verb = verb
            handler = getattr(self, "cmd_" + verb, None)
            if handler is None:
                self.reply("502 %s not implemented" % verb)
            elif handler(arg) is False:
                return

    def cmd_AUTH(self, arg):
        if arg.upper() == "GSSAPI":
            self.send_raw("334 Using authentication type GSSAPI; ADAT must follow\r\n")
        else:
            self.send_raw("504 Unknown authentication type: %s\r\n" % arg)

    def cmd_ADAT(self, arg):
        if self.ctx is not None and self.secure:
            self.reply("503 Already authenticated")
        elif " " in arg:  # the probe's text
            self.send_raw("503 You must issue the AUTH command prior to ADAT\r\n")
        else:
            self.adat(arg)

    def cmd_USER(self, arg):
        self.user = arg
        self.reply("331 GSSAPI user %s is authorized as alice; password required" % arg)

    def cmd_PASS(self, arg):
        self.reply("230 User %s logged in" % self.user)

    def cmd_NOOP(self, arg):
        self.reply("200-First line of a two-line reply\r\n200 Second line, same token")

    def cmd_SYST(self, arg):
        self.reply("215 UNIX Type: L8")

    def cmd_PWD(self, arg):
        self.reply('257 "/" is the current directory')

    def cmd_TYPE(self, arg):
        self.reply("200 Type set to %s" % arg)

    def cmd_PBSZ(self, arg):
        if not self.secure:
            self.reply("503 PBSZ needs a security exchange")
            return
        asked = int(arg)
        given = switch_value("--pbsz")
        if given is not None and int(given) < asked:
            self.pbsz = int(given)
            self.reply("200 PBSZ=%d" % self.pbsz)
        else:
            self.pbsz = asked
            self.reply("200 PBSZ %d accepted" % asked)
        log("PBSZ in force %d" % self.pbsz)

    def cmd_PROT(self, arg):
        level = arg.upper()
        if level not in ("C", "S", "P"):
            self.reply("504 Protection level %s not supported" % level)
        elif level != "C" and self.pbsz == 0:
            self.reply("503 PBSZ first")
        else:
            self.prot = level
            self.reply("200 Protection level set to %s" % level)

    def cmd_PASV(self, arg):
        port = self.open_listener()
        self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))

    def cmd_EPSV(self, arg):
        self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.open_listener())

    def cmd_SIZE(self, arg):
        path = self.path(arg)
        if os.path.isfile(path):
            self.reply("213 %d" % os.path.getsize(path))
        else:
            self.reply("550 No such file")

    def cmd_MDTM(self, arg):
        self.reply("502 MDTM not implemented")

    def cmd_LIST(self, arg):
        name = "" if arg.startswith("-") else arg
        if not os.path.isdir(self.path(name)):
            self.reply("550 No such folder")
            return
        self.transfer_out(self.listing(name), "listing")

    cmd_NLST = cmd_LIST

    def cmd_RETR(self, arg):
        path = self.path(arg)
        if not os.path.isfile(path):
            self.reply("550 No such file")
            return
        with open(path, "rb") as f:
            self.transfer_out(f.read(), arg)

    def transfer_out(self, data, what):
        self.reply("150 Opening data connection for %s (%d bytes)" % (what, len(data)))
        conn = self.accept_data()
        if conn is None:
            self.reply("425 No data connection")
            return
        try:
            self.send_data(conn, data)
        finally:
            conn.close()
        with open(logpath + ".sent", "wb") as f:
            f.write(data)
        self.reply("226 Transfer complete")

    def cmd_STOR(self, arg):
        self.reply("150 Ok to send data")
        conn = self.accept_data()
        if conn is None:
            self.reply("425 No data connection")
            return
        try:
            data = self.receive_data(conn)
        except Exception as error:
            log("STOR failed: %s" % error)
            conn.close()
            self.reply("451 %s" % error)
            return
        conn.close()
        with open(self.path(arg), "wb") as f:
            f.write(data)
        log("stored %s %d" % (arg, len(data)))
        self.reply("226 Transfer complete")

    def cmd_QUIT(self, arg):
        self.reply("221 Goodbye")
        return False


server = socket.socket(FAMILY)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((HOST, 0))
server.listen(5)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
while True:
    conn, _ = server.accept()
    try:
        Session(conn).run()
    except Exception as error:  # the next client is served whatever went wrong
        log("session ended: %s" % traceback.format_exc())
    finally:
        conn.close()
