"""FrontPage RPC over POST .../_vti_bin/_vti_aut/author.dll (form-encoded bodies)."""

import re
import urllib.parse
from xml.sax.saxutils import escape


def is_endpoint(path):
    return re.search(r"/_vti_bin/_vti_aut/author\.dll$", path, re.IGNORECASE) is not None


def parse(body):
    return urllib.parse.parse_qs(body.decode("utf-8", errors="replace"), keep_blank_values=True)


def _page(method, items):
    return ("<html><head><title>vermeer RPC packet</title></head>\n<body>\n<p>method=%s\n%s"
            "</body>\n</html>\n" % (escape(method), items)).encode("utf-8")


def _items(listed):
    """The url_list entries: split at each ";" that no backslash escapes, the
    escapes of "=", "[", "]" and ";" removed."""
    return [re.sub(r"\\(.)", r"\1", item)
            for item in re.split(r"(?<!\\);", listed) if item]


def _decoded_path(url):
    """The path of a URL written decoded, as url_list carries it: all that
    follows the host, a "#", "?" or "%" being part of a name."""
    rest = url.split("://", 1)[1]
    slash = rest.find("/")
    return rest[slash:] if slash >= 0 else "/"


def _braces(text):
    return text.replace("{", "&#123;").replace("}", "&#125;")


def answer(h, site_path, form):
    method = form.get("method", [""])[0]
    name = method.partition(":")[0]
    m = h.ctx.model
    if name == "open service":
        user = h.user or ""
        return 200, _page(method, "<p>service=\n<ul>\n<li>service_name=/\n<li>meta_info=\n<ul>\n"
                                  "<li>vti_username\n<li>SR|%s\n</ul>\n</ul>\n" % escape(user))
    if name == "getDocsMetaInfo":
        listed = form.get("url_list", ["[]"])[0].strip()
        if listed.startswith("[") and listed.endswith("]"):
            listed = listed[1:-1]
        out = []
        for item in _items(listed):
            ref = _decoded_path(item) if "://" in item else \
                (site_path.rstrip("/") + "/" + item.lstrip("/"))
            doc = m.document(ref)
            li = m.list_of(ref)
            meta = []
            if doc is not None:
                if doc["checkout"]:
                    meta += ["<li>vti_sourcecontrolcheckedoutby\n<li>SR|%s\n" % escape(doc["checkout"])]
                meta += ["<li>vti_canmaybeedit\n<li>BX|%s\n" % ("false" if doc.get("noedit") else "true")]
            if li is not None:
                meta += ["<li>vti_listname\n<li>SR|%s\n" % _braces(li["guid"])]
            out.append("<ul>\n<li>document_name=%s\n<li>meta_info=\n<ul>\n%s</ul>\n</ul>\n"
                       % (escape(item), "".join(meta)))
        return 200, _page(method, "<p>document_list=\n<ul>\n%s</ul>\n" % "".join(out))
    return 200, _page(method, "<p>status=\n<ul>\n<li>status=2\n<li>msg=unknown method\n</ul>\n")
