"""The stand-in's stdin commands (listed in sharepoint_service.py)."""

import json
import ssl
import sys
import time
import urllib.parse

from . import authfaults, checkin, forms, methodfault
from . import listitems
from . import savenew
from . import soapprefix
from .server import STATE, make_context


def _print(line):
    print(line, flush=True)


def command(line):
    """Carries out one stdin command; returns False on quit."""
    cmd, _, rest = line.strip().partition(" ")
    args = rest.split()
    if args and cmd in ("auth", "forms", "fault", "header", "document", "model"):
        args[0] = urllib.parse.unquote(args[0])  # paths travel percent-encoded
        rest = " ".join(args)
    s = STATE
    if cmd == "quit":
        return False
    if cmd == "model":
        with open(rest.strip(), encoding="utf-8") as f:
            s.model.load(json.load(f))
    elif cmd == "user":
        name, _, password = rest.partition(" ")
        s.accounts.add(name, password)
    elif cmd == "users-clear":
        s.accounts.clear()
    elif cmd == "auth" and len(args) == 2:
        with s.lock:
            if args[1] == "none":
                s.auth_rules.pop(args[0], None)
            else:
                s.auth_rules[args[0]] = [x.lower() for x in args[1].split(",")]
    elif cmd == "forms" and len(args) == 2:
        with s.lock:
            (s.forms.add if args[1] == "on" else s.forms.discard)(args[0])
    elif cmd == "fault" and len(args) >= 2:
        times = None
        if args[-1].startswith("times="):
            times = int(args.pop()[len("times="):])
        with s.lock:
            if args[1] == "none":
                s.faults.pop(args[0], None)
            else:
                s.faults[args[0]] = {"kind": args[1], "arg": args[2] if len(args) > 2 else None,
                                     "times": times}
    elif cmd == "header" and len(args) >= 2:
        with s.lock:
            if args[1] == "-":
                s.headers.pop(args[0], None)
            else:
                name, _, value = rest.partition(" ")[2].partition(" ")
                s.headers.setdefault(args[0], []).append((name, value))
    elif cmd == "faults-clear":
        with s.lock:
            s.faults.clear()
        methodfault.clear()
    elif cmd == "session":
        _print("SESSION %s=%s" % (forms.AUTH_COOKIE, forms.new_session(s)))
        return True
    elif cmd == "signin" and len(args) == 1:
        from . import websignin
        websignin.set_mode(s, args[0])
    elif cmd == "signin-tokens":
        from . import websignin
        _print(" ".join(["TOKENS"] + websignin.tokens(s)))
        return True
    elif cmd == "sessions-clear":
        with s.lock:
            s.sessions.clear()
    elif cmd == "cert" and len(args) == 2:
        s.context = make_context(args[0], args[1])
    elif cmd == "tls-silent" and len(args) == 1:
        s.tls_silent = args[0] == "on"
    elif cmd == "davprefix" and len(args) == 1:
        s.dav_prefix = "" if args[0] == "-" else args[0]
    elif cmd == "putreplace" and args in (["200"], ["204"]):
        s.put_replace_status = int(args[0])
    elif cmd == "headlength" and len(args) == 2:
        # HEAD of the (percent-encoded) path announces this length; "none": no header
        from .model import norm
        if not hasattr(s, "head_lengths"):
            s.head_lengths = {}
        s.head_lengths[norm(urllib.parse.unquote(args[0]))] = args[1]
    elif cmd == "soapprefix" and args in (["soap"], ["s"]):
        soapprefix.set_prefix(args[0])
    elif cmd == "davdates" and args in (["iso"], ["rfc"]):
        s.iso_dates = args[0] == "iso"  # getlastmodified in ISO 8601 or RFC 1123
    elif cmd == "webhost" and len(args) == 1:
        s.web_host = None if args[0] == "-" else args[0]
    elif cmd == "davorigin" and len(args) == 1:
        s.dav_origin = None if args[0] == "-" else args[0].rstrip("/")
    elif cmd == "document":
        _print(json.dumps(s.model.describe(args[0] if args else "/")))
        _print("END")
        return True
    elif cmd == "requests":
        with s.lock:
            for r in s.requests:
                _print(json.dumps(r))
        _print("END")
        return True
    elif cmd == "clear":
        with s.lock:
            s.requests.clear()
    elif cmd == "release":
        with s.lock:
            s.releases += 1
        s.release.set()
        time.sleep(0.2)
        s.release.clear()
    elif authfaults.command(cmd, rest):
        pass
    elif cmd in checkin.COMMANDS:
        if checkin.COMMANDS[cmd](rest, _print):
            return True
    elif cmd in methodfault.COMMANDS:
        methodfault.COMMANDS[cmd](rest, _print)
    elif cmd in savenew.COMMANDS:
        if savenew.COMMANDS[cmd](rest, _print):
            return True
    elif cmd in listitems.COMMANDS:
        listitems.COMMANDS[cmd](rest, _print)
    elif cmd:
        _print("ERROR unknown command: " + cmd)
        return True
    else:
        return True
    _print("OK")
    return True


def commands(server):
    for line in sys.stdin:
        try:
            if not command(line):
                break
        except (OSError, ValueError, KeyError, ssl.SSLError) as e:
            _print("ERROR %s" % e)
    STATE.stop.set()
    server.shutdown()
