#!/usr/bin/python3
# Another program of the user that talks to the running copy over its port,
# written apart from the program's own code: it builds flattened events by
# hand, listens on a reply port of its own and prints what comes back.
#
#   ae_peer.py send FOLDER CLASS ID [TEXT] [--no-reply] [--timeout S]
#       prints "errn N" (0 when none) and "errs TEXT" when given, or
#       "no answer"
#   ae_peer.py damaged FOLDER truncated|big|deep
#       sends a damaged event, prints the answer as send does
#   ae_peer.py odoc FOLDER PATH
#       sends an open-documents event of the file, asking no answer
#   ae_peer.py params FOLDER CLASS ID [KEY=TYPE:VALUE ...] [--timeout S]
#       sends an event with those parameters (TYPE TEXT, utf8, bool with
#       true or false, or files: paths separated by "|", sent as a list of
#       texts) and prints the answer as send does, then "result N" when its
#       direct object is a short integer
#   ae_peer.py record FOLDER OUT STOP
#       sends 'rec1', writes "CLASS/ID TEXT" to OUT for each recorded event,
#       sends 'rec0' once the file STOP exists and goes on listening; writes
#       "flushed" once OUT.flush exists and nothing more waits to be read
#   ae_peer.py props FOLDER SCRIPT
#       sends one event of the application object per line of SCRIPT and
#       prints "errn N" and the answer ("-" for none) per line:
#         get CODE [TYPE]          core/getd of the property, TYPE as 'rtyp'
#         size CODE                core/dsiz of the property
#         set CODE KIND VALUE      core/setd; KIND bool, long, shor, TEXT,
#                                  enum, type, fss (a path) or list (of TEXT,
#                                  items split at "|")
#         bare                     core/getd of the application itself
#         count CLASS              core/cnte of the class
#   ae_peer.py record-all FOLDER OUT STOP
#       as record, but each line shows the whole event: every parameter with
#       its keyword, object specifiers and records in full
import os
import socket
import struct
import sys
import time

KIND_BYTES, KIND_LIST, KIND_RECORD = 0, 1, 2


def code(text):
    # A four-character code as the program keeps it in a descriptor: the
    # number in this machine's order.
    return struct.pack("<I", int.from_bytes(text.encode("latin-1"), "big"))


def desc(kind_type, data):
    return kind_type.encode("latin-1") + bytes([KIND_BYTES]) + struct.pack(">I", len(data)) + data


def record(kind_type, items):
    body = b"".join(key.encode("latin-1") + value for key, value in items)
    return kind_type.encode("latin-1") + bytes([KIND_RECORD]) + struct.pack(">I", len(items)) + body


def event(event_class, event_id, text=None):
    items = [("evcl", desc("type", code(event_class))), ("evid", desc("type", code(event_id)))]
    if text is not None:
        items.append(("----", desc("TEXT", text.encode())))
    return record("aevt", items)


def field(data):
    return struct.pack(">I", len(data)) + data


def parse(data, at=0, depth=0):
    kind_type = data[at:at + 4].decode("latin-1")
    kind = data[at + 4]
    size = struct.unpack(">I", data[at + 5:at + 9])[0]
    at += 9
    if kind == KIND_BYTES:
        return (kind_type, data[at:at + size]), at + size
    items = []
    for _ in range(size):
        key = data[at:at + 4].decode("latin-1")
        value, at = parse(data, at + 4, depth + 1)
        items.append((key, value))
    return (kind_type, items), at


class ReplyPort:
    def __init__(self, folder, name=None):
        self.name = name or "peer-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        self.path = os.path.join(folder, self.name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(8)

    def receive(self, timeout):
        # One message: (message ID, bytes), or None. A sender first looks
        # whether the port is there by connecting and closing at once: such
        # empty connections are passed over.
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                return None
            data = b""
            conn.settimeout(5)
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            conn.close()
            if len(data) < 8:
                continue
            msgid, length = struct.unpack(">II", data[:8])
            return msgid, data[8:8 + length]

    def close(self):
        self.sock.close()
        os.unlink(self.path)


def send(folder, flat, reply_name, raw_message=None):
    message = raw_message
    if message is None:
        message = field(str(os.getpid()).encode()) + field(reply_name.encode()) + field(b"AppleEvent") + field(flat)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(os.path.join(folder, "QuLT"))
    try:
        sock.sendall(struct.pack(">II", 1, len(message)) + message)
        sock.shutdown(socket.SHUT_WR)
        sock.recv(64)
    except OSError:
        pass
    sock.close()


def print_answer(port, timeout):
    answer = port.receive(timeout)
    if answer is None:
        print("no answer")
        return
    (_, items), _ = parse(answer[1])
    values = dict(items)
    number = 0
    if "errn" in values:
        number = struct.unpack("<h", values["errn"][1])[0]
    print("errn %d" % number)
    if "errs" in values:
        print("errs %s" % values["errs"][1].decode("utf-8", "replace"))


