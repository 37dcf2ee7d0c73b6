#!/usr/bin/python3
# pyftpdlib answering SYST as a VMS server does: vms_syst_ftpd.py ROOT PORTFILE
# One user, test with password secret. The port goes to PORTFILE once it listens.
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, portfile = sys.argv[1:3]
authorizer = DummyAuthorizer()
authorizer.add_user("test", "secret", root, perm="elradfmwMT")


class Handler(FTPHandler):
    def ftp_SYST(self, line):
        self.respond("215 VMS OpenVMS V8.4 on node TEST")


Handler.authorizer = authorizer
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % server.socket.getsockname()[1])
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
