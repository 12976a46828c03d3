"""The Versions service: GetVersions of a document (fileName relative to the site).

The current version carries "@" in front of its label, as the real service writes it;
earlier labels count down from it by whole major numbers.
"""

import urllib.parse
import xml.etree.ElementTree as ET

from . import soap


@soap.operation("GetVersions")
def _get_versions(h, params, rec):
    name = params.get("fileName", "")
    base = soap.service_base(urllib.parse.unquote(urllib.parse.urlsplit(h.path).path))
    site = h.ctx.model.site_of(base)
    path = name if name.startswith("/") else site["path"].rstrip("/") + "/" + name
    doc = h.ctx.model.document(path)
    if doc is None:
        raise soap.Fault("The file does not exist", "0x80070002")
    result = ET.Element("GetVersionsResult")
    results = ET.SubElement(result, "results", xmlns=soap.SP_NS)
    ET.SubElement(results, "list", id=doc.get("list") or "")
    ET.SubElement(results, "versioning", enabled="1")
    ET.SubElement(results, "settings", url="")
    current = doc["version"]
    ET.SubElement(results, "result", version="@" + current, url=path, size=str(len(doc["bytes"])))
    major = current.split(".")[0]
    if doc.get("history"):  # versions made by check-ins, minor ones included
        for old in reversed(doc["history"]):
            ET.SubElement(results, "result", version=old["version"], url=path,
                          comments=old.get("comment", ""))
    elif major.isdigit():
        for m in range(int(major) - 1, 0, -1):
            ET.SubElement(results, "result", version="%d.0" % m, url=path)
    return ET.tostring(result, encoding="unicode")
