"""SOAP replies under another envelope prefix (stdin command "soapprefix s";
"soapprefix soap" goes back to the default). The stand-in's envelope is parsed
and written again with python3's xml.etree, so names and namespaces stay and
only the prefixes change: the envelope's becomes the chosen one, and the
SharePoint namespace stays the default one where every element below it is
qualified (a fault's parts are not: there it gets the prefix "sp")."""

import xml.etree.ElementTree as ET

PREFIX = "soap"


def set_prefix(prefix):
    global PREFIX
    PREFIX = prefix


def apply(body, soap_ns, sp_ns):
    if PREFIX == "soap":
        return body
    root = ET.fromstring(body)
    for code in root.iter("faultcode"):  # a QName in text: its prefix follows
        if code.text and code.text.startswith("soap:"):
            code.text = PREFIX + code.text[4:]
    ET.register_namespace(PREFIX, soap_ns)
    try:
        return ET.tostring(root, encoding="utf-8", xml_declaration=True,
                           default_namespace=sp_ns)
    except ValueError:
        ET.register_namespace("sp", sp_ns)
        return ET.tostring(root, encoding="utf-8", xml_declaration=True)
