"""Faults that hit one HTTP method: "PUT fails, everything else answers".

  method-fault METHOD PREFIX KIND [ARG] [times=N]
      requests of METHOD (GET, HEAD, PUT, POST, ...; any case) under PREFIX
      (percent-encoded) get the fault KIND with ARG, as "fault" gives it (N
      times, or until "method-fault METHOD PREFIX none"); other methods under
      PREFIX answer as usual. Such a fault comes before a "fault" by path.
  method-faults-clear
      none of them ("faults-clear" drops them too)
"""

import threading
import urllib.parse

from .model import under

_LOCK = threading.Lock()
FAULTS = {}  # (METHOD, prefix) -> {"kind", "arg", "times"}


def take(method, path):
    """The fault for this request, counting it; None when there is none."""
    method = method.upper()
    with _LOCK:
        best = None
        for m, prefix in FAULTS:
            if m == method and under(path, prefix) and (best is None or len(prefix) > len(best)):
                best = prefix
        if best is None:
            return None
        f = FAULTS[(method, best)]
        if f["times"] is not None:
            f["times"] -= 1
            if f["times"] <= 0:
                del FAULTS[(method, best)]
        return dict(f)


def clear():
    with _LOCK:
        FAULTS.clear()


def _set(rest, out):
    args = rest.split()
    times = None
    if args and args[-1].startswith("times="):
        times = int(args.pop()[len("times="):])
    if len(args) < 3:
        raise ValueError("method-fault METHOD PREFIX KIND [ARG] [times=N]")
    key = (args[0].upper(), urllib.parse.unquote(args[1]))
    with _LOCK:
        if args[2] == "none":
            FAULTS.pop(key, None)
        else:
            FAULTS[key] = {"kind": args[2], "arg": args[3] if len(args) > 3 else None,
                           "times": times}


def _clear(rest, out):
    clear()


COMMANDS = {"method-fault": _set, "method-faults-clear": _clear}
