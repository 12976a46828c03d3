"""The list-query form of a document's item, and how a server writes success.

GetListItems answers the query that a client builds for one document (a "FileLeafRef"
equal to the file name, the "Folder" query option, the view fields) as a SharePoint
server does: the rows in "rs:data" under "listitems", each column as an "ows_"
attribute. Only the view fields the stand-in knows are written.

"updatecode TEXT" makes the ErrorCode of a successful UpdateListItems TEXT (older
servers wrote "0"); "updatecode -" restores "0x00000000".
"""

import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

from . import lists
from . import model as modelmod
from .soap import OPERATIONS, operation

SUCCESS = "0x00000000"
_success = [SUCCESS]


def _local(tag):
    return tag.split("}")[-1]


def _query(body):
    """(file name or None, folder or None, view field names) of a GetListItems body."""
    leaf, folder, view = None, None, []
    for e in ET.fromstring(body).iter():
        name = _local(e.tag)
        if name == "Eq":
            refs = [c.get("Name") for c in e if _local(c.tag) == "FieldRef"]
            values = [c.text or "" for c in e if _local(c.tag) == "Value"]
            if refs == ["FileLeafRef"] and values:
                leaf = values[0]
        elif name == "Folder":
            folder = e.text or ""
        elif name == "ViewFields":
            view = [c.get("Name") for c in e if _local(c.tag) == "FieldRef"]
    return leaf, folder, view


def _columns(doc):
    path = doc["path"]
    item = doc["item"]
    out = dict(lists._values(doc))
    out.update({"ID": str(item), "ContentType": lists.CONTENT_TYPE,
                "ContentTypeId": lists.CONTENT_TYPE_ID,
                "IsCheckedoutToLocal": "0",
                "CheckoutUser": "1;#" + doc["checkout"] if doc.get("checkout") else "",
                "FileLeafRef": "%d;#%s" % (item, path.rsplit("/", 1)[-1]),
                "FileRef": "%d;#%s" % (item, path.lstrip("/"))})
    return out


@operation("GetListItems")
def _get_list_items(h, params, rec):
    li = lists._list_by_name(h, params.get("listName", ""))
    leaf, folder, view = _query(h.soap_body)
    h.rec["query"] = {"leaf": leaf, "folder": folder, "view": view}
    rows = []
    for doc in sorted(h.ctx.model.documents.values(), key=lambda d: d["path"]):
        if (doc.get("list") or "").lower() != li["guid"].lower():
            continue
        if leaf is not None and doc["path"].rsplit("/", 1)[-1] != leaf:
            continue
        if folder and modelmod.norm(modelmod.parent(doc["path"])) != modelmod.norm(folder):
            continue
        columns = _columns(doc)
        rows.append("<z:row%s/>" % "".join(
            " ows_%s=%s" % (n, quoteattr(columns[n])) for n in view if n in columns))
    return ('<GetListItemsResult><listitems xmlns:s="uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882" '
            'xmlns:dt="uuid:C2F41010-65B3-11d1-A29F-00AA00C14882" '
            'xmlns:rs="urn:schemas-microsoft-com:rowset" xmlns:z="#RowsetSchema">'
            '<rs:data ItemCount="%d">%s</rs:data></listitems></GetListItemsResult>' % (
                len(rows), "".join(rows)))


def _wrap_update():
    inner = OPERATIONS["UpdateListItems"]

    def update(h, params, rec):
        answer = inner(h, params, rec)
        return answer.replace("<ErrorCode>%s</ErrorCode>" % SUCCESS,
                              "<ErrorCode>%s</ErrorCode>" % _success[0])

    OPERATIONS["UpdateListItems"] = update


_wrap_update()


def _update_code(rest, out):
    text = rest.strip()
    _success[0] = SUCCESS if text in ("", "-") else text


COMMANDS = {"updatecode": _update_code}
