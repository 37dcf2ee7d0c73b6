#!/usr/bin/python3
# A pyftpdlib server for the tests: ftpd.py ROOT PORTFILE USER PASS [HOST]
# It binds a port the kernel picks and writes it to PORTFILE when ready.
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler
from pyftpdlib.servers import FTPServer

root, portfile, user, password = sys.argv[1:5]
host = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1"
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
authorizer.add_anonymous(root)


# QUOLT_FTPD_REFUSE="PASV,EPSV" stands for a server with a mode switched off;
# the word IGNORE-REST in it, for a server that takes REST and then sends
# every file from its first byte.
refused = [c for c in os.environ.get("QUOLT_FTPD_REFUSE", "").split(",") if c]


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        if cmd in refused:
            self.respond("502 %s is switched off." % cmd)
            return
        if cmd == "REST" and "IGNORE-REST" in refused:
            self.respond("350 Restarting at %s." % arg)
            return
        # pyftpdlib logs no listing command of its own: tests tell by this
        # line whether a folder was listed by the server.
        if cmd in ("LIST", "NLST", "MLSD"):
            logging.info("listing command %s %s", cmd, arg or "")
        # Nor of the data connection's set-up.
        if cmd in ("PASV", "EPSV", "PORT", "EPRT"):
            logging.info("data command %s %s", cmd, arg or "")
        FTPHandler.pre_process_command(self, line, cmd, arg)


class Connector(ActiveDTP):
    # pyftpdlib keeps the connector of an active data connection after it
    # has handed its socket on, and closes it at the next PORT: by then the
    # descriptor's number may belong to another session, which would be
    # dropped from the loop and never answered. It is let go once connected.
    def handle_connect(self):
        ActiveDTP.handle_connect(self)
        if self.cmd_channel._dtp_connector is self:
            self.cmd_channel._dtp_connector = None


Handler.active_dtp = Connector
Handler.authorizer = authorizer
# QUOLT_FTPD_BANNER replaces the greeting; one over 75 characters comes as a
# multi-line reply.
Handler.banner = os.environ.get("QUOLT_FTPD_BANNER") or "pyftpdlib test server ready."
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer((host, 0), Handler)
port = server.socket.getsockname()[1]
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % port)
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
