"""A small HTTPS server for the plan usage tests.

Usage: https_stub.py DIR   (DIR holds cert.pem and key.pem)
Prints its port, then answers every GET with DIR/response.json
({"status": int, "body": str, "delay": seconds}) and records the request in
DIR/request.json. Ends on its own after two minutes or when its parent goes.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

folder = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(folder, "request.json"), "w") as f:
            json.dump({"path": self.path, "headers": list(self.headers.items())}, f)
        with open(os.path.join(folder, "response.json")) as f:
            response = json.load(f)
        time.sleep(response.get("delay", 0))
        body = response["body"].encode()
        try:
            self.send_response(response["status"])
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
parent = os.getppid()
deadline = time.time() + 120
while time.time() < deadline and os.getppid() == parent:
    time.sleep(0.2)
