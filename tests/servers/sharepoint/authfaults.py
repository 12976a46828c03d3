"""Authentication faults of the stand-in: challenge headers written as given, challenges
that change between requests, and a refusal that comes before the request body is read.

  challenge PREFIX VALUE     the 401s under PREFIX carry "WWW-Authenticate: VALUE" (one
                             header per command, in order) instead of the stand-in's own;
                             VALUE is percent-encoded (%09 a tab, %20 a blank); "challenge
                             PREFIX -" drops them. Which Authorization passes is still the
                             "auth" rule's business.
  switch PREFIX on|off       the 401s under PREFIX take turns with the stand-in's own
                             challenge lines, one line each: with "auth PREFIX digest,basic"
                             the first unauthenticated request gets Digest, the next Basic,
                             and so on
  basicafter PREFIX on|off   a connection signed in with NTLM is asked for Basic on its next
                             request under PREFIX (and any after it): a 401 with
                             'Basic realm=...' alone, which only a valid Basic header passes
  only PREFIX USERS|-        under PREFIX only these users (comma-separated, as the log names
                             them) pass the "auth" rule; "-" lifts it
  ntlmbasic PREFIX 1|3|off   under PREFIX the NTLM message of that type (1 negotiate, 3
                             authenticate) is answered 401 with 'Basic realm=...' alone,
                             within one NTLM exchange
  early401 PREFIX on|off     a request with a body under PREFIX that does not pass the "auth"
                             rule gets its 401 before one byte of the body is read; the server
                             then stops sending, waits a moment and closes, as servers do that
                             will not take a body they refuse (the client may see a reset).
  ntlmbare PREFIX on|off     under PREFIX every NTLM negotiate message is answered with a bare
                             "NTLM" challenge (no challenge message), as a server that cannot
                             take it
  ntlmsticky PREFIX on|off   under PREFIX a connection whose NTLM authenticate message was
                             refused answers every later negotiate message with a bare "NTLM",
                             as servers that keep a failed sign-in on its connection
  readfree PREFIX on|off     under PREFIX GET and HEAD pass the "auth" rule unsigned (a
                             server that lets anyone read and asks for a sign-in to write)
  keepalive SECONDS|off      a connection idle that long (a decimal) is closed by the server
  digest-stale               every Digest nonce issued so far is answered 401 stale=TRUE
                             (a fresh nonce) from now on, though the answer checks

A request with a body and "Expect: 100-continue" gets its "100 Continue" once it passed the
"auth" rule; a refused one gets its 401 with "Connection: close", without the body being read;
what the client still sends within a moment is counted (the log's "discarded") and the
connection closed.
"""

import socket
import threading
import time
import urllib.parse

from .model import under

_lock = threading.Lock()
_challenges = {}  # prefix -> [header values]
_early = set()    # prefixes
_switch = {}      # prefix -> 401s answered so far
_basic_after = set()  # prefixes
_only = {}        # prefix -> set of lower-case user names
_ntlm_basic = {}  # prefix -> NTLM message type answered with Basic
_ntlm_bare = set()    # prefixes
_ntlm_sticky = set()  # prefixes
_read_free = set()    # prefixes
_keep_alive = [None]  # seconds
CLOSE_DELAY = 0.3  # seconds between the 401 and the close, as real servers linger


