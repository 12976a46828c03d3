"""SOAP 1.1 framing of the web services (POST .../_vti_bin/<Service>.asmx).

OPERATIONS maps an operation name to a function(h, params, rec) that returns the
XML text inside <{op}Response> or raises Fault; h is the request handler (h.ctx the
server state with its model, h.base_url() the server as the client addressed it). Later suites add their operations with
the @operation decorator. Every call is recorded with its parsed envelope.
"""

import io
import re
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

from . import model as modelmod
from . import soapprefix

SP_NS = "http://schemas.microsoft.com/sharepoint/soap/"
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_NS = "http://www.w3.org/2001/XMLSchema-instance"
XSD_NS = "http://www.w3.org/2001/XMLSchema"

OPERATIONS = {}
DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'


class Fault(Exception):
    def __init__(self, message, code="0x82000001"):
        super().__init__(message)
        self.message = message
        self.code = code


def operation(name):
    def register(fn):
        OPERATIONS[name] = fn
        return fn
    return register


def is_endpoint(path):
    return re.search(r"/_vti_bin/[^/]+\.asmx$", path, re.IGNORECASE) is not None


def service_base(path):
    """The path in front of /_vti_bin/ (the site or folder the call was posted under)."""
    i = path.lower().rfind("/_vti_bin/")
    return path[:i] or "/"


def envelope(inner):
    return (DECLARATION +
            '<soap:Envelope xmlns:soap="%s" xmlns:xsi="%s" xmlns:xsd="%s"><soap:Body>%s'
            '</soap:Body></soap:Envelope>' % (SOAP_NS, XSI_NS, XSD_NS, inner)).encode("utf-8")


_soap_prefixed_envelope = envelope


def envelope(inner):  # under the prefix the tests chose (soapprefix.py)
    return soapprefix.apply(_soap_prefixed_envelope(inner), SOAP_NS, SP_NS)


def fault_body(message, code="0x82000001"):
    return envelope(
        "<soap:Fault><faultcode>soap:Server</faultcode>"
        "<faultstring>Exception of type 'SoapServerException' was thrown.</faultstring>"
        '<detail><errorstring xmlns="%s">%s</errorstring><errorcode xmlns="%s">%s</errorcode>'
        "</detail></soap:Fault>" % (SP_NS, escape(message), SP_NS, escape(code)))


def parse(body):
    """The record of one SOAP request body; raises Fault when it is no SOAP envelope."""
    text = body.decode("utf-8", errors="replace")
    rec = {"declaration_first": text.startswith(DECLARATION + "<soap:Envelope"),
           "namespaces": {}, "operation": None, "ns": None, "params": []}
    try:
        for event, item in ET.iterparse(io.BytesIO(body), events=("start-ns",)):
            prefix, uri = item
            rec["namespaces"].setdefault(prefix, uri)
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise Fault("The request is not well-formed XML: %s" % e)
    if root.tag != "{%s}Envelope" % SOAP_NS:
        raise Fault("The request is no SOAP envelope")
    soap_body = root.find("{%s}Body" % SOAP_NS)
    if soap_body is None or len(soap_body) == 0:
        raise Fault("The SOAP body holds no operation")
    op = soap_body[0]
    ns, _, name = op.tag[1:].partition("}") if op.tag.startswith("{") else ("", "", op.tag)
    rec["operation"], rec["ns"] = name, ns
    for p in op:
        pns, _, pname = p.tag[1:].partition("}") if p.tag.startswith("{") else ("", "", p.tag)
        rec["params"].append({"name": pname, "ns": pns, "text": p.text or "",
                              "children": len(p)})
    return rec


def answer(h, rec):
    """The 200 body of a parsed call; raises Fault for unknown operations."""
    fn = OPERATIONS.get(rec["operation"])
    if fn is None:
        raise Fault("Unknown operation %s" % rec["operation"])
    params = {p["name"]: p["text"] for p in rec["params"]}
    inner = fn(h, params, rec)
    op = rec["operation"]
    return envelope('<%sResponse xmlns="%s">%s</%sResponse>' % (op, SP_NS, inner, op))


def _url_path(url):
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.unquote(parts.path or "/")


@operation("WebUrlFromPageUrl")
def _web_url_from_page_url(h, params, rec):
    page = params.get("pageUrl", "")
    if not page:
        raise Fault("pageUrl is empty")
    site = h.ctx.model.site_of(_url_path(page))
    path = "" if site["path"] == "/" else site["path"]
    written = path if site.get("raw_web_url") else urllib.parse.quote(path)
    return "<WebUrlFromPageUrlResult>%s</WebUrlFromPageUrlResult>" % escape(
        h.base_url() + written)


@operation("GetURLSegments")
def _get_url_segments(h, params, rec):
    path = _url_path(params.get("strURL", ""))
    m = h.ctx.model
    site = m.site_of(path)
    li = m.list_of(path)
    doc = m.document(path)
    folder = m.folders.get(modelmod.norm(path))
    found = doc is not None or folder is not None or li is not None or m.is_folder(path)
    out = ["<GetURLSegmentsResult>%s</GetURLSegmentsResult>" % ("true" if found else "false")]
    if found:
        out.append("<strWebID>%s</strWebID>" % escape(site["path"]))
        if li is not None:
            out.append("<strListID>%s</strListID>" % escape(doc["list"] if doc else li["guid"]))
        item = doc["item"] if doc else (folder["item"] if folder else None)
        if item is not None:
            out.append("<strItemID>%d</strItemID>" % item)
    return "".join(out)


@operation("Echo")
def _echo(h, params, rec):
    """Hands the parameters back in order, each as <param name="...">text</param>."""
    return "<EchoResult>%s</EchoResult>" % "".join(
        '<param name="%s">%s</param>' % (escape(p["name"], {'"': "&quot;"}), escape(p["text"]))
        for p in rec["params"])
