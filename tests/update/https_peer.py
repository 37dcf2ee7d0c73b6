#!/usr/bin/python3
# https_peer.py ROOT CERT KEY PORTFILE LOGFILE
#
# A small HTTPS server for the update tests, on 127.0.0.1 and a port the
# kernel picks (written to PORTFILE once it listens). It serves the files of
# ROOT over HTTP/1.0 with a "Content-Length", and takes orders from files
# beside them, so that a test can shape each answer:
#   NAME.status    the status to answer with instead (a number)
#   NAME.location  a 301 to this URL
#   NAME.nolength  the body without "Content-Length" (the end is the close)
#   NAME.stall     headers and the first bytes, then nothing, ever
#   NAME.bigheader a header line longer than any client takes
#   NAME.auth      "user:password": Basic authentication asked for
# Every request is logged as "GET PATH | USER-AGENT | AUTHORIZATION-SEEN".
import base64
import http.server
import os
import socketserver
import ssl
import sys
import threading

root, cert, key, port_file, log_file = sys.argv[1:6]
log_lock = threading.Lock()


def log(line):
    with log_lock:
        with open(log_file, "a") as out:
            out.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def order(self, name, suffix):
        path = os.path.join(root, name + suffix)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return f.read()
        return None

    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        if ".." in name.split("/"):
            self.send_error(403)
            return
        auth = self.headers.get("Authorization")
        log("GET /%s | %s | %s" % (name, self.headers.get("User-Agent", ""), "auth" if auth else "-"))
        wanted = self.order(name, ".auth")
        if wanted is not None:
            expected = "Basic " + base64.b64encode(wanted.strip()).decode()
            if auth != expected:
                body = b"authentication needed"
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="updates"')
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
        location = self.order(name, ".location")
        if location is not None:
            self.send_response(301)
            self.send_header("Location", location.decode().strip())
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        status = self.order(name, ".status")
        if status is not None:
            body = b"<html>an error page that nobody reads</html>"
            self.send_response(int(status))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        if self.order(name, ".nolength") is None:
            self.send_header("Content-Length", str(len(body)))
        if self.order(name, ".bigheader") is not None:
            self.send_header("X-Padding", "x" * 300000)
        self.end_headers()
        if self.order(name, ".stall") is not None:
            self.wfile.write(body[:16])
            self.wfile.flush()
            log("STALLED /%s" % name)
            # Silent from here on, until the client gives up and closes.
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            return
        # In blocks, so that progress is seen while the body arrives.
        for at in range(0, len(body), 4096):
            self.wfile.write(body[at:at + 4096])
            self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
