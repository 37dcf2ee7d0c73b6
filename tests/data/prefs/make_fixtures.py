#!/usr/bin/python3
# Builds the old preferences file fixture with struct alone, apart from the
# program's own resource code: "Quolt Prefs" (empty data fork) and its
# AppleDouble sidecar "._Quolt Prefs" holding Finder information and the
# resource fork.
import struct, os

here = os.path.dirname(os.path.abspath(__file__))

def pstr(b):
    return bytes([len(b)]) + b

def rect(t, l, b, r):
    return struct.pack('>4h', t, l, b, r)

def scramble_stored(text):  # byte i XOR (i + 0x5A), as stored passwords are
    return bytes(c ^ ((i + 0x5A) & 0xFF) for i, c in enumerate(text))

def shortcut_record(name, url, kind=-1, conn=0):
    head = struct.pack('>QqIIhBB', 0, -1, 0, 0, kind, conn, 1)
    return head + name + b'\0' + url + b'\0' + b'\0'

windows = bytearray(240)
windows[0:8] = rect(40, 50, 400, 600)      # transfer window
windows[16:24] = rect(60, 70, 300, 500)    # transcript window

recent = b'URL2' + shortcut_record(b'ftp.example.org', b'ftp://anna:@ftp.example.org/pub/', 1) + \
    shortcut_record(b'files.example.net', b'sftp://files.example.net/', 1, 3)
older_recent = b'URL2' + shortcut_record(b'old.example.com', b'ftp://old.example.com/')

stct1 = pstr(b'Home') + pstr(b'host.example.org:2121') + pstr(b'bob') + \
    pstr(bytes(c ^ 0x55 for c in b'pw')) + pstr(b'Other') + pstr(b'h2') + pstr(b'') + pstr(b'')

resources = [
    # (type, id, name, data)
    (b'PREF', 70, None, struct.pack('>h', 3)),                 # ProxyType
    (b'PREF', 22, None, bytes(windows[:20])),                  # positions: transcript's is cut short
    (b'PREF', 25, None, bytes([1, 0, 0, 0])),                  # TranscriptVisible, ShortcutListVisible, Expanded
    (b'PREF', 36, None, b'proxy.example.org\0junk'),           # ProxyServer
    (b'PREF', 38, None, b'\x00\x01'),                           # MaxCacheSize, too short for a long
    (b'PREF', 69, None, scramble_stored(b'secret')),           # ProxyPassword, scrambled form
    (b'PREF', 106, None, bytes([2])),                          # AskAboutUnknownHosts: not 0 or 1
    (b'PREF', 103, None, struct.pack('>h', 3)),                # NewLineStyle
    (b'PREF', 14, None, struct.pack('>h', 12)),                # DefaultFontSize
    (b'PREF', 13, None, b'Caf\x8e'),                           # DefaultFont, Mac Roman
    (b'PREF', 1005, b'Recent Connections', recent),
    (b'PREF', 75, None, older_recent),
    (b'STCT', 1, None, stct1),
]

def resource_fork(resources):
    data = b''
    names = b''
    types = {}
    for t, i, n, d in resources:
        types.setdefault(t, []).append((i, n, d))
    type_list = struct.pack('>H', len(types) - 1)
    refs = b''
    ref_offset = 2 + 8 * len(types)
    for t, items in types.items():
        type_list += t + struct.pack('>HH', len(items) - 1, ref_offset + len(refs))
        for i, n, d in items:
            if n is None:
                name_off = 0xFFFF
            else:
                name_off = len(names)
                names += pstr(n)
            refs += struct.pack('>hHB', i, name_off, 0) + len(data).to_bytes(3, 'big') + b'\0\0\0\0'
            data += struct.pack('>I', len(d)) + d
    map_body = type_list + refs
    map_len = 28 + len(map_body) + len(names)
    data_off = 256
    map_off = data_off + len(data)
    header = struct.pack('>IIII', data_off, map_off, len(data), map_len)
    rmap = header + b'\0' * 8 + struct.pack('>HHH', 0, 28, 28 + len(map_body)) + map_body + names
    return header + b'\0' * 240 + data + rmap

def apple_double(entries):
    out = struct.pack('>II', 0x00051607, 0x00020000) + b'\0' * 16 + struct.pack('>H', len(entries))
    offset = 26 + 12 * len(entries)
    body = b''
    for eid, b in entries:
        out += struct.pack('>III', eid, offset + len(body), len(b))
        body += b
    return out + body

finder_info = b'QulP' + b'QULT' + b'\0' * 24
fork = resource_fork(resources)
with open(os.path.join(here, 'Quolt Prefs'), 'wb') as f:
    pass
with open(os.path.join(here, '._Quolt Prefs'), 'wb') as f:
    f.write(apple_double([(9, finder_info), (2, fork)]))