def param(spec):
    key, rest = spec.split("=", 1)
    kind_type, value = rest.split(":", 1)
    if kind_type == "bool":
        return key, desc("bool", bytes([1 if value == "true" else 0]))
    if kind_type == "files":
        paths = value.split("|")
        items = b"".join(b"\0\0\0\0" + desc("TEXT", path.encode()) for path in paths)
        return key, b"list" + bytes([KIND_LIST]) + struct.pack(">I", len(paths)) + items
    return key, desc(kind_type, value.encode())


def print_answer_and_result(port, timeout):
    answer = port.receive(timeout)
    if answer is None:
        print("no answer")
        return
    (_, items), _ = parse(answer[1])
    values = dict(items)
    number = 0
    if "errn" in values:
        number = struct.unpack("<h", values["errn"][1])[0]
    print("errn %d" % number)
    if "errs" in values:
        print("errs %s" % values["errs"][1].decode("utf-8", "replace"))
    if "----" in values and values["----"][0] == "shor":
        print("result %d" % struct.unpack("<h", values["----"][1])[0])


def text_of(value):
    kind_type, data = value
    if isinstance(data, list):
        return " ".join(text_of(item) for _, item in data)
    if kind_type in ("TEXT", "utf8"):
        return data.decode("utf-8", "replace")
    return kind_type


def number(kind_type, value):
    return desc(kind_type, struct.pack("<h" if kind_type == "shor" else "<i", int(value)))


def value_desc(kind_type, value):
    if kind_type == "bool":
        return desc("bool", bytes([1 if value == "true" else 0]))
    if kind_type in ("long", "shor"):
        return number(kind_type, value)
    if kind_type in ("enum", "type"):
        return desc(kind_type, code(value))
    if kind_type == "fss":
        # As the odoc mode names a file.
        info = os.stat(value)
        return desc("fsrf", struct.pack("<QQ", info.st_dev, info.st_ino) + value.encode())
    if kind_type == "list":
        items = [desc("TEXT", part.encode()) for part in value.split("|")]
        return b"list" + bytes([KIND_LIST]) + struct.pack(">I", len(items)) + b"".join(b"\0\0\0\0" + i for i in items)
    return desc(kind_type, value.encode())


def property_of_application(prop):
    return record("obj ", [("want", desc("type", code("prop"))), ("from", desc("null", b"")),
                           ("form", desc("enum", code("prop"))), ("seld", desc("type", code(prop)))])


def describe(value):
    # A descriptor as the tests compare it: numbers and codes decoded,
    # texts as they are, lists and records in full.
    kind_type, data = value
    if isinstance(data, list):
        inner = " ".join(("%s:" % key if key != "\0\0\0\0" else "") + describe(item) for key, item in data)
        return "%s{%s}" % (kind_type, inner)
    if kind_type in ("TEXT", "utf8"):
        return '%s "%s"' % (kind_type, data.decode("utf-8", "replace"))
    if kind_type in ("enum", "type") and len(data) == 4:
        return "%s %s" % (kind_type, data[::-1].decode("latin-1"))
    if kind_type == "long" and len(data) == 4:
        return "long %d" % struct.unpack("<i", data)[0]
    if kind_type == "shor" and len(data) == 2:
        return "shor %d" % struct.unpack("<h", data)[0]
    if kind_type == "bool" and len(data) == 1:
        return "bool %d" % data[0]
    if kind_type == "comp" and len(data) == 8:
        return "comp %d" % struct.unpack("<q", data)[0]
    if kind_type == "qdrt" and len(data) == 8:
        return "qdrt %d %d %d %d" % struct.unpack("<hhhh", data)
    return "%s %d bytes" % (kind_type, len(data))


