#!/usr/bin/python3
# Writes the shortcut list fixtures into the folder given: each a data file
# and, where it has a type or resources, an AppleDouble (version 2) sidecar
# "._name" with its Finder information and resource fork, made here from
# the formats' own descriptions and nothing of the program.
import os
import struct
import sys

out = sys.argv[1]


def resource_fork(resources):
    """resources: list of (type bytes, id, data bytes)."""
    data = b''
    types = []
    for t, _, _ in resources:
        if t not in types:
            types.append(t)
    refs = b''
    entries = b''
    for t in types:
        mine = [(i, d) for tt, i, d in resources if tt == t]
        entries += t + struct.pack('>HH', len(mine) - 1, 2 + 8 * len(types) + len(refs))
        for i, d in mine:
            refs += struct.pack('>hHB', i, 0xFFFF, 0) + len(data).to_bytes(3, 'big') + b'\0\0\0\0'
            data += struct.pack('>I', len(d)) + d
    body = struct.pack('>H', len(types) - 1) + entries + refs
    map_len = 28 + len(body)
    header = struct.pack('>IIII', 256, 256 + len(data), len(data), map_len)
    return header + b'\0' * 240 + data + header + b'\0' * 8 + struct.pack('>HH', 28, map_len) + body


def apple_double(file_type, creator, fork):
    finder = file_type + creator + b'\0' * 24
    entries = [(9, finder)]
    if fork:
        entries.append((2, fork))
    header_len = 26 + 12 * len(entries)
    table = b''
    payload = b''
    for entry_id, body in entries:
        table += struct.pack('>III', entry_id, header_len + len(payload), len(body))
        payload += body
    return struct.pack('>II', 0x00051607, 0x00020000) + b'\0' * 16 + struct.pack('>H', len(entries)) + table + payload


def write(name, text, file_type=b'QLST', resources=None):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(text)
    if file_type is None:
        return
    fork = resource_fork(resources) if resources else b''
    with open(os.path.join(out, '._' + name), 'wb') as f:
        f.write(apple_double(file_type, b'QuLT', fork))


def columns(entries):
    """entries: (title, kind, width, flag0); padded to seven slots."""
    b = b''
    for title, kind, width, flag in entries:
        b += title.ljust(64, b'\0') + struct.pack('>hhBB', kind, width, flag, 0) + b'\0' * 4
    for _ in range(7 - len(entries)):
        b += b'\0' * 64 + struct.pack('>hhBB', -1, 0, 0, 0) + b'\0' * 4
    return b


def line(name, url, *fields):
    return name + b'\t' + url + b'\t' + b'\t'.join(str(f).encode() for f in fields)


scrambled = bytes(c ^ 0xB6 for c in b'pw1')

write('five fields', line(b'Old', b'ftp://old.example.com/pub/', 1, -1, 0) + b'\r')
write('crlf', line(b'A', b'ftp://a.example.com/', 1, -1, 0, 0, 0) + b'\r\n' +
      line(b'B', b'ftp://b.example.com/x', 3, 12, 5, 0, 0) + b'\r\n')
write('no final cr', line(b'A', b'ftp://a.example.com/', 1, -1, 0, 0, 0) + b'\r' +
      line(b'B', b'ftp://b.example.com/x', 3, 12, 5, 3, 1) + b'third')
write('sizes', line(b'Neg', b'ftp://n.example.com/', -1, -1, 0, 0, 0) + b'\r')
write('mac roman', line(b'Caf\x8e', b'ftp://c.example.com/', 1, -1, 0, 0, 0) + b'\r')
write('scrambled', line(b'S', b'ftp://alice:' + scrambled + b'@s.example.com/', 1, -1, 0, 0, 0) + b'\r')
write('no password', line(b'U', b'ftp://bob:@u.example.com/', 1, -1, 0, 0, 0) + b'\r')
write('bad url', line(b'Bad', b'gopher://x.example.com/', 1, -1, 0, 0, 0) + b'\r' +
      line(b'Good', b'ftp://g.example.com/', 1, -1, 0, 0, 0) + b'\r')
write('long name', line('\u00e9'.encode() * 300, b'ftp://long.example.com/pub/', 1, -1, 0, 0, 0) + b'\r')
one = line(b'One', b'ftp://one.example.com/', 1, -1, 0, 0, 0) + b'\r'
write('sort 12', one, resources=[(b'SORT', 256, struct.pack('>h', 12))])
write('sort -3', one, resources=[(b'SORT', 256, struct.pack('>h', -3))])
write('sort host', one, resources=[(b'SORT', 256, struct.pack('>h', 5))])
write('repeated kind', one, resources=[(b'FLDs', 256, columns([(b'Name', 0, 200, 0), (b'Hostname', 3, 100, 0),
                                                               (b'Name', 0, 90, 0)]))])
write('zero width', one, resources=[(b'FLDs', 256, columns([(b'Name', 0, 200, 0), (b'Hostname', 3, 0, 0)]))])
write('saved state', one, resources=[
    (b'WPOS', 256, struct.pack('>hhhh', 120, 140, 420, 760)),
    (b'FLDs', 256, columns([(b'Old title', 6, 130, 0), (b'', 4, 60, 1), (b'Name', 0, 210, 0), (b'Host', 3, 160, 0)])),
    (b'Fon2', 256, b'\0'),
    (b'FSIZ', 256, struct.pack('>h', 14))])
write('no tab', one + b'Broken line\r')
write('old list', b'Site:host.example.com:/pub/a:b\rDoc:DIR ftp://d.example.com/x/\r\r', b'ALST')
write('one url', b'DIR ftp://one.example.com/pub/\r', b'AURL')
write('several urls', b'GET ftp://two.example.com/a.txt\rAUTH GSSAPI CLEAR\rDIR sftp://three.example.com/d/\r',
      b'AURL')
write('unknown type', one, b'TEXT')

# Shortcut documents as drops add them: lines end at CR alone.
write('doc gssapi', b'DIR ftp://g.example.com/\rAUTH GSSAPI CLEAR\r', b'AURL')
write('doc krb4', b'GET ftp://k.example.com/pub/f.txt\rAUTH KRB4 x\r', b'AURL')
write('doc other auth', b'DIR ftp://o.example.com/\rAUTH SRP PRIVATE\r', b'AURL')
write('doc lf', b'DIR ftp://l.example.com/a/\nDIR ftp://l.example.com/b/\r', b'AURL')
write('doc single', b'DIR ftp://s.example.com/pub/\r', b'AURL')
