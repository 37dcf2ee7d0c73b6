#!/usr/bin/python3
"""Runs an sftp-server (the command line after the mode) and passes its
packets on, answering the file's READs as a faulty server may:

  eof-at N   every READ from offset N on gets the EOF status, while the
             server's size of the file stays what it is
  empty K    the first K answers with data to READs at each offset (every
             one when K is "all") come with no bytes
"""
import os
import subprocess
import sys
import threading

from proxy_io import read_exact, write_all

SSH_FXP_READ = 5
SSH_FXP_STATUS = 101
SSH_FXP_DATA = 103
SSH_FX_EOF = 1

mode, value = sys.argv[1], sys.argv[2]
server = subprocess.Popen(sys.argv[3:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
read_offsets = {}  # request id -> offset of the READs under way


def forward_requests():
    while True:
        head = read_exact(0, 4)
        if head is None:
            break
        body = read_exact(0, int.from_bytes(head, 'big'))
        if body is None:
            break
        if body[0] == SSH_FXP_READ:
            request_id = int.from_bytes(body[1:5], 'big')
            handle_length = int.from_bytes(body[5:9], 'big')
            at = 9 + handle_length
            read_offsets[request_id] = int.from_bytes(body[at:at + 8], 'big')
        write_all(server.stdin.fileno(), head + body)
    server.stdin.close()


def packet(kind, request_id, payload):
    body = bytes([kind]) + request_id.to_bytes(4, 'big') + payload
    return len(body).to_bytes(4, 'big') + body


threading.Thread(target=forward_requests, daemon=True).start()
replies = server.stdout.fileno()
emptied = {}  # offset -> answers of no bytes given
while True:
    head = read_exact(replies, 9)  # length, type, request id
    if head is None:
        break
    body = read_exact(replies, int.from_bytes(head[:4], 'big') - 5)
    if body is None:
        break
    request_id = int.from_bytes(head[5:9], 'big')
    offset = read_offsets.pop(request_id, None)
    if offset is not None and head[4] in (SSH_FXP_DATA, SSH_FXP_STATUS):
        if mode == 'eof-at' and offset >= int(value):
            status = SSH_FX_EOF.to_bytes(4, 'big') + (0).to_bytes(4, 'big') + (0).to_bytes(4, 'big')
            write_all(1, packet(SSH_FXP_STATUS, request_id, status))
            continue
        if mode == 'empty' and head[4] == SSH_FXP_DATA and (value == 'all' or emptied.get(offset, 0) < int(value)):
            emptied[offset] = emptied.get(offset, 0) + 1
            write_all(1, packet(SSH_FXP_DATA, request_id, (0).to_bytes(4, 'big')))
            continue
    write_all(1, head + body)
server.wait()
