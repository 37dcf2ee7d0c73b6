#!/usr/bin/python3
# A pyftpdlib server for the tests: ftpd.py ROOT PORTFILE USER PASS [HOST]
# It binds a port the kernel picks and writes it to PORTFILE when ready.
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, portfile, user, password = sys.argv[1:5]
host = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1"
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
authorizer.add_anonymous(root)


class Handler(FTPHandler):
    pass


Handler.authorizer = authorizer
Handler.banner = "pyftpdlib test server ready."
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer((host, 0), Handler)
port = server.socket.getsockname()[1]
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % port)
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