def _longest(table, path):
    best = None
    for prefix in table:
        if under(path, prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def challenges(h, default):
    """The WWW-Authenticate values of a 401 for the handler's path."""
    with _lock:
        p = _longest(_challenges, h.rec_path)
        if p is not None:
            return list(_challenges[p])
        p = _longest(_switch, h.rec_path)
        if p is not None and default:
            turn = _switch[p]
            _switch[p] = turn + 1
            return [default[turn % len(default)]]
        return default


def schemes_after_sign_in(h, path, schemes):
    """The schemes a request must pass: Basic alone on a connection that signed in
    with NTLM, under a "basicafter" prefix."""
    with _lock:
        after = _longest(_basic_after, path) is not None
    return ["basic"] if after and h.ntlm_user else schemes


def user_allowed(path, user):
    """Whether a user that passed the scheme's check may pass under path."""
    with _lock:
        p = _longest(_only, path)
        return p is None or (user or "").lower() in _only[p]


def ntlm_answered_with_basic(path, kind):
    """True when the NTLM message of this type is to be answered with a Basic 401."""
    with _lock:
        p = _longest(_ntlm_basic, path)
        return p is not None and _ntlm_basic[p] == kind


def ntlm_bare(h):
    """True when a negotiate message on this connection gets no challenge message."""
    with _lock:
        bare = _longest(_ntlm_bare, h.rec_path) is not None
        sticky = _longest(_ntlm_sticky, h.rec_path) is not None
    return bare or (sticky and h.ntlm_failed)


def read_free(h):
    """True when the request is a read that passes unsigned."""
    if h.command not in ("GET", "HEAD"):
        return False
    with _lock:
        return _longest(_read_free, h.rec_path) is not None


def keep_alive():
    with _lock:
        return _keep_alive[0]


def _discard(h):
    """Counts what the client sends within CLOSE_DELAY, then closes."""
    h.wfile.flush()
    try:
        h.connection.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    n = 0
    deadline = time.time() + CLOSE_DELAY
    h.connection.settimeout(0.05)
    while time.time() < deadline:
        try:
            data = h.rfile.read1(1 << 16)  # what the reader holds first, then the socket
        except (socket.timeout, TimeoutError):
            continue
        except (OSError, ValueError):
            break
        if not data:
            break
        n += len(data)
    h.rec["discarded"] = n
    h.count_wire()
    h.connection.close()
    h.close_connection = True


def _has_body(h):
    return (int(h.headers.get("Content-Length") or 0) > 0 or
            "chunked" in h.headers.get("Transfer-Encoding", "").lower())


def answer_expectation(h, path, exempt):
    """A request that waits for "100 Continue": True once it may send its body (the
    sign-in checked), False when it was refused (401 sent, the connection closed)."""
    if not _has_body(h):
        return True
    schemes = [] if any(path.lower().startswith(e) for e in exempt) else h.ctx.schemes_for(path)
    if schemes:
        h.closing = True
        try:
            signed_in = h.authenticate(schemes)
        finally:
            h.closing = False
        if not signed_in:
            h.rec["early_401"] = True
            _discard(h)
            return False
        h.signed_in_early = True
    h.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
    h.wfile.flush()
    return True


def refuse_before_body(h, path):
    """True when the request was answered 401 without its body being read (the
    connection is then closed)."""
    with _lock:
        early = _longest(_early, path) is not None
    schemes = h.ctx.schemes_for(path)
    if not early or not _has_body(h) or not schemes:
        return False
    if h.authenticate(schemes):
        return False  # signed in: the body is read and the request served as usual
    h.rec["early_401"] = True
    h.wfile.flush()
    try:
        h.connection.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    time.sleep(CLOSE_DELAY)
    h.connection.close()  # unread body bytes: the peer gets a reset
    h.close_connection = True
    return True


def command(cmd, rest):
    """Carries out one of this module's stdin commands; False when it is none of them."""
    args = rest.split()
    if cmd == "challenge" and len(args) == 2:
        prefix = urllib.parse.unquote(args[0])
        with _lock:
            if args[1] == "-":
                _challenges.pop(prefix, None)
            else:
                _challenges.setdefault(prefix, []).append(urllib.parse.unquote(args[1]))
        return True
    if cmd == "switch" and len(args) == 2 and args[1] in ("on", "off"):
        prefix = urllib.parse.unquote(args[0])
        with _lock:
            if args[1] == "on":
                _switch[prefix] = 0
            else:
                _switch.pop(prefix, None)
        return True
    if cmd == "basicafter" and len(args) == 2 and args[1] in ("on", "off"):
        prefix = urllib.parse.unquote(args[0])
        with _lock:
            (_basic_after.add if args[1] == "on" else _basic_after.discard)(prefix)
        return True
    if cmd == "only" and len(args) == 2:
        prefix = urllib.parse.unquote(args[0])
        with _lock:
            if args[1] == "-":
                _only.pop(prefix, None)
            else:
                _only[prefix] = set(urllib.parse.unquote(args[1]).lower().split(","))
        return True
    if cmd == "ntlmbasic" and len(args) == 2 and args[1] in ("1", "3", "off"):
        prefix = urllib.parse.unquote(args[0])
        with _lock:
            if args[1] == "off":
                _ntlm_basic.pop(prefix, None)
            else:
                _ntlm_basic[prefix] = int(args[1])
        return True
    for name, table in (("ntlmbare", _ntlm_bare), ("ntlmsticky", _ntlm_sticky),
                        ("readfree", _read_free)):
        if cmd == name and len(args) == 2 and args[1] in ("on", "off"):
            prefix = urllib.parse.unquote(args[0])
            with _lock:
                (table.add if args[1] == "on" else table.discard)(prefix)
            return True
    if cmd == "keepalive" and len(args) == 1:
        with _lock:
            _keep_alive[0] = None if args[0] == "off" else float(args[0])
        return True
    if cmd == "digest-stale" and not args:
        from . import auth
        auth.make_nonces_stale()
        return True
    if cmd == "early401" and len(args) == 2 and args[1] in ("on", "off"):
        prefix = urllib.parse.unquote(args[0])
        with _lock:
            (_early.add if args[1] == "on" else _early.discard)(prefix)
        return True
    return False
