#!/usr/bin/python3
"""Runs an sftp-server (the command line given) and passes its packets on,
cutting every third DATA reply short, as a server may answer a READ."""
import os
import subprocess
import sys
import threading

from proxy_io import read_exact, write_all


server = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def forward_requests():
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            break
        write_all(server.stdin.fileno(), chunk)
    server.stdin.close()


threading.Thread(target=forward_requests, daemon=True).start()
replies = server.stdout.fileno()
data_replies = 0
while True:
    head = read_exact(replies, 9)  # length, type, request id
    if head is None:
        break
    length = int.from_bytes(head[:4], 'big')
    body = read_exact(replies, length - 5)
    if body is None:
        break
    if head[4] == 103:  # DATA
        data_replies += 1
        n = int.from_bytes(body[:4], 'big')
        if data_replies % 3 == 1 and n > 1:
            n = n // 3 + 1
            body = n.to_bytes(4, 'big') + body[4:4 + n]
            head = (5 + len(body)).to_bytes(4, 'big') + head[4:]
    write_all(1, head + body)
server.wait()
