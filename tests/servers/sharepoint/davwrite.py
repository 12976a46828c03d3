"""WebDAV MKCOL and DELETE on the model, with the error answers of RFC 4918."""

import time
import xml.etree.ElementTree as ET

from .model import LOCK, norm, parent


def mkcol(h, path, body):
    m = h.ctx.model
    if body:
        return h.send_body(415, b"<html><body>415 no body allowed</body></html>")
    with LOCK:
        if m.document(path) is not None or m.is_folder(path):
            return h.send_body(405, b"<html><body>405 the resource exists</body></html>")
        if not m.is_folder(parent(path)):
            return h.send_body(409, b"<html><body>409 the parent does not exist</body></html>")
        m.folders[norm(path)] = {"path": "/" + path.strip("/"), "attributes": "00000010",
                                 "item": m._item(None), "modified": time.time()}
    return h.send_body(201, b"", "text/plain")


def delete(h, path):
    m = h.ctx.model
    key = norm(path)
    with LOCK:
        if m.document(path) is not None:
            del m.documents[key]
            return h.send_empty(204)
        if key not in m.folders:
            if m.is_folder(path):  # sites and libraries stay
                return h.send_body(403, b"<html><body>403 forbidden</body></html>")
            return h.send_body(404, b"<html><body>404 NOT FOUND</body></html>")
        below = key.rstrip("/") + "/"
        for table in (m.folders, m.documents):
            for k in [k for k in table if k == key or k.startswith(below)]:
                del table[k]
    return h.send_empty(204)


def propfind_body_ok(body):
    """A PROPFIND body, when there is one, must be well-formed namespaced XML."""
    if not body.strip():
        return True
    try:
        ET.fromstring(body)
        return True
    except ET.ParseError:
        return False
