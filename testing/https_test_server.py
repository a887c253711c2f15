#!/usr/bin/env python3
"""A local HTTPS server for the usage-event and update tests.

Serves GET requests from --root (files by path; a file whose name begins with "stalled"
comes with its full length but only its first half, and then nothing more) and answers
POSTs by --mode:
  ack       a valid acknowledgement of the posted event (the counter named by the path)
  status204 204 without a body
  big       the valid acknowledgement padded with spaces to 2049 bytes
  slow      200 whose body comes one byte every 0.5 s for 10 s, with no length
  redirect  302 to another path of this server
Prints "PORT <n>" once listening and "REQUEST <method> <path> <user-agent>|<content-type>|
<accept>|<body>" for every request, so the test sees exactly what arrived.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import time


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--mode", default="ack")
    parser.add_argument("--root", default="")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def record(self, body):
            print("REQUEST %s %s %s|%s|%s|%s" % (
                self.command, self.path, self.headers.get("User-Agent", ""),
                self.headers.get("Content-Type", ""), self.headers.get("Accept", ""),
                body.decode("utf-8", "replace")), flush=True)

        def answer(self, status, body=b"", length=True):
            self.send_response(status)
            if length:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()

        def do_GET(self):
            self.record(b"")
            path = os.path.normpath(self.path.split("?", 1)[0]).lstrip("/")
            full = os.path.join(args.root, path)
            if not args.root or path.startswith("..") or not os.path.isfile(full):
                self.answer(404)
                return
            with open(full, "rb") as f:
                body = f.read()
            if os.path.basename(path).startswith("stalled"):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(600)
                return
            self.answer(200, body)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.record(body)
            if args.mode in ("ack", "big"):
                sent = json.loads(body)
                counter = ("pairingSuccesses" if self.path.endswith("pairing-success")
                           else "connectionSuccesses")
                reply = {"eventId": sent["eventId"], "added": 1, "duplicate": False, counter: 1}
                reply = json.dumps(reply, separators=(",", ":")).encode()
                if args.mode == "big":
                    reply = reply.ljust(2049)
                self.answer(200, reply)
            elif args.mode == "status204":
                self.send_response(204)
                self.end_headers()
            elif args.mode == "slow":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for _ in range(20):
                        self.wfile.write(b" ")
                        self.wfile.flush()
                        time.sleep(0.5)
                except OSError:
                    pass
                self.close_connection = True
            elif args.mode == "redirect":
                self.send_response(302)
                self.send_header("Location", "/elsewhere")
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.answer(500)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, "server.pem"),
                            os.path.join(args.certs, "server.key"))
    server = Server(("::", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