def props(folder, script):
    port = ReplyPort(folder)
    with open(script) as lines:
        for line in lines:
            words = line.rstrip("\n").split(" ", 3)
            if not words or not words[0]:
                continue
            items = []
            if words[0] == "count":
                verb = "cnte"
                items.append(("kocl", desc("type", code(words[1]))))
            elif words[0] == "bare":
                verb = "getd"
            else:
                verb = {"get": "getd", "size": "dsiz", "set": "setd"}[words[0]]
                items.append(("----", property_of_application(words[1])))
                if words[0] == "get" and len(words) > 2:
                    items.append(("rtyp", desc("type", code(words[2]))))
                if words[0] == "set":
                    items.append(("data", value_desc(words[2], words[3] if len(words) > 3 else "")))
            flat = record("aevt", [("evcl", desc("type", code("core"))), ("evid", desc("type", code(verb)))] + items)
            send(folder, flat, port.name)
            answer = port.receive(30.0)
            if answer is None:
                print("no answer")
                continue
            (_, got), _ = parse(answer[1])
            values = dict(got)
            errn = struct.unpack("<h", values["errn"][1])[0] if "errn" in values else 0
            print("errn %d %s" % (errn, describe(values["----"]) if "----" in values else "-"))
    port.close()


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    sys.stdout.reconfigure(line_buffering=True)
    if mode == "send":
        args = sys.argv[3:]
        timeout = 30.0
        if "--timeout" in args:
            at = args.index("--timeout")
            timeout = float(args[at + 1])
            del args[at:at + 2]
        wants_reply = "--no-reply" not in args
        args = [a for a in args if a != "--no-reply"]
        flat = event(args[0], args[1], args[2] if len(args) > 2 else None)
        port = ReplyPort(folder)
        send(folder, flat, port.name if wants_reply else "")
        print_answer(port, timeout)
        port.close()
    elif mode == "params":
        args = sys.argv[3:]
        timeout = 60.0
        if "--timeout" in args:
            at = args.index("--timeout")
            timeout = float(args[at + 1])
            del args[at:at + 2]
        items = [("evcl", desc("type", code(args[0]))), ("evid", desc("type", code(args[1])))]
        items += [param(spec) for spec in args[2:]]
        port = ReplyPort(folder)
        send(folder, record("aevt", items), port.name)
        print_answer_and_result(port, timeout)
        port.close()
    elif mode == "odoc":
        # An open-documents event of one file, sent without asking an answer.
        path = sys.argv[3]
        info = os.stat(path)
        ref = struct.pack("<QQ", info.st_dev, info.st_ino) + path.encode()
        files = b"list" + bytes([KIND_LIST]) + struct.pack(">I", 1) + b"\0\0\0\0" + desc("fsrf", ref)
        flat = record("aevt", [("evcl", desc("type", code("aevt"))), ("evid", desc("type", code("odoc"))),
                               ("----", files)])
        send(folder, flat, "")
    elif mode == "damaged":
        kind = sys.argv[3]
        port = ReplyPort(folder)
        raw = None
        if kind == "truncated":
            flat = event("GURL", "GURL", "ftp://127.0.0.1/")[:-3]
        elif kind == "deep":
            flat = desc("TEXT", b"x")
            for _ in range(1000):
                flat = b"list" + bytes([KIND_LIST]) + struct.pack(">I", 1) + b"\0\0\0\0" + flat
            flat = record("aevt", [("evcl", desc("type", code("aevt"))), ("evid", desc("type", code("odoc"))),
                                   ("----", flat)])
        else:
            flat = event("GURL", "GURL", "ftp://127.0.0.1/" + "a" * (2 << 20))
            raw = field(str(os.getpid()).encode()) + field(port.name.encode()) + field(b"AppleEvent") + field(flat)
        send(folder, flat, port.name, raw)
        print_answer(port, 5.0)
        port.close()
    elif mode == "props":
        props(folder, sys.argv[3])
    elif mode == "record-all":
        out, stop = sys.argv[3], sys.argv[4]
        port = ReplyPort(folder)
        send(folder, event("aevt", "rec1"), port.name)
        stopped = False
        with open(out, "a") as log:
            while True:
                if not stopped and os.path.exists(stop):
                    send(folder, event("aevt", "rec0"), port.name)
                    stopped = True
                message = port.receive(0.1)
                if message is None:
                    if os.path.exists(out + ".flush"):
                        os.unlink(out + ".flush")
                        log.write("flushed\n")
                        log.flush()
                    continue
                msgid, data = message
                if msgid == 2:
                    log.write("answered\n" if not stopped else "stopped\n")
                    log.flush()
                    continue
                (_, items), _ = parse(data)
                values = dict(items)
                params = " ".join("%s:%s" % (key, describe(item)) for key, item in items
                                  if key not in ("evcl", "evid", "addr", "rtid", "tran", "inte", "repq", "from"))
                log.write("%s/%s %s\n" % (values["evcl"][1][::-1].decode("latin-1"),
                                          values["evid"][1][::-1].decode("latin-1"), params))
                log.flush()
    elif mode == "record":
        out, stop = sys.argv[3], sys.argv[4]
        port = ReplyPort(folder)
        send(folder, event("aevt", "rec1"), port.name)
        stopped = False
        with open(out, "a") as log:
            while True:
                if not stopped and os.path.exists(stop):
                    send(folder, event("aevt", "rec0"), port.name)
                    stopped = True
                message = port.receive(0.1)
                if message is None:
                    # Everything already sent to us has been read.
                    if os.path.exists(out + ".flush"):
                        os.unlink(out + ".flush")
                        log.write("flushed\n")
                        log.flush()
                    continue
                msgid, data = message
                if msgid == 2:
                    log.write("answered\n" if not stopped else "stopped\n")
                    log.flush()
                    continue
                (_, items), _ = parse(data)
                values = dict(items)
                line = "%s/%s %s" % (values["evcl"][1][::-1].decode("latin-1"),
                                     values["evid"][1][::-1].decode("latin-1"),
                                     text_of(values["----"]) if "----" in values else "")
                log.write(line.strip() + "\n")
                log.flush()


if __name__ == "__main__":
    main()
