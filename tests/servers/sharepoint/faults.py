"""Fault answers by path: statuses, redirects, cut and stalled bodies, silence,
and the normal answer sent again compressed or in chunks (reframed)."""

import gzip
import io
import re
import socket
import time

from . import auth, soap

# Kinds that change how the normal answer travels instead of replacing it.
REFRAMED = ("gzip", "chunked")

# The send buffer of an answer that is cut: a body larger than the buffers of
# both ends is taken only as fast as the client reads it, so its cut comes
# after the client has read the head. (A close that comes first may have the
# client send the request again, as on a closed keep-alive connection, and
# take the first answer's bytes as the whole.)
CUT_SEND_BUFFER = 64 * 1024


def _pace(h):
    try:
        h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, CUT_SEND_BUFFER)
    except OSError:
        pass


def _accepts_gzip(h):
    for item in (h.headers.get("Accept-Encoding") or "").split(","):
        coding, _, params = item.strip().partition(";")
        if coding.strip().lower() in ("gzip", "x-gzip") and params.replace(" ", "") != "q=0":
            return True
    return False


def reframed(h, f, answer):
    """Runs the normal answer into a buffer and sends it again: kind "gzip"
    compresses the body when the request accepts gzip (ARG "always": whatever it
    says; ARG "cut": only the first tenth of the compressed stream, under a
    Content-Length that matches it); kind "chunked" sends the body in chunks
    without a length. Answers without a body pass unchanged."""
    real, buf = h.wfile, io.BytesIO()
    h.wfile = buf
    try:
        answer()
    finally:
        h.wfile = real
    data = buf.getvalue()
    head, sep, body = data.partition(b"\r\n\r\n")
    kind, arg = f["kind"], f["arg"] or ""
    compress = kind == "gzip" and (arg == "always" or _accepts_gzip(h))
    if not sep or not body or h.command == "HEAD" or (kind == "gzip" and not compress):
        h.wfile.write(data)
        return None
    lines = [line for line in head.split(b"\r\n")
             if line.split(b":")[0].strip().lower() not in
             (b"content-length", b"content-encoding", b"transfer-encoding")]
    if kind == "gzip":
        body = gzip.compress(body, mtime=0)
        if arg == "cut":
            body = body[:max(1, len(body) // 10)]
        lines += [b"Content-Encoding: gzip", b"Content-Length: %d" % len(body)]
        h.wfile.write(b"\r\n".join(lines) + b"\r\n\r\n" + body)
        return None
    lines.append(b"Transfer-Encoding: chunked")
    out = [b"\r\n".join(lines) + b"\r\n\r\n"]
    for i in range(0, len(body), 65536):
        piece = body[i:i + 65536]
        out.append(b"%x\r\n%s\r\n" % (len(piece), piece))
    out.append(b"0\r\n\r\n")
    h.wfile.write(b"".join(out))
    return None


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
    if kind == "length":  # a Content-Length (ARG) no client can read, 280 bytes, the close
        h.send_response(200)
        h.send_header("Content-Length", arg or "99999999999999999999")
        h.end_headers()
        h.wfile.write(bytes(range(256)) + bytes(range(24)))
        return h.cut()
    size = int(arg or "4096")
    data = (bytes(range(256)) * (size // 256 + 1))[:size]
    if kind.startswith("cut"):
        _pace(h)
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
