#!/usr/bin/python3
# A pyftpdlib server whose data connections send at most RATE bytes a second,
# as a server on a slow line does: a large download then lasts long enough
# for a person to watch its progress.
# slow_ftpd.py ROOT PORTFILE USER PASS RATE
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root, portfile, user, password, rate = sys.argv[1:6]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")


class SlowDTPHandler(ThrottledDTPHandler):
    write_limit = int(rate)


class Handler(FTPHandler):
    dtp_handler = SlowDTPHandler

    def pre_process_command(self, line, cmd, arg):
        # The tests tell by this line that the folder was listed.
        if cmd in ("LIST", "NLST", "MLSD"):
            logging.info("listing command %s %s", cmd, arg or "")
        FTPHandler.pre_process_command(self, line, cmd, arg)


Handler.authorizer = authorizer
Handler.banner = "slow pyftpdlib test server ready."
logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
server = FTPServer(("127.0.0.1", 0), Handler)
port = server.socket.getsockname()[1]
with open(portfile + ".tmp", "w") as f:
    f.write("%d\n" % port)
os.rename(portfile + ".tmp", portfile)
server.serve_forever(handle_exit=True)
