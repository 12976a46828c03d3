"""Plain verbs and WebDAV: OPTIONS, HEAD, GET, PUT and PROPFIND (Depth 0 and 1)."""

import email.utils
import time
import urllib.parse
from xml.sax.saxutils import escape

from . import savenew

STARTED = time.time()
MS_NS = "urn:schemas-microsoft-com:"


def options(h):
    h.send_body(200, b"", "text/plain", [
        ("Allow", "GET, POST, OPTIONS, HEAD, MKCOL, PUT, PROPFIND, PROPPATCH, DELETE, MOVE, "
                  "COPY, LOCK, UNLOCK"),
        ("DAV", "1,2"), ("MS-Author-Via", "MS-FP/4.0,DAV"), ("Public", "OPTIONS, GET, PUT, PROPFIND")])


def get(h, path, head_only=False):
    m = h.ctx.model
    doc = m.document(path)
    announced = getattr(h.ctx, "head_lengths", {}).get(("/" + path.strip("/")).lower())
    if doc is not None and announced is not None and h.command == "HEAD":
        h.send_response(200)
        h.send_header("Content-Type", "application/pdf")
        if announced != "none":
            h.send_header("Content-Length", announced)
        return h.end_headers()
    if doc is not None:
        return h.send_body(200, doc["bytes"], "application/pdf", [
            ("Last-Modified", email.utils.formatdate(doc["modified"], usegmt=True)),
            ("ETag", '"{%d},%s"' % (doc["item"], doc["version"]))], head_only=head_only)
    if m.is_folder(path):
        return h.send_body(200, b"<html><body>folder</body></html>", "text/html",
                           head_only=head_only)
    return h.send_body(404, b"<html><body>404 NOT FOUND</body></html>", "text/html",
                       head_only=head_only)


def put(h, path, body):
    created = h.ctx.model.put(path, body)
    if created is None:
        return h.send_body(409, b"<html><body>409 the folder does not exist</body></html>",
                           "text/html")
    savenew.after_put(h, path, created)
    if created:
        return h.send_body(201, b"", "text/plain")
    status = h.ctx.put_replace_status
    return h.send_body(status, b"", "text/plain") if status != 204 else h.send_empty(204)


def _response(h, kind, entry, prefix):
    d = (prefix + ":") if prefix else ""
    path = entry["path"]
    name = path.rstrip("/").rsplit("/", 1)[-1] or entry.get("title", "")
    props = ["<%sdisplayname>%s</%sdisplayname>" % (d, escape(name), d)]
    when = entry.get("modified", STARTED)
    if getattr(h.ctx, "iso_dates", False):
        modified = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(when))
    else:
        modified = email.utils.formatdate(when, usegmt=True)
    props.append("<%sgetlastmodified>%s</%sgetlastmodified>" % (d, modified, d))
    if kind == "folder":
        props.append("<%sresourcetype><%scollection/></%sresourcetype>" % (d, d, d))
        props.append("<Z:isFolder>t</Z:isFolder>")
        props.append("<Z:Win32FileAttributes>%s</Z:Win32FileAttributes>"
                     % entry.get("attributes", "00000010"))
    else:
        props.append("<%sresourcetype/>" % d)
        props.append("<%sgetcontentlength>%d</%sgetcontentlength>" % (d, len(entry["bytes"]), d))
        props.append("<%sgetcontenttype>application/pdf</%sgetcontenttype>" % (d, d))
        props.append("<Z:isFolder>f</Z:isFolder>")
        props.append("<Z:Win32FileAttributes>00000020</Z:Win32FileAttributes>")
    if entry.get("href_host"):
        base = "http://" + entry["href_host"]
    else:  # a configured public address ("davorigin") names every entry
        base = getattr(h.ctx, "dav_origin", None) or h.base_url()
    href = base + urllib.parse.quote(entry.get("href_path", path))
    return ("<{d}response><{d}href>{href}</{d}href><{d}propstat><{d}status>HTTP/1.1 200 OK"
            "</{d}status><{d}prop>{props}</{d}prop></{d}propstat></{d}response>").format(
                d=d, href=escape(href), props="".join(props))


def _folder_entry(m, path):
    from .model import norm
    key = norm(path)
    for table in (m.folders, m.lists, m.sites):
        if key in table:
            return table[key]
    return None


def propfind(h, path, depth):
    m = h.ctx.model
    prefix = h.ctx.dav_prefix
    doc = m.document(path)
    folder = _folder_entry(m, path) if doc is None else None
    if doc is None and folder is None:
        return h.send_body(404, b"<html><body>404 NOT FOUND</body></html>", "text/html")
    parts = [_response(h, "document" if doc else "folder", doc or folder, prefix)]
    if folder is not None and depth != "0":
        for kind, entry in m.children(path):
            parts.append(_response(h, kind, entry, prefix))
    root = (prefix + ":") if prefix else ""
    decl = ("xmlns:%s=\"DAV:\"" % prefix) if prefix else 'xmlns="DAV:"'
    body = ('<?xml version="1.0" encoding="utf-8" ?><%smultistatus %s xmlns:Z="%s">%s'
            '</%smultistatus>' % (root, decl, MS_NS, "".join(parts), root)).encode("utf-8")
    return h.send_body(207, body, 'text/xml; charset="utf-8"')
