"""Check-out operations of the Lists service: CheckOutFile and UndoCheckOut.

A document's model entry may carry "checkout_result" (the text CheckOutFile
answers, e.g. "false") and "noedit" (getDocsMetaInfo reports no edit right).
A check-out by the signed-in user (or "anonymous" without one) is stored in
the document's "checkout"; a document another user holds answers "false".
"""

import urllib.parse

from .soap import operation

EXTRA_KEYS = ("checkout_result", "noedit")


def _doc(h, url):
    return h.ctx.model.document(urllib.parse.unquote(urllib.parse.urlsplit(url).path or "/"))


@operation("CheckOutFile")
def _check_out_file(h, params, rec):
    doc = _doc(h, params.get("pageUrl", ""))
    user = h.user or "anonymous"
    if doc is None:
        result = "false"
    elif doc.get("checkout_result"):
        result = doc["checkout_result"]
    elif doc["checkout"] and doc["checkout"].lower() != user.lower():
        result = "false"
    else:
        doc["checkout"] = user
        result = "true"
    return "<CheckOutFileResult>%s</CheckOutFileResult>" % result


@operation("UndoCheckOut")
def _undo_check_out(h, params, rec):
    doc = _doc(h, params.get("pageUrl", ""))
    if doc is None or not doc["checkout"]:
        return "<UndoCheckOutResult>false</UndoCheckOutResult>"
    doc["checkout"] = ""
    return "<UndoCheckOutResult>true</UndoCheckOutResult>"
