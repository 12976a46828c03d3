"""The stand-in's content: sites, lists (libraries), folders and documents.

JSON form (every part optional):
  {"sites": [{"path": "/"}, {"path": "/sites/a", "title": "A", "raw_web_url": false}],
   "lists": [{"path": "/sites/a/Shared Documents", "guid": "{...}", "title": "Documents"}],
   "folders": [{"path": "/sites/a/Shared Documents/Sub", "attributes": "00000010"}],
   "documents": [{"path": "/sites/a/Shared Documents/a.pdf", "text": "...", "base64": "...",
                  "version": "1.0", "checkout": "user", "list": "{...}", "item": 3,
                  "modified": 1313433847, "href_host": "other.example:81",
                  "href_path": "/elsewhere/a.pdf"}]}
(href_host, href_path: PROPFIND names the document on that host, at that path, instead
of its own. raw_web_url: WebUrlFromPageUrl writes the site's path as it stands, a blank
unencoded, as some servers do.)
Paths are decoded and compared ignoring ASCII case, as the server would.
"""

import base64
import hashlib
import threading
import time
import uuid

LOCK = threading.RLock()


def norm(path):
    path = "/" + path.strip("/")
    return path.lower()


def parent(path):
    path = "/" + path.strip("/")
    return path.rsplit("/", 1)[0] or "/"


def under(path, prefix):
    """Whether prefix contains path by whole segments (ignoring ASCII case)."""
    path, prefix = norm(path), norm(prefix)
    return prefix == "/" or path == prefix or path.startswith(prefix + "/")


class Model:
    def __init__(self):
        self.sites = {}      # norm path -> dict
        self.lists = {}      # norm path -> dict
        self.folders = {}    # norm path -> dict
        self.documents = {}  # norm path -> dict
        self._next_item = 1

    @classmethod
    def default(cls):
        m = cls()
        m.load({
            "sites": [{"path": "/", "title": "Home"}, {"path": "/sites/a", "title": "Site A"}],
            "lists": [{"path": "/Shared Documents", "title": "Documents",
                       "guid": "{6b6a4f3e-1d2c-4c1b-9a8e-000000000001}"},
                      {"path": "/sites/a/Shared Documents", "title": "Documents",
                       "guid": "{6b6a4f3e-1d2c-4c1b-9a8e-000000000002}"}],
            "folders": [{"path": "/sites/a/Shared Documents/Sub Folder"}],
            "documents": [{"path": "/Shared Documents/readme.pdf", "text": "%PDF-1.4 root\n"},
                          {"path": "/sites/a/Shared Documents/a.pdf", "text": "%PDF-1.4 a\n",
                           "version": "2.0"},
                          {"path": "/sites/a/Shared Documents/Sub Folder/b c.pdf",
                           "text": "%PDF-1.4 b\n", "checkout": "STANDIN\\bob"}]})
        return m

    def load(self, data):
        with LOCK:
            self.__init__()
            for s in data.get("sites", []):
                self.sites[norm(s["path"])] = {"path": "/" + s["path"].strip("/"),
                                               "title": s.get("title", ""),
                                               "raw_web_url": bool(s.get("raw_web_url"))}
            if "/" not in self.sites:
                self.sites["/"] = {"path": "/", "title": ""}
            for li in data.get("lists", []):
                self.lists[norm(li["path"])] = {
                    "path": "/" + li["path"].strip("/"), "title": li.get("title", ""),
                    "guid": li.get("guid") or "{%s}" % uuid.uuid4()}
            for f in data.get("folders", []):
                self.folders[norm(f["path"])] = {"path": "/" + f["path"].strip("/"),
                                                 "attributes": f.get("attributes", "00000010"),
                                                 "item": self._item(f.get("item")),
                                                 "modified": f.get("modified", time.time())}
            for d in data.get("documents", []):
                body = base64.b64decode(d["base64"]) if "base64" in d else d.get("text", "").encode()
                self.put(d["path"], body, d)

    def _item(self, given):
        if given is None:
            given = self._next_item
        self._next_item = max(self._next_item, int(given) + 1)
        return int(given)

    # -- lookups -------------------------------------------------------------
    def site_of(self, path):
        with LOCK:
            best = self.sites["/"]
            for key, site in self.sites.items():
                if under(path, key) and len(key) > len(norm(best["path"])):
                    best = site
            return best

    def list_of(self, path):
        with LOCK:
            for key, li in self.lists.items():
                if under(path, key):
                    return li
        return None

    def is_folder(self, path):
        key = norm(path)
        with LOCK:
            return key in self.sites or key in self.lists or key in self.folders

    def document(self, path):
        with LOCK:
            return self.documents.get(norm(path))

    def children(self, path):
        """(kind, entry) of the folders and documents directly inside path."""
        key = norm(path)
        out = []
        with LOCK:
            for table, kind in ((self.sites, "folder"), (self.lists, "folder"),
                                (self.folders, "folder"), (self.documents, "document")):
                for k, entry in table.items():
                    if k != key and k != "/" and norm(parent(entry["path"])) == key:
                        out.append((kind, entry))
        out.sort(key=lambda e: e[1]["path"])
        return out

    # -- changes -------------------------------------------------------------
    def put(self, path, body, meta=None):
        """Stores a document; returns True when it was new, None when its folder is missing."""
        meta = meta or {}
        key = norm(path)
        with LOCK:
            if not self.is_folder(parent(path)):
                return None
            old = self.documents.get(key)
            li = self.list_of(path)
            doc = {
                "path": old["path"] if old else "/" + path.strip("/"),
                "bytes": bytes(body),
                "version": meta.get("version", old["version"] if old else "1.0"),
                "checkout": meta.get("checkout", old["checkout"] if old else ""),
                "list": meta.get("list", old["list"] if old else (li["guid"] if li else "")),
                "item": old["item"] if old else self._item(meta.get("item")),
                "modified": meta.get("modified", time.time()),
            }
            for extra in ("checkout_result", "noedit"):
                if extra in meta or (old and extra in old):
                    doc[extra] = meta.get(extra, old.get(extra) if old else None)
            for extra in ("href_host", "href_path"):
                if meta.get(extra) or (old and old.get(extra)):
                    doc[extra] = meta.get(extra) or old[extra]
            self.documents[key] = doc
            return old is None

    def describe(self, path):
        doc = self.document(path)
        if doc is None:
            return {"exists": False}
        return {"exists": True, "path": doc["path"], "size": len(doc["bytes"]),
                "sha256": hashlib.sha256(doc["bytes"]).hexdigest(), "version": doc["version"],
                "checkout": doc["checkout"], "list": doc["list"], "item": doc["item"]}
