"""A small HTTP or HTTPS server standing in for a web service in tests.

Usage: http_stub.py DIR plain|tls   (tls: DIR holds cert.pem and key.pem)
Prints its port, then answers every GET and POST with DIR/response.json
({"status": int, "body": str, "delay": seconds}), except that a GET of a path
with a file under DIR/files/ gets that file's bytes, and appends the request
({"method", "path", "headers": [[name, value]...], "body64"}) as one line to
DIR/requests.jsonl. Ends on its own after five minutes or when its parent
goes.
"""
import base64
import http.server
import json
import os
import shutil
import ssl
import sys
import threading
import time

folder = sys.argv[1]
tls = len(sys.argv) > 2 and sys.argv[2] == "tls"
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": list(self.headers.items()),
            "body64": base64.b64encode(body).decode(),
        }
        with log_lock, open(os.path.join(folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        if self.command == "GET" and self.serve_file():
            return
        with open(os.path.join(folder, "response.json")) as f:
            response = json.load(f)
        time.sleep(response.get("delay", 0))
        out = response["body"].encode()
        try:
            self.send_response(response["status"])
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def serve_file(self):
        served = os.path.realpath(os.path.join(folder, "files"))
        path = os.path.realpath(os.path.join(served, self.path.split("?")[0].lstrip("/")))
        if not path.startswith(served + os.sep) or not os.path.isfile(path):
            return False
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(path)))
            self.end_headers()
            with open(path, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        return True

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
parent = os.getppid()
deadline = time.time() + 300
while time.time() < deadline and os.getppid() == parent:
    time.sleep(0.2)
