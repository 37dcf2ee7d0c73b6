#!/usr/bin/python3
# The tests' pyftpdlib server (tests/support/ftpd.py) reading uploads no
# faster than LIMIT bytes a second, so that a put is still running when the
# test acts: throttled_ftpd.py LIMIT FTPD_SCRIPT ROOT PORTFILE USER PASS
import runpy
import sys

from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler

ThrottledDTPHandler.read_limit = int(sys.argv[1])
FTPHandler.dtp_handler = ThrottledDTPHandler
script = sys.argv[2]
sys.argv = [script] + sys.argv[3:]
runpy.run_path(script, run_name="__main__")
