"""Check-ins as a document library keeps them (Lists service; the check-outs
they end are those of transfer.py).

CheckInFile makes a version from the caller's check-out: CheckinType 0 the
next minor version (1.0 -> 1.1), 1 the next major version (1.3 -> 2.0), 2
overwrites the current one. The versions
before stay in the document's history with their comments. A CheckInFile while
a required Text column is empty answers a 500 fault.

Commands (stdin, see COMMANDS):
  checkin-require PREFIX on|off   a PUT that replaces a document under PREFIX
                                  answers 409 unless the caller holds its check-out
                                  (a new upload there stays checked out: savenew.py)
  checkin-required FIELD on|off   the library column FIELD (internal name) is required
  checkin-fault TEXT              the next CheckInFile answers a 500 fault whose
                                  errorstring is TEXT (percent-encoded; "-" empty)
  checkin-hold                    the next CheckInFile waits for "release" before it
                                  checks in (a client may act meanwhile)
  checkin-history PATH            one JSON line: {"version", "checkout", "history"}, then END
  checkin-clear                   none of the above (required columns as they were)
"""

import json
import urllib.parse

from . import lists
from . import model as modelmod
from .soap import OPERATIONS, Fault

REQUIRE_CHECKOUT = set()  # prefixes
PENDING_FAULTS = []       # errorstrings of the next CheckInFile answers
HOLD_NEXT = []            # one entry per CheckInFile to hold until "release"
_REQUIRED_BEFORE = {}     # field name -> its "Required" attribute before a change


def _caller(h):
    return h.user or "anonymous"  # as transfer.py stores a check-out without sign-in


def _same_user(a, b):
    return bool(a) and a.lower() == (b or "").lower()


def _doc(h, url):
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path or "/")
    return h.ctx.model.document(path)


def _next_version(current, kind):
    major, _, minor = current.partition(".")
    major = int(major) if major.isdigit() else 0
    minor = int(minor) if minor.isdigit() else 0
    if kind == "0":
        return "%d.%d" % (major, minor + 1)
    if kind == "1":
        return "%d.0" % (major + 1)
    return "%d.%d" % (major, minor)


def _empty_required(doc):
    values = lists._values(doc)
    return [attrs["Name"] for attrs, _ in lists.FIELDS
            if attrs.get("Type") == "Text" and attrs.get("Required") == "TRUE" and
            attrs.get("Hidden") != "TRUE" and not values.get(attrs["Name"], "")]


def _check_in_file(h, params, rec):
    if HOLD_NEXT:
        HOLD_NEXT.pop()
        h.rec["held"] = True
        h.wait_release()
    if PENDING_FAULTS:
        raise Fault(PENDING_FAULTS.pop(0), "0x81020089")
    doc = _doc(h, params.get("pageUrl", ""))
    if doc is None:
        raise Fault("The file does not exist.", "0x80070002")
    if not _same_user(doc["checkout"], _caller(h)):
        return "<CheckInFileResult>false</CheckInFileResult>"
    missing = _empty_required(doc)
    if missing:
        raise Fault("The file %s has required columns that are empty: %s." %
                    (doc["path"], ", ".join(missing)), "0x81020073")
    kind = params.get("CheckinType", "")
    if kind not in ("0", "1", "2"):
        raise Fault("CheckinType must be 0, 1 or 2.")
    history = doc.setdefault("history", [])
    if kind != "2":
        history.append({"version": doc["version"], "comment": doc.get("comment", "")})
    doc["version"] = _next_version(doc["version"], kind)
    doc["comment"] = params.get("comment", "")
    doc["checkout"] = ""
    return "<CheckInFileResult>true</CheckInFileResult>"


OPERATIONS["CheckInFile"] = _check_in_file


def put_refused(h, path):
    """Answers 409 (and returns True) for a PUT the library refuses."""
    if not any(modelmod.under(path, p) for p in REQUIRE_CHECKOUT):
        return False
    doc = h.ctx.model.document(path)
    if doc is None or _same_user(doc["checkout"], _caller(h)):
        return False
    h.send_body(409, b"<html><body>409 the document is not checked out to you</body></html>")
    return True


# -- stdin commands: fn(rest, out) -> True when it printed its own answer ------
def _require(rest, out):
    prefix, _, state = rest.strip().rpartition(" ")
    prefix = urllib.parse.unquote(prefix)
    (REQUIRE_CHECKOUT.add if state == "on" else REQUIRE_CHECKOUT.discard)(prefix)


def _required(rest, out):
    name, _, state = rest.strip().partition(" ")
    for attrs, _ in lists.FIELDS:
        if attrs["Name"] == name:
            _REQUIRED_BEFORE.setdefault(name, attrs.get("Required"))
            attrs["Required"] = "TRUE" if state == "on" else "FALSE"
            return None
    raise ValueError("no column %s" % name)


def _fault(rest, out):
    text = rest.strip()
    PENDING_FAULTS.append("" if text == "-" else urllib.parse.unquote(text))


def _hold(rest, out):
    HOLD_NEXT.append(True)


def _history(rest, out):
    with modelmod.LOCK:
        from .server import STATE
        doc = STATE.model.document(urllib.parse.unquote(rest.strip()))
        out(json.dumps({"version": doc["version"], "checkout": doc["checkout"],
                        "comment": doc.get("comment", ""),
                        "history": doc.get("history", [])} if doc else {}))
    out("END")
    return True


def _clear(rest, out):
    REQUIRE_CHECKOUT.clear()
    del PENDING_FAULTS[:]
    del HOLD_NEXT[:]
    for attrs, _ in lists.FIELDS:
        if attrs["Name"] in _REQUIRED_BEFORE:
            before = _REQUIRED_BEFORE.pop(attrs["Name"])
            if before is None:
                attrs.pop("Required", None)
            else:
                attrs["Required"] = before


COMMANDS = {"checkin-require": _require, "checkin-required": _required,
            "checkin-fault": _fault, "checkin-hold": _hold, "checkin-history": _history, "checkin-clear": _clear}
