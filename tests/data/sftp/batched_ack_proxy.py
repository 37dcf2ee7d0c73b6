#!/usr/bin/python3
"""Runs an sftp-server (the command line after BATCH and SIZE) and passes its
packets on, holding back the answers to WRITE requests until BATCH of them
are waiting, and sending those together in one write. The answer to the
WRITE that reaches SIZE bytes lets the rest go at once."""
import os
import subprocess
import sys
import threading

from proxy_io import read_exact, write_all

batch = int(sys.argv[1])
total = int(sys.argv[2])
# Request id of every WRITE: does its data reach the end of the file?
writes = {}


server = subprocess.Popen(sys.argv[3:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)


def forward_requests():
    while True:
        head = read_exact(0, 9)  # length, type, request id
        if head is None:
            break
        length = int.from_bytes(head[:4], 'big')
        body = read_exact(0, length - 5)
        if body is None:
            break
        if head[4] == 6:  # WRITE: handle, offset, data
            handle_length = int.from_bytes(body[:4], 'big')
            offset = int.from_bytes(body[4 + handle_length:12 + handle_length], 'big')
            count = int.from_bytes(body[12 + handle_length:16 + handle_length], 'big')
            # Known before the server can answer it.
            writes[int.from_bytes(head[5:9], 'big')] = offset + count >= total
        write_all(server.stdin.fileno(), head + body)
    server.stdin.close()


threading.Thread(target=forward_requests, daemon=True).start()
replies = server.stdout.fileno()
held = []
while True:
    head = read_exact(replies, 9)
    if head is None:
        break
    body = read_exact(replies, int.from_bytes(head[:4], 'big') - 5)
    if body is None:
        break
    request = int.from_bytes(head[5:9], 'big')
    if head[4] != 101 or request not in writes:
        write_all(1, head + body)
        continue
    held.append(head + body)
    last = writes.pop(request)
    if len(held) >= batch or last:
        write_all(1, b''.join(held))
        held = []
server.wait()
