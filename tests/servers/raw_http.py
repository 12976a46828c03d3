"""A server that answers each connection with the bytes a test names, for the
plain-http client's framing tests.

Prints "PORT <n>" (127.0.0.1, port chosen by the system), then reads commands on
stdin, one a line:

  script <json>   the steps of the next connections: {"conns": [[step, ...], ...]};
                  connection i takes conns[i] (counted from this command on)
  requests        one JSON line per connection since the last script, {"conn": i,
                  "data": base64 of every byte read from it}, then "END"
  quit

Steps: {"head": 1} reads up to the end of a request head; {"body": n} reads n
bytes; {"send": base64}; {"sleep": ms}; {"drain": ms} reads whatever comes for
that long; {"close": 1} closes the connection. A connection whose steps ran out
without a close, and one past the named ones, answers each further request
(at most MAX_FOLLOW_UPS) with "HTTP/1.1 200 OK", length 2, body "ok".
Every wait is bounded by STEP_LIMIT; every loop by a count.
"""

import base64
import json
import socket
import sys
import threading

STEP_LIMIT = 20.0
MAX_CONNECTIONS = 10000
MAX_FOLLOW_UPS = 8
FOLLOW_UP = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"

lock = threading.Lock()
# the current script and the bytes read on each of its connections; a script
# command starts new lists, so a connection of an earlier one writes to its own
state = {"scripts": [], "reads": []}


class Conn:
    def __init__(self, sock, record):
        self.sock = sock
        self.record = record
        self.pending = bytearray()

    def recv(self):
        try:
            got = self.sock.recv(65536)
        except OSError:
            return b""
        with lock:
            self.record += got
        return got

    def head(self):
        """Reads up to the end of a head; the body length it names, or -1."""
        while b"\r\n\r\n" not in self.pending:
            got = self.recv()
            if not got:
                return -1
            self.pending += got
        end = self.pending.index(b"\r\n\r\n") + 4
        head, self.pending = bytes(self.pending[:end]), self.pending[end:]
        length = 0
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or b"0")
        return length

    def body(self, n):
        while len(self.pending) < n:
            got = self.recv()
            if not got:
                return False
            self.pending += got
        self.pending = self.pending[n:]
        return True

    def drain(self, ms):
        self.sock.settimeout(ms / 1000.0)
        try:
            while self.recv():
                pass
        except OSError:
            pass
        self.sock.settimeout(STEP_LIMIT)


def serve(sock, record, steps):
    c = Conn(sock, record)
    sock.settimeout(STEP_LIMIT)
    try:
        for step in steps:
            if "head" in step:
                if c.head() < 0:
                    return
            elif "body" in step:
                if not c.body(step["body"]):
                    return
            elif "send" in step:
                sock.sendall(base64.b64decode(step["send"]))
            elif "sleep" in step:
                threading.Event().wait(step["sleep"] / 1000.0)
            elif "drain" in step:
                c.drain(step["drain"])
            elif "close" in step:
                return
        for _ in range(MAX_FOLLOW_UPS):
            length = c.head()
            if length < 0 or not c.body(length):
                return
            sock.sendall(FOLLOW_UP)
    except OSError:
        pass
    finally:
        try:
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        c.drain(200)
        sock.close()


def accept_loop(server):
    for _ in range(MAX_CONNECTIONS):
        try:
            sock, _ = server.accept()
        except OSError:
            return
        with lock:
            reads, scripts = state["reads"], state["scripts"]
            record = bytearray()
            steps = scripts[len(reads)] if len(reads) < len(scripts) else []
            reads.append(record)
        threading.Thread(target=serve, args=(sock, record, steps), daemon=True).start()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print("PORT %d" % server.getsockname()[1], flush=True)
    threading.Thread(target=accept_loop, args=(server,), daemon=True).start()
    for line in sys.stdin:
        line = line.strip()
        if line.startswith("script "):
            conns = json.loads(line[7:])["conns"]
            with lock:
                state["scripts"], state["reads"] = conns, []
            print("OK", flush=True)
        elif line == "requests":
            with lock:
                rows = [(i, bytes(d)) for i, d in enumerate(state["reads"])]
            for i, d in rows:
                print(json.dumps({"conn": i, "data": base64.b64encode(d).decode()}), flush=True)
            print("END", flush=True)
        elif line == "quit":
            break
        else:
            print("unknown command", flush=True)
    server.close()


if __name__ == "__main__":
    main()
