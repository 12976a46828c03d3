"""New documents in a library that requires check-out (the prefixes of
checkin-require in checkin.py): a new upload stays checked out to the user who
sent it until a CheckInFile, as a library keeps it; a replacing PUT keeps the
check-out the document had."""

import urllib.parse

from . import checkin
from . import model as modelmod


def after_put(h, path, created):
    if not created or not any(modelmod.under(path, p) for p in checkin.REQUIRE_CHECKOUT):
        return
    doc = h.ctx.model.document(path)
    if doc is not None:
        doc["checkout"] = checkin._caller(h)


# -- the next UpdateListItems calls fail ---------------------------------------
PENDING_UPDATE_FAULTS = []


def _wrap_update():
    from . import lists  # noqa: F401  (registers UpdateListItems first)
    from .soap import OPERATIONS, Fault
    inner = OPERATIONS["UpdateListItems"]

    def update(h, params, rec):
        if PENDING_UPDATE_FAULTS:
            raise Fault(PENDING_UPDATE_FAULTS.pop(0), "0x81020016")
        return inner(h, params, rec)

    OPERATIONS["UpdateListItems"] = update


_wrap_update()


def _update_fault(rest, out):
    text = rest.strip()
    PENDING_UPDATE_FAULTS.append(urllib.parse.unquote(text) if text else "update refused")


def _clear(rest, out):
    del PENDING_UPDATE_FAULTS[:]


# savenew-update-fault [TEXT]   the next UpdateListItems answers a 500 fault (TEXT
#                               percent-encoded)
# savenew-clear                 no pending update faults
COMMANDS = {"savenew-update-fault": _update_fault, "savenew-clear": _clear}
