#!/usr/bin/python3
# Another program of the user that names local files in the running copy by
# file object specifiers, sent over its port as flattened events built by
# hand (the transport is ae_peer.py's).
#
#   file_peer.py FOLDER copy URL NAME...
#       duplicate the files named NAME (a path of any kind) to the remote
#       folder of the URL
#   file_peer.py FOLDER mirror URL NAME...
#       mirror the files named NAME to the remote folder of the URL
# Prints "errn N" (0 when none), or "no answer".
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "one_copy"))
import ae_peer as peer  # noqa: E402


def code_desc(kind_type, text):
    return peer.desc(kind_type, peer.code(text))


def named(object_class, name):
    return peer.record("obj ", [("want", code_desc("type", object_class)), ("from", peer.desc("null", b"")),
                                ("form", code_desc("enum", "name")), ("seld", peer.desc("utf8", name.encode()))])


def files(names):
    if len(names) == 1:
        return named("file", names[0])
    # Several names in one specifier, as a script's files {"a", "b"}.
    items = b"".join(b"\0\0\0\0" + peer.desc("utf8", name.encode()) for name in names)
    keys = b"list" + bytes([peer.KIND_LIST]) + struct.pack(">I", len(names)) + items
    return peer.record("obj ", [("want", code_desc("type", "file")), ("from", peer.desc("null", b"")),
                                ("form", code_desc("enum", "name")), ("seld", keys)])


def event(event_class, event_id, direct, parameters=()):
    items = [("evcl", code_desc("type", event_class)), ("evid", code_desc("type", event_id)), ("----", direct)]
    return peer.record("aevt", items + list(parameters))


def main():
    folder, mode, url, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    sys.stdout.reconfigure(line_buffering=True)
    if mode == "copy":
        flat = event("core", "clon", files(names), [("insh", named("pURL", url))])
    else:
        flat = event("QuLT", "Mror", files(names), [("Dest", named("pURL", url))])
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


if __name__ == "__main__":
    main()
