"""Lists and Copy operations on a library's columns and a document's item.

Every library has one content type, "Document", whose fields cover the kinds a
client must tell apart: editable Text (one required with MaxLength 10 and a
Default), Note, Choice, Computed, and hidden, read-only and base-type fields.
A document's column values live beside the model (VALUES, by internal name);
UpdateListItems applies its batch to them and records the batch as read by
xml.etree in the request record ("batch": [[name, text], ...]).
"""

import base64
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

from . import model as modelmod
from .soap import Fault, operation

CONTENT_TYPE = "Document"
CONTENT_TYPE_ID = "0x010100C5A1B2C3D4E5F60718293A4B5C6D7E8F"

# (attributes, default text or None)
FIELDS = [
    ({"ID": "{1}", "Type": "File", "Name": "FileLeafRef", "DisplayName": "Name",
      "Required": "TRUE", "FromBaseType": "TRUE"}, None),
    ({"ID": "{2}", "Type": "Text", "Name": "Zeta", "StaticName": "Zeta", "DisplayName": "Zeta",
      "Required": "TRUE", "MaxLength": "10"}, "zz-default"),
    ({"ID": "{3}", "Type": "Text", "Name": "Title", "DisplayName": "Title",
      "Required": "FALSE", "MaxLength": "255"}, None),
    ({"ID": "{4}", "Type": "Text", "Name": "Alpha_x0020_Code", "DisplayName": "Alpha"}, None),
    ({"ID": "{5}", "Type": "Note", "Name": "Remarks", "DisplayName": "Remarks"}, None),
    ({"ID": "{6}", "Type": "Choice", "Name": "Status", "DisplayName": "Status"}, "Draft"),
    ({"ID": "{7}", "Type": "Computed", "Name": "DocIcon", "DisplayName": "Type"}, None),
    ({"ID": "{8}", "Type": "Text", "Name": "_Hidden", "DisplayName": "Hidden Text",
      "Hidden": "TRUE"}, None),
    ({"ID": "{9}", "Type": "Text", "Name": "_Locked", "DisplayName": "Locked Text",
      "ReadOnly": "TRUE"}, None),
    ({"ID": "{10}", "Type": "Attachments", "Name": "Attachments", "DisplayName": "Attachments"},
     None),
]

VALUES = {}  # norm document path -> {internal name: value}
DECOY_LISTS = [("{0D0D0D0D-0000-4000-8000-000000000001}", "Site Assets", "False"),
               ("{0D0D0D0D-0000-4000-8000-000000000002}", "Style Library", "False")]


def _fields_xml():
    out = []
    for attrs, default in FIELDS:
        a = "".join(" %s=%s" % (k, quoteattr(v)) for k, v in attrs.items())
        inner = "<Default>%s</Default>" % escape(default) if default is not None else ""
        out.append("<Field%s>%s</Field>" % (a, inner))
    return "<Fields>%s</Fields>" % "".join(out)


def _list_by_name(h, name):
    for li in h.ctx.model.lists.values():
        if li["guid"].lower() == name.lower() or li["title"] == name:
            return li
    raise Fault("List does not exist.", "0x82000006")


def _values(doc):
    key = modelmod.norm(doc["path"])
    if key not in VALUES:
        VALUES[key] = {"Title": "", "Zeta": "z1", "Alpha_x0020_Code": "", "Remarks": "note",
                       "Status": "Draft"}
    return VALUES[key]


@operation("GetListContentTypes")
def _get_list_content_types(h, params, rec):
    _list_by_name(h, params.get("listName", ""))
    return ('<GetListContentTypesResult><ContentTypes ContentTypeOrder="%s">'
            '<ContentType Name="%s" ID="%s" Description="A new document." Scope="x"/>'
            '<ContentType Name="Folder" ID="0x0120002" Description="A folder."/>'
            '</ContentTypes></GetListContentTypesResult>' % (
                CONTENT_TYPE_ID, CONTENT_TYPE, CONTENT_TYPE_ID))


