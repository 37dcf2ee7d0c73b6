#!/usr/bin/python3
# A script server that lends its menus to the running copy: it keeps the
# port of signature 'LAND' in FOLDER, tells the copy that its menus changed
# ('updm'), answers the copy's 'gmry' with its menu list and each 'gmhd' with
# a menu as its title and item texts, and once the copy has asked for the
# last menu tells it that a script ended with the error text ERROR ('done').
#
#   menu_server.py FOLDER ERROR
#
# Prints "updm answered", each request it answers ("gmry", "gmhd N") and
# "done answered".
import os
import socket
import struct
import sys

from ae_peer import KIND_LIST, ReplyPort, code, desc, event, parse, record, send

MENUS = [["Scripts", "Say Hello", "Mirror Site"], ["Tools", "Clean Up"]]


def menu_list():
    # Menu ID, flags, menu reference: machine order, as the copy reads them.
    return b"".join(struct.pack("<hHI", 128 + i, 0, 0) for i in range(len(MENUS)))


def menu(index):
    texts = MENUS[index]
    items = b"".join(b"\0\0\0\0" + desc("TEXT", text.encode()) for text in texts)
    return b"list" + bytes([KIND_LIST]) + struct.pack(">I", len(texts)) + items


def answer(folder, reply_name, values):
    flat = record("aevt", values)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(os.path.join(folder, reply_name))
    sock.sendall(struct.pack(">II", 2, len(flat)) + flat)
    sock.shutdown(socket.SHUT_WR)
    try:
        sock.recv(64)
    except OSError:
        pass
    sock.close()


def read_field(data, at):
    size = struct.unpack(">I", data[at:at + 4])[0]
    return data[at + 4:at + 4 + size], at + 4 + size


def main():
    folder, error = sys.argv[1], sys.argv[2]
    sys.stdout.reconfigure(line_buffering=True)
    server = ReplyPort(folder, "LAND")
    notice = ReplyPort(folder)
    send(folder, event("QuLT", "updm"), notice.name)
    if notice.receive(30) is not None:
        print("updm answered")
    while True:
        message = server.receive(60)
        if message is None:
            break
        _, data = message
        _, at = read_field(data, 0)
        reply_name, at = read_field(data, at)
        _, at = read_field(data, at)
        flat, at = read_field(data, at)
        (_, items), _ = parse(flat)
        values = dict(items)
        request = values["evid"][1][::-1].decode("latin-1")
        if request == "gmry":
            print("gmry")
            answer(folder, reply_name.decode(), [("----", desc("mlst", menu_list()))])
        elif request == "gmhd":
            index = struct.unpack("<h", values["idix"][1])[0]
            print("gmhd %d" % index)
            answer(folder, reply_name.decode(), [("----", menu(index))])
            if index == len(MENUS) - 1:
                done = record("aevt", [("evcl", desc("type", code("QuLT"))), ("evid", desc("type", code("done"))),
                                       ("errs", desc("TEXT", error.encode()))])
                send(folder, done, notice.name)
                if notice.receive(60) is not None:
                    print("done answered")
                break
    notice.close()
    server.close()


if __name__ == "__main__":
    main()
