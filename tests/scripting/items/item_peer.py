#!/usr/bin/python3
# Another program of the user that names remote items in the running copy
# by object specifiers, sent over its port as flattened events built by hand
# (the transport is ae_peer.py's).
#
#   item_peer.py FOLDER url CLASS TEXT
#       get data of the URL property of the item of the class named TEXT
#   item_peer.py FOLDER copy TEXT PATH
#       duplicate the file named TEXT into the local folder PATH
# Prints "errn N" (0 when none) and "text T" for a text answer, or
# "no answer".
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "one_copy"))
import ae_peer as peer  # noqa: E402


def code_desc(kind_type, text):
    return peer.desc(kind_type, peer.code(text))


def text_desc(text):
    return peer.desc("TEXT", text.encode())


def named(object_class, name):
    return peer.record("obj ", [("want", code_desc("type", object_class)), ("from", peer.desc("null", b"")),
                                ("form", code_desc("enum", "name")), ("seld", text_desc(name))])


def property_of(code, container):
    return peer.record("obj ", [("want", code_desc("type", "prop")), ("from", container),
                                ("form", code_desc("enum", "prop")), ("seld", code_desc("type", code))])


def event(event_class, event_id, direct, parameters=()):
    items = [("evcl", code_desc("type", event_class)), ("evid", code_desc("type", event_id)), ("----", direct)]
    return peer.record("aevt", items + list(parameters))


def folder_ref(path):
    info = os.stat(path)
    return peer.desc("fsrf", struct.pack("<QQ", info.st_dev, info.st_ino) + path.encode())


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    sys.stdout.reconfigure(line_buffering=True)
    if mode == "url":
        flat = event("core", "getd", property_of("pURL", named(sys.argv[3], sys.argv[4])))
    else:
        location = peer.record("insl", [("kobj", folder_ref(sys.argv[4])), ("kpos", code_desc("enum", "bgng"))])
        flat = event("core", "clon", named("cQHB", sys.argv[3]), [("insh", location)])
    port = peer.ReplyPort(folder)
    peer.send(folder, flat, port.name)
    answer = port.receive(60)
    port.close()
    if answer is None:
        print("no answer")
        return
    (_, items), _ = peer.parse(answer[1])
    values = dict(items)
    number = struct.unpack("<h", values["errn"][1])[0] if "errn" in values else 0
    print("errn %d" % number)
    if "----" in values and values["----"][0] in ("TEXT", "utf8"):
        print("text %s" % values["----"][1].decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