@operation("GetListContentType")
def _get_list_content_type(h, params, rec):
    _list_by_name(h, params.get("listName", ""))
    if params.get("contentTypeId") != CONTENT_TYPE_ID:
        raise Fault("Content type not found.", "0x81020014")
    return ('<GetListContentTypeResult><ContentType ID="%s" Name="%s">%s</ContentType>'
            '</GetListContentTypeResult>' % (CONTENT_TYPE_ID, CONTENT_TYPE, _fields_xml()))


@operation("GetList")
def _get_list(h, params, rec):
    li = _list_by_name(h, params.get("listName", ""))
    return '<GetListResult><List ID=%s Title=%s>%s</List></GetListResult>' % (
        quoteattr(li["guid"]), quoteattr(li["title"]), _fields_xml())


@operation("GetListCollection")
def _get_list_collection(h, params, rec):
    rows = ['<List ID="%s" Title="%s" EnableVersioning="%s" EnableMinorVersion="False" '
            'ItemCount="0"/>' % d for d in DECOY_LISTS]
    m = h.ctx.model
    for li in sorted(m.lists.values(), key=lambda li: li["path"]):
        count = sum(1 for d in m.documents.values() if d["list"] == li["guid"])
        # Upper case on purpose: clients compare list IDs as GUIDs.
        rows.append('<List ID=%s Title=%s EnableVersioning="True" EnableMinorVersion="True" '
                    'ItemCount="%d"/>' % (quoteattr(li["guid"].upper()), quoteattr(li["title"]),
                                          count))
    return ("<GetListCollectionResult><Lists>%s</Lists></GetListCollectionResult>" %
            "".join(rows))


def _doc_from_url(h, url):
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path or "/")
    return h.ctx.model.document(path)


@operation("GetItem")
def _get_item(h, params, rec):
    doc = _doc_from_url(h, params.get("Url", ""))
    if doc is None:
        return "<GetItemResult>1</GetItemResult><Fields/>"
    values = _values(doc)
    info = [("Content Type ID", "ContentTypeId", CONTENT_TYPE_ID),
            ("Content Type", "ContentType", CONTENT_TYPE), ("ID", "ID", str(doc["item"]))]
    for attrs, _ in FIELDS:
        if attrs["Name"] in values:
            info.append((attrs["DisplayName"], attrs["Name"], values[attrs["Name"]]))
    rows = "".join('<FieldInformation Type="Text" DisplayName=%s InternalName=%s Id="{0}" '
                   'Value=%s/>' % (quoteattr(d), quoteattr(n), quoteattr(v)) for d, n, v in info)
    return "<GetItemResult>0</GetItemResult><Fields>%s</Fields><Stream>%s</Stream>" % (
        rows, base64.b64encode(doc["bytes"]).decode("ascii"))


def _batch(h):
    root = ET.fromstring(h.soap_body)
    for e in root.iter():
        if e.tag.endswith("}Batch") or e.tag == "Batch":
            return e
    raise Fault("The updates hold no batch.")


@operation("UpdateListItems")
def _update_list_items(h, params, rec):
    li = _list_by_name(h, params.get("listName", ""))
    batch = _batch(h)
    methods = [m for m in batch if m.tag.split("}")[-1] == "Method"]
    h.rec["batch_attrs"] = dict(batch.attrib)
    h.rec["methods"] = [dict(m.attrib) for m in methods]
    fields = [[f.get("Name"), f.text or ""] for m in methods for f in m]
    h.rec["batch"] = fields
    values = dict((n, v) for n, v in fields)
    doc = _doc_from_url(h, values.get("FileRef", ""))
    if doc is None or doc["list"].lower() != li["guid"].lower() or \
            values.get("ID") != str(doc["item"]):
        return ('<UpdateListItemsResult><Results><Result ID="1,Update"><ErrorCode>0x81020016'
                '</ErrorCode><ErrorText>Item does not exist. It may have been deleted by another'
                ' user.</ErrorText></Result></Results></UpdateListItemsResult>')
    target = _values(doc)
    for n, v in fields:
        if n not in ("FileRef", "ID", "ContentTypeId", "ContentType"):
            target[n] = v
    return ('<UpdateListItemsResult><Results><Result ID="1,Update"><ErrorCode>0x00000000'
            '</ErrorCode><z:row xmlns:z="#RowsetSchema" ows_ID="%d"/></Result></Results>'
            '</UpdateListItemsResult>' % doc["item"])
