#!/usr/bin/python3
# A SOCKS 4a gateway for the tests: socks4a_peer.py PORTFILE USERID
#
# Listens on 127.0.0.1 (a port the kernel picks, written to PORTFILE once it
# listens). Each request must be exactly: version 4, command 1 (CONNECT) or
# 2 (BIND), a port, the address 0.0.0.1, USERID and a non-empty host name,
# each ending with a zero byte, and nothing more; anything else is refused
# with code 91. CONNECT connects to the host and relays; BIND listens on
# loopback, answers with its port, accepts one connection from the host's
# address (others are refused with code 91) and relays. Every request is
# logged on standard output as "request <hex>".
import os
import select
import socket
import sys
import threading


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_request(conn):
    data = b""
    # Header, then two zero-terminated fields.
    while len(data) < 8 or data[8:].count(b"\0") < 2:
        chunk = conn.recv(1024)
        if not chunk:
            return None
        data += chunk
        if len(data) > 8 + 1024:
            return data
    return data


def reply(code, port=0, address=b"\0\0\0\0"):
    return bytes([0, code, port >> 8, port & 0xFF]) + address


def relay(a, b):
    sockets = [a, b]
    try:
        while True:
            ready, _, _ = select.select(sockets, [], [])
            for s in ready:
                data = s.recv(65536)
                other = b if s is a else a
                if not data:
                    other.shutdown(socket.SHUT_WR)
                    sockets.remove(s)
                    if not sockets:
                        return
                    continue
                other.sendall(data)
    except OSError:
        return


def serve(conn, user_id):
    try:
        request = read_request(conn)
        if request is None:
            return
        log("request " + request.hex())
        fields = request[8:].split(b"\0")
        command = request[1]
        port = (request[2] << 8) | request[3]
        good = (request[0] == 4 and command in (1, 2) and request[4:8] == b"\0\0\0\1" and len(fields) == 3
                and fields[0] == user_id and fields[1] != b"" and fields[2] == b"")
        if not good:
            log("refused")
            conn.sendall(reply(91))
            return
        host = fields[1].decode("ascii")
        address = socket.gethostbyname(host)
        if command == 1:
            upstream = socket.create_connection((address, port))
            conn.sendall(reply(90, 0, socket.inet_aton("0.0.0.0")))
            relay(conn, upstream)
            upstream.close()
            return
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        bound = listener.getsockname()[1]
        conn.sendall(reply(90, bound, socket.inet_aton("127.0.0.1")))
        incoming, peer = listener.accept()
        listener.close()
        if peer[0] != address:
            log("refused bind from " + peer[0])
            incoming.close()
            conn.sendall(reply(91))
            return
        conn.sendall(reply(90, peer[1], socket.inet_aton(peer[0])))
        relay(conn, incoming)
        incoming.close()
    except OSError as error:
        log("error " + str(error))
    finally:
        conn.close()


def main():
    port_file, user_id = sys.argv[1], sys.argv[2].encode()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, user_id), daemon=True).start()


main()
