"""Fault answers by path: statuses, redirects, cut and stalled bodies, silence."""

import re
import time

from . import auth, soap


def answer(h, f, path):
    kind, arg = f["kind"], f["arg"]
    if kind == "401":
        return h.unauthorized(auth.challenges(h.ctx.schemes_for(path) or ["basic"]))
    if kind == "500" and soap.is_endpoint(path):
        return h.send_body(500, soap.fault_body(arg or "The server failed"),
                           "text/xml; charset=utf-8")
    if re.fullmatch(r"3\d\d", kind) and kind != "304":
        return h.send_body(int(kind), b"<html><body>moved</body></html>", "text/html",
                           [("Location", arg or "/")])
    if kind in ("204", "304"):
        return h.send_empty(int(kind))
    if re.fullmatch(r"[1-5]\d\d", kind) and not kind.startswith("1"):
        return h.send_body(int(kind), b"<html><body>status %s</body></html>" % kind.encode())
    if kind == "trickle":
        size, piece, ms = (int(v) for v in (arg or "4096:256:50").split(":"))
        data = (bytes(range(256)) * (size // 256 + 1))[:size]
        h.send_response(200)
        h.send_header("Content-Length", str(size))
        h.end_headers()
        for i in range(0, size, piece):
            if h.ctx.stop.is_set() or h.ctx.release.is_set():
                return h.cut()
            h.wfile.write(data[i:i + piece])
            h.wfile.flush()
            time.sleep(ms / 1000.0)
        return None
    size = int(arg or "4096")
    data = (bytes(range(256)) * (size // 256 + 1))[:size]
    if kind == "cut":
        h.send_response(200)
        h.send_header("Content-Length", str(size))
        h.end_headers()
        h.wfile.write(data[:size // 2])
        return h.cut()
    if kind in ("cut-chunked", "stall-chunked"):
        h.send_response(200)
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        piece = data[:size // 2] if kind == "cut-chunked" else data[:1024]
        h.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        h.wfile.flush()
        return h.cut() if kind == "cut-chunked" else h.hold()
    if kind == "cut-midchunk":  # no length: a chunk announced whole, half of it sent
        h.send_response(200)
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        h.wfile.write(b"%x\r\n%s" % (size, data[:size // 2]))
        h.wfile.flush()
        return h.cut()
    if kind == "stall":
        h.send_response(200)
        h.send_header("Content-Length", str(size))
        h.end_headers()
        h.wfile.write(data[:min(1024, size // 2)])
        h.wfile.flush()
        return h.hold()
    if kind == "silent":
        return h.hold()
    return h.send_body(400, b"<html><body>unknown fault</body></html>")
