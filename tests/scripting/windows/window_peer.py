#!/usr/bin/python3
# Another program of the user that names the running copy's windows by
# object specifiers, sent over its port as flattened events built by hand
# (the transport is ae_peer.py's).
#
#   window_peer.py FOLDER SCRIPT
# One event per line of SCRIPT, fields separated by tabs:
#   get CLASS NAME CODE               get data of property CODE of the window
#                                     of CLASS named NAME ("*" for every one)
#   set CLASS NAME CODE KIND VALUE    set data of that property (KIND long,
#                                     bool or TEXT)
#   send EVCL EVID CLASS NAME [KEY=KIND:VALUE ...]
#                                     an event on the window; KIND fsrf names
#                                     a local file by path, TEXT a text
#   tell EVCL EVID SPEC [KEY=KIND:VALUE ...]
#                                     an event on any object: SPEC is one or
#                                     more parts joined by " of ", the
#                                     container last: CLASS=NAME (names
#                                     split at "|" are a list of names),
#                                     CLASS#N, CLASS* (every one), prop:CODE
#                                     or app; KIND obj takes a SPEC, ins
#                                     POSITION:SPEC (a place code such as
#                                     "end " or afte), type and enum a code,
#                                     reco fields KEY~KIND~VALUE split at
#                                     "|"
# Prints per line "errn N" (0 when none) and the answer's texts, or
# "no answer". A tell prints the whole answer: texts, numbers, codes as
# 'CODE', lists in braces and specifiers as CLASS KEY of CONTAINER.
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "one_copy"))
import ae_peer as peer  # noqa: E402


def code_desc(kind_type, text):
    return peer.desc(kind_type, peer.code(text))


def window(object_class, name):
    if name == "*":
        form, key = code_desc("enum", "indx"), code_desc("abso", "all ")
    else:
        form, key = code_desc("enum", "name"), peer.desc("TEXT", name.encode())
    return peer.record("obj ", [("want", code_desc("type", object_class)), ("from", peer.desc("null", b"")),
                                ("form", form), ("seld", key)])


def property_of(prop, container):
    return peer.record("obj ", [("want", code_desc("type", "prop")), ("from", container),
                                ("form", code_desc("enum", "prop")), ("seld", code_desc("type", prop))])


def value(kind_type, text):
    if kind_type == "long":
        return peer.desc("long", struct.pack("<i", int(text)))
    if kind_type == "bool":
        return peer.desc("bool", bytes([1 if text == "true" else 0]))
    if kind_type == "fsrf":
        info = os.stat(text)
        return peer.desc("fsrf", struct.pack("<QQ", info.st_dev, info.st_ino) + text.encode())
    if kind_type == "obj":
        return specifier(text)
    if kind_type == "ins":
        position, place = text.split(":", 1)
        return peer.record("insl", [("kobj", specifier(place)), ("kpos", code_desc("enum", position))])
    if kind_type in ("type", "enum"):
        return code_desc(kind_type, text)
    if kind_type == "reco":
        fields = [field.split("~", 2) for field in text.split("|")]
        return peer.record("reco", [(key, value(kind, item)) for key, kind, item in fields])
    return peer.desc(kind_type, text.encode())


def shown(described):
    kind_type, data = described
    if kind_type == "obj ":
        fields = dict(data)
        want = fields["want"][1]
        text = "%s %s" % (struct.pack(">I", struct.unpack("<I", want)[0]).decode("latin-1"), shown(fields["seld"]))
        if fields["from"][0] != "null":
            text += " of " + shown(fields["from"])
        return text
    if isinstance(data, list):
        return "{" + ", ".join(shown(item) for _, item in data) + "}"
    if kind_type in ("TEXT", "utf8"):
        return '"%s"' % data.decode("utf-8", "replace")
    if kind_type == "long":
        return str(struct.unpack("<i", data)[0])
    if kind_type == "shor":
        return str(struct.unpack("<h", data)[0])
    if kind_type in ("type", "enum"):
        return "'%s'" % struct.pack(">I", struct.unpack("<I", data)[0]).decode("latin-1")
    return kind_type


def specifier(text):
    container = peer.desc("null", b"")
    for part in reversed(text.split(" of ")):
        if part == "app":
            continue
        if part.startswith("prop:"):
            container = property_of(part[5:], container)
            continue
        object_class, form, key = part[:4], part[4], part[5:]
        if form == "#":
            form, key = code_desc("enum", "indx"), peer.desc("long", struct.pack("<i", int(key)))
        elif form == "*":
            form, key = code_desc("enum", "indx"), code_desc("abso", "all ")
        elif "|" in key:
            names = key.split("|")
            items = b"".join(b"\0\0\0\0" + peer.desc("utf8", name.encode()) for name in names)
            form = code_desc("enum", "name")
            key = b"list" + bytes([peer.KIND_LIST]) + struct.pack(">I", len(names)) + items
        else:
            form, key = code_desc("enum", "name"), peer.desc("utf8", key.encode())
        container = peer.record("obj ", [("want", code_desc("type", object_class)), ("from", container),
                                         ("form", form), ("seld", key)])
    return container


def event(event_class, event_id, direct, parameters=()):
    items = [("evcl", code_desc("type", event_class)), ("evid", code_desc("type", event_id)), ("----", direct)]
    return peer.record("aevt", items + list(parameters))


def build(fields):
    if fields[0] == "get":
        return event("core", "getd", property_of(fields[3], window(fields[1], fields[2])))
    if fields[0] == "set":
        return event("core", "setd", property_of(fields[3], window(fields[1], fields[2])),
                     [("data", value(fields[4], fields[5]))])
    tell = fields[0] == "tell"
    parameters = []
    for spec in fields[4 if tell else 5:]:
        key, typed = spec.split("=", 1)
        kind_type, text = typed.split(":", 1)
        parameters.append((key, value(kind_type, text)))
    direct = specifier(fields[3]) if tell else window(fields[3], fields[4])
    return event(fields[1], fields[2], direct, parameters)


def main():
    folder, script = sys.argv[1], sys.argv[2]
    sys.stdout.reconfigure(line_buffering=True)
    with open(script) as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if not fields[0]:
                continue
            port = peer.ReplyPort(folder)
            peer.send(folder, build(fields), port.name)
            answer = port.receive(60)
            port.close()
            if answer is None:
                print("no answer")
                continue
            (_, items), _ = peer.parse(answer[1])
            values = dict(items)
            number = struct.unpack("<h", values["errn"][1])[0] if "errn" in values else 0
            if fields[0] == "tell":
                texts = shown(values["----"]) if "----" in values else ""
            else:
                texts = peer.text_of(values["----"]) if "----" in values else ""
            print(("errn %d %s" % (number, texts)).strip())


if __name__ == "__main__":
    main()
